"""Rendered checks of printer jobs.

What lands on paper is read back from a rendering, not from the job's text:

- documents whose every page says who it is: a big "P07" in the middle, "T07" near
  its top-left corner and "B07" near its bottom-right corner (plain DSC PostScript,
  and the same pages as enscript, groff, Ghostscript ps2write and CUPS pstops make
  them);
- the filter run as CUPS runs it (`run_filter`), the job rendered with
  scripts/preview, and the word boxes of `pdftotext -bbox` per output page;
- the page-device state at every output page (tray, media, duplex), reported by
  Ghostscript itself through an EndPage procedure while it runs the job;
- from the word boxes, for every document page on an output page: the cell of a
  C x R grid it fills, read in the output page's reading orientation, which way up
  it is and whether it is printed full size (`describe_sheet`);
- the expected output pages of a layout, from the layout rules: which document page
  goes on which output page, in which cell and which way up, and from which tray
  (`Case.expected`).

An output page is one printed page image ("sheet" below); on a two-sided job two of
them share a sheet of paper.
"""
from __future__ import annotations

import concurrent.futures
import dataclasses
import math
import os
import re
import runpy
import shlex
import shutil
import subprocess
import types
import sys
import tempfile
import threading
from typing import Optional

SKIP = 77
A4 = (595, 842)
PSTOPS = "/usr/lib/cups/filter/pstops"


class Skip(Exception):
    """A tool the check needs is missing."""



class Failure(Exception):
    """A step of the road (filter, preview, analysis) went wrong."""


def start_cups_fixture(src: str, base: str) -> dict:
    """A private cupsd (tests/integration/cups-fixture.sh) in a new directory under
    `base`, whose filters find their root under the fixture's directory and the
    project's LeakSanitizer suppressions beside it; returns the fixture's variables
    (CUPSFX_DIR, CUPSFX_SOCK, CUPSFX_OUTDIR, ...)."""
    fixture = os.path.join(src, "tests", "integration", "cups-fixture.sh")
    env = dict(os.environ, CUPSFX_BASE=base,
               CUPSFX_SETENV="OBRENTA_ROOT=@CUPSFX_DIR@/root\n"
                             "LSAN_OPTIONS=suppressions=@CUPSFX_DIR@/lsan.supp")
    env.pop("CUPSFX_KEEP", None)
    r = subprocess.run(["bash", fixture, "start"], env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=60)
    if r.returncode != 0:
        raise Failure("cupsd did not start: " + r.stderr.decode(errors="replace"))
    fx = {}
    for line in r.stdout.decode().splitlines():
        name, _, value = line.partition("=")
        fx[name] = shlex.split(value)[0] if value else ""
    shutil.copy(os.path.join(src, "tests", "lsan.supp"), os.path.join(fx["CUPSFX_DIR"], "lsan.supp"))
    os.chmod(os.path.join(fx["CUPSFX_DIR"], "lsan.supp"), 0o644)
    return fx


def make_filter_root(root: str, src: str) -> None:
    """The fixed paths the filter looks up under OBRENTA_ROOT: the spool directory
    (sticky, writable by all) and the sample customization file, readable by the lp
    user who runs CUPS's filters."""
    spool = os.path.join(root, "private/var/spool/cups/tmp")
    plist_dir = os.path.join(root, "Library/Printers/OBRENTA/790/Plist")
    os.makedirs(spool, exist_ok=True)
    os.makedirs(plist_dir, exist_ok=True)
    shutil.copy(os.path.join(src, "examples", "FilterCustomize.plist"), plist_dir)
    for d, _, files in os.walk(root):
        os.chmod(d, os.stat(d).st_mode | 0o755)
        for f in files:
            os.chmod(os.path.join(d, f), os.stat(os.path.join(d, f)).st_mode | 0o444)
    os.chmod(spool, 0o1777)


def need(*tools: str) -> None:
    missing = [t for t in tools if not (shutil.which(t) or os.access(t, os.X_OK))]
    if missing:
        raise Skip("missing " + ", ".join(missing))


