"""Writes a PostScript document of N text pages (default 400) to the path given."""
import sys

path = sys.argv[1]
pages = int(sys.argv[2]) if len(sys.argv) > 2 else 400
with open(path, "w") as f:
    f.write("%!PS-Adobe-3.0\n%%Pages: {}\n%%EndComments\n".format(pages))
    for n in range(1, pages + 1):
        f.write("%%Page: {0} {0}\n/Times-Roman 11 selectfont\n".format(n))
        f.write("/Helvetica-Bold 20 selectfont 72 720 moveto (Page {}) show\n".format(n))
        f.write("/Times-Roman 11 selectfont\n")
        for line in range(48):
            y = 690 - line * 13
            f.write("72 {} moveto (Line {} of page {}: the quick brown fox jumps over the lazy dog.) show\n"
                    .format(y, line + 1, n))
        f.write("showpage\n")
    f.write("%%EOF\n")
