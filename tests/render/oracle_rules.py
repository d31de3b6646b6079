"""The expected result of an oracle-matrix case, derived from the oracle's rendering
by rule.

The oracle (CUPS's generic PostScript queue) prints the document with the case's
standard options; its sides are the pages as CUPS delivers them after those
options (turned by `landscape`, N-up, a page range, fitted, two-sided). The driver's
layouts act on those pages and never turn or move them again:

- plain, trays, ticket options, two-sided: the oracle's sides as they are;
- Rotate180: each side turned by 180 degrees about its centre;
- covers and interleave sheets: blank sides (or the oracle's first/last sides) in
  front, behind and between, as renderlib.Case lays them out for marker pages;
- booklets: the oracle's sides in booklet order, two reduced halves a side
  (imposition.Booklet);
- posters: each oracle side enlarged and cut into the poster's tiles
  (imposition.Poster / Tiling);
- copies: the whole set, N times (`whole_sets`).

Where the rule needs a decision, it is one function below, named for it, so that it
changes in one place: `two_sided`, `collated`, `whole_sets` (with
`uncollated_copies`), `interleave_in_two_sided` and `delivered_stack`.
"""
from __future__ import annotations

import dataclasses
import re
from typing import Optional

import imposition as im
import oracle_compare as oc
import renderlib as rl

MARGIN = im.MARGIN
# The cells of the driver's own N-up with A4 pages on A4 (as the fitted placement of
# the marker pages finds it; the booklet's half turned by 180 has the same scale).
DRIVER_NUP_SCALE = {2: im.BOOKLET_SCALE[True]}


class NotApplicable(Exception):
    """The rule has no answer for this combination (a poster of a page that is not A4)."""


# --------------------------------------------------------------------------
# A case's options


@dataclasses.dataclass(frozen=True)
class Layout:
    """The driver's options of a case (all off by default)."""
    rotate180: bool = False
    front: Optional[str] = None          # BlankPrinter, PrintedSingle, PrintedDouble
    back: Optional[str] = None
    interleave: Optional[str] = None     # BlankPrinter, PrintedSingle
    qxduplex: Optional[str] = None       # Single, Duplex, BookletL, BookletR, BookletD, BookletU
    binding: Optional[str] = None        # LongEdge, ShortEdge (with QXDuplex=Duplex)
    combo: Optional[str] = None          # 1x2, 2x2, 3x3, 4x4
    nup: int = 1                         # the driver's own pages per sheet (with inserts)
    direction: str = "Z"
    trays: bool = False                  # renderlib.TRAY_OPTIONS
    qxcollate: bool = False
    ticket: tuple = ()                   # (option, PJL line it must write)

    def options(self) -> list:
        o = []
        if self.rotate180:
            o.append("Rotate180=True")
        if self.front:
            o += ["FrontCoverPage=True", "FrontCoverOption=" + self.front]
        if self.back:
            o += ["BackCoverPage=True", "BackCoverOption=" + self.back]
        if self.interleave:
            o += ["OHPInterleave=True", "OHPInterOption=" + self.interleave]
        if self.qxduplex:
            o.append("QXDuplex=" + self.qxduplex)
        if self.binding:
            o.append("Binding=" + self.binding)
        if self.combo:
            o.append("Combination=" + self.combo)
        if self.nup > 1:
            r, c = rl.ROWS_COLS[self.nup]
            o += ["com.apple.print.PrintSettings.PMLayoutRows..n.=%d" % r,
                  "com.apple.print.PrintSettings.PMLayoutColumns..n.=%d" % c,
                  "com.apple.print.PrintSettings.PMLayoutDirection..n.=%d" % rl.DIRECTIONS[self.direction]]
        if self.qxcollate:
            o.append("QXCollate=True")
        o += [opt for opt, _ in self.ticket]
        if self.trays:
            o += rl.TRAY_OPTIONS.split()
        return o

    @property
    def booklet(self) -> bool:
        return bool(self.qxduplex and self.qxduplex.startswith("Booklet"))

    @property
    def inserts(self) -> bool:
        return bool(self.front or self.back or self.interleave)


@dataclasses.dataclass(frozen=True)
class Case:
    name: str
    doc: str
    std: tuple = ()                      # standard options, to both queues
    layout: Layout = Layout()
    renderer: str = "gs"                 # PDF through Ghostscript (pdftops' default) or poppler

    def std_value(self, key: str) -> Optional[str]:
        for o in self.std:
            k, _, v = o.partition("=")
            if k == key:
                return v
        return None


