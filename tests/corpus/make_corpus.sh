#!/usr/bin/env bash
# Makes the find corpus: small documents from the producers people use, each typeset here from
# Debian's packages (nothing downloaded), into OUTDIR. Every document carries the same words,
# so a test can look for them in each. A producer that is missing is an error naming its package.
# Usage: make_corpus.sh OUTDIR
set -euo pipefail
out=${1:?usage: make_corpus.sh OUTDIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
# Made once for these sources: a second run only checks.
# The long manual is bash(1) where its man page is installed (minimal systems leave man pages
# out), else a long text of our own; which one is part of what the corpus was made from.
manual=${KELVARO_CORPUS_MANUAL:-/usr/share/man/man1/bash.1.gz}
stamp=$({ cat "$0" "$here/words.txt" "$here/cairo_doc.py"; if [ -r "$manual" ]; then echo "$manual"; fi; } | sha256sum | cut -d' ' -f1)
if [ "$(cat "$out/.made-from" 2>/dev/null)" = "$stamp" ]; then
  exit 0
fi
rm -f "$out/.made-from"
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvaro-corpus.XXXXXX")
trap 'rm -rf "$work"' EXIT

need() { command -v "$1" >/dev/null || { echo "make_corpus.sh: $1 is missing (Debian package $2)" >&2; exit 1; }; }
need groff groff
need tex texlive-binaries
need dvips texlive-binaries
need fop fop
need pdftops poppler-utils
need gs ghostscript
need enscript enscript
need a2ps a2ps
/usr/bin/python3 -c 'import cairo' 2>/dev/null || { echo "make_corpus.sh: python3-cairo is missing" >&2; exit 1; }

text="$here/words.txt"

# groff: the man and ms macros, two pages.
{
  echo '.TL'; echo 'Kelvaro corpus'; echo '.PP'
  cat "$text"; echo '.bp'; echo '.PP'; cat "$text"
} >"$work/groff.ms"
groff -ms -Tps "$work/groff.ms" >"$out/groff.ps"

# TeX through dvips, portrait and as a landscape card.
tex_doc() {
  { echo '\hsize=5in \vsize=7in \parindent=0pt'
    cat "$text"; echo '\vfill\eject'; cat "$text"; echo '\bye'; } >"$work/$1.tex"
  (cd "$work" && tex -interaction=batchmode "$1.tex" >/dev/null)
}
tex_doc tex
dvips -q -o "$out/tex.ps" "$work/tex.dvi"
dvips -q -t landscape -o "$out/tex-landscape.ps" "$work/tex.dvi"

# Pages in columns: a reference card in three columns by plain TeX, its rows a word and a key
# set apart, and a page of groff's ms macros in two columns.
cat >"$work/card.tex" <<'EOF'
\hsize=7.5in \vsize=10in \parindent=0pt \nopagenumbers
\font\head=cmbx10 \font\tt=cmtt9 \rm
\def\key#1#2{\hbox to\hsize{#1\hfill{\tt #2}}}
\def\sect#1{\medskip{\head #1}\par\smallskip}
\newdimen\col \col=2.1in
\hbox{\vtop{\hsize=\col
{\head Kelvaro reference card}\par
\sect{Moving around}
\key{Next page}{Page Down}
\key{Previous page}{Page Up}
\key{First page}{Home}
\key{Last page}{End}
\key{Go to a page}{Ctrl+G}
\key{Read on a screen}{Space}
\key{Read back}{BackSpace}
\sect{Opening}
The left column tells how documents are opened: from the command line, by dropping them on the window, or with the open dialog.
\par}\hskip0.25in\vtop{\hsize=\col
\sect{Finding}
\key{Find}{Ctrl+F}
\key{Next hit}{F3}
\key{Previous hit}{Shift+F3}
\key{Close the bar}{Esc}
The middle column says that a search looks through every page of the document and waits for the pages still being read.
\sect{Copying}
\key{Select words}{Shift+drag}
\key{Select the page}{Ctrl+A}
\key{Copy}{Ctrl+C}
\par}\hskip0.25in\vtop{\hsize=\col
\sect{Viewing}
\key{Larger}{Ctrl+Plus}
\key{Smaller}{Ctrl+Minus}
\key{Turn the page}{Ctrl+R}
\key{Scroll bars}{Ctrl+B}
The right column ends the card with printing, which sends the document to a printer of the system.
\sect{Printing}
\key{Print}{Ctrl+P}
\key{Quit}{Ctrl+Q}
\par}}
\bye
EOF
(cd "$work" && tex -interaction=batchmode card.tex >/dev/null)
dvips -q -o "$out/tex-card.ps" "$work/card.dvi"
cat >"$work/columns.ms" <<'EOF'
.pl 5i
.TL
Two columns of groff
.2C
.PP
The first column opens with a paragraph of plain words, set in two columns by the ms macros so that the lines are short and the page reads down the left column first. It goes on for a while so that the column is well filled with ordinary prose about nothing in particular, written only to be read by a test.
.PP
A second paragraph in the left column carries on the same way, with more words that wrap at the narrow measure, and then the column ends where the page does.
.PP
The second column begins here with words of its own, which must never be taken into a selection made in the first column, however the drag runs over the page. It closes with a last paragraph of the right column.
EOF
groff -ms -Tps "$work/columns.ms" >"$out/groff-columns.ps"

# An XSL-FO formatter.
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<fo:root xmlns:fo="http://www.w3.org/1999/XSL/Format"><fo:layout-master-set>'
  echo '<fo:simple-page-master master-name="A4" page-height="29.7cm" page-width="21cm" margin="2cm">'
  echo '<fo:region-body/></fo:simple-page-master></fo:layout-master-set>'
  echo '<fo:page-sequence master-reference="A4"><fo:flow flow-name="xsl-region-body">'
  for _ in 1 2; do
    echo '<fo:block font-family="serif" font-size="11pt" text-align="justify" hyphenate="true" language="en">'
    sed 's/&/\&amp;/g; s/</\&lt;/g' "$text"
    echo '</fo:block><fo:block break-after="page"/>'
  done
  echo '</fo:flow></fo:page-sequence></fo:root>'
} >"$work/fop.fo"
fop -q -fo "$work/fop.fo" -ps "$out/fop.ps" >/dev/null 2>"$work/fop.log" || { cat "$work/fop.log" >&2; exit 1; }