def run(cmd, *, input=None, env=None, cwd=None, timeout=30) -> subprocess.CompletedProcess:
    """A child process; one that does not end within the timeout (the documents are
    a few pages) is killed and is a failure."""
    try:
        return subprocess.run(cmd, input=input, env=env, cwd=cwd, timeout=timeout,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except subprocess.TimeoutExpired:
        raise Failure("%s did not finish within %d s" % (os.path.basename(cmd[0]) if cmd[0] != sys.executable
                                                         else " ".join(cmd[:2]), timeout))


# --------------------------------------------------------------------------
# Documents

MARK = re.compile(r"^([TPB])(\d{2})$")

# Marker centres, as fractions of the page (x from the left, y from the bottom).
T_AT = (0.15, 0.85)
P_AT = (0.50, 0.50)
B_AT = (0.85, 0.15)

_PROLOG_MK = ("/mk { /Helvetica-Bold findfont exch scalefont setfont /cy exch def /cx exch def\n"
              "  dup stringwidth pop 2 div cx exch sub cy moveto show } bind def")


def marker_doc(n: int, *, size=A4, page_setup=True, creator="render-test marker pages",
               title="markers") -> bytes:
    """A plain DSC document of n pages, each with its markers (pages numbered from 1)."""
    w, h = size
    out = ["%!PS-Adobe-3.0", "%%Creator: " + creator, "%%Title: " + title,
           "%%%%Pages: %d" % n, "%%%%BoundingBox: 0 0 %d %d" % (w, h), "%%EndComments",
           "%%BeginProlog", _PROLOG_MK, "%%EndProlog", "%%BeginSetup", "%%EndSetup"]
    for i in range(1, n + 1):
        out.append("%%%%Page: %d %d" % (i, i))
        if page_setup:
            out += ["%%BeginPageSetup", "%%EndPageSetup"]
        # Big caps sit about 0.36 of their size above the baseline's centre line.
        out += ["(T%02d) %.1f %.1f 36 mk" % (i, T_AT[0] * w, T_AT[1] * h - 13),
                "(P%02d) %.1f %.1f 110 mk" % (i, P_AT[0] * w, P_AT[1] * h - 40),
                "(B%02d) %.1f %.1f 36 mk" % (i, B_AT[0] * w, B_AT[1] * h - 13),
                "showpage"]
    out += ["%%Trailer", "%%EOF"]
    return ("\n".join(out) + "\n").encode()


def enscript_doc(n: int, workdir: str) -> bytes:
    """enscript of a text file with one page per form feed, markers in Courier 24."""
    need("enscript")
    pages = []
    for i in range(1, n + 1):
        lines = [""] * 3 + ["   T%02d" % i] + [""] * 9 + [" " * 16 + "P%02d" % i] + \
                [""] * 10 + [" " * 29 + "B%02d" % i]
        pages.append("\n".join(lines))
    txt = os.path.join(workdir, "enscript-src.txt")
    with open(txt, "w") as f:
        f.write("\f".join(pages) + "\n")
    r = run(["enscript", "-q", "-B", "-f", "Courier24", "-M", "A4", "-p", "-", txt])
    if r.returncode != 0:
        raise Failure("enscript failed: " + r.stderr.decode(errors="replace"))
    return r.stdout


def groff_doc(n: int, workdir: str) -> bytes:
    """groff -Tps of a document with one page per .bp."""
    need("groff")
    src = [".pl 11.69i", ".po 0.5i", ".ll 7.2i", ".ps 24", ".vs 28", ".nf"]
    for i in range(1, n + 1):
        if i > 1:
            src.append(".bp")
        src += [".sp |1.5i", "\\h'0.6i'T%02d" % i, ".sp |5.9i", "\\h'3.1i'P%02d" % i,
                ".sp |10.0i", "\\h'5.6i'B%02d" % i]
    r = run(["groff", "-Tps", "-dpaper=a4", "-P-pa4"], input=("\n".join(src) + "\n").encode())
    if r.returncode != 0:
        raise Failure("groff failed: " + r.stderr.decode(errors="replace"))
    return r.stdout


def ps2write_doc(n: int, workdir: str) -> bytes:
    """Ghostscript ps2write of a marker document."""
    need("gs")
    src = os.path.join(workdir, "ps2write-src.ps")
    dst = os.path.join(workdir, "ps2write-out.ps")
    with open(src, "wb") as f:
        f.write(marker_doc(n))
    r = run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=ps2write",
             "-sOutputFile=" + dst, src])
    if r.returncode != 0:
        raise Failure("ps2write failed: " + (r.stdout + r.stderr).decode(errors="replace"))
    with open(dst, "rb") as f:
        return f.read()


def pstops_of(doc: bytes, ppd: str, workdir: str, options: str = "") -> bytes:
    """CUPS pstops output of a document: what a Linux job looks like."""
    need(PSTOPS)
    fd, path = tempfile.mkstemp(dir=workdir, suffix=".ps")
    with os.fdopen(fd, "wb") as f:
        f.write(doc)
    env = dict(os.environ, PPD=ppd)
    r = run([PSTOPS, "1", "user", "title", "1", options, path], env=env)
    os.unlink(path)
    if r.returncode != 0:
        raise Failure("pstops failed: " + r.stderr.decode(errors="replace"))
    return r.stdout


# --------------------------------------------------------------------------
# Word boxes and page-device states


@dataclasses.dataclass
class Word:
    text: str
    x0: float
    y0: float
    x1: float
    y1: float

    @property
    def cx(self) -> float:
        return (self.x0 + self.x1) / 2

    @property
    def cy(self) -> float:
        return (self.y0 + self.y1) / 2


@dataclasses.dataclass
class Sheet:
    """One output page: its size, its words (pdftotext coordinates: y grows
    downwards) and the page-device state Ghostscript had when it was printed."""
    index: int
    width: float
    height: float
    words: list
    state: dict = dataclasses.field(default_factory=dict)