COPY_KEYS = ("copies", "collate", "multiple-document-handling")


def oracle_options(case: Case) -> tuple:
    """The standard options of the oracle job the case's expected result comes from:
    all but the copies, which the rule makes of the one set (`whole_sets`)."""
    return tuple(o for o in case.std if o.partition("=")[0] not in COPY_KEYS)


# --------------------------------------------------------------------------
# Rules that embody decisions


def two_sided(case: Case, oracle_sides: list) -> Optional[bool]:
    """None for a one-sided job, else whether it turns on the short edge (Tumble).
    A booklet is two-sided on the short edge; QXDuplex=Duplex decides with its
    Binding (without Binding: one-sided); at its default (Single or not given) the
    PPD's Duplex that `sides` selects decides. That holds even where CUPS prints the
    document alone one-sided (a one-page job): the job's covers and interleave sheets
    make it more than one side. `oracle_sides` is not needed for the decision."""
    lay = case.layout
    if lay.booklet:
        return True
    if lay.qxduplex == "Duplex":
        return None if lay.binding is None else lay.binding == "ShortEdge"
    sides = case.std_value("sides")
    if sides in ("two-sided-long-edge", "two-sided-short-edge"):
        return sides == "two-sided-short-edge"
    return None


def copies(case: Case) -> int:
    v = case.std_value("copies")
    return int(v) if v else 1


def collated(case: Case) -> bool:
    """Copies are collated when the job asks for it: CUPS's collate (the dialog's
    Collate), multiple-document-handling=separate-documents-collated-copies, or the
    driver's QXCollate; either one is enough."""
    return (case.std_value("collate") == "true" or case.layout.qxcollate
            or case.std_value("multiple-document-handling") == "separate-documents-collated-copies")


def interleave_in_two_sided() -> str:
    """What an interleave sheet takes in a two-sided job: "side", one side, as
    QXDuplex=Duplex prints it today (renderlib.Case.expected adds one side per
    interleave sheet, the next page on its back); "sheet", a sheet of its own,
    its back blank."""
    return "side"


def physical_sheets(sides: list, duplex_of) -> list:
    """Sides grouped into sheets of paper: two consecutive sides printed two-sided
    share a sheet."""
    sheets, i = [], 0
    while i < len(sides):
        if duplex_of(sides[i]) and i + 1 < len(sides) and duplex_of(sides[i + 1]):
            sheets.append(sides[i:i + 2])
            i += 2
        else:
            sheets.append(sides[i:i + 1])
            i += 1
    return sheets


def _flatten(sheets: list, duplex_of, blank_back) -> list:
    """Sheets back to sides; a two-sided sheet with one printed side followed by
    another sheet gets its blank back."""
    out = []
    for k, sh in enumerate(sheets):
        out += sh
        if len(sh) == 1 and duplex_of(sh[0]) and k + 1 < len(sheets):
            out.append(blank_back(sh[0]))
    return out


def uncollated_copies(sheets: list, n: int) -> list:
    """Uncollated copies of a layout: each sheet of paper n times in a row (both
    sides of a two-sided sheet go together, as a printer copies a sheet)."""
    return [sh for sh in sheets for _ in range(n)]


def whole_sets(expected: list, n: int, collated_: bool, tumble: Optional[bool]) -> list:
    """n copies of the expected sides of one set: collated, the set n times, a set
    that ends on the front of a two-sided sheet padded with a blank side so that
    every copy starts on a sheet of its own; uncollated, `uncollated_copies`."""
    if n <= 1:
        return expected

    def duplex_of(e):
        return e.state.get("Duplex", tumble is not None)

    def blank(e):
        return oc.ExpectedSide("blank back", e.size, [], {})
    if collated_:
        one = list(expected)
        sheets = physical_sheets(one, duplex_of)
        if sheets and len(sheets[-1]) == 1 and duplex_of(sheets[-1][0]):
            one.append(oc.ExpectedSide("blank side between copies", one[-1].size, [], {}))
        out = []
        for _ in range(n):
            out += [clone(e) for e in one]
        return out      # the last copy's padding goes with without_blank_last_back
    sheets = uncollated_copies(physical_sheets(expected, duplex_of), n)
    return [clone(e) for e in _flatten(sheets, duplex_of, blank)]


def clone(e: oc.ExpectedSide) -> oc.ExpectedSide:
    return dataclasses.replace(e, placed=[dataclasses.replace(p) for p in e.placed], state=dict(e.state))


