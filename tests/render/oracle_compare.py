"""Rendered jobs of the oracle matrix and their comparison, side by side.

A job is rendered to its sides (output pages): each with its size, its words
(pdftotext -bbox), the page-device state Ghostscript had when it printed it, and a
bitmap (pdftoppm, gray, no anti-aliasing, FINE = 72 dots per inch, one pixel a
point, ink where darker than mid-gray). Bitmaps are compared at DPI = 24: a pixel
there has ink when COVER of the 3 x 3 points it covers have ink, in our rendering
and in the oracle's placed on the sheet alike, so that both are sampled at the same
places of the sheet however the oracle's page was moved. The job of the project's queue is rendered with scripts/preview
(its PJL dropped, the printer's procedure set stood in for); the oracle's, plain
PostScript, with Ghostscript as it is.

What a side must show is an ExpectedSide: the oracle's sides placed on it (one
`Placed` each), the page-device values it must have and what it is. A placement is
an affine map from the oracle side to the sheet (both in pdftotext coordinates: x to
the right, y down, points from the top left corner), known from the rule, or, for
pages reduced into a cell (booklet halves, the driver's N-up cells), known up to
where in the cell the page sits: its turn and scale come from the rule, its offset
from the ink's centre of gravity in the cell, and the page must then lie inside the
cell.

A side agrees when:
- its size is the expected one (within a point);
- it has the expected page-device values;
- words (pdftotext): every word of the placed oracle sides is where the placement
  puts it (within MARK_TOL points, times the placement's scale when that is larger
  than 1), and there is no other word; on a side that shows pages reduced, the
  characters of the words are those of the placed pages;
- pixels: the oracle's bitmaps placed by the same maps and ours differ in at most
  PIXEL_TOL of their ink (a pixel of ink differs when the other bitmap has no ink
  within one pixel of it: rounding moves an edge by a pixel; and it counts when a
  neighbour differs too: a lone dot comes and goes with the raster's phase), and a side
  that must be blank has at most BLANK_INK pixels of ink. A side that shows pages
  of unreadable words (see words_readable: bitmap glyphs of ps2write) reduced into
  cells is compared in blocks of 9 points (ink where any of its 3 x 3 pixels has
  ink) within PIXEL_TOL_REDUCED: Ghostscript draws such glyphs of a page it places
  anew otherwise than it draws them reduced in our job, so only where the ink is
  can be compared.
"""
from __future__ import annotations

import collections
import dataclasses
import math
import os
import re
import shutil
import sys
import tempfile
from typing import Optional

import renderlib as rl

FINE = 72                # the rendered bitmaps: one pixel a point
DPI = 24                 # the bitmaps compared (an A4 side is 198 x 280 pixels)
COVER = 3                # of the 9 points of a compared pixel with ink: the pixel has ink
PIXEL_TOL = 0.04         # share of the ink of both bitmaps that may differ
PIXEL_TOL_REDUCED = 0.15  # the same in blocks of 9 points (reduced pages of bitmap glyphs)
BLANK_INK = 12           # pixels of ink a blank side may show (none do; a speck is not a page)
MARK_TOL = 6.0           # points between a mark and its expected place
LENGTH_TOL = 0.1         # and a tenth of its length (glyphs of another size advance otherwise)
TEXT_TOL = 0.01          # share of the characters of a reduced page that may differ (a word on a cell's edge)
PAGE_MARGIN = 12.0       # the unprintable margin of both PPDs' papers
STATE_KEYS = ["MediaPosition", "MediaType", "Duplex", "Tumble", "NumCopies", "Collate"]


# --------------------------------------------------------------------------
# Bitmaps: one int per row, bit x set where pixel x has ink.

_TO_BITS = bytes(ord("1") if v < 128 else ord("0") for v in range(256))
_POP3 = [bin(v).count("1") for v in range(8)]


