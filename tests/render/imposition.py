"""Booklets and posters read back from the rendered sheets.

Booklets are read with the harness of renderlib: every sheet side is a landscape
2-up sheet, and the expected sides (`Booklet.expected`) come from the folding rules:
the booklet positions of the folded stack, the cover sheet's four sides, the order
in which the sheets are printed for each binding and the cover trays.

Posters need a finer reading than three markers per page: a poster page carries a
12 x 12 grid of small labels, "g" then the page number and the label's row and
column as letters ("g2ck": page 2, row c, column k, counted from the top left). A
tile is read from the labels whose centres lie on its imageable area: which page,
which rows and columns, which way up, and where exactly each label is. The poster
rules fix that: the page is enlarged by fixed factors, its lower left corner on the
lower left tile's imageable corner, and the tiles' imageable areas, butted together
in their order, hold it, so that every label is shown once (`Poster.expected`,
`Tiling.place`). Labels in a sheet's margins are the overlap with its neighbours
and are not counted.
"""
from __future__ import annotations

import collections
import dataclasses
import math
import os
import re
from typing import Optional

import renderlib as rl

MARGIN = 12.0                    # the imageable area of the example PPD's A4, all round
PRINTED = {None: 0, "BlankPrinter": 0, "PrintedSingle": 1, "PrintedDouble": 2}

# --------------------------------------------------------------------------
# Booklets

BINDINGS = ("BookletL", "BookletR", "BookletU", "BookletD")
FORWARD = {"BookletL", "BookletD"}      # outer sheet first; the others print it last
BOOKLET_SCALE = {False: 0.695, True: 0.678}   # each half, without and with Rotate180