def delivered_stack(job: oc.Job) -> list:
    """The sides a printer delivers for a rendered job: Ghostscript renders every
    page once, the printer makes the copies the job asks for: PostScript /NumCopies
    (each sheet that many times, or the job's sheets as a set with /Collate true),
    PJL COPIES (each sheet, or the job as a set with COLLATE=ON) and QTY (the job)."""
    sides = job.sides
    if not sides:
        return []
    def duplex_of(s):
        return bool(s.state.get("Duplex"))

    def blank(s):
        return oc.Side(s.job, s.index, s.width, s.height, [], {}, oc.Bitmap.blank(s.bitmap.w, s.bitmap.h, oc.FINE),
                       s.pdf)
    sheets = physical_sheets(sides, duplex_of)
    ps_n = sides[0].state.get("NumCopies")
    if isinstance(ps_n, int) and ps_n > 1 and sides[0].state.get("Collate") is True:
        sheets = sheets * ps_n
    else:
        out = []
        for sh in sheets:
            k = sh[0].state.get("NumCopies")
            out += [sh] * (k if isinstance(k, int) and k > 1 else 1)
        sheets = out
    pjl = {m.group(1): m.group(2) for m in (re.match(r"@PJL SET (\w+)\s*=\s*(\S+)", line) for line in job.pjl) if m}
    qty = int(pjl["QTY"]) if pjl.get("QTY", "").isdigit() else 1
    n = int(pjl["COPIES"]) if pjl.get("COPIES", "").isdigit() else 1
    if n > 1:
        sheets = sheets * n if pjl.get("COLLATE") == "ON" else [sh for sh in sheets for _ in range(n)]
    sheets = sheets * qty
    return without_blank_last_back(_flatten(sheets, duplex_of, blank), duplex_of,
                                   lambda s: not s.words and s.coarse().ink() <= oc.BLANK_INK)


def without_blank_last_back(sides: list, duplex_of, is_blank) -> list:
    """The sides without a blank back of the last sheet: the same paper whether a
    job prints it or not (a back cover's second side, the padding of a last copy)."""
    sheets = physical_sheets(sides, duplex_of)
    if sheets and len(sheets[-1]) == 2 and is_blank(sheets[-1][1]):
        return sides[:-1]
    return sides


# --------------------------------------------------------------------------
# The layouts applied to the oracle's sides


def _plain(sides, turn: bool, state_of):
    out = []
    for s in sides:
        m = oc.turned(s.width, s.height) if turn else oc.IDENTITY
        out.append(oc.ExpectedSide("page", (s.width, s.height),
                                   [oc.Placed(s, "turned" if turn else "as it is", m)], state_of(s)))
    return out


def _job_state(case: Case, sides, first_tray):
    """Page-device values of the body's sides: the job's tray when the case selects
    trays, and its two-sided setting."""
    tumble = two_sided(case, sides)
    st = {"Duplex": tumble is not None}
    if tumble is not None:
        st["Tumble"] = tumble
    if case.layout.trays:
        st["MediaPosition"] = first_tray
    return st


def _fix_two_sided(state: dict, tumble: Optional[bool], printed_cover: bool) -> dict:
    """renderlib's layouts know two-sided printing as QXDuplex=Duplex on the long edge:
    the job's own binding edge, and one-sided sides known as such."""
    st = dict(state)
    if "Duplex" not in st:
        st["Duplex"] = tumble is not None
    if st["Duplex"] and tumble is not None and not printed_cover:
        st["Tumble"] = tumble
    if not st["Duplex"]:
        st.pop("Tumble", None)
    return st


# Documents whose pages ask for their own paper by name (poppler's pdfSetupPaper,
# FOP's page setup): inside a layout the page's own setpagedevice does nothing, so
# the page is drawn on the job's sheet (A4 here) at its place from the sheet's
# bottom left, its picture whole. Ghostscript's ps2write pages change the paper
# with the operator itself and keep their size.
ON_THE_JOBS_SHEET = {"poppler-bzip2", "docbook-valgrind"}


def on_the_jobs_sheet(case: Case) -> bool:
    return case.doc.split("+")[0] in ON_THE_JOBS_SHEET