class Bitmap:
    __slots__ = ("w", "h", "dpi", "rows")

    def __init__(self, w: int, h: int, dpi: float, rows: list):
        self.w, self.h, self.dpi, self.rows = w, h, dpi, rows

    @classmethod
    def blank(cls, w: int, h: int, dpi: float) -> "Bitmap":
        return cls(w, h, dpi, [0] * h)

    @classmethod
    def from_gray(cls, w: int, h: int, pixels: bytes, dpi: float) -> "Bitmap":
        rows = []
        for y in range(h):
            bits = pixels[y * w:(y + 1) * w].translate(_TO_BITS)[::-1]
            rows.append(int(bits, 2) if bits else 0)
        return cls(w, h, dpi, rows)

    def ink(self, rect=None) -> int:
        if rect is None:
            return sum(r.bit_count() for r in self.rows)
        return self.masked(rect).ink()

    def dilated(self) -> "Bitmap":
        full = (1 << self.w) - 1
        horiz = [(r | (r << 1) | (r >> 1)) & full for r in self.rows]
        out = []
        for y in range(self.h):
            v = horiz[y]
            if y > 0:
                v |= horiz[y - 1]
            if y + 1 < self.h:
                v |= horiz[y + 1]
            out.append(v)
        return Bitmap(self.w, self.h, self.dpi, out)

    def masked(self, rect) -> "Bitmap":
        """Only the pixels whose centres lie in rect (x0, y0, x1, y1 in points)."""
        k = self.dpi / 72.0
        x0, y0 = max(0, math.ceil(rect[0] * k - 0.5)), max(0, math.ceil(rect[1] * k - 0.5))
        x1, y1 = min(self.w, math.floor(rect[2] * k - 0.5) + 1), min(self.h, math.floor(rect[3] * k - 0.5) + 1)
        if x1 <= x0 or y1 <= y0:
            return Bitmap.blank(self.w, self.h, self.dpi)
        m = ((1 << (x1 - x0)) - 1) << x0
        return Bitmap(self.w, self.h, self.dpi, [r & m if y0 <= y < y1 else 0 for y, r in enumerate(self.rows)])

    def turned(self) -> "Bitmap":
        """Turned by 180 degrees."""
        w = self.w
        return Bitmap(w, self.h, self.dpi, [int(format(r, "0%db" % w)[::-1], 2) if r else 0
                                            for r in reversed(self.rows)])

    def coarse(self) -> "Bitmap":
        """A FINE bitmap at DPI: ink where COVER of a pixel's 3 x 3 points have ink."""
        f = FINE // DPI
        w, h = self.w // f, self.h // f
        rows = []
        for y in range(h):
            a, b, c = self.rows[f * y:f * y + 3]
            acc = 0
            for x in range(w):
                n = _POP3[(a >> 3 * x) & 7] + _POP3[(b >> 3 * x) & 7] + _POP3[(c >> 3 * x) & 7]
                if n >= COVER:
                    acc |= 1 << x
            rows.append(acc)
        return Bitmap(w, h, DPI, rows)

    def shifted(self, dx: int, dy: int) -> "Bitmap":
        """Moved by dx, dy pixels (right, down); what leaves the bitmap is lost."""
        full = (1 << self.w) - 1
        rows = [0] * self.h
        for y, r in enumerate(self.rows):
            yy = y + dy
            if 0 <= yy < self.h and r:
                rows[yy] = ((r << dx) if dx >= 0 else (r >> -dx)) & full
        return Bitmap(self.w, self.h, self.dpi, rows)

    def blocks(self) -> "Bitmap":
        """A third of the resolution: ink where any of 3 x 3 pixels has ink."""
        w, h = self.w // 3, self.h // 3
        rows = []
        for y in range(h):
            r = self.rows[3 * y] | self.rows[3 * y + 1] | self.rows[3 * y + 2]
            acc = 0
            for x in range(w):
                if (r >> 3 * x) & 7:
                    acc |= 1 << x
            rows.append(acc)
        return Bitmap(w, h, self.dpi / 3, rows)

    def get(self, x: int, y: int) -> int:
        if 0 <= x < self.w and 0 <= y < self.h:
            return (self.rows[y] >> x) & 1
        return 0

    def centroid(self, rect):
        """Centre of gravity of the ink in rect, in points, or None without ink."""
        b = self.masked(rect)
        n = sx = sy = 0
        for y, r in enumerate(b.rows):
            c = r.bit_count()
            if not c:
                continue
            n += c
            sy += c * y
            x = 0
            while r:
                if r & 1:
                    sx += x
                r >>= 1
                x += 1
        if n == 0:
            return None
        k = 72.0 / self.dpi
        return ((sx / n + 0.5) * k, (sy / n + 0.5) * k)


GS_RASTER = ["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pgmraw", "-dGraphicsAlphaBits=1",
             "-dTextAlphaBits=1", "-dAutoRotatePages=/None"]


def read_pgm(data: bytes, dpi: float) -> Bitmap:
    fields, pos = [], 0
    while len(fields) < 4:
        m = re.compile(rb"\s*(#[^\n]*\n|\S+)").match(data, pos)
        pos = m.end()
        if not m.group(1).startswith(b"#"):
            fields.append(m.group(1))
    w, h = int(fields[1]), int(fields[2])
    pos += 1
    return Bitmap.from_gray(w, h, data[pos:pos + w * h], dpi)


def rasterize(path: str, dpi: float, workdir: str, page: Optional[int] = None, extra=()) -> list:
    """Pages of a PDF or PostScript file (or one page) as Bitmaps, by Ghostscript
    without anti-aliasing."""
    rl.need("gs")
    d = tempfile.mkdtemp(dir=workdir)
    cmd = GS_RASTER + ["-r%g" % dpi] + list(extra)
    if page is not None:
        cmd += ["-dFirstPage=%d" % page, "-dLastPage=%d" % page]
    r = rl.run(cmd + ["-sOutputFile=" + os.path.join(d, "s%d.pgm"), path], timeout=180)
    if r.returncode != 0:
        raise rl.Failure("Ghostscript cannot raster %s: %s" % (path, (r.stdout + r.stderr).decode(errors="replace")[-600:]))
    out = []
    for name in sorted(os.listdir(d), key=lambda n: int(re.findall(r"\d+", n)[-1])):
        with open(os.path.join(d, name), "rb") as f:
            out.append(read_pgm(f.read(), dpi))
    shutil.rmtree(d, ignore_errors=True)
    return out


# --------------------------------------------------------------------------
# Rendered jobs


@dataclasses.dataclass
class Side:
    job: str                      # "ours" or "oracle"
    index: int                    # 1-based, in printing order
    width: float
    height: float
    words: list                   # renderlib.Word
    state: dict
    bitmap: Bitmap                # at FINE
    pdf: str
    _fine: dict = dataclasses.field(default_factory=dict, repr=False)
    _coarse: Optional[Bitmap] = dataclasses.field(default=None, repr=False)

    def eps(self, workdir: str) -> bytes:
        """This side as an EPS file's text (poppler's pdftops), to place it anew."""
        if "eps" not in self._fine:
            path = os.path.join(workdir, "%s-%d-%s.eps" % (self.job, self.index, os.path.basename(self.pdf)))
            r = rl.run(["pdftops", "-eps", "-f", str(self.index), "-l", str(self.index), self.pdf, path], timeout=120)
            if r.returncode != 0:
                raise rl.Failure("pdftops -eps failed: " + r.stderr.decode(errors="replace"))
            with open(path, "rb") as f:
                self._fine["eps"] = f.read()
        return self._fine["eps"]

    def coarse(self) -> Bitmap:
        if self._coarse is None:
            self._coarse = self.bitmap.coarse()
        return self._coarse

    def marks(self) -> str:
        return ",".join("P%02d" % p for p in sorted({int(w.text[1:]) for w in self.words
                                                      if rl.MARK.match(w.text) and w.text[0] == "P"}))


@dataclasses.dataclass
class Job:
    sides: list
    pjl: list                     # the @PJL lines in front of the PostScript
    pjl_jobs: int                 # how many "@PJL JOB" and "@PJL EOJ" lines
    pjl_eojs: int


_CONTROL = dict.fromkeys(range(32))


