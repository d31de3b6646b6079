#!/usr/bin/env python3
"""Rendered posters: which part of which page every sheet shows, where each part
lands on the sheet and enlarged how much, that the tiles of a page show every part of
it once (neighbours overlap only in their margins), the page turned by 180 degrees,
landscape pages, the dashed cut lines, covers, interleave sheets, two-sided jobs and
the trays of every sheet (imposition.Poster, imposition.check_poster_sheets).

  poster_test.py FILTER SOURCE_DIR

Documents carry a 12 x 12 grid of labels per page: plain DSC ("grid"), the same
after CUPS pstops ("pstops"), and drawn landscape (842 x 595) for jobs with the
orientation option ("landscape"). No case carries the page-total option.
"""
import os
import re
import sys

sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import renderlib as rl  # noqa: E402
import imposition as im  # noqa: E402
from imposition import Poster  # noqa: E402

CASES = [
    # Tiles of every size; two pages where the order of a page's tiles meets the next page's.
    Poster("1x2, 2 pages", 2, "1x2"),
    Poster("2x2, 2 pages, pstops", 2, "2x2", doc="pstops"),
    Poster("3x3", 1, "3x3"),
    Poster("4x4, pstops", 1, "4x4", doc="pstops"),
    Poster("1x2 landscape", 1, "1x2", doc="landscape", landscape=True),
    Poster("2x2 landscape, 2 pages", 2, "2x2", doc="landscape", landscape=True),
    Poster("3x3 landscape", 1, "3x3", doc="landscape", landscape=True),
    Poster("4x4 landscape", 1, "4x4", doc="landscape", landscape=True),
    # Turned by 180 degrees: a poster of the turned page.
    Poster("1x2 turned, pstops", 1, "1x2", doc="pstops", rotate180=True),
    Poster("2x2 turned, 2 pages", 2, "2x2", rotate180=True),
    Poster("3x3 turned, pstops", 1, "3x3", doc="pstops", rotate180=True),
    Poster("4x4 turned", 1, "4x4", rotate180=True),
    Poster("1x2 landscape turned", 1, "1x2", doc="landscape", landscape=True, rotate180=True),
    Poster("2x2 landscape turned", 1, "2x2", doc="landscape", landscape=True, rotate180=True),
    # Cut lines on every tile, turned or not, also on a printed copy; never on covers.
    Poster("2x2 cut lines, 2 pages", 2, "2x2", cutlines=True),
    Poster("1x2 cut lines, pstops", 1, "1x2", doc="pstops", cutlines=True),
    Poster("3x3 landscape cut lines turned", 1, "3x3", doc="landscape", landscape=True, rotate180=True,
           cutlines=True),
    Poster("1x2 cut lines, printed interleave", 2, "1x2", cutlines=True, interleave="PrintedSingle"),
    Poster("2x2 cut lines, printed covers", 3, "2x2", doc="pstops", cutlines=True, front="PrintedSingle",
           back="PrintedSingle"),
    # Covers and interleave sheets.
    Poster("2x2 printed double covers", 5, "2x2", front="PrintedDouble", back="PrintedDouble"),
    Poster("1x2 blank covers, pstops", 2, "1x2", doc="pstops", front="BlankPrinter", back="BlankPrinter"),
    Poster("3x3 printed single front cover turned", 2, "3x3", rotate180=True, front="PrintedSingle"),
    Poster("2x2 blank interleave", 1, "2x2", doc="pstops", interleave="BlankPrinter"),
    Poster("2x2 printed interleave, printed back cover", 2, "2x2", interleave="PrintedSingle",
           back="PrintedSingle"),
    # Two-sided (the job's two-sided setting reaches the device through the Duplex
    # feature section pstops writes, whose body the filter takes from the customization
    # file): a blank cover is a whole sheet; the back cover starts a sheet of its own.
    Poster("3x3 two-sided, blank back cover after an odd body", 1, "3x3", doc="pstops", duplex=True, plist=True,
           back="BlankPrinter"),
    Poster("2x2 two-sided, printed double covers", 4, "2x2", doc="pstops", duplex=True, plist=True,
           front="PrintedDouble", back="PrintedDouble"),
    Poster("3x3 two-sided, blank front and printed single back cover", 3, "3x3", doc="pstops", duplex=True,
           plist=True, front="BlankPrinter", back="PrintedSingle"),
    # Documents that their covers use up: no piece, no page shown twice, blank sides.
    Poster("2x2, 1 page, printed double front and printed single back cover", 1, "2x2",
           front="PrintedDouble", back="PrintedSingle"),
    Poster("2x2, 2 pages, printed single covers", 2, "2x2", doc="pstops", front="PrintedSingle",
           back="PrintedSingle"),
    Poster("2x2 empty document, blank front cover", 0, "2x2", front="BlankPrinter"),
    Poster("2x2 empty document, printed covers", 0, "2x2", front="PrintedSingle", back="PrintedDouble"),
]