_PAGE = re.compile(r'<page width="([\d.]+)" height="([\d.]+)">')
_WORD = re.compile(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">(.*?)</word>')


def words_of_pdf(pdf: str) -> list:
    need("pdftotext")
    r = run(["pdftotext", "-bbox", pdf, "-"])
    if r.returncode != 0:
        raise Failure("pdftotext failed: " + r.stderr.decode(errors="replace"))
    sheets = []
    for line in r.stdout.decode(errors="replace").splitlines():
        m = _PAGE.search(line)
        if m:
            sheets.append(Sheet(len(sheets) + 1, float(m.group(1)), float(m.group(2)), []))
            continue
        m = _WORD.search(line)
        if m and sheets:
            text = m.group(5).replace("&lt;", "<").replace("&gt;", ">").replace(
                "&quot;", '"').replace("&amp;", "&")
            sheets[-1].words.append(Word(text, *(float(m.group(i)) for i in range(1, 5))))
    return sheets


_preview_module = None


def preview_module(src_dir: str):
    """scripts/preview as a module, for its PJL stripping and its stand-in."""
    global _preview_module
    if _preview_module is None:
        path = os.path.join(src_dir, "scripts", "preview")
        _preview_module = types.SimpleNamespace(**runpy.run_path(path, run_name="obrenta_preview"))
    return _preview_module


# EndPage runs at every showpage (reason 0) and copypage (1); reason 2 is a device
# change. It reports the device state the page is printed with, and leaves the
# job's pages alone. The pxlmono device keeps /Duplex and /Tumble (pdfwrite drops
# them); its own tray and media defaults give way to a printer's: no tray asked for
# (null, automatic selection) and no media type.
STATE_KEYS = ["MediaPosition", "ManualFeed", "MediaType", "Duplex", "Tumble"]


def state_reporter(keys) -> bytes:
    # Ghostscript's devices keep no /Collate: the last one the job asks for through
    # setpagedevice is recorded and reported in its place.
    return (b"/RenderTestGet { 2 copy known { get } { pop pop null } ifelse } bind def\n"
            b"userdict /RenderTestCollate null put\n"
            b"/setpagedevice { dup /Collate 2 copy known { get userdict /RenderTestCollate 3 -1 roll put }\n"
            b"  { pop pop } ifelse //setpagedevice } bind def\n"
            b"<</EndPage { exch pop dup 2 ne { currentpagedevice (%%SHEETSTATE) print\n"
            b"  [" + b" ".join(b"/" + k.encode() for k in keys) + b"]\n"
            b"  { ( ) print dup /Collate eq { pop userdict /RenderTestCollate get ===only }\n"
            b"    { 2 copy RenderTestGet ===only pop } ifelse } forall pop () = } if 2 ne } bind\n"
            b"  /MediaPosition null /MediaType null\n"
            b">> setpagedevice\n")


STATE_REPORTER = state_reporter(STATE_KEYS)
_STATE_LINE = re.compile(r"^%%SHEETSTATE (.*)$")


def _ps_value(tok: str):
    if tok == "null":
        return None
    if tok in ("true", "false"):
        return tok == "true"
    if tok.startswith("(") and tok.endswith(")"):
        return tok[1:-1]
    try:
        return int(tok)
    except ValueError:
        return tok


def device_states(prn: str, src_dir: str, keys=STATE_KEYS, timeout=30) -> list:
    """Per output page, the page-device values of `keys`, in printing order."""
    need("gs")
    pv = preview_module(src_dir)
    with open(prn, "rb") as f:
        ps = pv.postscript_of(f.read())
    r = run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-dAutoRotatePages=/None",
             "-r10", "-sDEVICE=pxlmono", "-sOutputFile=/dev/null", "-"],
            input=state_reporter(keys) + pv.STAND_IN + ps, timeout=timeout)
    states = []
    for line in r.stdout.decode(errors="replace").splitlines():
        m = _STATE_LINE.match(line)
        if m:
            toks = re.findall(r"\([^)]*\)|\S+", m.group(1))
            states.append({k: _ps_value(t) for k, t in zip(keys, toks)})
    return states


# --------------------------------------------------------------------------
# Reading a sheet

UPS = {0: "upright", 90: "turned-left", 180: "upside-down", 270: "turned-right"}
# How the pages of a sheet read this way stand on it (counter-clockwise degrees):
# "landscape" sheets carry pages whose tops point to the sheet's right edge (turned
# clockwise); "landscape-left" ones, as CUPS pstops makes them, to its left edge.
READING = {"portrait": 0, "landscape": 270, "landscape-left": 90}


def rotation_of(t: Word, b: Word) -> Optional[int]:
    """Counter-clockwise turn (0, 90, 180, 270) of a page on its sheet, from the
    vector from its bottom-right marker to its top-left one (up-left on an upright page)."""
    vx = t.cx - b.cx
    vy = b.cy - t.cy          # pdftotext y grows downwards
    if abs(vx) < 1 or abs(vy) < 1:
        return None
    return {(False, True): 0, (False, False): 90, (True, False): 180, (True, True): 270}[(vx > 0, vy > 0)]