def readable(words: list) -> list:
    """Words without control characters: the glyph codes of fonts that ps2write or
    poppler re-encode without names read as such, in the oracle and ours alike."""
    out = []
    for w in words:
        t = w.text.translate(_CONTROL)
        if t:
            out.append(rl.Word(t, w.x0, w.y0, w.x1, w.y1))
    return out


GS = ["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-dAutoRotatePages=/None"]


def render_job(prn: str, who: str, src: str, workdir: str) -> Job:
    """A printer job (ours) or the oracle's job, rendered side by side."""
    rl.need("gs", "pdftotext", "pdftoppm")
    pdf = os.path.join(workdir, os.path.basename(prn) + ".pdf")
    if who == "ours":
        r = rl.run([sys.executable, os.path.join(src, "scripts", "preview"), prn, pdf], timeout=180)
    else:
        r = rl.run(GS + ["-sDEVICE=pdfwrite", "-sOutputFile=" + pdf, prn], timeout=180)
    text = (r.stdout + r.stderr).decode(errors="replace")
    if r.returncode != 0 or "Error:" in text or "Error handled by" in text:
        raise rl.Failure("%s job does not render (exit %d):\n%s" % (who, r.returncode, text[-1500:]))
    states = rl.device_states(prn, src, STATE_KEYS, timeout=180)
    with open(prn, "rb") as f:
        data = f.read()
    head = data.split(b"@PJL ENTER LANGUAGE", 1)[0] if b"@PJL ENTER LANGUAGE" in data else b""
    pjl = [line.decode(errors="replace").strip() for line in head.replace(b"\x1b%-12345X", b"\n").splitlines()
           if line.startswith(b"@PJL")]
    job = Job([], pjl, len(re.findall(rb"@PJL JOB\b", data)), len(re.findall(rb"@PJL EOJ\b", data)))
    if not states:
        return job                # a job that prints nothing (its PDF has one empty page)
    sheets = rl.words_of_pdf(pdf)
    bitmaps = rasterize(pdf, FINE, workdir)
    if not (len(states) == len(sheets) == len(bitmaps)):
        raise rl.Failure("%s job: %d pages in the PDF, %d printed by the device" % (who, len(sheets), len(states)))
    for i, (s, st, bm) in enumerate(zip(sheets, states, bitmaps), 1):
        job.sides.append(Side(who, i, s.width, s.height, readable(s.words), st, bm, pdf))
    return job


# --------------------------------------------------------------------------
# What a side must show

Affine = tuple   # (a, b, c, d, e, f): (x, y) -> (a x + b y + e, c x + d y + f)
IDENTITY = (1.0, 0.0, 0.0, 1.0, 0.0, 0.0)


def apply(m: Affine, x: float, y: float):
    return m[0] * x + m[1] * y + m[4], m[2] * x + m[3] * y + m[5]


def compose(outer: Affine, inner: Affine) -> Affine:
    a, b, c, d, e, f = outer
    A, B, C, D, E, F = inner
    return (a * A + b * C, a * B + b * D, c * A + d * C, c * B + d * D, a * E + b * F + e, c * E + d * F + f)


def invert(m: Affine) -> Affine:
    a, b, c, d, e, f = m
    det = a * d - b * c
    ia, ib, ic, id_ = d / det, -b / det, -c / det, a / det
    return (ia, ib, ic, id_, -(ia * e + ib * f), -(ic * e + id_ * f))


def turned(w: float, h: float) -> Affine:
    """A side of w x h turned by 180 degrees about its centre."""
    return (-1.0, 0.0, 0.0, -1.0, w, h)


def reading_to_sheet(rho: int, w: float, h: float) -> Affine:
    """Points of the frame in which a sheet of w x h is read turned by rho
    (renderlib.to_reading) back on the sheet."""
    return {0: IDENTITY, 270: (0.0, -1.0, 1.0, 0.0, w, 0.0),
            90: (0.0, 1.0, -1.0, 0.0, 0.0, h), 180: (-1.0, 0.0, 0.0, -1.0, w, h)}[rho]


def scale_of(m: Affine) -> float:
    return math.sqrt(abs(m[0] * m[3] - m[1] * m[2]))


@dataclasses.dataclass
class Fit:
    """A page reduced into a cell: read turned by rho, the cell (x0, y0, x1, y1) in
    that reading frame, the page upright or upside down (turn 0 or 180) in it, at
    `scale` (None: as large as its ink shows)."""
    rho: int
    cell: tuple
    turn: int
    scale: Optional[float]


@dataclasses.dataclass
class Placed:
    src: Side
    how: str                      # "as it is", "turned", "half 1", "tile 3", ...
    m: Optional[Affine] = None    # known from the rule; else found from `fit`
    fit: Optional[Fit] = None
    clip: Optional[tuple] = None  # where on the sheet it shows (None: all of it)
    by_ink: bool = False          # fitted by its ink's centre of gravity (no words to go by)

    def text(self) -> str:
        marks = self.src.marks()
        return "oracle side %d%s %s" % (self.src.index, " (%s)" % marks if marks else "", self.how)


@dataclasses.dataclass
class ExpectedSide:
    what: str
    size: tuple
    placed: list
    state: dict
    care: Optional[tuple] = None  # only this part of the sheet is compared (a poster's imageable area)
    band: float = 0.0             # words this close to the care edge are not counted

    def text(self) -> str:
        return "%s: %s" % (self.what, "; ".join(p.text() for p in self.placed) or "blank")


# --------------------------------------------------------------------------
# Comparison


def _inside(rect, x, y, inset=0.0) -> bool:
    return rect is None or (rect[0] + inset <= x <= rect[2] - inset and rect[1] + inset <= y <= rect[3] - inset)


def _rect_of(m: Affine, w: float, h: float):
    pts = [apply(m, x, y) for x, y in ((0, 0), (w, 0), (0, h), (w, h))]
    return (min(p[0] for p in pts), min(p[1] for p in pts), max(p[0] for p in pts), max(p[1] for p in pts))


def _intersect(a, b):
    if a is None:
        return b
    if b is None:
        return a
    return (max(a[0], b[0]), max(a[1], b[1]), min(a[2], b[2]), min(a[3], b[3]))