# PDF back to PostScript, and Ghostscript's own PostScript writer, from the groff document.
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$work/groff.pdf" "$out/groff.ps"
pdftops "$work/groff.pdf" "$out/pdftops.ps"
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ps2write -sOutputFile="$out/ps2write.ps" "$out/groff.ps"

# cairo, as GTK programs print.
/usr/bin/python3 "$here/cairo_doc.py" "$text" "$out/cairo.ps"

# Plain text printers, portrait and landscape.
enscript -q -B -o "$out/enscript.ps" "$text"
enscript -q -B -r -o "$out/enscript-landscape.ps" "$text"
a2ps -q -1 --borders=no -o "$out/a2ps.ps" "$text" 2>/dev/null

# One long document: a manual typeset by groff, through PDF and back, as readers often get one.
# long-manual.txt says which it is and what to look for in it: a phrase found on many pages.
if [ -r "$manual" ]; then
  zcat "$manual" | groff -t -man -Tps >"$work/long-groff.ps"
  printf 'bash(1), from %s\nlogin shell\n' "$manual" >"$out/long-manual.txt"
else
  for _ in $(seq 40); do cat "$work/groff.ms"; echo '.bp'; done | groff -ms -Tps >"$work/long-groff.ps"
  printf 'our own text, 40 times over (no man page at %s)\nwaffle maker\n' "$manual" >"$out/long-manual.txt"
fi
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$work/long.pdf" "$work/long-groff.ps"
pdftops "$work/long.pdf" "$out/long-pdftops.ps"
echo "$stamp" >"$out/.made-from"