def model_checks(report):
    """The tile model on what the poster rules say of A4 with 12-point margins."""
    bad = []
    p = Poster("m", 1, "2x2").tiling()
    # The page's top left corner on the first tile's imageable top left corner (up to
    # the page being a little larger than the imageable areas), its centre on the
    # corner where all four tiles meet.
    k, x, y = p.place(0.0, 0.0)
    if k != 0 or abs(x - 12) > 0.5 or abs(y - 12) > 3:
        bad.append("2x2 top left corner on tile %d at (%.1f, %.1f)" % (k + 1, x, y))
    for (px, py), want in (((297, 420), 0), ((298, 420), 1), ((297, 422), 2), ((298, 422), 3)):
        if p.place(px, py)[0] != want:
            bad.append("2x2 point (%d, %d) on tile %d, expected %d" % (px, py, p.place(px, py)[0] + 1, want + 1))
    if [round(s, 3) for s in p.scale] != [1.922, 1.945]:
        bad.append("2x2 scale %s" % (p.scale,))
    scales = {"3x3": [2.884, 2.917], "4x4": [3.845, 3.889], "1x2": [1.376, 1.359]}
    for combo, want in scales.items():
        got = [round(s, 3) for s in Poster("m", 1, combo).tiling().scale]
        if got != want:
            bad.append("%s scale %s, expected %s" % (combo, got, want))
    # Turned: the page's top left ends up on the last tile, at its bottom right.
    t = Poster("m", 1, "3x3", rotate180=True).tiling()
    k, x, y = t.place(20.0, 20.0)
    if k != 8 or x < 500 or y < 750:
        bad.append("turned 3x3: top left of the page on tile %d at (%.0f, %.0f)" % (k + 1, x, y))
    # 1x2: the top half first, on a sheet read turned; a landscape page's left half first.
    h = Poster("m", 1, "1x2").tiling()
    if (h.place(300, 100)[0], h.place(300, 700)[0], h.rho) != (0, 1, 90):
        bad.append("1x2 portrait: top half on tile %d, bottom half on tile %d, read turned by %d" % (
            h.place(300, 100)[0] + 1, h.place(300, 700)[0] + 1, h.rho))
    q = Poster("m", 1, "1x2", landscape=True).tiling()
    if (q.place(100, 300)[0], q.place(700, 300)[0], q.rho) != (0, 1, 0):
        bad.append("1x2 landscape: left half on tile %d, right half on tile %d" % (
            q.place(100, 300)[0] + 1, q.place(700, 300)[0] + 1))
    # Every label of a grid page on exactly one tile, well away from the tile edges.
    for combo in im.COMBOS:
        for land in (False, True):
            c = Poster("m", 1, combo, landscape=land)
            tl = c.tiling()
            pw, ph = c.page_size
            counts = [0] * im.COMBOS[combo]
            for r in range(im.GRID):
                for col in range(im.GRID):
                    x, y = (col + 0.5) * pw / im.GRID, (r + 0.5) * ph / im.GRID
                    k, sx, sy = tl.place(x, y)
                    counts[k] += 1
                    if not im.inside(sx, sy):
                        bad.append("%s%s: label r%d c%d placed outside its tile's imageable area" % (
                            combo, " landscape" if land else "", r, col))
            if len(set(counts)) != 1:
                bad.append("%s%s: labels per tile %s" % (combo, " landscape" if land else "", counts))
    # Sheet sequences.
    seq = [(e.what, e.page, e.tile) for e in Poster("m", 3, "2x2", front="PrintedSingle",
                                                    back="PrintedSingle").expected()]
    if seq != [("front cover", 1, im.WHOLE)] + [("tile", 2, k) for k in range(4)] + [("back cover", 3, im.WHOLE)]:
        bad.append("printed covers: %s" % seq)
    seq = [e.what for e in Poster("m", 1, "3x3", duplex=True, back="BlankPrinter").expected()]
    if seq != ["tile"] * 9 + ["padding", "back cover", "back cover"]:
        bad.append("two-sided 3x3 with a blank back cover: %s" % seq)
    seq = [(e.what, e.page) for e in Poster("m", 1, "2x2", front="PrintedDouble", back="PrintedSingle").expected()]
    if seq != [("front cover", 1), ("front cover", None), ("back cover", None)]:
        bad.append("one page, printed double front and single back: %s" % seq)
    seq = [(e.what, e.state["MediaPosition"]) for e in Poster("m", 1, "1x2", interleave="PrintedSingle").expected()]
    if seq != [("tile", None), ("interleave copy", 2), ("tile", 3), ("interleave copy", 2)]:
        bad.append("printed interleave: %s" % seq)
    if bad:
        report.fail("poster model", "  " + "\n  ".join(bad))
    else:
        report.ok("poster model")