def resolve(p: Placed, got: Side, size, words: bool = True) -> Optional[str]:
    """Finds the map of a placement in a cell; a problem text, or None. words: the
    words read back are the document's (else only the ink places the page)."""
    if p.m is not None:
        return None
    f = p.fit
    to_sheet = reading_to_sheet(f.rho, *size)
    cell_sheet = _rect_of(compose(to_sheet, (1, 0, 0, 1, f.cell[0], f.cell[1])), f.cell[2] - f.cell[0],
                          f.cell[3] - f.cell[1])
    c_got = got.bitmap.centroid(cell_sheet)
    c_src = p.src.bitmap.centroid((0, 0, p.src.width, p.src.height))
    if c_src is None:
        p.m = compose(to_sheet, (1, 0, 0, 1, f.cell[0], f.cell[1]))   # a blank page: nothing to place
        return None
    if c_got is None:
        p.clip = cell_sheet
        p.m = compose(to_sheet, (1, 0, 0, 1, f.cell[0], f.cell[1]))
        p.fit = None
        return "%s: its cell is blank" % p.text()
    sheet_to_reading = invert(to_sheet)
    s = f.scale
    if s is None:
        # The scale the rule leaves open: from the words both show once (least
        # squares about their centres), else from how far the ink spreads.
        s = _word_scale(p.src, got, cell_sheet, sheet_to_reading, f.turn) if words else None
        if s is None:
            s = _spread_scale(p.src, got, cell_sheet)
    rot = (s, 0.0, 0.0, s, 0.0, 0.0) if f.turn == 0 else (-s, 0.0, 0.0, -s, 0.0, 0.0)
    # In the reading frame r = rot(src) + t: t from the words that both show once
    # (their centres' median offset), else from the ink's centres of gravity.
    offsets = _word_offsets(p.src, got, cell_sheet, sheet_to_reading, rot) if words else []
    if len(offsets) >= 2:
        t = (_median([o[0] for o in offsets]), _median([o[1] for o in offsets]))
    else:
        cr = apply(sheet_to_reading, *c_got)
        cs = apply(rot, *c_src)
        t = (cr[0] - cs[0], cr[1] - cs[1])
    p.m = compose(to_sheet, (rot[0], rot[1], rot[2], rot[3], t[0], t[1]))
    p.clip = cell_sheet
    if os.environ.get("ORACLE_DEBUG_FIT"):
        print("fit %s: scale %.4f offset %.1f %.1f (%s)" % (p.text(), s, t[0], t[1],
                                                           "words" if len(offsets) >= 2 else "ink"), file=sys.stderr)
    p.by_ink = len(offsets) < 2
    return None


def placed_blank(e: ExpectedSide) -> bool:
    """Whether the expected side shows no ink: no placement, or placements by the
    rule whose oracle sides have no ink where they show (a poster tile of a page's
    empty part)."""
    for p in e.placed:
        if p.m is None:
            return False
        shown = _intersect(_intersect(p.clip, e.care), (0, 0) + tuple(e.size))
        region = _rect_of(compose(invert(p.m), (1, 0, 0, 1, shown[0], shown[1])), shown[2] - shown[0],
                          shown[3] - shown[1])
        if p.src.bitmap.ink(region) > 0 or any(_inside(region, w.cx, w.cy) for w in p.src.words):
            return False
    return True


def out_of_cell(p: Placed) -> Optional[str]:
    """A fitted page whose printable part runs out of its cell (its margins may)."""
    if p.fit is None or p.clip is None:
        return None
    cell = p.clip
    page = _rect_of(compose(p.m, (1, 0, 0, 1, PAGE_MARGIN, PAGE_MARGIN)), p.src.width - 2 * PAGE_MARGIN,
                    p.src.height - 2 * PAGE_MARGIN)
    tol = 3.0
    if page[0] < cell[0] - tol or page[1] < cell[1] - tol or page[2] > cell[2] + tol or page[3] > cell[3] + tol:
        return "%s: the page (%.0f,%.0f)-(%.0f,%.0f) at scale %.3f runs out of its cell (%.0f,%.0f)-(%.0f,%.0f)" % (
            p.text(), page[0], page[1], page[2], page[3], scale_of(p.m), *cell)
    return None


SHIFT = 8          # coarse pixels (24 points) the ink-placed page is looked for around its centre of gravity


def refine_by_ink(e: ExpectedSide, want: Bitmap, got: Side) -> Bitmap:
    """The pages placed by their ink's centre of gravity moved to where they match
    ours best (within SHIFT pixels at DPI): a reduced page drawn anew keeps other
    strokes than ours, which moves its centre. Returns the expected bitmap (FINE)."""
    todo = [p for p in e.placed if getattr(p, "by_ink", False) and p.clip is not None]
    if not todo:
        return want
    f = FINE // DPI
    ours = got.coarse()
    coarse = want.coarse()
    rows = [0] * want.h
    keep = Bitmap(want.w, want.h, want.dpi, list(want.rows))
    for p in todo:
        mine = want.masked(p.clip)
        cm = coarse.masked(p.clip)
        region = (p.clip[0] - SHIFT * 3, p.clip[1] - SHIFT * 3, p.clip[2] + SHIFT * 3, p.clip[3] + SHIFT * 3)
        target = ours.masked(region)
        best, score = (0, 0), None
        for dy in range(-SHIFT, SHIFT + 1):
            for dx in range(-SHIFT, SHIFT + 1):
                sc = sum((a & b).bit_count() for a, b in zip(cm.shifted(dx, dy).rows, target.rows))
                if score is None or sc > score or (sc == score and abs(dx) + abs(dy) < abs(best[0]) + abs(best[1])):
                    best, score = (dx, dy), sc
        dx, dy = best
        keep.rows = [a & ~b for a, b in zip(keep.rows, mine.rows)]
        moved = mine.shifted(dx * f, dy * f)
        rows = [a | b for a, b in zip(rows, moved.rows)]
        k = 72.0 / DPI
        p.m = compose((1, 0, 0, 1, dx * k, dy * k), p.m)
    return Bitmap(want.w, want.h, want.dpi, [a | b for a, b in zip(keep.rows, rows)])


