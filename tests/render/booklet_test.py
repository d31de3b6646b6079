#!/usr/bin/env python3
"""Rendered booklets: for every binding, with and without covers, which document
page stands on the left and on the right half of every sheet side, which way up and
at what scale, which halves are blank, and which sides come from the cover tray.
The expected sides follow from folding: the document padded to whole sheets of four
pages, the cover sheet's four sides, the nested sheets' page order and the order the
sheets are printed in for each binding (imposition.Booklet).

  booklet_test.py FILTER SOURCE_DIR

Documents are plain DSC marker pages ("plain") or the same after CUPS pstops
("pstops"). No case carries the page-total option: Linux jobs do not have it.
"""
import os
import sys

sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import renderlib as rl  # noqa: E402
import imposition as im  # noqa: E402
from imposition import Booklet  # noqa: E402

COVERS = (None, "BlankPrinter", "PrintedSingle", "PrintedDouble")
PRINTED_OF = (0, 0, 1, 2)        # document pages each cover code prints


def cases():
    out = []
    # Every binding without covers, for every page count modulo 4.
    for i, b in enumerate(im.BINDINGS):
        out.append(Booklet("%s 6 pages" % b, 6, b, doc="pstops" if i % 2 else "plain"))
        n = 5 + 2 * (i % 2)
        out.append(Booklet("%s %d pages" % (b, n), n, b, doc="plain" if i % 2 else "pstops"))
    out.append(Booklet("BookletL 8 pages, no blank page", 8, "BookletL"))
    out.append(Booklet("BookletU 4 pages, one sheet", 4, "BookletU", doc="pstops"))
    # Every combination of front and back cover, bindings and page counts turning round.
    k = 0
    for f in COVERS:
        for b in COVERS:
            if f is None and b is None:
                continue
            binding = im.BINDINGS[k % 4]
            n = 5 + k % 4
            out.append(Booklet("%s %d pages, front %s, back %s" % (binding, n, f, b), n, binding,
                               doc="pstops" if k % 3 == 1 else "plain", front=f, back=b))
            k += 1
    out += [
        # Each kind of cover on the front, the back or both, one binding each: page
        # counts that leave blank positions, and 8 pages with printed double covers,
        # which fill their sheets.
        Booklet("BookletL 6 pages, printed single covers", 6, "BookletL", front="PrintedSingle", back="PrintedSingle"),
        Booklet("BookletR 8 pages, printed double covers", 8, "BookletR", doc="pstops", front="PrintedDouble",
                back="PrintedDouble"),
        Booklet("BookletD 5 pages, blank front cover", 5, "BookletD", front="BlankPrinter"),
        Booklet("BookletL 6 pages, printed double back cover", 6, "BookletL", doc="pstops", back="PrintedDouble"),
        Booklet("BookletU 7 pages, printed single covers", 7, "BookletU", front="PrintedSingle", back="PrintedSingle"),
        # Documents shorter than their covers: no page twice, no page that is not there.
        Booklet("BookletL 1 page, printed double covers", 1, "BookletL", front="PrintedDouble", back="PrintedDouble"),
        Booklet("BookletR 2 pages, printed double front, printed single back", 2, "BookletR", doc="pstops",
                front="PrintedDouble", back="PrintedSingle"),
        Booklet("BookletD 3 pages, printed single front, printed double back", 3, "BookletD",
                front="PrintedSingle", back="PrintedDouble"),
        Booklet("BookletU 1 page, printed single front, printed double back", 1, "BookletU", doc="pstops",
                front="PrintedSingle", back="PrintedDouble"),
        Booklet("BookletL empty document", 0, "BookletL"),
        Booklet("BookletR empty document, blank front cover", 0, "BookletR", front="BlankPrinter"),
        # Turned by 180 degrees: each half upside down, the halves swapped.
        Booklet("BookletL 6 pages turned", 6, "BookletL", rotate180=True),
        Booklet("BookletR 7 pages turned, printed single front cover", 7, "BookletR", doc="pstops",
                front="PrintedSingle", rotate180=True),
        Booklet("BookletD 8 pages turned, printed double back cover", 8, "BookletD", back="PrintedDouble",
                rotate180=True),
    ]
    return out