@dataclasses.dataclass
class Booklet:
    """One booklet job of n marker pages; duck-types renderlib.Case for check_case."""
    name: str
    n: int
    binding: str = "BookletL"
    doc: str = "plain"
    front: Optional[str] = None
    back: Optional[str] = None
    rotate180: bool = False
    border: int = 0                 # frame type of every half
    plist: bool = False
    first_tray: Optional[int] = None  # the tray the document itself selects (renderlib.job_tray_of_ppd)
    two_sided: Optional[tuple] = None  # (Duplex, Tumble) the document itself sets, when it sets them

    def options(self) -> str:
        o = ["QXDuplex=" + self.binding]
        if self.front:
            o += ["FrontCoverPage=true", "FrontCoverOption=" + self.front]
        if self.back:
            o += ["BackCoverPage=true", "BackCoverOption=" + self.back]
        if self.rotate180:
            o.append("Rotate180=true")
        if self.border:
            o += ["com.apple.print.PrintSettings.PMBorder..b.=true",
                  "com.apple.print.PrintSettings.PMBorderType..n.=%d" % self.border]
        o.append(rl.TRAY_OPTIONS)
        return " ".join(o)

    @property
    def cover(self) -> bool:
        return bool(self.front or self.back)

    def positions_total(self) -> int:
        """Booklet positions: whole folded sheets of four; with a cover, the cover
        sheet's four sides less the ones that show document pages come on top."""
        need = self.n
        if self.cover:
            need += 4 - PRINTED[self.front] - PRINTED[self.back]
        return -(-need // 4) * 4 if need > 0 else 0

    def page_at(self) -> dict:
        """Booklet position -> document page (0-based); positions missing are blank.
        The cover sheet is positions 0 (front outside), 1 (front inside), T-2 (back
        inside) and T-1 (back outside); the front cover shows the first pages, the
        back cover the last ones the front did not take; the rest fill the inside."""
        T, n = self.positions_total(), self.n
        at = {}
        fc = min(PRINTED[self.front], n)
        for i in range(fc):
            at[i] = i                                   # first page outside, second inside
        back = []
        if PRINTED[self.back] == 2:
            back = [(T - 2, n - 2), (T - 1, n - 1)]
        elif PRINTED[self.back] == 1:
            back = [(T - 1, n - 1)]
        taken = set(range(fc))
        for pos, page in back:
            if page >= 0 and page not in taken:
                at[pos] = page
                taken.add(page)
        inner = [p for p in range(n) if p not in taken]
        first = 2 if self.cover else 0
        for k, page in enumerate(inner):
            at[first + k] = page
        return at

    def sequence(self) -> list:
        """Positions in printing order: each four are one sheet, two per side (left
        half, right half): outside T-1-k, k ... of the nested stack."""
        T = self.positions_total()
        seq = [i // 2 if i % 4 in (1, 2) else T - 1 - i // 2 for i in range(T)]
        return seq if self.binding in FORWARD else seq[::-1]

    def sides(self) -> list:
        """(left page, right page) of every output page, None for a blank half."""
        at, seq = self.page_at(), self.sequence()
        return [(at.get(seq[i]), at.get(seq[i + 1])) for i in range(0, len(seq), 2)]

    def expected(self) -> list:
        sides = self.sides()
        up = "upside-down" if self.rotate180 else "upright"
        kind = "front" if self.front else "back"
        out = []
        for j, (left, right) in enumerate(sides):
            cells = []
            for page, col in ((left, 1), (right, 2)):
                if page is not None:
                    if self.rotate180:      # the sheet reads right turned over: halves swap
                        col = 3 - col
                    cells.append(rl.Seen(page + 1, col, 1, up, "reduced"))
            # The outer sheet (two output pages) comes from the cover tray on plain
            # media: first in forward order, then the job's own tray; last otherwise.
            on_cover = self.cover and (j < 2 if self.binding in FORWARD else j >= len(sides) - 2)
            if on_cover:
                state = {"MediaPosition": rl.TRAYS[kind], "MediaType": "plain"}
            elif self.cover and self.binding in FORWARD:
                state = {"MediaPosition": rl.TRAYS["job"], "MediaType": "plain"}
            else:
                state = {"MediaPosition": self.first_tray}
            if self.two_sided is not None:
                state["Duplex"], state["Tumble"] = self.two_sided
            what = "cover sheet" if on_cover else "sheet %d" % (j // 2 + 1)
            what += " %s side" % ("first" if j % 2 == 0 else "second")
            out.append(rl.Expected(what, "landscape", (2, 1), cells, state))
        return out


def two_sided_of_ppd(ppd: str, binding: str) -> Optional[tuple]:
    """(Duplex, Tumble) that CUPS pstops sets in the document for a booklet binding,
    when the PPD's booklet option carries code for them; None otherwise."""
    code = rl.ppd_choice_code(ppd, "QXDuplex", binding) or ""
    d, t = re.search(r"/Duplex (true|false)", code), re.search(r"/Tumble (true|false)", code)
    return (d.group(1) == "true", t.group(1) == "true") if d and t else None


def check_booklet(env: rl.Env, case: Booklet, doc: str) -> Optional[str]:
    """The rendered booklet against its expected sides, and each half at the
    booklet's scale; None when it agrees."""
    try:
        prn = env.run_filter(doc, case.options(), case.name, plist=case.plist)
        return booklet_job_problems(env, case, doc, prn)
    except rl.Failure as e:
        return "  options: %s\n  %s" % (case.options(), e)


def booklet_job_problems(env: rl.Env, case: Booklet, doc: str, prn: str) -> Optional[str]:
    expected = case.expected()
    sheets = env.sheets(prn)
    refs = env.refs(doc)
    diffs = rl.compare(expected, sheets, refs)
    if diffs:
        return "  options: %s\n  %s\n  %s" % (case.options(), rl.pages_per_sheet(expected, sheets),
                                             "\n  ".join(diffs))
    want = BOOKLET_SCALE[case.rotate180]
    bad = []
    for i, s in enumerate(sheets):
        for pl in rl.placements(s, refs)[0]:
            if pl.scale is None or abs(pl.scale - want) > 0.01:
                bad.append("sheet %d P%02d at scale %s, expected %.3f" % (i + 1, pl.page, pl.scale, want))
    return ("  options: %s\n  %s" % (case.options(), "\n  ".join(bad))) if bad else None


# --------------------------------------------------------------------------
# Poster documents

GRID = 12                         # labels per row and column; tile edges fall between them
LABEL = re.compile(r"^g(\d)([a-l])([a-l])$")
LETTERS = "abcdefghijkl"


def label(page: int, row: int, col: int) -> str:
    return "g%d%s%s" % (page, LETTERS[row], LETTERS[col])


def grid_doc(n: int, size=rl.A4, creator="render-test grid pages") -> bytes:
    """n pages, each with its labels at the centres of a 12 x 12 grid (Helvetica 9)."""
    w, h = size
    out = ["%!PS-Adobe-3.0", "%%Creator: " + creator, "%%Title: grid", "%%%%Pages: %d" % n,
           "%%%%BoundingBox: 0 0 %d %d" % (w, h), "%%EndComments", "%%BeginProlog",
           "/gl { /Helvetica findfont 9 scalefont setfont moveto dup stringwidth pop 2 div neg -3.2 rmoveto show }"
           " bind def", "%%EndProlog", "%%BeginSetup", "%%EndSetup"]
    for p in range(1, n + 1):
        out += ["%%%%Page: %d %d" % (p, p), "%%BeginPageSetup", "%%EndPageSetup"]
        for r in range(GRID):
            out.append(" ".join("(%s) %.2f %.2f gl" % (label(p, r, c), (c + 0.5) * w / GRID, h - (r + 0.5) * h / GRID)
                                for c in range(GRID)))
        out.append("showpage")
    out += ["%%Trailer", "%%EOF"]
    return ("\n".join(out) + "\n").encode()


def enscript_grid_doc(n: int, workdir: str) -> bytes:
    """The grid pages as enscript prints a text file (Courier 8, a form feed per page):
    the labels stand on the character columns and lines nearest the grid's centres."""
    rl.need("enscript")
    # With these margins enscript -B sets 89 lines of 9 points, the first one's centre
    # 20.6 points below the top edge, and characters of 4.8 points from 17 points in.
    pages = []
    for p in range(1, n + 1):
        lines = [""] * 89
        for r in range(GRID):
            li = int(round(((r + 0.5) * 842 / GRID - 20.6) / 9))
            row = ""
            for c in range(GRID):
                col = int(round(((c + 0.5) * 595 / GRID - 9.6 - 17) / 4.8))
                row += " " * (col - len(row)) + label(p, r, c)
            lines[li] = row
        pages.append("\n".join(lines))
    txt = os.path.join(workdir, "enscript-grid.txt")
    with open(txt, "w") as f:
        f.write("\f".join(pages) + "\n")
    r = rl.run(["enscript", "-q", "-B", "--margins=12:4:12:12", "-f", "Courier8", "-M", "A4", "-p", "-", txt])
    if r.returncode != 0:
        raise rl.Failure("enscript failed: " + r.stderr.decode(errors="replace"))
    return r.stdout


def groff_grid_doc(n: int, workdir: str) -> bytes:
    """The grid pages as groff -Tps sets them, each label placed with .sp and \\h."""
    rl.need("groff")
    src = [".pl 11.69i", ".po 0", ".ll 8.27i", ".ps 8", ".vs 10", ".nf", ".ft CR"]
    for p in range(1, n + 1):
        if p > 1:
            src.append(".bp")
        for r in range(GRID):
            y = (r + 0.5) * 842 / GRID + 3
            src.append(".sp |%.1fp" % (y - 10))   # the baseline sits one line below the position
            src.append("".join("\\h'|%.1fp'%s" % ((c + 0.5) * 595 / GRID - 9.6, label(p, r, c)) for c in range(GRID)))
    r = rl.run(["groff", "-Tps", "-dpaper=a4", "-P-pa4"], input=("\n".join(src) + "\n").encode())
    if r.returncode != 0:
        raise rl.Failure("groff failed: " + r.stderr.decode(errors="replace"))
    return r.stdout


def ps2write_grid_doc(n: int, workdir: str) -> bytes:
    rl.need("gs")
    src = os.path.join(workdir, "ps2write-grid-src.ps")
    dst = os.path.join(workdir, "ps2write-grid.ps")
    with open(src, "wb") as f:
        f.write(grid_doc(n))
    r = rl.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=ps2write", "-sPAPERSIZE=a4",
                "-sOutputFile=" + dst, src])
    if r.returncode != 0:
        raise rl.Failure("ps2write failed: " + (r.stdout + r.stderr).decode(errors="replace"))
    with open(dst, "rb") as f:
        return f.read()


@dataclasses.dataclass
class Label:
    page: int
    row: int
    col: int
    cx: float
    cy: float
    w: float
    h: float


def labels_of(sheet: rl.Sheet):
    out = []
    for w in sheet.words:
        m = LABEL.match(w.text)
        if m:
            out.append(Label(int(m.group(1)), LETTERS.index(m.group(2)), LETTERS.index(m.group(3)),
                             w.cx, w.cy, w.x1 - w.x0, w.y1 - w.y0))
    return out


def grid_refs(env: rl.Env, doc: str, size=rl.A4) -> dict:
    """(page, row, col) -> Label, from the document rendered on its own paper size;
    every label of every page must be there once."""
    pdf = env.path(os.path.basename(doc) + ".grid.pdf")
    r = rl.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-dAutoRotatePages=/None",
                "-dDEVICEWIDTHPOINTS=%d" % size[0], "-dDEVICEHEIGHTPOINTS=%d" % size[1], "-dFIXEDMEDIA",
                "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf, doc])
    if r.returncode != 0:
        raise rl.Failure("the document itself does not render: " + doc)
    refs = {}
    sheets = rl.words_of_pdf(pdf)
    for i, s in enumerate(sheets):
        for lab in labels_of(s):
            key = (lab.page, lab.row, lab.col)
            if key in refs or lab.page != i + 1:
                raise rl.Failure("%s: label %s twice or on the wrong page" % (doc, label(*key)))
            refs[key] = lab
    for p in range(1, len(sheets) + 1):
        missing = [label(p, r, c) for r in range(GRID) for c in range(GRID) if (p, r, c) not in refs]
        if missing:
            raise rl.Failure("%s: labels missing on its page %d: %s" % (doc, p, missing[:8]))
    return refs


# --------------------------------------------------------------------------
# Posters

COMBOS = {"1x2": 2, "2x2": 4, "3x3": 9, "4x4": 16}     # tiles per page


def inverse_reading(rho: int, rx: float, ry: float, w: float, h: float):
    """A point of the reading frame (see renderlib.to_reading) back on the sheet."""
    if rho == 0:
        return rx, ry
    if rho == 90:
        return ry, h - rx
    if rho == 270:
        return w - ry, rx
    return w - rx, h - ry


@dataclasses.dataclass
class Tiling:
    """How one document page lies on its sheets: cols x rows tiles, read turned by rho
    (see renderlib.READING), the page enlarged by `scale` along its own x and y. The
    page's lower left corner sits on the lower left corner of the imageable area of
    the lower left tile, and each tile takes the next imageable area's worth."""
    cols: int
    rows: int
    rho: int
    page_size: tuple              # the page in its own coordinates
    turned: bool                  # Rotate180: the page turned about its centre first
    scale: tuple

    def reading_size(self, sheet=rl.A4):
        w, h = sheet
        return (w, h) if self.rho in (0, 180) else (h, w)

    def place(self, x: float, y: float, sheet=rl.A4):
        """A point of the page (pdftotext coordinates: from the top left, y down) ->
        (tile number, x, y on that sheet)."""
        pw, ph = self.page_size
        if self.turned:
            x, y = pw - x, ph - y
        sx, sy = self.scale
        rw, rh = self.reading_size(sheet)
        iw, ih = rw - 2 * MARGIN, rh - 2 * MARGIN
        px, py = x * sx, (ph - y) * sy          # from the page's lower left corner, y up
        j = min(self.cols - 1, max(0, int(px // iw)))
        b = min(self.rows - 1, max(0, int(py // ih)))      # tile row from the bottom
        rx, ry = MARGIN + px - j * iw, rh - MARGIN - (py - b * ih)
        sx_, sy_ = inverse_reading(self.rho, rx, ry, *sheet)
        return (self.rows - 1 - b) * self.cols + j, sx_, sy_


def near_tile_edges(tiling: Tiling, refs: dict, limit: float = 4.0, sheet=rl.A4) -> list:
    """Labels whose centres land within `limit` points of an edge of their tile's
    imageable area: a document whose labels are to be counted must have none."""
    w, h = sheet
    out = []
    for key, ref in sorted(refs.items()):
        _, x, y = tiling.place(ref.cx, ref.cy, sheet)
        if min(x - MARGIN, w - MARGIN - x, y - MARGIN, h - MARGIN - y) < limit:
            out.append(label(*key))
    return out


WHOLE = "whole"


@dataclasses.dataclass
class PosterSheet:
    what: str                     # tile, interleave copy, interleave, front cover, ...
    page: Optional[int]           # document page (1-based); None for a blank sheet
    tile: object                  # tile number, WHOLE, or None
    state: dict


@dataclasses.dataclass
class Poster:
    name: str
    n: int
    combo: str = "2x2"
    doc: str = "grid"             # a key of the document set the test builds
    landscape: bool = False       # the page is drawn landscape (842 x 595), orientation-requested=4
    rotate180: bool = False
    cutlines: bool = False
    front: Optional[str] = None
    back: Optional[str] = None
    interleave: Optional[str] = None
    duplex: bool = False
    plist: bool = False
    first_tray: Optional[int] = None  # the tray the document itself selects (renderlib.job_tray_of_ppd)

    def options(self) -> str:
        o = ["Combination=" + self.combo]
        if self.cutlines:
            o.append("QXBorderLine=true")
        if self.rotate180:
            o.append("Rotate180=true")
        if self.landscape:
            o.append("com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.=2")
        if self.front:
            o += ["FrontCoverPage=true", "FrontCoverOption=" + self.front]
        if self.back:
            o += ["BackCoverPage=true", "BackCoverOption=" + self.back]
        if self.interleave:
            o += ["OHPInterleave=true", "OHPInterOption=" + self.interleave]
        if self.duplex:
            o += ["QXDuplex=Duplex", "Binding=LongEdge"]
        o.append(rl.TRAY_OPTIONS)
        return " ".join(o)

    @property
    def page_size(self):
        return (rl.A4[1], rl.A4[0]) if self.landscape else rl.A4

    def tiling(self) -> Tiling:
        """2x2 to 4x4: n x n tiles row by row from the top, the page enlarged n times
        the paper's share of paper plus margins (W / (W + 2m) across, H / (H + 2m) up);
        a landscape page lies along the sheets turned. 1x2: a portrait page across two
        turned sheets, top half first, a landscape page on two upright sheets, left
        half first, each enlarged to fill the sheets' long sides. Sheets turned for a
        poster carry the page's top towards their left edge (a quarter turn
        counter-clockwise)."""
        w, h = rl.A4
        fx, fy = w / (w + 2 * MARGIN), h / (h + 2 * MARGIN)
        if self.combo == "1x2":
            if self.landscape:
                return Tiling(2, 1, 0, self.page_size, self.rotate180, (fx * 2 * w / h, fy * h / w))
            return Tiling(1, 2, 90, self.page_size, self.rotate180, (fy * h / w, fx * 2 * w / h))
        k = int(self.combo[0])
        return Tiling(k, k, 90 if self.landscape else 0, self.page_size, self.rotate180, (k * fx, k * fy))

    def cover_tiling(self) -> Tiling:
        """A printed cover shows its page whole, fitted to the imageable area: a
        poster of one sheet."""
        w, h = rl.A4
        return Tiling(1, 1, 0, self.page_size, self.rotate180, (w / (w + 2 * MARGIN), h / (h + 2 * MARGIN)))

    def expected(self) -> list:
        n, tiles = self.n, COMBOS[self.combo]
        dev = {"MediaPosition": self.first_tray, "MediaType": rl.UNKNOWN,
               "Duplex": True if self.duplex else rl.UNKNOWN, "Tumble": False if self.duplex else rl.UNKNOWN}
        out = []

        def add(what, page=None, tile=None):
            out.append(PosterSheet(what, page, tile, {k: v for k, v in dev.items() if v is not rl.UNKNOWN}))

        def select(kind):
            dev["MediaPosition"] = rl.TRAYS[kind]
            if kind != "job":
                dev["MediaType"] = "plain"

        def cover_duplex(count):
            dev["Duplex"], dev["Tumble"] = count == 2, count == 2 and self.landscape

        def restore_duplex():
            dev["Duplex"], dev["Tumble"] = self.duplex, False

        fc = min(PRINTED[self.front], n)
        bc = min(PRINTED[self.back], n - fc)
        if self.front == "BlankPrinter":
            select("front")
            for _ in range(2 if self.duplex else 1):
                add("front cover")
            select("job")
        elif self.front and n > 0:
            select("front")
            cover_duplex(PRINTED[self.front])
            for i in range(PRINTED[self.front]):      # a side without a page stays blank
                add("front cover", i + 1, WHOLE) if i < fc else add("front cover")
            select("job")
            restore_duplex()
        body = list(range(fc + 1, n - bc + 1))
        for page in body:
            for k in range(tiles):
                add("tile", page, k)
                if self.interleave:
                    select("interleave")
                    if self.interleave == "PrintedSingle":
                        add("interleave copy", page, k)
                    else:
                        add("interleave")
                    select("job")
        if self.back == "BlankPrinter" or (self.back and n > 0):
            if self.duplex and len(body) * tiles % 2 == 1:
                add("padding")
            select("back")
            if self.back == "BlankPrinter":
                for _ in range(2 if self.duplex else 1):
                    add("back cover")
            else:
                cover_duplex(PRINTED[self.back])
                count = PRINTED[self.back]
                pages = list(range(n - bc + 1, n + 1))
                for i in range(count):        # the last pages, a missing one blank in front
                    k = i - (count - len(pages))
                    add("back cover", pages[k], WHOLE) if k >= 0 else add("back cover")
                restore_duplex()
            select("job")
        return out


def inside(x: float, y: float, sheet=rl.A4) -> bool:
    w, h = sheet
    return MARGIN < x < w - MARGIN and MARGIN < y < h - MARGIN


def describe_labels(labs, refs, rho, sheet=rl.A4) -> str:
    """What a set of labels shows: per page the block of rows and columns, and which
    way up it stands read turned by rho; 'blank' for none."""
    if not labs:
        return "blank"
    parts = []
    by_page = collections.defaultdict(list)
    for lab in labs:
        by_page[lab.page].append(lab)
    for page in sorted(by_page):
        ls = by_page[page]
        rows = sorted({lab.row for lab in ls})
        cols = sorted({lab.col for lab in ls})
        keys = collections.Counter((lab.row, lab.col) for lab in ls)
        block = len(keys) == len(rows) * len(cols) and rows == list(range(rows[0], rows[-1] + 1)) \
            and cols == list(range(cols[0], cols[-1] + 1))
        text = "p%d rows %s-%s cols %s-%s" % (page, LETTERS[rows[0]], LETTERS[rows[-1]],
                                               LETTERS[cols[0]], LETTERS[cols[-1]])
        if not block:
            text += " (not a block: %d labels)" % len(keys)
        if any(v > 1 for v in keys.values()):
            text += " (labels twice: %s)" % ",".join(label(page, *k) for k, v in sorted(keys.items()) if v > 1)
        text += " " + way_up(ls, refs, rho, sheet)
        parts.append(text)
    return "; ".join(parts)


def way_up(ls, refs, rho, sheet) -> str:
    """From the labels' places in the reading frame against their places on the page:
    upright when both axes run the same way, upside-down when both are reversed."""
    pts = []
    for lab in ls:
        ref = refs.get((lab.page, lab.row, lab.col))
        if ref is not None:
            rx, ry, _, _ = rl.to_reading(rl.Sheet(0, sheet[0], sheet[1], []), rho, lab.cx, lab.cy)
            pts.append((ref.cx, ref.cy, rx, ry))
    if len(pts) < 2:
        return "?"

    def corr(a, b):
        ma, mb = sum(a) / len(a), sum(b) / len(b)
        return sum((x - ma) * (y - mb) for x, y in zip(a, b))
    cx = corr([p[0] for p in pts], [p[2] for p in pts])
    cy = corr([p[1] for p in pts], [p[3] for p in pts])
    cxy = corr([p[0] for p in pts], [p[3] for p in pts])
    cyx = corr([p[1] for p in pts], [p[2] for p in pts])
    if abs(cx) + abs(cy) < abs(cxy) + abs(cyx):
        return "turned"
    if cx > 0 and cy > 0:
        return "upright"
    if cx < 0 and cy < 0:
        return "upside-down"
    return "mirrored"


POS_TOL = 2.0       # points on the sheet (the rendering rounds to about half a point)
SIZE_TOL = 0.03


def expected_labels(case: Poster, e: PosterSheet, refs: dict):
    """The labels the sheet must show on its imageable area, with their places:
    [(Label as on the sheet)]."""
    if e.page is None:
        return []
    tiling = case.cover_tiling() if e.tile == WHOLE else case.tiling()
    sx, sy = tiling.scale
    out = []
    for (page, r, c), ref in refs.items():
        if page != e.page:
            continue
        k, x, y = tiling.place(ref.cx, ref.cy)
        if e.tile == WHOLE or k == e.tile:
            w, h = (ref.w * sx, ref.h * sy) if tiling.rho in (0, 180) else (ref.h * sy, ref.w * sx)
            out.append(Label(page, r, c, x, y, w, h))
    return out


def check_poster_sheets(case: Poster, sheets: list, refs: dict, rasters=None) -> list:
    """Differences between the expected sheets of a poster job and the rendered ones."""
    expected = case.expected()
    diffs = []
    if len(expected) != len(sheets):
        diffs.append("expected %d sheets (%s), got %d" % (
            len(expected), ", ".join(describe_expected(e) for e in expected), len(sheets)))
    shown = collections.Counter()            # label -> times shown on body tiles and covers
    for i in range(min(len(expected), len(sheets))):
        e, s = expected[i], sheets[i]
        tiling = case.cover_tiling() if e.tile == WHOLE else case.tiling()
        rho = tiling.rho
        want = expected_labels(case, e, refs)
        got = [lab for lab in labels_of(s) if inside(lab.cx, lab.cy, (s.width, s.height))]
        others = [w.text for w in s.words if not LABEL.match(w.text)]
        wd, gd = describe_labels(want, refs, rho), describe_labels(got, refs, rho)
        if others:
            gd += "; other words %s" % others[:5]
        keys = [k for k in e.state]
        ws, gs = rl.state_text(e.state, keys), rl.state_text(s.state, keys)
        head = "sheet %d (%s)" % (i + 1, describe_expected(e))
        if wd != gd or ws != gs:
            diffs.append("%s:\n    expected: [%s] %s\n    got:      [%s] %s" % (head, ws, wd, gs, gd))
            continue
        # The same block, the right way up: now every label where it belongs, enlarged.
        at = {(lab.page, lab.row, lab.col): lab for lab in got}
        bad = []
        for lab in want:
            g = at[(lab.page, lab.row, lab.col)]
            d = math.hypot(g.cx - lab.cx, g.cy - lab.cy)
            if d > POS_TOL or abs(g.w / lab.w - 1) > SIZE_TOL or abs(g.h / lab.h - 1) > SIZE_TOL:
                bad.append("%s at (%.1f, %.1f) size %.1f x %.1f, expected (%.1f, %.1f) size %.1f x %.1f" % (
                    label(lab.page, lab.row, lab.col), g.cx, g.cy, g.w, g.h, lab.cx, lab.cy, lab.w, lab.h))
        if bad:
            diffs.append("%s: labels misplaced:\n    %s" % (head, "\n    ".join(bad[:6])))
        if e.what in ("tile", "front cover", "back cover"):
            shown.update((lab.page, lab.row, lab.col) for lab in got)
    for i in range(len(expected), len(sheets)):
        s = sheets[i]
        got = [lab for lab in labels_of(s) if inside(lab.cx, lab.cy, (s.width, s.height))]
        diffs.append("sheet %d (not expected): [%s] %s" % (
            i + 1, rl.state_text(s.state, rl.STATE_KEYS), describe_labels(got, refs, case.tiling().rho)))
    # Every label of every page the job prints is shown once on the sheets that show pages.
    printed = {e.page for e in expected if e.page is not None}
    wrong = ["%s shown %d times" % (label(*k), shown[k]) for k in sorted(refs) if k[0] in printed and shown[k] != 1]
    if wrong and not diffs:
        diffs.append("the tiles do not show every part of the page once: " + ", ".join(wrong[:10])
                     + (" and %d more" % (len(wrong) - 10) if len(wrong) > 10 else ""))
    if rasters is not None:
        diffs += cut_line_problems(case, expected, rasters)
    return diffs


def describe_expected(e: PosterSheet) -> str:
    if e.page is None:
        return "blank " + e.what
    if e.tile == WHOLE:
        return "%s, page %d whole" % (e.what, e.page)
    return "%s %d of page %d" % (e.what, e.tile + 1, e.page)


# --------------------------------------------------------------------------
# Cut lines, read from a raster

CUT_INSET = MARGIN + 0.24         # the dashed rectangle, from each edge
DASH = 5.0                        # one dash and one gap


def dashes(raster: rl.Raster, side: str, offset: float, sheet=rl.A4) -> int:
    """Dark runs along one side of the sheet at `offset` points from its edge, over
    the length of the rectangle's side less 5 points at each end."""
    w, h = sheet
    step = 72.0 / raster.dpi / 2
    length = (w if side in ("top", "bottom") else h) - 2 * CUT_INSET - 10
    runs, prev, t = 0, False, 0.0
    while t <= length:
        a = CUT_INSET + 5 + t
        x, y = {"top": (a, offset), "bottom": (a, h - offset), "left": (offset, a), "right": (w - offset, a)}[side]
        cur = raster.dark(x, y)
        if cur and not prev:
            runs += 1
        prev = cur
        t += step
    return runs


def cut_lines(raster: rl.Raster, sheet=rl.A4) -> dict:
    """Per side: the most dark runs found within a point of the cut line's place, and
    the most found 3 to 6 points inside or outside it."""
    out = {}
    for side in ("top", "bottom", "left", "right"):
        near = max(dashes(raster, side, CUT_INSET + d) for d in (-1.0, -0.5, 0.0, 0.5, 1.0))
        away = max(dashes(raster, side, CUT_INSET + d) for d in (-6.0, -4.5, -3.0, 3.0, 4.5, 6.0))
        out[side] = (near, away)
    return out


def has_cut_lines(raster: rl.Raster, sheet=rl.A4) -> tuple:
    """(all four sides dashed at their place, any side dashed) with the counts."""
    found = cut_lines(raster, sheet)
    w, h = sheet
    ok, any_ = True, False
    for side, (near, away) in found.items():
        want = ((w if side in ("top", "bottom") else h) - 2 * CUT_INSET - 10) / DASH
        dashed = abs(near - want) <= 0.1 * want
        ok = ok and dashed and away < 0.1 * want
        any_ = any_ or near > 0.5 * want
    return ok, any_, found


def cut_line_problems(case: Poster, expected: list, rasters: list) -> list:
    """Cut lines on every tile (and printed copy of one) when asked for, never on
    covers and blank sheets, and nowhere without the option."""
    bad = []
    for i, (e, r) in enumerate(zip(expected, rasters)):
        want = case.cutlines and e.what in ("tile", "interleave copy")
        ok, any_, found = has_cut_lines(r)
        if want and not ok:
            bad.append("sheet %d (%s): no dashed cut-line rectangle %.2f points inside the edges: %s" % (
                i + 1, describe_expected(e), CUT_INSET, found))
        if not want and any_:
            bad.append("sheet %d (%s): dashed lines where none belong: %s" % (i + 1, describe_expected(e), found))
        if e.page is None and r.ink():
            bad.append("sheet %d (%s) should be blank but has %d dark pixels" % (i + 1, describe_expected(e), r.ink()))
    return bad


def check_poster(env: rl.Env, case: Poster, doc: str, refs: dict, dpi: int = 100) -> Optional[str]:
    try:
        prn = env.run_filter(doc, case.options(), case.name, plist=case.plist)
        return poster_job_problems(env, case, prn, refs, dpi)
    except rl.Failure as e:
        return "  options: %s\n  %s" % (case.options(), e)


def poster_job_problems(env, case, prn, refs, dpi=100) -> Optional[str]:
    sheets = env.sheets(prn)
    rasters = None
    if sheets and (case.cutlines or any(e.page is None for e in case.expected())):
        rasters = rl.rasterize(prn[:-4] + ".pdf", dpi, env.work)
    diffs = check_poster_sheets(case, sheets, refs, rasters)
    if not diffs:
        return None
    return "  options: %s\n  %s" % (case.options(), "\n  ".join(diffs))


# --------------------------------------------------------------------------
# Faults made by editing a correct job's bytes: the checks must report each one.

PLACE_LINE = re.compile(rb"^-?[\d.]+ -?[\d.]+ translate -?[\d.]+ -?[\d.]+ scale$", re.M)
CLIP_LINE = re.compile(rb"^0 0 [\d.]+ [\d.]+ ESPrc\n", re.M)


def swap_places(data: bytes, a: int, b: int) -> bytes:
    """The translate-and-scale lines of the a-th and b-th placed page (0-based) swapped."""
    ms = list(PLACE_LINE.finditer(data))
    lines = [m.group(0) for m in ms]
    lines[a], lines[b] = lines[b], lines[a]
    out, last = [], 0
    for m, line in zip(ms, lines):
        out += [data[last:m.start()], line]
        last = m.end()
    return b"".join(out) + data[last:]


def every_place_like_first(data: bytes) -> bytes:
    first = PLACE_LINE.search(data).group(0)
    return PLACE_LINE.sub(lambda m: first, data)


def shift_first_place(data: bytes, dx: float) -> bytes:
    m = PLACE_LINE.search(data)
    x, rest = m.group(0).split(b" ", 1)
    return data[:m.start()] + b"%.1f " % (float(x) + dx) + rest + data[m.end():]


def scale_places(data: bytes, f: float) -> bytes:
    def one(m):
        x, y, _, sx, sy, _ = m.group(0).split()
        return b"%s %s translate %.3f %.3f scale" % (x, y, float(sx) * f, float(sy) * f)
    return PLACE_LINE.sub(one, data)


def turn_pages(data: bytes) -> bytes:
    """Every placed page turned about its centre inside its clip."""
    def one(m):
        w, h = m.group(0).split()[2:4]
        return m.group(0) + w + b" " + h + b" translate 180 rotate\n"
    return CLIP_LINE.sub(one, data)


def replace_once(old: bytes, new: bytes, count: int = 1):
    return lambda data: data.replace(old, new, count)


def frames_of_blank_halves_dropped(data: bytes) -> bytes:
    """In every half without a marker page (no 'mk' call), the frame left out."""
    parts = re.split(rb"(userdict/ESPsave save put\n)", data)
    for i in range(2, len(parts), 2):
        if b" mk" not in parts[i].split(b"userdict /ESPsave get restore")[0]:
            parts[i] = re.sub(rb"gsave\n[\d.]+ setlinewidth 0 setgray newpath\n.*?grestore\n", b"", parts[i],
                              count=1, flags=re.S)
    return b"".join(parts)


def output_pages_swapped(data: bytes, a: int, b: int) -> bytes:
    """Two output pages of a booklet ("%%Page: (i,j) k" sections) change places."""
    starts = [m.start() for m in re.finditer(rb"^%%Page: \(", data, re.M)]
    end = data.index(b"userdict/showpage/ESPshowpage load put\n", starts[-1])
    bounds = starts + [end]
    secs = [data[bounds[i]:bounds[i + 1]] for i in range(len(starts))]
    secs[a], secs[b] = secs[b], secs[a]
    return data[:starts[0]] + b"".join(secs) + data[end:]


def check_faults(env: rl.Env, faults, run_check) -> list:
    """faults: (name, case, doc, mutate). Each job is made by the filter, its bytes
    edited, and checked: a fault the check lets pass, or an edit that changes nothing,
    is a problem of the checks."""
    def one(f):
        name, case, doc, mutate = f
        try:
            prn = env.run_filter(doc, case.options(), "fault " + name, plist=case.plist)
            with open(prn, "rb") as fh:
                data = fh.read()
            bad = mutate(data)
            if bad == data:
                return "%s: the edit changes nothing" % name
            job = env.write("faulty " + name + ".prn", bad)
            if run_check(case, doc, job) is None:
                return "%s: not reported" % name
        except rl.Failure as e:
            return "%s: %s" % (name, e)
        return None
    return [r for r in rl.parallel(one, faults) if r]
