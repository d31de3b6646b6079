"""Documents of the oracle matrix (oracle_matrix.py): small ones made here, and the
real documents that Debian packages install under /usr/share/doc.

Every page of a made document says who it is, as renderlib's marker pages do: a big
"P03" in the middle, "T03" near its top left corner and "B03" near its bottom right
corner; besides, a filled flag near its left edge points to the right, so that a
page turned by 180 degrees or mirrored shows in a bitmap as well as in the marks.

  portrait-pdf   6 A4 pages          landscape-pdf  4 pages of 842 x 595
  mixed-pdf      A4, A4 landscape, US Letter and A5 pages
  ps             5 A4 pages, plain DSC PostScript (CUPS runs pstops on it)
  enscript       4 pages of enscript (renderlib's marks in Courier, no flag)
  text           3 pages of text, one per form feed (texttopdf)
  jpeg           one picture of a marker page (imagetopdf)

Real documents keep their own code; a job prints their first pages only
(`page-ranges`). One whose package is not installed is left out, and the cases
that print it are skipped.
"""
from __future__ import annotations

import dataclasses
import gzip
import os
import shutil
from typing import Optional

import renderlib as rl

A4 = rl.A4
A4_LANDSCAPE = (842, 595)
LETTER = (612, 792)
A5 = (420, 595)


@dataclasses.dataclass
class Doc:
    name: str
    producer: str          # the CUPS filter that turns it into PostScript for the queue
    path: str
    markers: bool          # its pages carry the T/P/B marks (positions are checked)
    options: tuple = ()    # standard options every job of it carries (page-ranges of a manual)
    package: str = ""      # the Debian package a real document comes from


def _flag(w: float, h: float) -> str:
    """A filled triangle near the left edge, pointing right: shows a turn or a mirror."""
    return ("newpath %.1f %.1f moveto %.1f %.1f lineto %.1f %.1f lineto closepath fill"
            % (0.06 * w, 0.60 * h, 0.06 * w, 0.72 * h, 0.30 * w, 0.66 * h))


def marker_ps(sizes, title="oracle markers") -> bytes:
    """A DSC document with one marker page per entry of sizes (width, height); a page
    whose size is not the first one's selects it in its page setup."""
    n = len(sizes)
    w0, h0 = sizes[0]
    out = ["%!PS-Adobe-3.0", "%%Creator: oracle-matrix marker pages", "%%Title: " + title,
           "%%%%Pages: %d" % n, "%%%%BoundingBox: 0 0 %d %d" % (w0, h0), "%%EndComments",
           "%%BeginProlog", rl._PROLOG_MK, "%%EndProlog", "%%BeginSetup",
           "<</PageSize [%d %d]>> setpagedevice" % (w0, h0), "%%EndSetup"]
    for i, (w, h) in enumerate(sizes, 1):
        out += ["%%%%Page: %d %d" % (i, i), "%%BeginPageSetup"]
        if len(set(sizes)) > 1:
            out.append("<</PageSize [%d %d]>> setpagedevice" % (w, h))
        out += ["%%EndPageSetup",
                "(T%02d) %.1f %.1f 36 mk" % (i, rl.T_AT[0] * w, rl.T_AT[1] * h - 13),
                "(P%02d) %.1f %.1f 110 mk" % (i, rl.P_AT[0] * w, rl.P_AT[1] * h - 40),
                "(B%02d) %.1f %.1f 36 mk" % (i, rl.B_AT[0] * w, rl.B_AT[1] * h - 13),
                _flag(w, h), "showpage"]
    out += ["%%Trailer", "%%EOF"]
    return ("\n".join(out) + "\n").encode()


def _gs(args, what: str):
    r = rl.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER"] + args, timeout=60)
    if r.returncode != 0:
        raise rl.Failure("%s: Ghostscript failed: %s" % (what, (r.stdout + r.stderr).decode(errors="replace")[-500:]))


def pdf_of(ps_path: str, pdf_path: str):
    _gs(["-sDEVICE=pdfwrite", "-dAutoRotatePages=/None", "-sOutputFile=" + pdf_path, ps_path], pdf_path)


# Digits and the letter P, 5 x 7, drawn with '#': a page number large enough for
# the bitmaps (texttopdf's glyphs reach the printer as small bitmap glyphs).
_BIG = {
    "P": ["####", "#   #", "#   #", "####", "#", "#", "#"],
    "0": [" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "],
    "1": ["  #", " ##", "# #", "  #", "  #", "  #", "#####"],
    "2": [" ### ", "#   #", "    #", "   #", "  #", " #", "#####"],
    "3": ["#####", "    #", "   #", "  ##", "    #", "#   #", " ###"],
    "4": ["   #", "  ##", " # #", "#  #", "#####", "   #", "   #"],
    "5": ["#####", "#", "####", "    #", "    #", "#   #", " ###"],
    "6": ["  ##", " #", "#", "####", "#   #", "#   #", " ###"],
    "7": ["#####", "    #", "   #", "  #", " #", " #", " #"],
    "8": [" ###", "#   #", "#   #", " ###", "#   #", "#   #", " ###"],
    "9": [" ###", "#   #", "#   #", " ####", "    #", "   #", " ##"],
}