FRAME_CASES = [
    # Blank halves get their frame as well: [blank | 1], [2 | blank], ...
    Booklet("BookletL 6 pages, single hairline frames", 6, "BookletL", border=1),
    Booklet("BookletR 5 pages, double thin line frames, blank front cover", 5, "BookletR", doc="pstops",
            front="BlankPrinter", border=4),
    Booklet("BookletD 6 pages turned, double hairline frames", 6, "BookletD", rotate180=True, border=2),
]
LINES = {1: 1, 2: 2, 3: 1, 4: 2}


def model_checks(report):
    """The booklet model on sides, sheet sequences and trays folded out by hand."""
    def sides(case):
        return [tuple("b" if p is None else p + 1 for p in s) for s in case.sides()]
    checks = [
        ("6 pages BookletL", sides(Booklet("m", 6, "BookletL")), [("b", 1), (2, "b"), (6, 3), (4, 5)]),
        ("6 pages BookletR", sides(Booklet("m", 6, "BookletR")), [(5, 4), (3, 6), ("b", 2), (1, "b")]),
        ("8 pages BookletL", sides(Booklet("m", 8, "BookletL")), [(8, 1), (2, 7), (6, 3), (4, 5)]),
        ("6 pages printed single covers", sides(Booklet("m", 6, "BookletL", front="PrintedSingle",
                                                        back="PrintedSingle")),
         [(6, 1), ("b", "b"), (5, 2), (3, 4)]),
        ("8 pages printed double covers", sides(Booklet("m", 8, "BookletL", front="PrintedDouble",
                                                        back="PrintedDouble")),
         [(8, 1), (2, 7), (6, 3), (4, 5)]),
        ("6 pages printed double back cover", sides(Booklet("m", 6, "BookletL", back="PrintedDouble")),
         [(6, "b"), ("b", 5), (4, 1), (2, 3)]),
        ("5 pages blank front cover", Booklet("m", 5, "BookletL", front="BlankPrinter").page_at(),
         {2: 0, 3: 1, 4: 2, 5: 3, 6: 4}),
        ("7 pages printed single covers: 12 positions",
         Booklet("m", 7, "BookletL", front="PrintedSingle", back="PrintedSingle").positions_total(), 12),
        ("sequence of 8", Booklet("m", 8, "BookletL").sequence(), [7, 0, 1, 6, 5, 2, 3, 4]),
        ("backward sequence of 8", Booklet("m", 8, "BookletU").sequence(), [4, 3, 2, 5, 6, 1, 0, 7]),
        ("cover trays forward", [e.state["MediaPosition"] for e in
                                 Booklet("m", 6, "BookletL", back="PrintedDouble").expected()], [1, 1, 3, 3]),
        ("cover trays backward", [e.state["MediaPosition"] for e in
                                  Booklet("m", 6, "BookletR", front="BlankPrinter").expected()],
         [None, None, None, None, 0, 0]),
        ("1 page printed double covers", Booklet("m", 1, "BookletL", front="PrintedDouble",
                                                 back="PrintedDouble").page_at(), {0: 0}),
    ]
    bad = ["%s: expected %s, got %s" % (name, want, got) for name, got, want in checks if got != want]
    # Every combination of front and back cover (codes 0 to 3: none, blank, printed
    # single, printed double): the blank pages added for N mod 4 = 0, 1, 2 and 3.
    table = {(0, 0): (0, 3, 2, 1), (3, 3): (0, 3, 2, 1)}
    for fb in ((1, 0), (0, 1), (1, 1)):
        table[fb] = (4, 7, 6, 5)
    for fb in ((2, 0), (2, 1), (0, 2), (1, 2)):
        table[fb] = (4, 3, 6, 5)
    for fb in ((3, 0), (3, 1), (0, 3), (1, 3), (2, 2)):
        table[fb] = (4, 3, 2, 5)
    for fb in ((3, 2), (2, 3)):
        table[fb] = (4, 3, 2, 1)
    for (f, b), pads in sorted(table.items()):
        for n in range(8, 12):
            c = Booklet("m", n, "BookletL", front=COVERS[f], back=COVERS[b])
            got = c.positions_total() - n
            if got != pads[n % 4]:
                bad.append("front %s back %s, %d pages: %d blank pages, the table says %d" % (
                    COVERS[f], COVERS[b], n, got, pads[n % 4]))
            at = c.page_at()
            if sorted(at.values()) != list(range(n)) or any(not 0 <= p < c.positions_total() for p in at):
                bad.append("front %s back %s, %d pages: not every page once: %s" % (COVERS[f], COVERS[b], n, at))
    # The same positions from the position rules, per cover combination:
    # the pages of positions 0, 1, T-2 and T-1 (None: blank, "-": no rule of its own)
    # and the page of any other position p, tried in that order.
    rule_rows = {
        (0, 0): ("-", "-", "-", "-", lambda p, n: p if p < n else None),
        (1, 0): (None, None, None, None, lambda p, n: p - 2 if p - 2 < n else None),
        (2, 0): (0, None, None, None, lambda p, n: p - 1 if p <= n else None),
        (3, 0): (0, 1, None, None, lambda p, n: p if p < n else None),
        (0, 2): (None, None, None, "N-1", lambda p, n: p - 2 if p <= n else None),
        (2, 2): (0, None, None, "N-1", lambda p, n: p - 1 if p < n else None),
        (3, 2): (0, 1, None, "N-1", lambda p, n: p if p < n - 1 else None),
        (0, 3): (None, None, "N-2", "N-1", lambda p, n: p - 2 if p < n else None),
        (2, 3): (0, None, "N-2", "N-1", lambda p, n: p - 1 if p <= n - 2 else None),
        (3, 3): ("-", "-", "N-2", "N-1", lambda p, n: p if p < n - 2 else None),
    }
    for same, like in (((0, 1), (1, 0)), ((1, 1), (1, 0)), ((2, 1), (2, 0)), ((3, 1), (3, 0)), ((1, 2), (0, 2)),
                       ((1, 3), (0, 3))):
        rule_rows[same] = rule_rows[like]
    for (f, b), rule in sorted(rule_rows.items()):
        for n in range(PRINTED_OF[f] + PRINTED_OF[b], 12):
            c = Booklet("m", n, "BookletL", front=COVERS[f], back=COVERS[b])
            T = c.positions_total()
            want = {}
            for p in range(T):
                fixed = dict(zip((0, 1, T - 2, T - 1), rule[:4])).get(p, "-")
                page = rule[4](p, n) if fixed == "-" else {"N-1": n - 1, "N-2": n - 2}.get(fixed, fixed)
                if page is not None:
                    want[p] = page
            if c.page_at() != want:
                bad.append("front %s back %s, %d pages: positions %s, the rules say %s" % (
                    COVERS[f], COVERS[b], n, c.page_at(), want))
    if bad:
        report.fail("booklet model", "  " + "\n  ".join(bad))
    else:
        report.ok("booklet model")