def _inserts(case: Case, sides, first_tray):
    """Covers, interleave sheets and the driver's N-up, as renderlib.Case lays out
    marker pages, the oracle's sides being the pages."""
    lay = case.layout
    tumble = two_sided(case, sides)
    rc = rl.Case(case.name, len(sides), nup=lay.nup, direction=lay.direction, rotate180=lay.rotate180,
                 front=lay.front, back=lay.back, interleave=lay.interleave, duplex=tumble is not None,
                 first_tray=first_tray)
    out = []
    size0 = (sides[0].width, sides[0].height) if sides and not on_the_jobs_sheet(case) else rl.A4
    n = len(sides)
    fc, bc = im.PRINTED[lay.front], im.PRINTED[lay.back]
    back_pages = list(range(max(min(fc, n), n - bc) + 1, n + 1))
    back_k = 0
    for e in rc.expected():
        printed_cover = "cover" in e.what and bool(e.cells)
        cells = list(e.cells)
        if e.what == "front cover" and cells and cells[0].page > n:
            cells = []            # a cover side with no page to show is blank
        elif e.what == "back cover" and cells:
            # The last pages the front cover did not show, a missing one blank in front.
            k = back_k - (bc - len(back_pages))
            back_k += 1
            cells = [dataclasses.replace(cells[0], page=back_pages[k])] if k >= 0 else []
        placed = []
        size = size0
        for cell in cells:
            s = sides[cell.page - 1]
            turn = cell.up == "upside-down"
            if lay.nup == 1:
                if on_the_jobs_sheet(case):
                    # Words and pixels are placed from the top: the page's bottom
                    # left corner is the sheet's.
                    size = rl.A4
                    down = (1.0, 0.0, 0.0, 1.0, 0.0, size[1] - s.height)
                    placed.append(oc.Placed(s, "turned" if turn else "on the job's sheet",
                                            oc.compose(oc.turned(*size), down) if turn else down))
                else:
                    size = (s.width, s.height)
                    placed.append(oc.Placed(s, "turned" if turn else "as it is",
                                            oc.turned(*size) if turn else oc.IDENTITY))
            else:
                rho = rl.READING[e.reading]
                rw, rh = size if rho in (0, 180) else (size[1], size[0])
                cw, ch = rw / e.grid[0], rh / e.grid[1]
                cellrect = ((cell.col - 1) * cw, (cell.row - 1) * ch, cell.col * cw, cell.row * ch)
                a4 = (round(s.width), round(s.height)) == rl.A4 and size == rl.A4
                placed.append(oc.Placed(s, "in cell c%dr%d%s" % (cell.col, cell.row, " turned" if turn else ""),
                                        fit=oc.Fit(rho, cellrect, 180 if turn else 0,
                                                   DRIVER_NUP_SCALE.get(lay.nup) if a4 else None)))
        st = e.state if case.layout.trays else {k: v for k, v in e.state.items()
                                                 if k not in ("MediaPosition", "MediaType")}
        out.append(oc.ExpectedSide(e.what, size, placed, _fix_two_sided(st, tumble, printed_cover)))
    if lay.interleave and tumble is not None and interleave_in_two_sided() == "sheet":
        out = _interleave_sheets(out)
    return out


def _interleave_sheets(sides: list) -> list:
    """Interleave sheets of their own in a two-sided job: each starts a sheet and has
    a blank back; a back cover starts a sheet too (the padding counted again)."""
    def open_sheet(lst):
        sheets = physical_sheets(lst, lambda e: e.state.get("Duplex"))
        return bool(sheets) and len(sheets[-1]) == 1 and bool(sheets[-1][0].state.get("Duplex"))
    out = []
    for e in sides:
        if e.what == "padding":
            continue
        starts = e.what.startswith("interleave") or (e.what == "back cover" and not any(
            o.what == "back cover" for o in out))
        if starts and open_sheet(out):
            out.append(oc.ExpectedSide("padding", e.size, [], dict(out[-1].state)))
        out.append(e)
        if e.what.startswith("interleave"):
            out.append(oc.ExpectedSide("blank back of the interleave sheet", e.size, [], dict(e.state)))
    return out


