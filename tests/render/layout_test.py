#!/usr/bin/env python3
"""Rendered layouts of spooled jobs: N-up cell order, 180-degree rotation, cover and
interleave sheets with their trays, media and duplex. Each case prints a document of
marker pages through the filter and the preview and compares every output page with
what the layout rules ask for.

  layout_test.py FILTER SOURCE_DIR GROUP     GROUP: nup, rotate180, inserts

Documents are plain DSC PostScript ("plain") or the same after CUPS pstops
("pstops"), which is what a Linux queue hands the filter. No case carries the
page-total option unless it says so: Linux jobs do not have it.
"""
import os
import sys

sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import renderlib as rl  # noqa: E402
from renderlib import Case  # noqa: E402

# N-up alone is not spooled: every case asks for an insert sheet of some kind.
NUP_PAGES = {2: 5, 4: 6, 6: 8, 9: 11, 16: 19}
SPOOLED_BY = {"Z": dict(front="BlankPrinter"), "RZ": dict(back="BlankPrinter"),
              "N": dict(interleave="BlankPrinter"), "RN": dict(front="PrintedSingle")}


def nup_cases():
    cases = []
    for i, (nup, n) in enumerate(sorted(NUP_PAGES.items())):
        for j, d in enumerate(("Z", "RZ", "N", "RN")):
            doc = "pstops" if (i + j) % 2 else "plain"
            ins = SPOOLED_BY[d]
            cases.append(Case("%d-up %s %s, %s" % (nup, d, doc, " ".join("%s=%s" % kv for kv in ins.items())),
                              n, doc=doc, nup=nup, direction=d, **ins))
    # With the page total given (as the platform's own dialog does), and equal to the count.
    cases.append(Case("4-up Z with page total", 6, doc="pstops", nup=4, front="BlankPrinter", total=6))
    cases.append(Case("6-up RN with page total", 8, nup=6, direction="RN", interleave="BlankPrinter", total=8))
    # A body that fills its last sheet exactly.
    cases.append(Case("9-up N full sheets", 18, doc="pstops", nup=9, direction="N", back="BlankPrinter"))
    return cases


def rotate_cases():
    cases = []
    for nup, d, doc in ((2, "Z", "pstops"), (2, "RN", "plain"), (4, "Z", "plain"), (4, "RN", "pstops"),
                        (6, "Z", "pstops"), (6, "N", "plain"), (9, "RZ", "pstops"), (16, "Z", "plain")):
        cases.append(Case("180 %d-up %s %s" % (nup, d, doc), NUP_PAGES[nup], doc=doc, nup=nup,
                          direction=d, rotate180=True, front="BlankPrinter"))
    cases.append(Case("180 one-up pstops, blank front cover", 3, doc="pstops", rotate180=True,
                      front="BlankPrinter"))
    cases.append(Case("180 one-up plain, printed front cover", 3, rotate180=True, front="PrintedSingle"))
    cases.append(Case("180 one-up pstops, printed interleave", 2, doc="pstops", rotate180=True,
                      interleave="PrintedSingle"))
    cases.append(Case("180 4-up pstops, printed front and back covers", 7, doc="pstops", nup=4,
                      rotate180=True, front="PrintedSingle", back="PrintedSingle"))
    cases.append(Case("180 2-up pstops with page total", 5, doc="pstops", nup=2, rotate180=True,
                      front="BlankPrinter", total=5))
    return cases


def insert_cases():
    two_sided = dict(doc="pstops", plist=True, duplex=True)
    return [
        Case("blank front cover", 3, front="BlankPrinter"),
        Case("printed single front cover", 3, doc="pstops", front="PrintedSingle"),
        Case("printed double front cover", 4, front="PrintedDouble"),
        Case("blank back cover", 3, doc="pstops", back="BlankPrinter"),
        Case("printed single back cover", 4, back="PrintedSingle"),
        Case("printed double back cover", 6, doc="pstops", back="PrintedDouble"),
        Case("printed single front cover 2-up", 5, nup=2, front="PrintedSingle"),
        Case("printed double covers 4-up", 9, doc="pstops", nup=4, front="PrintedDouble", back="PrintedDouble"),
        Case("blank front and printed back cover 2-up", 6, nup=2, direction="RZ",
             front="BlankPrinter", back="PrintedSingle"),
        Case("two-sided blank front cover", 3, front="BlankPrinter", **two_sided),
        Case("two-sided blank back cover, odd body", 5, nup=2, back="BlankPrinter", **two_sided),
        Case("two-sided blank back cover, even body", 4, back="BlankPrinter", **two_sided),
        Case("two-sided printed back cover, odd body", 4, back="PrintedSingle", **two_sided),
        Case("two-sided printed double covers", 7, front="PrintedDouble", back="PrintedDouble", **two_sided),
        Case("two-sided printed covers 4-up", 8, nup=4, front="PrintedSingle", back="PrintedDouble",
             **two_sided),
        Case("blank interleave", 3, interleave="BlankPrinter"),
        Case("blank interleave 4-up", 6, doc="pstops", nup=4, interleave="BlankPrinter"),
        Case("printed interleave", 3, doc="pstops", interleave="PrintedSingle"),
        Case("printed interleave 2-up", 5, nup=2, interleave="PrintedSingle"),
        Case("printed interleave 6-up N", 8, doc="pstops", nup=6, direction="N", interleave="PrintedSingle"),
        Case("printed interleave with printed covers", 5, front="PrintedSingle", back="PrintedSingle",
             interleave="PrintedSingle"),
        # The N-up slots of the whole document outrun the body: no sheet for the empty rest.
        Case("blank interleave 4-up, printed front cover", 5, nup=4, front="PrintedSingle",
             interleave="BlankPrinter"),
        Case("blank interleave 2-up, printed back cover", 5, doc="pstops", nup=2, back="PrintedSingle",
             interleave="BlankPrinter"),
        Case("blank interleave, job media type", 3, doc="pstops", interleave="BlankPrinter", media="Recycled"),
        Case("printed interleave, job media type, 2-up", 4, nup=2, interleave="PrintedSingle", media="Recycled"),
        Case("printed covers with page total", 5, doc="pstops", front="PrintedSingle", back="PrintedSingle",
             total=5),
        Case("printed interleave with page total", 3, interleave="PrintedSingle", total=3),
    ]


GROUPS = {"nup": nup_cases, "rotate180": rotate_cases, "inserts": insert_cases}


def main() -> int:
    filter_bin, src, group = sys.argv[1], sys.argv[2], sys.argv[3]
    rl.need("gs", "pdftotext", rl.PSTOPS)
    cases = GROUPS[group]()
    env = rl.Env(filter_bin, src)
    report = rl.Report("render " + group)
    try:
        docs = {}
        for c in cases:
            key = (c.doc, c.n)
            if key not in docs:
                plain = rl.marker_doc(c.n)
                data = plain if c.doc == "plain" else rl.pstops_of(plain, env.ppd, env.work)
                docs[key] = env.write("%s-%d.ps" % key, data)
        results = rl.parallel(lambda c: rl.check_case(env, c, docs[(c.doc, c.n)]), cases)
        for c, failure in zip(cases, results):
            if failure is None:
                report.ok(c.name)
            else:
                report.fail(c.name, failure)
    finally:
        env.cleanup()
    return report.finish()


if __name__ == "__main__":
    sys.exit(rl.main_wrapper(main))