def frame_check(env, case, doc):
    try:
        return frame_problems(env, case, doc, env.run_filter(doc, case.options(), case.name))
    except rl.Failure as e:
        return "  options: %s\n  %s" % (case.options(), e)


def frame_problems(env, case, doc, prn):
    """Every half of every side, blank or not, framed with the border type's lines."""
    failure = im.booklet_job_problems(env, case, doc, prn)
    if failure:
        return failure
    refs = env.refs(doc)
    sheets = rl.words_of_pdf(prn[:-4] + ".pdf")
    rasters = rl.rasterize(prn[:-4] + ".pdf", 150, env.work)
    halves = {}          # left or right half (on the sheet, top or bottom) -> the page's rectangle
    for s in sheets:
        for pl in rl.placements(s, refs)[0]:
            halves.setdefault(pl.p.cy < s.height / 2, (pl.page_rect(refs[pl.page]), pl.scale))
    if len(halves) != 2:
        return "  options: %s\n  the two halves' places not found" % case.options()
    bad = []
    sides = ("left", "right", "top", "bottom")
    for i, r in enumerate(rasters):
        for top, (rect, scale) in sorted(halves.items()):
            # At the booklet's fitted scale a half is longer than the sheet is wide:
            # the side of its frame along the page's top edge lies beyond the sheet.
            on_sheet = (rect[0] >= 0, rect[2] <= r.width * 72 / r.dpi, rect[1] >= 0, rect[3] <= r.height * 72 / r.dpi)
            lines = rl.frame_lines(r, rect, 25 * scale)
            got = [lines[5 * k:5 * k + 5] for k in range(4)]
            if any(on and any(n != LINES[case.border] for n in g) for on, g in zip(on_sheet, got)):
                bad.append("sheet %d %s half: expected %d frame line(s) inside each side on the sheet, found %s" % (
                    i + 1, "upper" if top else "lower", LINES[case.border],
                    ", ".join("%s %s" % (s, g if on else "(off the sheet)") for s, on, g in zip(sides, on_sheet, got))))
    return ("  options: %s\n  %s" % (case.options(), "\n  ".join(bad))) if bad else None


