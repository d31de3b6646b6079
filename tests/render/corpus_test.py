#!/usr/bin/env python3
"""Real documents of the corpus through the layouts, as a Linux queue delivers them
(CUPS pstops output, or the file itself when it already is that or carries its own
PJL): every output page must carry exactly the words of the document pages the
layout puts on it, and come from the tray it belongs to.

  corpus_test.py FILTER SOURCE_DIR [cups-number-up]

With "cups-number-up" the document is CUPS's own N-up instead (pstops number-up=2
of a corpus file, made with the printer's PPD), as lp -o number-up=2 delivers it:
pstops' markup ends each of its pages with ESPshowpage and turns setpagedevice into
a no-op; each of its pages must still be one output page of the layouts, with no
blank sheet after it, and the cover and interleave trays must still switch.
"""
import collections
import os
import sys

sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import renderlib as rl  # noqa: E402
from renderlib import Case  # noqa: E402

# The files that already are what a queue delivers. pstops-2up-border-lgpl21.ps, an
# N-up job made with another PPD, is replaced by the cups-number-up document.
AS_IS = {"pjl-enscript-mpl2.ps", "pstops-feature-a4-gzip.ps"}
LEFT_OUT = {"pstops-2up-border-lgpl21.ps"}
CUPS_NUP = ("enscript-gpl3.ps", "number-up=2 page-border=single")
LAYOUTS = [
    dict(nup=4, front="BlankPrinter"),
    dict(nup=2, direction="RN", interleave="PrintedSingle"),
    dict(front="PrintedSingle", back="PrintedSingle"),
    dict(nup=9, direction="N", rotate180=True, back="BlankPrinter"),
    dict(nup=6, interleave="BlankPrinter"),
]


def words_per_page(env, doc):
    pv = rl.preview_module(env.src)
    with open(doc, "rb") as f:
        ps = pv.postscript_of(f.read())
    src = env.write(os.path.basename(doc) + ".plain.ps", ps)
    pdf = env.path(os.path.basename(doc) + ".src.pdf")
    r = rl.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-dAutoRotatePages=/None",
                "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf, src])
    if r.returncode != 0:
        raise rl.Failure("%s does not render by itself" % doc)
    return [collections.Counter(w.text for w in s.words) for s in rl.words_of_pdf(pdf)]


def chars(words: collections.Counter) -> collections.Counter:
    c = collections.Counter()
    for w, k in words.items():
        for ch in w:
            c[ch] += k
    return c


def check(env, case, doc, pages):
    try:
        expected = case.expected()
        sheets = env.sheets(env.run_filter(doc, case.options(), case.name))
    except rl.Failure as e:
        return "  options: %s\n  %s" % (case.options(), e)
    problems = []
    if len(sheets) != len(expected):
        problems.append("expected %d sheets (%s), got %d" % (
            len(expected), ", ".join(e.what for e in expected), len(sheets)))
    for i, (e, s) in enumerate(zip(expected, sheets)):
        want = collections.Counter()
        for c in e.cells:
            want.update(pages[c.page - 1])
        got = collections.Counter(w.text for w in s.words)
        what = "%s with pages %s" % (e.what, [c.page for c in e.cells]) if e.cells else "blank " + e.what
        # Characters, not words: a smaller or turned page may split or join a word
        # (dvips kerning: "ni" against "n" "i"), never add or lose a letter.
        if chars(got) != chars(want):
            missing, extra = want - got, got - want
            problems.append("sheet %d (%s): %d characters missing, %d extra; words missing %s, extra %s" % (
                i + 1, what, sum((chars(want) - chars(got)).values()), sum((chars(got) - chars(want)).values()),
                list(missing)[:6], list(extra)[:6]))
        bad = {k: (v, s.state.get(k)) for k, v in e.state.items() if s.state.get(k) != v}
        if bad:
            problems.append("sheet %d (%s): device state %s" % (
                i + 1, what, ", ".join("%s expected %s got %s" % (k, a, b) for k, (a, b) in bad.items())))
    if problems:
        return "  options: %s\n  %s" % (case.options(), "\n  ".join(problems))
    return None


def main() -> int:
    filter_bin, src = sys.argv[1], sys.argv[2]
    cups_nup = sys.argv[3:] == ["cups-number-up"]
    rl.need("gs", "pdftotext", rl.PSTOPS)
    env = rl.Env(filter_bin, src)
    report = rl.Report("render " + ("CUPS number-up" if cups_nup else "corpus"))
    corpus = os.path.join(src, "tests", "corpus")
    try:
        docs = {}
        for name in [] if cups_nup else sorted(os.listdir(corpus)):
            if not name.endswith(".ps") or name in LEFT_OUT:
                continue
            path = os.path.join(corpus, name)
            if name not in AS_IS:
                with open(path, "rb") as f:
                    path = env.write(name, rl.pstops_of(f.read(), env.ppd, env.work))
            docs[name] = path
        if cups_nup:
            with open(os.path.join(corpus, CUPS_NUP[0]), "rb") as f:
                name = "%s as pstops %s" % CUPS_NUP
                docs[name] = env.write("cups-nup.ps", rl.pstops_of(f.read(), env.ppd, env.work, CUPS_NUP[1]))
        pages = dict(zip(docs, rl.parallel(lambda d: words_per_page(env, docs[d]), list(docs))))
        cases = [(name, Case("%s: %s" % (name, " ".join("%s=%s" % kv for kv in d.items())),
                             len(pages[name]), **d)) for name in docs for d in LAYOUTS]
        results = rl.parallel(lambda nc: check(env, nc[1], docs[nc[0]], pages[nc[0]]), cases)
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