def to_reading(sheet: Sheet, rho: int, x: float, y: float):
    """A point of the sheet (pdftotext coordinates) in the frame of a reader who holds
    the sheet so that pages turned by rho stand upright: (x right, y down, width, height)."""
    w, h = sheet.width, sheet.height
    if rho == 0:
        return x, y, w, h
    if rho == 270:    # page tops point to the sheet's right edge: turn the sheet left
        return y, w - x, h, w
    if rho == 90:
        return h - y, x, h, w
    return w - x, h - y, w, h


@dataclasses.dataclass
class Seen:
    page: int
    col: int
    row: int
    up: str
    size: str
    overlaps: str = ""      # the pages whose marker area this one's runs into

    def text(self) -> str:
        s = "P%02d c%dr%d %s %s" % (self.page, self.col, self.row, self.up, self.size)
        return s + (" overlaps-" + self.overlaps if self.overlaps else "")


def _nearest(words, p: Word):
    return min(words, key=lambda w: (w.cx - p.cx) ** 2 + (w.cy - p.cy) ** 2) if words else None


@dataclasses.dataclass
class Ref:
    """Where a page's corner markers are on the page itself (pdftotext coordinates)."""
    t: tuple
    b: tuple
    width: float
    height: float

    @property
    def d(self) -> float:
        return math.hypot(self.t[0] - self.b[0], self.t[1] - self.b[1])


@dataclasses.dataclass
class Placement:
    """One document page found on a sheet: its markers, its turn on the sheet
    (counter-clockwise degrees, None when its corner markers are missing) and scale."""
    page: int
    p: Word
    t: Optional[Word]
    b: Optional[Word]
    rot: Optional[int]
    scale: Optional[float]

    def area(self):
        ws = [w for w in (self.t, self.p, self.b) if w is not None]
        return (min(w.x0 for w in ws), min(w.y0 for w in ws), max(w.x1 for w in ws), max(w.y1 for w in ws))

    def page_rect(self, ref: Ref):
        """The whole page's rectangle on the sheet (x0, y0, x1, y1), from where its
        corner markers are on the sheet and on the page itself."""
        th = math.radians(self.rot)
        c, s = round(math.cos(th)), round(math.sin(th))

        def f(x, y):   # page point -> sheet point; a counter-clockwise turn with y down
            dx, dy = x - ref.b[0], y - ref.b[1]
            return (self.b.cx + self.scale * (dx * c + dy * s), self.b.cy + self.scale * (-dx * s + dy * c))
        pts = [f(0, 0), f(ref.width, 0), f(0, ref.height), f(ref.width, ref.height)]
        return (min(q[0] for q in pts), min(q[1] for q in pts), max(q[0] for q in pts), max(q[1] for q in pts))


def placements(sheet: Sheet, refs: dict):
    """The document pages on a sheet (one per big page marker), and the words that
    are no marker of any of them."""
    marks = {"T": {}, "P": {}, "B": {}}
    other = []
    for w in sheet.words:
        m = MARK.match(w.text)
        if m:
            marks[m.group(1)].setdefault(int(m.group(2)), []).append(w)
        else:
            other.append(w)
    found, used = [], set()
    for num in sorted(marks["P"]):
        for p in marks["P"][num]:
            t = _nearest(marks["T"].get(num, []), p)
            b = _nearest(marks["B"].get(num, []), p)
            rot = scale = None
            if t is not None and b is not None:
                used.update((id(t), id(b)))
                rot = rotation_of(t, b)
                if num in refs:
                    scale = math.hypot(t.cx - b.cx, t.cy - b.cy) / refs[num].d
            found.append(Placement(num, p, t, b, rot, scale))
    for kind in ("T", "B"):
        for num, ws in sorted(marks[kind].items()):
            other += [w for w in ws if id(w) not in used]
    return found, other


def describe_sheet(sheet: Sheet, reading: str, grid, refs: dict) -> list:
    """What stands on the sheet read in `reading` orientation on a C x R grid: one
    text per document page found (sorted by row, column), plus stray markers and
    words that belong to no marker. refs: page number -> Ref."""
    rho = READING[reading]
    cols, rows = grid

    def cell(w: Word):
        rx, ry, rw, rh = to_reading(sheet, rho, w.cx, w.cy)
        return (min(cols, max(1, int(rx / (rw / cols)) + 1)),
                min(rows, max(1, int(ry / (rh / rows)) + 1)))

    found, other = placements(sheet, refs)
    seen = []
    for pl in found:
        c, r = cell(pl.p)
        if pl.t is None or pl.b is None:
            up = "corner-markers-missing"
        else:
            up = "?" if pl.rot is None else UPS[(pl.rot - rho) % 360]
        size = "?" if pl.scale is None else ("full" if pl.scale >= 0.9 else "reduced")
        seen.append(Seen(pl.page, c, r, up, size))
    # Pages drawn into each other: their marker areas (most of each page) intersect.
    areas = [pl.area() for pl in found]
    for i, a in enumerate(areas):
        seen[i].overlaps = ",".join(
            "P%02d" % found[j].page for j, o in enumerate(areas)
            if j != i and min(a[2], o[2]) > max(a[0], o[0]) and min(a[3], o[3]) > max(a[1], o[1]))
    seen.sort(key=lambda s: (s.row, s.col, s.page))
    out = [s.text() for s in seen]
    strays = [w.text for w in other if MARK.match(w.text)]
    out += ["stray " + t for t in strays]
    if len(other) > len(strays):
        out.append("%d other words" % (len(other) - len(strays)))
    return out


