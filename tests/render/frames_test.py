#!/usr/bin/env python3
"""Rendered page frames: with a border type set, every document page on a sheet has
a frame just inside its edges (one line for the single kinds, two for the double
ones) and nothing else is drawn; blank sheets stay blank.

  frames_test.py FILTER SOURCE_DIR
"""
import os
import sys

sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import renderlib as rl  # noqa: E402
from renderlib import Case  # noqa: E402

DPI = 150
BAND = 25.0     # points of the unscaled page, from its edge inwards, that hold the frame
LINES = {0: 0, 1: 1, 2: 2, 3: 1, 4: 2}   # lines of each border type

CASES = [
    Case("4-up no border", 6, nup=4, front="BlankPrinter"),
    Case("4-up single hairline", 6, nup=4, front="BlankPrinter", border=1),
    Case("4-up double hairline", 6, doc="pstops", nup=4, front="BlankPrinter", border=2),
    Case("4-up single thin line", 6, nup=4, back="BlankPrinter", border=3),
    Case("4-up double thin line", 6, doc="pstops", nup=4, interleave="BlankPrinter", border=4),
    Case("2-up double thin line, printed interleave", 3, doc="pstops", nup=2,
         interleave="PrintedSingle", border=4),
    Case("6-up single hairline", 7, nup=6, front="BlankPrinter", border=1),
    Case("9-up single thin line N", 10, doc="pstops", nup=9, direction="N", front="BlankPrinter", border=3),
    Case("16-up double hairline RN", 18, nup=16, direction="RN", back="BlankPrinter", border=2),
    Case("one-up with printed covers, single thin line", 4, doc="pstops", front="PrintedSingle",
         back="PrintedSingle", border=3),
    Case("180 4-up double thin line", 5, doc="pstops", nup=4, rotate180=True, front="BlankPrinter", border=4),
]


def check(env: rl.Env, case: Case, doc: str):
    expected = case.expected()
    try:
        prn = env.run_filter(doc, case.options(), case.name)
        sheets = env.sheets(prn)
        refs = env.refs(doc)
        diffs = rl.compare(expected, sheets, refs)
        if diffs:
            return "  options: %s\n  layout:\n  %s" % (case.options(), "\n  ".join(diffs))
        rasters = rl.rasterize(env.render(prn), DPI, env.work)
    except rl.Failure as e:
        return "  options: %s\n  %s" % (case.options(), e)
    want = LINES[case.border]
    problems = []
    for i, (sheet, raster) in enumerate(zip(sheets, rasters)):
        found, _ = rl.placements(sheet, refs)
        if not found:
            if raster.ink():
                problems.append("sheet %d should be blank but has %d dark pixels" % (i + 1, raster.ink()))
            continue
        for pl in found:
            rect = pl.page_rect(refs[pl.page])
            lines = rl.frame_lines(raster, rect, BAND * pl.scale)
            if any(n != want for n in lines):
                problems.append("sheet %d P%02d: expected %d frame line(s) inside each side, found "
                                "left %s right %s top %s bottom %s" % (
                                    i + 1, pl.page, want, lines[0:5], lines[5:10], lines[10:15], lines[15:20]))
    if problems:
        return "  options: %s\n  %s" % (case.options(), "\n  ".join(problems))
    return None


def main() -> int:
    filter_bin, src = sys.argv[1], sys.argv[2]
    rl.need("gs", "pdftotext", "pdftoppm", rl.PSTOPS)
    env = rl.Env(filter_bin, src)
    report = rl.Report("render frames")
    try:
        docs = {}
        for c in CASES:
            key = (c.doc, c.n)
            if key not in docs:
                plain = rl.marker_doc(c.n)
                data = plain if c.doc == "plain" else rl.pstops_of(plain, env.ppd, env.work)
                docs[key] = env.write("%s-%d.ps" % key, data)
        for c, failure in zip(CASES, rl.parallel(lambda c: check(env, c, docs[(c.doc, c.n)]), CASES)):
            if failure is None:
                report.ok(c.name)
            else:
                report.fail(c.name, failure)
    finally:
        env.cleanup()
    return report.finish()


if __name__ == "__main__":
    sys.exit(rl.main_wrapper(main))
