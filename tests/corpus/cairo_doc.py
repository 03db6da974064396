"""Writes TEXT as a two-page PostScript document through cairo, as GTK programs print."""
import sys

import cairo

text_path, out_path = sys.argv[1], sys.argv[2]
words = open(text_path, encoding="utf-8").read().split()
surface = cairo.PSSurface(out_path, 595, 842)
ctx = cairo.Context(surface)
ctx.select_font_face("DejaVu Serif", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
ctx.set_font_size(11)
for _page in range(2):
    x, y = 72, 90
    for word in words:
        advance = ctx.text_extents(word + " ").x_advance
        if x + advance > 523:
            x, y = 72, y + 15
        ctx.move_to(x, y)
        ctx.show_text(word)
        x += advance
    ctx.show_page()
surface.finish()