def _booklet(case: Case, sides, first_tray, ppd):
    lay = case.layout
    b = im.Booklet(case.name, len(sides), lay.qxduplex, front=lay.front, back=lay.back, rotate180=lay.rotate180,
                   first_tray=first_tray, two_sided=im.two_sided_of_ppd(ppd, lay.qxduplex))
    a4 = all((round(s.width), round(s.height)) == rl.A4 for s in sides)
    scale = im.BOOKLET_SCALE[lay.rotate180] if a4 else None
    w, h = rl.A4
    out = []
    for e in b.expected():
        placed = []
        for cell in e.cells:
            s = sides[cell.page - 1]
            turn = cell.up == "upside-down"
            cellrect = ((cell.col - 1) * h / 2, 0.0, cell.col * h / 2, w)
            placed.append(oc.Placed(s, "half %d%s" % (cell.col, " turned" if turn else ""),
                                    fit=oc.Fit(rl.READING["landscape"], cellrect, 180 if turn else 0, scale)))
        st = e.state if case.layout.trays else {k: v for k, v in e.state.items()
                                                 if k not in ("MediaPosition", "MediaType")}
        out.append(oc.ExpectedSide(e.what, rl.A4, placed, st))
    return out


def tile_matrix(t: im.Tiling, k: int, sheet=rl.A4) -> oc.Affine:
    """The map of a page onto tile k of its poster, as imposition.Tiling.place puts
    the page's points."""
    pw, ph = t.page_size
    sx, sy = t.scale
    rw, rh = t.reading_size(sheet)
    iw, ih = rw - 2 * MARGIN, rh - 2 * MARGIN
    j, b = k % t.cols, t.rows - 1 - k // t.cols
    turn = oc.turned(pw, ph) if t.turned else oc.IDENTITY
    place = (sx, 0.0, 0.0, sy, MARGIN - j * iw, rh - MARGIN + b * ih - sy * ph)
    return oc.compose(oc.reading_to_sheet(t.rho, *sheet), oc.compose(place, turn))


def _poster(case: Case, sides, first_tray):
    lay = case.layout
    sizes = {(round(s.width), round(s.height)) for s in sides}
    if not sizes <= {rl.A4, (rl.A4[1], rl.A4[0])} or len(sizes) > 1:
        raise NotApplicable("a poster of sides of %s points" % sorted(sizes))
    landscape = sizes == {(rl.A4[1], rl.A4[0])}
    tumble = two_sided(case, sides)
    p = im.Poster(case.name, len(sides), lay.combo, landscape=landscape, rotate180=lay.rotate180,
                  front=lay.front, back=lay.back, interleave=lay.interleave, duplex=tumble is not None,
                  first_tray=first_tray)
    care = (MARGIN, MARGIN, rl.A4[0] - MARGIN, rl.A4[1] - MARGIN)
    out = []
    for e in p.expected():
        placed = []
        if e.page is not None:
            s = sides[e.page - 1]
            if e.tile == im.WHOLE:
                placed.append(oc.Placed(s, "whole", tile_matrix(p.cover_tiling(), 0)))
            else:
                placed.append(oc.Placed(s, "tile %d" % (e.tile + 1), tile_matrix(p.tiling(), e.tile)))
        st = e.state if case.layout.trays else {k: v for k, v in e.state.items()
                                                 if k not in ("MediaPosition", "MediaType")}
        printed_cover = "cover" in e.what and e.page is not None
        out.append(oc.ExpectedSide(e.what, rl.A4, placed, _fix_two_sided(st, tumble, printed_cover),
                                   care=care, band=MARK_BAND))
    return out


MARK_BAND = 8.0     # points along a poster tile's edges where a word may fall on either tile


def expected_set(case: Case, sides: list, ppd: str) -> list:
    """One set of the case's layout of the oracle's sides."""
    lay = case.layout
    first_tray = rl.job_tray_of_ppd(ppd) if lay.trays else None
    if lay.booklet:
        return _booklet(case, sides, first_tray, ppd)
    if lay.combo:
        return _poster(case, sides, first_tray)
    if lay.inserts:
        return _inserts(case, sides, first_tray)
    st = _job_state(case, sides, first_tray)
    return _plain(sides, lay.rotate180, lambda s: dict(st))


def expected_sides(case: Case, oracle: oc.Job, ppd: str) -> list:
    """What the project's queue must deliver for the case: the layout of the
    oracle's sides, as many whole sets as the job asks for."""
    sides = delivered_stack(oracle)
    return copies_of(expected_set(case, sides, ppd), case, sides)


def copies_of(one: list, case: Case, oracle_sides: list) -> list:
    """The copies the case asks for of one set (`whole_sets`), as paper: without a
    blank back of the last sheet."""
    tumble = two_sided(case, oracle_sides)
    out = whole_sets(one, copies(case), collated(case), tumble)
    return without_blank_last_back(out, lambda e: e.state.get("Duplex", tumble is not None), oc.placed_blank)
