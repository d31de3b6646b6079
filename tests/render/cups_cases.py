#!/usr/bin/env python3
"""The layout cases printed through a real cupsd (cups_layout_test.sh), and the
check of each captured job.

  cups_cases.py list                        the case names
  cups_cases.py doc CASE OUT.ps             the marker (or, for posters, label-grid)
                                            document the case prints
  cups_cases.py options CASE                its lp options, one KEY=VALUE a line
  cups_cases.py check CASE DOC JOB SOURCE_DIR
                                            renders the job the backend received
                                            and compares its sheets with the layout
"""
import os
import sys

sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import renderlib as rl  # noqa: E402
import imposition as im  # noqa: E402
from renderlib import Case  # noqa: E402

# lp carries no page-total option, as on every Linux queue.
CASES = {
    "4up-blank-front-cover": Case("4-up behind a blank front cover", 6, nup=4, front="BlankPrinter"),
    "2up-printed-interleave": Case("2-up with printed interleave sheets", 5, nup=2, interleave="PrintedSingle"),
    "180-oneup-front-cover": Case("180 degrees one-up with a printed front cover", 3, rotate180=True,
                                  front="PrintedSingle"),
}
# A 6-page booklet in every binding.
for _b in im.BINDINGS:
    CASES["booklet-%s" % _b[7:].lower()] = im.Booklet("6-page booklet %s" % _b, 6, _b)
# A one-page job cut from a longer document with page-ranges, as a 2x2 poster, and turned.
CASES["poster-2x2-page-range"] = im.Poster("2x2 poster of page 1 of 3", 1, "2x2")
CASES["poster-2x2-page-range-180"] = im.Poster("2x2 poster of page 1 of 3, turned", 1, "2x2", rotate180=True)
DOC_PAGES = {"poster-2x2-page-range": 3, "poster-2x2-page-range-180": 3}
LP_OPTIONS = {"poster-2x2-page-range": ["page-ranges=1"], "poster-2x2-page-range-180": ["page-ranges=1"]}


def check(name: str, case, doc: str, job: str, src: str) -> int:
    env = rl.Env(None, src)   # the job comes from cupsd
    # pstops writes the job's tray choice, and a booklet's two-sided setting, into
    # the document when the PPD has them.
    case.first_tray = rl.job_tray_of_ppd(env.ppd)
    if isinstance(case, im.Booklet):
        case.two_sided = im.two_sided_of_ppd(env.ppd, case.binding)
    try:
        if isinstance(case, im.Poster):
            problems = im.poster_job_problems(env, case, job, im.grid_refs(env, doc))
        elif isinstance(case, im.Booklet):
            problems = im.booklet_job_problems(env, case, doc, job)
        else:
            expected = case.expected()
            sheets = env.sheets(job)
            diffs = rl.compare(expected, sheets, env.refs(doc))
            problems = None
            if diffs:
                problems = "  " + rl.pages_per_sheet(expected, sheets) + "\n  " + "\n  ".join(diffs)
    except rl.Failure as e:
        print("  %s" % e)
        return 1
    finally:
        env.cleanup()
    if problems:
        print(problems)
        return 1
    return 0


def main() -> int:
    cmd = sys.argv[1]
    if cmd == "list":
        print("\n".join(CASES))
        return 0
    case = CASES[sys.argv[2]]
    if cmd == "doc":
        n = DOC_PAGES.get(sys.argv[2], case.n)
        with open(sys.argv[3], "wb") as f:
            f.write(im.grid_doc(n) if isinstance(case, im.Poster) else rl.marker_doc(n))
        return 0
    if cmd == "options":
        print("\n".join(case.options().split() + LP_OPTIONS.get(sys.argv[2], [])))
        return 0
    if cmd == "check":
        return check(sys.argv[2], case, *sys.argv[3:6])
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(rl.main_wrapper(main))