def _median(v):
    v = sorted(v)
    return (v[len(v) // 2] + v[(len(v) - 1) // 2]) / 2


def _pairs(src: Side, got: Side, cell, sheet_to_reading) -> list:
    """(src centre, got centre in the reading frame) of the words of three
    characters or more that src and the cell of got each show once."""
    def once(words):
        c = collections.Counter(w.text for w in words)
        return {w.text: w for w in words if c[w.text] == 1 and len(w.text) >= 3}
    a = once(src.words)
    b = once([w for w in got.words if _inside(cell, w.cx, w.cy)])
    return [((a[t].cx, a[t].cy), apply(sheet_to_reading, b[t].cx, b[t].cy)) for t in a.keys() & b.keys()]


def _word_offsets(src: Side, got: Side, cell, sheet_to_reading, rot) -> list:
    """Offsets (reading frame) between the words that src and the cell of got each
    show once, src's turned and scaled by rot."""
    out = []
    for (sx, sy), (gx, gy) in _pairs(src, got, cell, sheet_to_reading):
        x, y = apply(rot, sx, sy)
        out.append((gx - x, gy - y))
    return out


def _word_scale(src: Side, got: Side, cell, sheet_to_reading, turn: int) -> Optional[float]:
    pairs = _pairs(src, got, cell, sheet_to_reading)
    if len(pairs) < 3:
        return None
    sign = 1.0 if turn == 0 else -1.0
    n = len(pairs)
    ms = (sum(p[0][0] for p in pairs) / n, sum(p[0][1] for p in pairs) / n)
    mg = (sum(p[1][0] for p in pairs) / n, sum(p[1][1] for p in pairs) / n)
    num = sum(sign * ((a[0] - ms[0]) * (b[0] - mg[0]) + (a[1] - ms[1]) * (b[1] - mg[1])) for a, b in pairs)
    den = sum((a[0] - ms[0]) ** 2 + (a[1] - ms[1]) ** 2 for a, _ in pairs)
    return num / den if den > 0 and num > 0 else None


def _spread_scale(src: Side, got: Side, cell) -> float:
    """The scale at which src's ink spreads as far as the ink in the cell does."""
    def spread(b: Bitmap, rect):
        c = b.centroid(rect)
        if c is None:
            return 0.0
        m = b.masked(rect)
        k = 72.0 / b.dpi
        n = v = 0.0
        for y, r in enumerate(m.rows):
            x = 0
            while r:
                if r & 1:
                    n += 1
                    v += ((x + 0.5) * k - c[0]) ** 2 + ((y + 0.5) * k - c[1]) ** 2
                r >>= 1
                x += 1
        return math.sqrt(v / n) if n else 0.0
    a, b = spread(src.bitmap, (0, 0, src.width, src.height)), spread(got.bitmap, cell)
    return b / a if a > 0 else 1.0


def _fast(e: ExpectedSide):
    """Whether the expected side is its oracle sides as they are or turned (bitmaps
    made by flipping the oracle's own), not placed anew."""
    for p in e.placed:
        same = (round(p.src.width), round(p.src.height)) == (round(e.size[0]), round(e.size[1]))
        if not (same and p.clip is None and p.m in (IDENTITY, turned(p.src.width, p.src.height))):
            return False
    return True


def _ps_matrix(m: Affine, src_h: float, sheet_h: float) -> str:
    """The PostScript matrix of m (pdftotext coordinates, y down) between a page
    src_h high and a sheet sheet_h high (PostScript coordinates, y up)."""
    flip_src = (1.0, 0.0, 0.0, -1.0, 0.0, src_h)
    flip_sheet = (1.0, 0.0, 0.0, -1.0, 0.0, sheet_h)
    a, b, c, d, e, f = compose(flip_sheet, compose(m, flip_src))
    return "[%.6f %.6f %.6f %.6f %.4f %.4f]" % (a, c, b, d, e, f)


def expected_bitmaps(sides: list, workdir: str) -> list:
    """The placed oracle sides, each expected side as a bitmap at FINE: flipped from
    the oracle's own bitmaps where it can be, else drawn anew by Ghostscript from
    each oracle side (as EPS) under its placement's map and clip, all in one run."""
    out = [None] * len(sides)
    todo = []
    for i, e in enumerate(sides):
        w, h = int(round(e.size[0])), int(round(e.size[1]))
        if _fast(e):
            b = Bitmap.blank(w, h, FINE)
            for p in e.placed:
                src = p.src.bitmap if p.m == IDENTITY else p.src.bitmap.turned()
                if (src.w, src.h) == (w, h):
                    b.rows = [x | y for x, y in zip(b.rows, src.rows)]
            out[i] = b
        else:
            todo.append(i)
    if not todo:
        return out
    ps = [b"%!PS\n/OracleShowpage /showpage load def\n"]
    for i in todo:
        e = sides[i]
        ps.append(b"<</PageSize [%d %d]>> setpagedevice\n" % (round(e.size[0]), round(e.size[1])))
        for p in e.placed:
            ps.append(b"gsave\n")
            if p.clip is not None:
                x0, y0, x1, y1 = p.clip
                ps.append(b"%.2f %.2f %.2f %.2f rectclip\n" % (x0, e.size[1] - y1, x1 - x0, y1 - y0))
            ps.append(_ps_matrix(p.m, p.src.height, e.size[1]).encode() + b" concat\n")
            ps.append(b"save /showpage {} def\n" + p.src.eps(workdir) + b"\nrestore grestore\n")
        ps.append(b"OracleShowpage\n")
    path = os.path.join(tempfile.mkdtemp(dir=workdir), "expected.ps")
    with open(path, "wb") as f:
        f.write(b"".join(ps))
    bitmaps = rasterize(path, FINE, workdir)
    if len(bitmaps) != len(todo):
        raise rl.Failure("the expected sides drawn anew: %d pages for %d" % (len(bitmaps), len(todo)))
    for i, b in zip(todo, bitmaps):
        out[i] = b
    return out


def dump_pair(want: Bitmap, got: Bitmap, stem: str):
    """Expected and rendered bitmaps side by side as a PGM (white, ink black, a gray
    gutter): ORACLE_DUMP=DIR writes one per compared side."""
    os.makedirs(os.path.dirname(stem), exist_ok=True)
    w, h = want.w + got.w + 4, max(want.h, got.h)
    rows = []
    for y in range(h):
        line = bytearray(255 if not want.get(x, y) else 0 for x in range(want.w))
        line += bytes([128] * 4)
        line += bytearray(255 if not got.get(x, y) else 0 for x in range(got.w))
        rows.append(bytes(line))
    with open(stem + ".pgm", "wb") as f:
        f.write(b"P5 %d %d 255\n" % (w, h) + b"".join(rows))


def pixel_difference(want: Bitmap, got: Bitmap, care=None):
    """(share of the ink that differs, ink expected, ink got). A pixel of ink differs
    when the other bitmap has no ink within a pixel of it, and it counts when a
    neighbour differs too: a lone one is a dot (a leader's, a bitmap glyph's) that
    the rasterizer drew at another phase."""
    if care is not None:
        want, got = want.masked(care), got.masked(care)
    dw, dg = want.dilated(), got.dilated()
    diff = Bitmap(want.w, want.h, want.dpi, [(a & ~b) | (c & ~d) for a, b, c, d in
                                              zip(want.rows, dg.rows, got.rows, dw.rows)])
    full = (1 << diff.w) - 1
    rows = diff.rows
    counted = 0
    for y, r in enumerate(rows):
        if not r:
            continue
        near = ((r << 1) | (r >> 1)) & full
        for yy in (y - 1, y + 1):
            if 0 <= yy < diff.h:
                q = rows[yy]
                near |= (q | (q << 1) | (q >> 1)) & full
        counted += (r & near).bit_count()
    iw, ig = want.ink(), got.ink()
    return counted / max(iw + ig, 1), iw, ig


@dataclasses.dataclass
class Mark:
    text: str
    x: float
    y: float
    box: tuple = None             # (x0, y0, x1, y1) on the sheet


def _box_inside(rect, box, inset) -> bool:
    return rect is None or box is None or (rect[0] + inset <= box[0] and rect[1] + inset <= box[1]
                                           and box[2] <= rect[2] - inset and box[3] <= rect[3] - inset)


def expected_words(e: ExpectedSide, cut=None) -> list:
    """The words of the placed sides where the placements show them; on a sheet
    compared in part (a poster tile), those that lie wholly inside that part (cut,
    a list, gets the boxes of those that run over its edge)."""
    out = []
    sheet = (0, 0) + tuple(e.size)
    for p in e.placed:
        for w in p.src.words:
            x, y = apply(p.m, w.cx, w.cy)
            box = _rect_of(compose(p.m, (1, 0, 0, 1, w.x0, w.y0)), w.x1 - w.x0, w.y1 - w.y0)
            if not (_inside(p.clip, x, y) and _inside(sheet, x, y)):
                continue
            if _box_inside(e.care, box, e.band):
                out.append(Mark(w.text, x, y, box))
            elif cut is not None and _overlap(box, e.care):
                cut.append(box)
    return out


def _overlap(a, b) -> bool:
    return b is None or (a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3])


def got_words(e: ExpectedSide, side: Side, cut=()) -> list:
    """The side's words; on a sheet compared in part, those wholly inside it and no
    piece of a word that runs over its edge (a word cut by a tile's edge reads as
    its part on the tile)."""
    out = []
    for w in side.words:
        box = (w.x0, w.y0, w.x1, w.y1)
        if _box_inside(e.care, box, e.band) and _inside((0, 0) + tuple(e.size), w.cx, w.cy) \
                and not any(_overlap(box, c) for c in cut):
            out.append(Mark(w.text, w.cx, w.cy, box))
    return out


def marks_by_page(marks: list) -> dict:
    """The marks of a side by marker page number: {n: {"P": word, "T": ..., "B": ...}},
    the first of each kind."""
    by = collections.defaultdict(dict)
    for m in marks:
        mm = rl.MARK.match(m.text)
        if mm:
            by[int(mm.group(2))].setdefault(mm.group(1), m)
    return by


def describe_marks(marks: list) -> str:
    """Marker pages on a side: Pnn at its centre and which way up its corner marks
    stand (from the bottom-right mark to the top-left one), in points."""
    by = marks_by_page(marks)
    parts = []
    for num in sorted(by):
        d = by[num]
        p, t, b = d.get("P"), d.get("T"), d.get("B")
        where = "(%.0f,%.0f)" % (p.x, p.y) if p else "(no P)"
        way = "?"
        if t and b:
            rot = rl.rotation_of(rl.Word("T", t.x, t.y, t.x, t.y), rl.Word("B", b.x, b.y, b.x, b.y))
            way = rl.UPS.get(rot, "?") if rot is not None else "?"
        parts.append("P%02d%s %s" % (num, where, way))
    return ", ".join(parts) or "no marks"


def _match(want: list, got: list, tol: float):
    """Words of want and got paired by text within tol points (plus half the word's
    length: a word read in other pieces has its centre elsewhere), then the rest by
    one text being a piece of the other: (unpaired of want, of got)."""
    by = collections.defaultdict(list)
    for g in got:
        by[g.text].append(g)

    def reach(m):
        return tol + LENGTH_TOL * _length(m)
    missing = []
    for m in want:
        cands = by.get(m.text)
        best = None
        if cands:
            best = min(cands, key=lambda g: math.hypot(g.x - m.x, g.y - m.y))
            if math.hypot(best.x - m.x, best.y - m.y) > reach(m):
                best = None
        if best is None:
            missing.append(m)
        else:
            cands.remove(best)
    left = [g for gs in by.values() for g in gs]
    still = []
    for m in missing:
        near = [g for g in left if (g.text in m.text or m.text in g.text) and min(len(g.text), len(m.text)) >= 3
                and g.box and m.box and _box_inside((m.box[0] - tol, m.box[1] - tol, m.box[2] + tol, m.box[3] + tol),
                                                    g.box, 0.0) or (g.box and m.box and _box_inside(
                    (g.box[0] - tol, g.box[1] - tol, g.box[2] + tol, g.box[3] + tol), m.box, 0.0)
                    and (g.text in m.text or m.text in g.text) and min(len(g.text), len(m.text)) >= 3)]
        if near:
            left.remove(min(near, key=lambda g: math.hypot(g.x - m.x, g.y - m.y)))
        else:
            still.append(m)

    # What is left and lies inside a word of the other side that holds its text is
    # that word read in other pieces ("[" of "[options]").
    def absorbed(m, others):
        return any(o.box and m.text in o.text and m.text != o.text and o.box[0] - tol <= m.x <= o.box[2] + tol
                   and o.box[1] - tol <= m.y <= o.box[3] + tol for o in others if o is not m)
    return [m for m in still if not absorbed(m, got)], [g for g in left if not absorbed(g, want)]


_ALNUM = re.compile(r"[^\W_]")


def _length(m) -> float:
    return max(m.box[2] - m.box[0], m.box[3] - m.box[1]) if m.box else 0.0


def _once(marks: list) -> dict:
    c = collections.Counter(m.text for m in marks)
    return {m.text: m for m in marks if c[m.text] == 1}


def mark_problems(e: ExpectedSide, side: Side, markers: bool) -> list:
    """Words where the placements put them: every word of a page printed at its own
    size or larger within MARK_TOL (times the scale) of its place, and no other word;
    the characters of a reduced page's words (pdftotext splits and joins them
    otherwise at another size)."""
    cut = []
    want = expected_words(e, cut)
    want = [m for m in want if not any(_overlap(m.box, c) for c in cut)]
    got = got_words(e, side, cut)
    # Punctuation alone ("," "[") says nothing of a page and is read as a word of its
    # own at one size and as part of the next word at another.
    want = [m for m in want if _ALNUM.search(m.text)]
    got = [m for m in got if _ALNUM.search(m.text)]
    scales = [scale_of(p.m) for p in e.placed]
    if all(s > 0.9 for s in scales):
        tol = MARK_TOL * max([1.0] + scales)
        missing, extra = _match(want, got, tol)
        if e.care is not None:
            # Along a poster tile's edges a word may lie inside on one side only.
            missing = [m for m in missing if _box_inside(e.care, m.box, e.band + tol)]
            extra = [m for m in extra if _box_inside(e.care, m.box, e.band + tol)]
        if not missing and not extra:
            return []
        detail = "missing %s, extra %s" % (["%s@(%.0f,%.0f)" % (m.text, m.x, m.y) for m in missing[:4]],
                                           ["%s@(%.0f,%.0f)" % (m.text, m.x, m.y) for m in extra[:4]])
        if markers and any(rl.MARK.match(m.text) for m in want + got):
            return ["marks: expected %s\n             got      %s\n             %s" % (
                describe_marks(want), describe_marks(got), detail)]
        return ["words: %d of %d not where expected, %d of %d more; e.g. %s" % (
            len(missing), len(want), len(extra), len(got), detail)]
    # Reduced pages: the words each of its page and its cell show once at their
    # places, the characters in each page's cell, and none outside the cells.
    out = []
    for p in e.placed:
        if p.clip is None:
            continue
        ws = [m for m in want if _inside(p.clip, m.x, m.y)]
        gs = [m for m in got if _inside(p.clip, m.x, m.y)]
        a = {t: m for t, m in _once(ws).items()}
        b = _once(gs)
        # Words of three characters or more: a shorter one may be read as part of
        # another at one size and not at the other, and then pairs with another instance.
        off = [(t, math.hypot(b[t].x - a[t].x, b[t].y - a[t].y)) for t in a.keys() & b.keys() if len(t) >= 3]
        far = [(t, d) for t, d in off if d > MARK_TOL + LENGTH_TOL * _length(a[t])]
        if far:
            out.append("%s: %d of %d words off their places, by up to %.0f points (e.g. %s)" % (
                p.text(), len(far), len(off), max(d for _, d in far), [t for t, _ in far[:4]]))
    # Each word of ours goes with the nearest cell (a word on a cell's edge may have
    # its centre over it), and none further than MARK_TOL from every cell.
    def nearest(m):
        best, dist = None, None
        for k, p in enumerate(e.placed):
            c = p.clip or (0, 0) + tuple(e.size)
            d = math.hypot(max(c[0] - m.x, 0, m.x - c[2]), max(c[1] - m.y, 0, m.y - c[3]))
            if dist is None or d < dist:
                best, dist = k, d
        return best if dist is not None and dist <= MARK_TOL else None
    owner = [nearest(m) for m in got]
    regions = [(p.text(), k, [m for m in want if _inside(p.clip, m.x, m.y)]) for k, p in enumerate(e.placed)]
    regions.append(("outside the cells", None, []))
    for what, k, ws in regions:
        gs = [m for m, o in zip(got, owner) if o == k]
        cw = collections.Counter(ch for m in ws for ch in m.text)
        cg = collections.Counter(ch for m in gs for ch in m.text)
        diff = sum(((cw - cg) + (cg - cw)).values())
        if diff > TEXT_TOL * (sum(cw.values()) + sum(cg.values())):
            miss = collections.Counter(m.text for m in ws) - collections.Counter(m.text for m in gs)
            extra = collections.Counter(m.text for m in gs) - collections.Counter(m.text for m in ws)
            head = "marks: expected %s; got %s; " % (describe_marks(ws), describe_marks(gs)) if markers else ""
            out.append("%s: %stext: %d of %d characters differ; words missing %s, extra %s" % (
                what, head, diff, sum(cw.values()) + sum(cg.values()), list(miss)[:6], list(extra)[:6]))
    return out


def state_problems(e: ExpectedSide, side: Side) -> list:
    bad = ["%s=%s (expected %s)" % (k, _v(side.state.get(k)), _v(v)) for k, v in e.state.items()
           if side.state.get(k) != v]
    return ["device: " + ", ".join(bad)] if bad else []


def _v(v):
    return "null" if v is None else (str(v).lower() if isinstance(v, bool) else str(v))


def side_problems(e: ExpectedSide, side: Side, want_fine: Bitmap, markers: bool, problems: list,
                  stats=None, words: bool = True) -> list:
    problems = list(problems)
    problems += state_problems(e, side)
    if words:
        problems += mark_problems(e, side, markers)
    got = side.coarse()
    want = want_fine.coarse()
    reduced = not words and any(scale_of(p.m) < 0.9 for p in e.placed)
    if reduced:
        # Ghostscript draws a reduced page's small glyphs anew otherwise than it
        # draws them in our job: compare where the ink is, a block of 9 points a pixel.
        got, want = got.blocks(), want.blocks()
    share, iw, ig = pixel_difference(want, got, e.care)
    tol = PIXEL_TOL_REDUCED if reduced else PIXEL_TOL
    dump = os.environ.get("ORACLE_DUMP")
    if dump:
        dump_pair(want, got, os.path.join(dump, "%s-side%d" % (os.path.basename(os.path.dirname(side.pdf)), side.index)))
    if stats is not None and iw and ig:
        stats.append(share)
    if iw == 0 or ig == 0:
        if max(iw, ig) > BLANK_INK:
            problems.append("pixels: %s" % ("ink where the side must be blank (%d pixels)" % ig if iw == 0
                                            else "blank where %d pixels of ink belong" % iw))
    elif share > tol:
        problems.append("pixels: %.1f%% of the ink differs (tolerance %.0f%%; %d pixels expected, %d got%s)" % (
            100 * share, 100 * tol, iw, ig, ", blocks of 9 points" if reduced else ""))
    return problems


def words_readable(job: Job, markers: bool) -> bool:
    """Whether pdftotext reads the document's own words from the oracle's rendering:
    its marks, or (a document without marks) mostly letters and digits. Glyphs that
    reach it without names (texttopdf's through ps2write) read as codes that depend
    on the order in which a job first uses them: such words are not compared."""
    words = [w.text for s in job.sides for w in s.words]
    if markers:
        return any(rl.MARK.match(t) for t in words)
    plain = sum(1 for t in words if re.search(r"[A-Za-z0-9]", t))
    return bool(words) and plain >= 0.5 * len(words)


def _tray(state: dict) -> str:
    t = state.get("MediaPosition")
    return "" if t is None else "@%s" % t


_WAYS = {0: "", 90: "<", 180: "~", 270: ">"}


def mark_summary(marks: list) -> str:
    """The marker pages of a side, each with which way it stands on the sheet:
    ~ upside down, < turned left, > turned right."""
    by = marks_by_page(marks)
    parts = []
    for num in sorted(n for n in by if "P" in by[n]):
        t, b = by[num].get("T"), by[num].get("B")
        way = ""
        if t and b:
            rot = rl.rotation_of(rl.Word("T", t.x, t.y, t.x, t.y), rl.Word("B", b.x, b.y, b.x, b.y))
            way = _WAYS.get(rot, "?")
        parts.append("P%02d%s" % (num, way))
    return ",".join(parts)


def overview(expected: list, got: list, words: bool) -> list:
    """One line each for the expected and the rendered sides: the pages on each side
    (its marks, and which way they stand; 'pN' the oracle's side N, 'ink' a side
    whose words are not read) and its tray."""
    def exp(e):
        if words and all(p.m is not None for p in e.placed):
            m = mark_summary(expected_words(e))
            if m:
                return m + _tray(e.state)
        parts = ["p%d%s" % (p.src.index, "~" if "turned" in p.how else "") for p in e.placed]
        return ("+".join(parts) or "blank") + _tray(e.state)

    def rendered(s):
        m = mark_summary([Mark(w.text, w.cx, w.cy) for w in s.words]) if words else ""
        return (m or ("ink" if s.coarse().ink() > BLANK_INK else "blank")) + _tray(s.state)
    return ["expected: " + " | ".join(exp(e) for e in expected),
            "got:      " + " | ".join(rendered(s) for s in got)]


def compare(expected: list, got: list, markers: bool, workdir: str, stats=None, words: bool = True) -> list:
    """Lines that tell where a job differs from its expected sides; none when it agrees.
    stats, a list, gets the pixel difference of every side with ink; words=False
    leaves the words out (see words_readable)."""
    out = []
    if len(expected) != len(got):
        out.append("expected %d sides, got %d" % (len(expected), len(got)))
    pairs, first = [], {}
    for i in range(max(len(expected), len(got))):
        e = expected[i] if i < len(expected) else None
        s = got[i] if i < len(got) else None
        if e is None:
            out.append("side %d: not expected; got %s [%s]" % (i + 1, describe_marks(
                [Mark(w.text, w.cx, w.cy) for w in s.words]) if markers else "%d words" % len(s.words),
                "%d pixels of ink" % s.coarse().ink()))
            continue
        if s is None:
            out.append("side %d: missing; expected %s" % (i + 1, e.text()))
            continue
        if abs(s.width - e.size[0]) > 1 or abs(s.height - e.size[1]) > 1:
            out.append("side %d (%s):\n    size %.0f x %.0f, expected %.0f x %.0f" % (
                i + 1, e.text(), s.width, s.height, *e.size))
            continue
        first[i] = [msg for msg in (resolve(p, s, e.size, words) for p in e.placed) if msg]
        pairs.append((i, e, s))
    wants = expected_bitmaps([e for _, e, _ in pairs], workdir)
    for (i, e, s), want in zip(pairs, wants):
        want = refine_by_ink(e, want, s)
        first[i] += [msg for msg in (out_of_cell(p) for p in e.placed) if msg]
        problems = side_problems(e, s, want, markers, first[i], stats, words)
        if problems:
            out.append("side %d (%s):\n    %s" % (i + 1, e.text(), "\n    ".join(problems)))
    return out