def text_doc(n: int) -> bytes:
    """n pages of text, a form feed after each: the marks as words, the page number
    big in '#' in the middle, a flag of '#' near the left edge."""
    pages = []
    for i in range(1, n + 1):
        lines = ["T%02d" % i, ""] + ["#" * k for k in (2, 6, 10, 14, 18, 14, 10, 6, 2)]
        lines += [""] * (20 - len(lines))
        big = "P%d" % i
        for row in range(7):
            lines.append(" " * 26 + "   ".join(_BIG[ch][row].ljust(5) for ch in big).rstrip())
        lines += [""] * (30 - len(lines)) + [" " * 36 + "P%02d" % i]
        lines += [""] * (50 - len(lines)) + [" " * 66 + "B%02d" % i]
        pages.append("\n".join(lines) + "\n")
    return "\f".join(pages).encode()


# Real documents: (name, producer, package, file under /usr/share/doc, pages printed).
# groff, dvips, poppler pdftops of a PassiveTeX PDF (every page sets its paper with
# pdfSetupPaper), DocBook through Apache FOP and poppler, and PDFs of Debian's manuals.
REAL = [
    ("groff-man-db", "pstops", "man-db", "man-db/man-db-manual.ps.gz", "1-4"),
    ("dvips-gdb-refcard", "pstops", "gdb", "gdb/refcard.ps.gz", "1-2"),
    ("poppler-bzip2", "pstops", "bzip2-doc", "bzip2/manual.ps.gz", "1-4"),
    ("docbook-valgrind", "pstops", "valgrind", "valgrind/valgrind_manual.ps.gz", "1-4"),
    ("pdf-bzip2", "pdf", "bzip2-doc", "bzip2/manual.pdf.gz", "1-4"),
    ("pdf-fontconfig", "pdf", "fontconfig", "fontconfig/fontconfig-user.pdf.gz", "1-4"),
    ("pdf-libtasn1", "pdf", "libtasn1-doc", "libtasn1-doc/libtasn1.pdf", "1-4"),
    ("pdf-valgrind", "pdf", "valgrind", "valgrind/valgrind_manual.pdf.gz", "1-4"),
]
MADE = ["portrait-pdf", "landscape-pdf", "mixed-pdf", "ps", "enscript", "text", "jpeg"]
ALL = MADE + [r[0] for r in REAL]


def make(name: str, workdir: str) -> Optional[Doc]:
    """The document `name` in workdir (readable by the lp user who runs CUPS's
    filters), or None when its package is not installed."""
    def out(fname):
        return os.path.join(workdir, fname)

    def ps_file(fname, sizes):
        p = out(fname)
        with open(p, "wb") as f:
            f.write(marker_ps(sizes, fname))
        return p

    doc = None
    if name == "portrait-pdf":
        pdf_of(ps_file("portrait.ps", [A4] * 6), out("portrait.pdf"))
        doc = Doc(name, "pdf", out("portrait.pdf"), True)
    elif name == "landscape-pdf":
        pdf_of(ps_file("landscape.ps", [A4_LANDSCAPE] * 4), out("landscape.pdf"))
        doc = Doc(name, "pdf", out("landscape.pdf"), True)
    elif name == "mixed-pdf":
        pdf_of(ps_file("mixed.ps", [A4, A4_LANDSCAPE, LETTER, A5]), out("mixed.pdf"))
        doc = Doc(name, "pdf", out("mixed.pdf"), True)
    elif name == "ps":
        doc = Doc(name, "pstops", ps_file("document.ps", [A4] * 5), True)
    elif name == "enscript":
        with open(out("enscript.ps"), "wb") as f:
            f.write(rl.enscript_doc(4, workdir))
        doc = Doc(name, "pstops", out("enscript.ps"), True)
    elif name == "text":
        with open(out("document.txt"), "wb") as f:
            f.write(text_doc(3))
        doc = Doc(name, "texttopdf", out("document.txt"), True)
    elif name == "jpeg":
        src = ps_file("picture.ps", [A4])
        _gs(["-sDEVICE=jpeggray", "-r40", "-dJPEGQ=90", "-sOutputFile=" + out("picture.jpg"), src], "jpeg")
        doc = Doc(name, "imagetopdf", out("picture.jpg"), False)
    else:
        for key, producer, package, rel, pages in REAL:
            if key != name:
                continue
            path = os.path.join("/usr/share/doc", rel)
            if not os.path.exists(path):
                return None
            ext = ".pdf" if producer == "pdf" else ".ps"
            dst = out(key + ext)
            if path.endswith(".gz"):
                with gzip.open(path, "rb") as f, open(dst, "wb") as g:
                    shutil.copyfileobj(f, g)
            else:
                shutil.copy(path, dst)
            doc = Doc(name, producer, dst, False, ("page-ranges=" + pages,), package)
        if doc is None:
            raise KeyError(name)
    os.chmod(doc.path, 0o644)
    return doc
