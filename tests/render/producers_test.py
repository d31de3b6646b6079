#!/usr/bin/env python3
"""Real producers' documents through the layouts: the marker pages as enscript,
groff and Ghostscript ps2write write them, and as CUPS pstops hands each of them on
(keeping the producer's %%Creator:), printed N-up, turned, with covers and interleave
sheets. Every page must land once (twice with printed interleave) where the layout
puts it, the right way up.

  producers_test.py FILTER SOURCE_DIR
"""
import os
import sys

sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import renderlib as rl  # noqa: E402
from renderlib import Case  # noqa: E402

PAGES = 7
LAYOUTS = [
    dict(front="BlankPrinter"),
    dict(rotate180=True, front="PrintedSingle"),
    dict(nup=2, interleave="PrintedSingle"),
    dict(nup=4, direction="N", back="PrintedDouble"),
    dict(nup=4, rotate180=True, front="BlankPrinter"),
    dict(nup=6, direction="RZ", front="BlankPrinter"),
    dict(nup=9, direction="RN", interleave="BlankPrinter"),
    dict(nup=16, front="PrintedSingle", back="PrintedSingle"),
]


def layout_name(d):
    return " ".join("%s=%s" % kv for kv in d.items())


def main() -> int:
    filter_bin, src = sys.argv[1], sys.argv[2]
    rl.need("gs", "pdftotext", "enscript", "groff", rl.PSTOPS)
    env = rl.Env(filter_bin, src)
    report = rl.Report("render producers")
    try:
        docs = {}
        for name, make in (("enscript", rl.enscript_doc), ("groff", rl.groff_doc), ("ps2write", rl.ps2write_doc)):
            data = make(PAGES, env.work)
            docs[name] = env.write(name + ".ps", data)
            docs[name + "+pstops"] = env.write(name + "-pstops.ps", rl.pstops_of(data, env.ppd, env.work))
        # The documents themselves must read as their pages, upright and full size.
        for name, doc in docs.items():
            refs = env.refs(doc)
            got = [rl.describe_sheet(s, "portrait", (1, 1), refs) for s in rl.words_of_pdf(env.render(doc))]
            want = [["P%02d c1r1 upright full" % i] for i in range(1, PAGES + 1)]
            if got != want:
                raise rl.Failure("the %s document does not read as its marker pages: %s" % (name, got))
        cases = [(name, Case("%s: %s" % (name, layout_name(d)), PAGES, **d)) for name in docs for d in LAYOUTS]
        results = rl.parallel(lambda nc: rl.check_case(env, nc[1], docs[nc[0]]), cases)
        for (_, c), failure in zip(cases, results):
            if failure is None:
                report.ok(c.name)
            else:
                report.fail(c.name, failure)
    finally:
        env.cleanup()
    return report.finish()


if __name__ == "__main__":
    sys.exit(rl.main_wrapper(main))
