#!/usr/bin/env python3
"""The layout cases printed through a real cupsd (cups_layout_test.sh), and the
check of each captured job.

  cups_cases.py list                        the case names
  cups_cases.py doc CASE OUT.ps             the marker document the case prints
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
from renderlib import Case  # noqa: E402

# lp carries no page-total option, as on every Linux queue.
CASES = {
    "4up-blank-front-cover": Case("4-up behind a blank front cover", 6, nup=4, front="BlankPrinter"),
    "2up-printed-interleave": Case("2-up with printed interleave sheets", 5, nup=2, interleave="PrintedSingle"),
    "180-oneup-front-cover": Case("180 degrees one-up with a printed front cover", 3, rotate180=True,
                                  front="PrintedSingle"),
}


def main() -> int:
    cmd = sys.argv[1]
    if cmd == "list":
        print("\n".join(CASES))
        return 0
    case = CASES[sys.argv[2]]
    if cmd == "doc":
        with open(sys.argv[3], "wb") as f:
            f.write(rl.marker_doc(case.n))
        return 0
    if cmd == "options":
        print("\n".join(case.options().split()))
        return 0
    if cmd == "check":
        doc, job, src = sys.argv[3], sys.argv[4], sys.argv[5]
        env = rl.Env(None, src)   # the job comes from cupsd
        try:
            expected = case.expected()
            sheets = env.sheets(job)
            diffs = rl.compare(expected, sheets, env.refs(doc))
        except rl.Failure as e:
            print("  %s" % e)
            return 1
        finally:
            env.cleanup()
        if diffs:
            print("  " + rl.pages_per_sheet(expected, sheets))
            print("  " + "\n  ".join(diffs))
            return 1
        return 0
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(rl.main_wrapper(main))