CUT_BLOCK = re.compile(rb"gsave\n\[2\.5 2\.5\] 0 setdash\n.*?grestore\n", re.S)


def fault_checks(report, env):
    """Posters with their bytes edited: tiles swapped or all at one place, a tile a
    few points off, the page enlarged a little more, a turned poster unscaled or its
    page not turned, a 1x2 poster bottom half first, an interleave copy of the wrong
    tile, a printed cover cut into a tile, cut lines missing, solid, moved or on a
    cover, a cover from the wrong tray. Each must be reported."""
    plain, turned = Poster("m", 1, "2x2"), Poster("m", 1, "2x2", rotate180=True)
    halves = Poster("m", 1, "1x2", interleave="PrintedSingle")
    cut = Poster("m", 1, "2x2", cutlines=True)
    covers = Poster("m", 3, "2x2", cutlines=True, front="PrintedSingle", back="PrintedSingle")
    unit = b"0.0 0.0 translate 1.000 1.000 scale"
    rules = [
        ("tiles 2 and 3 swapped", plain, lambda b: im.swap_places(b, 1, 2)),
        ("every tile at the first one's place", plain, im.every_place_like_first),
        ("a tile 3 points off", plain, lambda b: im.shift_first_place(b, -3.0)),
        ("enlarged 1 percent more", plain, lambda b: im.scale_places(b, 1.01)),
        ("turned poster: every tile unscaled", turned, lambda b: im.PLACE_LINE.sub(lambda m: unit, b)),
        ("turned poster: page not turned", turned,
         lambda b: b.replace(b"currentpagedevice /PageSize get aload pop translate 180 rotate\n", b"")),
        ("page upside down", plain, im.turn_pages),
        ("1x2 bottom half first", halves, lambda b: im.swap_places(b, 0, 2)),
        ("interleave copy of the other tile", halves, lambda b: im.swap_places(b, 1, 3)),
        ("printed front cover cut into a tile", covers, lambda b: im.swap_places(b, 0, 1)),
        ("cut lines missing on a tile", cut, lambda b: CUT_BLOCK.sub(b"", b, count=1)),
        ("cut lines solid", cut, lambda b: b.replace(b"[2.5 2.5] 0 setdash", b"[] 0 setdash")),
        ("cut lines 3 points further in", cut,
         lambda b: b.replace(b"12.24 12.24 570.52 817.52 ESPrs", b"15.24 15.24 564.52 811.52 ESPrs")),
        ("cut lines on the front cover", covers,
         lambda b: b.replace(b"ESPshowpage\n", CUT_BLOCK.search(b).group(0) + b"ESPshowpage\n", 1)),
        ("back cover from the front cover's tray", covers,
         im.replace_once(b"/MediaPosition 1>>", b"/MediaPosition 0>>")),
    ]
    docs = build_docs(env, [c for _, c, _ in rules])
    faults = [(name, c, docs[(c.doc, c.n)][0], mutate) for name, c, mutate in rules]
    refs = {path: r for path, r in docs.values()}
    bad = im.check_faults(env, faults, lambda case, doc, job: im.poster_job_problems(env, case, job, refs[doc]))
    if bad:
        report.fail("poster checks catch faults", "  " + "\n  ".join(bad))
    else:
        report.ok("poster checks catch faults")


def build_docs(env, cases):
    docs = {}
    for c in cases:
        key = (c.doc, c.n)
        if key in docs:
            continue
        size = (rl.A4[1], rl.A4[0]) if c.doc == "landscape" else rl.A4
        data = im.grid_doc(c.n, size)
        if c.doc == "pstops":
            data = rl.pstops_of(data, env.ppd, env.work)
        path = env.write("%s-%d.ps" % key, data)
        docs[key] = (path, im.grid_refs(env, path, size) if c.n else {})
    return docs


def main() -> int:
    filter_bin, src = sys.argv[1], sys.argv[2]
    rl.need("gs", "pdftotext", "pdftoppm", rl.PSTOPS)
    env = rl.Env(filter_bin, src)
    report = rl.Report("render posters")
    try:
        model_checks(report)
        docs = build_docs(env, CASES)
        results = rl.parallel(lambda c: im.check_poster(env, c, *docs[(c.doc, c.n)]), CASES)
        for c, failure in zip(CASES, results):
            if failure is None:
                report.ok(c.name)
            else:
                report.fail(c.name, failure)
        fault_checks(report, env)
    finally:
        env.cleanup()
    return report.finish()


if __name__ == "__main__":
    sys.exit(rl.main_wrapper(main))