def reference_positions(doc_sheets: list) -> dict:
    """Page number -> Ref, from the document rendered on its own."""
    refs = {}
    for s in doc_sheets:
        t = {int(w.text[1:]): w for w in s.words if MARK.match(w.text) and w.text[0] == "T"}
        b = {int(w.text[1:]): w for w in s.words if MARK.match(w.text) and w.text[0] == "B"}
        for num in t.keys() & b.keys():
            refs[num] = Ref((t[num].cx, t[num].cy), (b[num].cx, b[num].cy), s.width, s.height)
    return refs


# --------------------------------------------------------------------------
# Frames, read from a raster of the sheets


@dataclasses.dataclass
class Raster:
    width: int
    height: int
    pixels: bytes
    dpi: float

    def dark(self, x_pt: float, y_pt: float) -> bool:
        x, y = int(x_pt * self.dpi / 72), int(y_pt * self.dpi / 72)
        if 0 <= x < self.width and 0 <= y < self.height:
            return self.pixels[y * self.width + x] < 128
        return False

    def ink(self) -> int:
        return sum(1 for v in self.pixels if v < 128)


def rasterize(pdf: str, dpi: int, workdir: str) -> list:
    """Every page of a PDF as 8-bit gray, without anti-aliasing (thin lines stay dark)."""
    need("pdftoppm")
    d = tempfile.mkdtemp(dir=workdir)
    r = run(["pdftoppm", "-gray", "-r", str(dpi), "-aa", "no", "-aaVector", "no", pdf, os.path.join(d, "s")])
    if r.returncode != 0:
        raise Failure("pdftoppm failed: " + r.stderr.decode(errors="replace"))
    out = []
    for name in sorted(os.listdir(d), key=lambda n: int(re.findall(r"\d+", n)[-1])):
        with open(os.path.join(d, name), "rb") as f:
            data = f.read()
        m = re.match(rb"P5\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
        w, h = int(m.group(1)), int(m.group(2))
        out.append(Raster(w, h, data[m.end():m.end() + w * h], dpi))
    shutil.rmtree(d, ignore_errors=True)
    return out


def frame_lines(raster: Raster, rect, band: float, start: float = 1.4) -> list:
    """Lines found just inside each side of a page's rectangle: for 5 cuts across
    each side (at 30 to 70 percent of its length), the number of dark runs met going
    inwards from `start` to `band` points (of the sheet) inside the page edge.
    20 numbers: left, right, top, bottom side on the sheet.
    The first points are skipped because 6-up cells are a little narrower than the
    pages in them: a neighbour's frame may run just inside this page's edge."""
    x0, y0, x1, y1 = rect
    step = 72.0 / raster.dpi / 2
    counts = []
    for side in ("left", "right", "top", "bottom"):
        for f in (0.3, 0.4, 0.5, 0.6, 0.7):
            runs, prev, d = 0, False, start
            while d <= band:
                if side == "left":
                    x, y = x0 + d, y0 + f * (y1 - y0)
                elif side == "right":
                    x, y = x1 - d, y0 + f * (y1 - y0)
                elif side == "top":
                    x, y = x0 + f * (x1 - x0), y0 + d
                else:
                    x, y = x0 + f * (x1 - x0), y1 - d
                cur = raster.dark(x, y)
                if cur and not prev:
                    runs += 1
                prev = cur
                d += step
            counts.append(runs)
    return counts


# --------------------------------------------------------------------------
# Expected layouts

# Cells per output page for each N-up count: (columns, rows) and how the sheet is read.
# Two and six pages share a sheet turned on its side.
GRIDS = {1: ((1, 1), "portrait"), 2: ((2, 1), "landscape"), 4: ((2, 2), "portrait"),
         6: ((3, 2), "landscape"), 9: ((3, 3), "portrait"), 16: ((4, 4), "portrait")}
ROWS_COLS = {2: (1, 2), 4: (2, 2), 6: (2, 3), 9: (3, 3), 16: (4, 4)}
DIRECTIONS = {"Z": 1, "RZ": 3, "N": 5, "RN": 6}
TRAYS = {"job": 3, "front": 0, "back": 1, "interleave": 2}   # MediaPosition of each
TRAY_OPTIONS = "QXInputSlot=Tray1 FrontCoverTray=Tray2 BackCoverTray=Tray3 OHPOpTray=Tray4"
TOTAL_OPTION = "com.apple.print.PrintSettings.PMTotalBeginPages..n."


def ppd_choice_code(ppd: str, key: str, choice: str) -> Optional[str]:
    """The PostScript code of one choice of a PPD option (one line), or None."""
    with open(ppd, "rb") as f:
        for line in f.read().decode("latin-1").splitlines():
            m = re.match(r'\*%s %s[/:][^"]*"([^"]*)"' % (re.escape(key), re.escape(choice)), line)
            if m:
                return m.group(1)
    return None


def job_tray_of_ppd(ppd: str) -> Optional[int]:
    """The MediaPosition that CUPS pstops selects in the document itself for the
    job's tray option of TRAY_OPTIONS, when the PPD carries that option with code;
    None when the option passes pstops by (the document then selects no tray)."""
    code = ppd_choice_code(ppd, *TRAY_OPTIONS.split()[0].split("="))
    m = re.search(r"/MediaPosition (\d+)", code or "")
    return int(m.group(1)) if m else None


def cell_of(k: int, cols: int, rows: int, direction: str):
    """(column from the left, row from the top), both 1-based, of the k-th page
    (0-based) of a sheet: Z left to right then down, RZ right to left then down,
    N top to bottom then left to right, RN top to bottom then right to left."""
    if direction == "Z":
        return k % cols + 1, k // cols + 1
    if direction == "RZ":
        return cols - k % cols, k // cols + 1
    if direction == "N":
        return k // rows + 1, k % rows + 1
    if direction == "RN":
        return cols - k // rows, k % rows + 1
    raise ValueError(direction)


@dataclasses.dataclass
class Expected:
    what: str                       # body, front cover, back cover, interleave, padding
    reading: str
    grid: tuple
    cells: list                     # of Seen; empty for a blank sheet
    state: dict                     # page-device values to check

    def lines(self) -> list:
        return [s.text() for s in sorted(self.cells, key=lambda s: (s.row, s.col, s.page))]


UNKNOWN = object()


@dataclasses.dataclass
class Case:
    """One job: a document of n marker pages and the layout options."""
    name: str
    n: int
    doc: str = "plain"              # a key of the document set the test builds
    nup: int = 1
    direction: str = "Z"
    rotate180: bool = False
    front: Optional[str] = None     # BlankPrinter, PrintedSingle, PrintedDouble
    back: Optional[str] = None
    interleave: Optional[str] = None  # BlankPrinter, PrintedSingle
    duplex: bool = False            # two-sided long edge
    border: int = 0
    total: Optional[int] = None     # the page-total option; never set on Linux
    media: Optional[str] = None     # the job's MediaType option
    plist: bool = False             # install the customization file (PJL ticket, duplex section)
    first_tray: Optional[int] = None  # the tray the document itself selects (see job_tray_of_ppd)

    def options(self) -> str:
        o = []
        if self.nup > 1:
            r, c = ROWS_COLS[self.nup]
            o += ["com.apple.print.PrintSettings.PMLayoutRows..n.=%d" % r,
                  "com.apple.print.PrintSettings.PMLayoutColumns..n.=%d" % c,
                  "com.apple.print.PrintSettings.PMLayoutDirection..n.=%d" % DIRECTIONS[self.direction]]
        if self.rotate180:
            o.append("Rotate180=true")
        if self.front:
            o += ["FrontCoverPage=true", "FrontCoverOption=" + self.front]
        if self.back:
            o += ["BackCoverPage=true", "BackCoverOption=" + self.back]
        if self.interleave:
            o += ["OHPInterleave=true", "OHPInterOption=" + self.interleave]
        if self.duplex:
            o += ["QXDuplex=Duplex", "Binding=LongEdge"]
        if self.border:
            o += ["com.apple.print.PrintSettings.PMBorder..b.=true",
                  "com.apple.print.PrintSettings.PMBorderType..n.=%d" % self.border]
        if self.total is not None:
            o.append("%s=%d" % (TOTAL_OPTION, self.total))
        if self.media:
            o.append("MediaType=" + self.media)
        o.append(TRAY_OPTIONS)
        return " ".join(o)

    def expected(self) -> list:
        """The output pages the layout rules ask for."""
        n, N = self.n, self.nup
        (cols, rows), reading = GRIDS[N]
        printed = {None: 0, "BlankPrinter": 0, "PrintedSingle": 1, "PrintedDouble": 2}
        fc, bc = printed[self.front], printed[self.back]     # document pages the covers take
        up = "upside-down" if self.rotate180 else "upright"
        # The device as the layout leaves it; UNKNOWN = whatever the document set.
        dev = {"MediaPosition": self.first_tray, "MediaType": UNKNOWN,
               "Duplex": True if self.duplex else UNKNOWN,
               "Tumble": False if self.duplex else UNKNOWN}
        sheets = []

        def select(kind):
            dev["MediaPosition"] = TRAYS[kind]
            if kind != "job":
                dev["MediaType"] = "plain"
            elif self.media:
                dev["MediaType"] = self.media.lower()

        def cover_duplex(pages):   # a two-page cover prints on both sides of its sheet
            dev["Duplex"], dev["Tumble"] = pages == 2, False

        def restore_duplex():
            dev["Duplex"], dev["Tumble"] = self.duplex, False

        def add(what, cells=(), reading_="portrait", grid=(1, 1)):
            state = {k: v for k, v in dev.items() if v is not UNKNOWN}
            sheets.append(Expected(what, reading_, grid, list(cells), state))

        def one_up(page):
            return [Seen(page + 1, 1, 1, up, "full")]

        if self.front == "BlankPrinter":
            select("front")
            for _ in range(2 if self.duplex else 1):
                add("front cover")
            select("job")
        elif fc:
            select("front")
            cover_duplex(fc)
            for p in range(fc):
                add("front cover", one_up(p))
            select("job")
            restore_duplex()
        body = list(range(fc, n - bc))
        size = "full" if N == 1 else "reduced"
        for s in range(0, len(body), N):
            cells = []
            for k, p in enumerate(body[s:s + N]):
                c, r = cell_of(k, cols, rows, self.direction)
                if self.rotate180:   # the whole sheet reads right when turned over
                    c, r = cols + 1 - c, rows + 1 - r
                cells.append(Seen(p + 1, c, r, up, size))
            add("body", cells, reading, (cols, rows))
            # An interleave sheet follows body sheets only: none after the covers, and
            # none when the N-up slots counted over the whole document (covers included)
            # outrun the body, which leaves a cycle without a page.
            if self.interleave:
                select("interleave")
                if self.interleave == "PrintedSingle":
                    add("interleave copy", cells, reading, (cols, rows))
                else:
                    add("interleave")
                select("job")
        if self.back:
            if self.duplex and (-(-len(body) // N)) % 2 == 1:
                add("padding")
            select("back")
            if self.back == "BlankPrinter":
                for _ in range(2 if self.duplex else 1):
                    add("back cover")
            else:
                cover_duplex(bc)
                for p in range(n - bc, n):
                    add("back cover", one_up(p))
            select("job")
        return sheets


# --------------------------------------------------------------------------
# The road of a job


class Env:
    """The filter, the sources and a scratch directory for one test run."""

    def __init__(self, filter_bin: Optional[str], src_dir: str, workdir: Optional[str] = None):
        need("gs", "pdftotext")
        if filter_bin is not None and not os.access(filter_bin, os.X_OK):
            raise Failure("no filter at " + filter_bin)
        self.filter = filter_bin
        self.src = src_dir
        self.ppd = os.path.join(src_dir, "examples", "790.ppd")
        self.plist = os.path.join(src_dir, "examples", "FilterCustomize.plist")
        self.preview = os.path.join(src_dir, "scripts", "preview")
        self.work = workdir or tempfile.mkdtemp(prefix="render-")
        self._roots = {}
        self._refs = {}
        self._lock = threading.Lock()

    def cleanup(self):
        if not os.environ.get("RENDER_KEEP"):
            shutil.rmtree(self.work, ignore_errors=True)

    def root(self, plist: bool) -> str:
        with self._lock:
            return self._root_locked(plist)

    def _root_locked(self, plist: bool) -> str:
        if plist not in self._roots:
            r = os.path.join(self.work, "root-plist" if plist else "root")
            os.makedirs(os.path.join(r, "private/var/spool/cups/tmp"), exist_ok=True)
            if plist:
                d = os.path.join(r, "Library/Printers/OBRENTA/790/Plist")
                os.makedirs(d, exist_ok=True)
                shutil.copy(self.plist, d)
            self._roots[plist] = r
        return self._roots[plist]

    def path(self, name: str) -> str:
        return os.path.join(self.work, re.sub(r"[^A-Za-z0-9_.+-]", "_", name))

    def write(self, name: str, data: bytes) -> str:
        p = self.path(name)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def run_filter(self, doc: str, options: str, name: str, *, plist=False) -> str:
        """The filter as CUPS starts it; returns the job file."""
        env = dict(os.environ, OBRENTA_ROOT=self.root(plist), PPD=self.ppd)
        env.pop("OBRENTA_FILTER_DEBUG", None)
        r = run([self.filter, "1", "user", "title", "1", options, doc], env=env)
        # A root without the customization file prints without a job ticket and says
        # so; anything else on standard error is a failure.
        no_tables = (b"WARNING: the printer's customization file is missing or unreadable; "
                     b"printing without a job ticket.\n")
        stderr = r.stderr if plist else r.stderr.replace(no_tables, b"", 1)
        if r.returncode != 0 or stderr:
            raise Failure("filter exit %d, stderr: %s" % (r.returncode, r.stderr.decode(errors="replace")[-800:]))
        return self.write(name + ".prn", r.stdout)

    def render(self, prn: str) -> str:
        """scripts/preview of a job; a job Ghostscript cannot run is a failure."""
        pdf = prn[:-4] + ".pdf" if prn.endswith(".prn") else prn + ".pdf"
        r = run([sys.executable, self.preview, prn, pdf])
        text = (r.stdout + r.stderr).decode(errors="replace")
        if r.returncode != 0 or "Error:" in text:
            raise Failure("preview failed (exit %d):\n%s" % (r.returncode, text[-1500:]))
        return pdf

    def sheets(self, prn: str) -> list:
        """The output pages of a job, with words and device states; none for a job
        that prints none (its preview still has one empty page)."""
        states = device_states(prn, self.src)
        if not states:
            return []
        sheets = words_of_pdf(self.render(prn))
        if len(states) != len(sheets):
            raise Failure("the preview has %d pages but the device printed %d" % (len(sheets), len(states)))
        for s, st in zip(sheets, states):
            s.state = st
        return sheets

    def refs(self, doc: str) -> dict:
        """Marker distances of a document rendered on its own (no filter)."""
        with self._lock:
            return self._refs_locked(doc)

    def _refs_locked(self, doc: str) -> dict:
        if doc not in self._refs:
            pdf = self.path(os.path.basename(doc) + ".ref.pdf")
            r = run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-dAutoRotatePages=/None",
                     "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf, doc])
            if r.returncode != 0:
                raise Failure("the document itself does not render: " + doc)
            self._refs[doc] = reference_positions(words_of_pdf(pdf))
        return self._refs[doc]


def state_text(state: dict, keys) -> str:
    parts = []
    for k in keys:
        v = state.get(k, "-")
        if v is None:
            v = "null"
        parts.append("%s=%s" % (k, str(v).lower() if isinstance(v, bool) else v))
    return " ".join(parts)


def compare(expected: list, sheets: list, refs: dict) -> list:
    """Differences between the expected output pages and the rendered ones, as
    lines 'sheet i (what): expected ... / got ...'; empty when they agree."""
    diffs = []
    for i in range(max(len(expected), len(sheets))):
        e = expected[i] if i < len(expected) else None
        s = sheets[i] if i < len(sheets) else None
        reading, grid = (e.reading, e.grid) if e else ("portrait", (1, 1))
        keys = list(e.state) if e else []
        want = None
        if e:
            want = "%s %dx%d [%s] %s" % (reading, grid[0], grid[1], state_text(e.state, keys),
                                         ", ".join(e.lines()) or "blank")
        got = None
        if s:
            got = "%s %dx%d [%s] %s" % (reading, grid[0], grid[1], state_text(s.state, keys),
                                        ", ".join(describe_sheet(s, reading, grid, refs)) or "blank")
        if want != got:
            diffs.append("sheet %d (%s):\n    expected: %s\n    got:      %s" % (
                i + 1, e.what if e else "not expected", want or "(no sheet)", got or "(no sheet)"))
    if len(expected) != len(sheets):
        diffs.insert(0, "expected %d sheets, got %d" % (len(expected), len(sheets)))
    if diffs:
        diffs.insert(0, LEGEND)
    return diffs


LEGEND = ("(each sheet: how it is read, its grid, [page-device state], then per document page "
          "Pnn cCOLrROW with the column from the left and the row from the top as read, "
          "which way up, full or reduced size)")


# --------------------------------------------------------------------------
# Running many checks


class Report:
    def __init__(self, title: str):
        self.title = title
        self.failed = []
        self.passed = 0

    def ok(self, name: str):
        self.passed += 1
        print("ok: " + name, flush=True)

    def fail(self, name: str, detail: str):
        self.failed.append(name)
        print("FAIL: %s\n%s" % (name, detail.rstrip()), flush=True)

    def finish(self) -> int:
        print("%s: %d passed, %d failed" % (self.title, self.passed, len(self.failed)))
        if self.failed:
            print("failed: " + ", ".join(self.failed))
        return 1 if self.failed else 0


def parallel(fn, items, workers: Optional[int] = None):
    """fn over items on a thread pool (the work is in child processes); results in order."""
    workers = workers or min(8, max(2, os.cpu_count() or 2))
    with concurrent.futures.ThreadPoolExecutor(workers) as ex:
        return list(ex.map(fn, items))


def check_case(env: Env, case: Case, doc: str) -> Optional[str]:
    """Runs one case through filter and preview; None when the sheets are as expected,
    else the failure text."""
    try:
        expected = case.expected()
        prn = env.run_filter(doc, case.options(), case.name, plist=case.plist)
        sheets = env.sheets(prn)
        refs = env.refs(doc)
    except Failure as e:
        return "  options: %s\n  %s" % (case.options(), e)
    diffs = compare(expected, sheets, refs)
    if not diffs:
        return None
    return "  options: %s\n  %s\n  %s" % (case.options(), pages_per_sheet(expected, sheets),
                                          "\n  ".join(diffs))


def pages_per_sheet(expected: list, sheets: list) -> str:
    """Which document pages each sheet carries, expected and rendered (pages are
    read in each sheet's expected reading orientation below)."""
    want = [sorted(c.page for c in e.cells) for e in expected]
    got = [sorted(int(w.text[1:]) for w in s.words if MARK.match(w.text) and w.text[0] == "P") for s in sheets]
    return "pages per sheet: expected %s\n                   got      %s" % (want, got)


def main_wrapper(fn) -> int:
    """Exit status for ctest: 0 pass, 1 fail, 77 skip."""
    try:
        return fn()
    except Skip as e:
        print("SKIP: %s" % e)
        return SKIP
    except Failure as e:
        print("FAIL: %s" % e)
        return 1