def fault_checks(report, env, docs):
    """Booklets with their bytes edited: halves swapped, pages upside down, sheets
    out of order, a wrong cover tray, the job's tray not restored, the wrong scale,
    no frames on blank halves. Each must be reported."""
    plain6, cover = Booklet("m", 6, "BookletL"), Booklet("m", 6, "BookletR", front="PrintedSingle")
    forward = Booklet("m", 6, "BookletD", back="PrintedDouble")
    framed = FRAME_CASES[0]
    d6 = docs[("plain", 6)]
    faults = [
        ("halves swapped", plain6, d6, lambda b: im.swap_places(b, 4, 5)),
        ("halves upside down", plain6, d6, im.turn_pages),
        ("sheets out of order", plain6, d6, lambda b: im.output_pages_swapped(b, 2, 3)),
        ("front cover from the back cover's tray", cover, d6,
         im.replace_once(b"/MediaPosition 0>>", b"/MediaPosition 1>>")),
        ("job's tray not restored after the cover", forward, d6,
         im.replace_once(b"/MediaPosition 3>>", b"/MediaPosition 1>>")),
        ("halves at 0.678", plain6, d6, lambda b: b.replace(b"0.695 0.695 scale", b"0.678 0.678 scale")),
        ("blank halves without frames", framed, docs[(framed.doc, framed.n)], im.frames_of_blank_halves_dropped),
    ]

    def run_check(case, doc, job):
        if case.border:
            return frame_problems(env, case, doc, job)
        return im.booklet_job_problems(env, case, doc, job)
    bad = im.check_faults(env, faults, run_check)
    if bad:
        report.fail("booklet checks catch faults", "  " + "\n  ".join(bad))
    else:
        report.ok("booklet checks catch faults")


def main() -> int:
    filter_bin, src = sys.argv[1], sys.argv[2]
    rl.need("gs", "pdftotext", "pdftoppm", rl.PSTOPS)
    env = rl.Env(filter_bin, src)
    report = rl.Report("render booklets")
    try:
        model_checks(report)
        all_cases = cases() + FRAME_CASES
        docs = {}
        for c in all_cases:
            key = (c.doc, c.n)
            if key not in docs:
                plain = rl.marker_doc(c.n)
                data = plain if c.doc == "plain" else rl.pstops_of(plain, env.ppd, env.work)
                docs[key] = env.write("%s-%d.ps" % key, data)

        def one(c):
            doc = docs[(c.doc, c.n)]
            return frame_check(env, c, doc) if c.border else im.check_booklet(env, c, doc)
        for c, failure in zip(all_cases, rl.parallel(one, all_cases)):
            if failure is None:
                report.ok(c.name)
            else:
                report.fail(c.name, failure)
        fault_checks(report, env, docs)
    finally:
        env.cleanup()
    return report.finish()


if __name__ == "__main__":
    sys.exit(rl.main_wrapper(main))
