#!/usr/bin/env python3
"""The rendered-check harness checked on jobs whose layout is known without the
filter's second pass: hand-made N-up PostScript, CUPS pstops N-up output, unspooled
jobs, the page-device reporter on the exact tray, media and duplex fragments, the
preview's rules, and the layout model on cell orders and sheets known by hand.

  harness_test.py FILTER SOURCE_DIR
"""
import os
import sys

sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import renderlib as rl  # noqa: E402

W, H = rl.A4


def page_body(i: int) -> str:
    """The drawing of marker page i in its own coordinates, as marker_doc draws it."""
    return ("(T%02d) %.1f %.1f 36 mk (P%02d) %.1f %.1f 110 mk (B%02d) %.1f %.1f 36 mk\n" % (
        i, rl.T_AT[0] * W, rl.T_AT[1] * H - 13, i, rl.P_AT[0] * W, rl.P_AT[1] * H - 40,
        i, rl.B_AT[0] * W, rl.B_AT[1] * H - 13))


def hand_made_doc() -> bytes:
    """Six sheets, each built with its own transforms:
    1: landscape 2-up (pages turned clockwise), pages 1 and 2 left to right;
    2: the same sheet meant to be read turned over: page 4 left, page 3 right, each upside down;
    3: portrait 4-up with pages 5 upright, 6 turned left, 7 turned right, 8 upside down;
    4: blank;  5: page 9 one-up;  6: page 10 reduced under page 11 full size."""
    ps = ["%!PS-Adobe-3.0", "%%Pages: 6", "%%EndComments", "%%BeginProlog",
          rl._PROLOG_MK.replace("\n", " "), "%%EndProlog"]
    s = 0.7
    ps.append("%%Page: 1 1\ngsave 0 842 translate -90 rotate")
    for k, i in enumerate((1, 2)):
        ps.append("gsave %d 0 translate %.2f %.2f scale %s grestore" % (k * 421, s, s, page_body(i)))
    ps.append("grestore showpage")
    ps.append("%%Page: 2 2\ngsave 0 842 translate -90 rotate")
    for k, i in enumerate((4, 3)):
        ps.append("gsave %d 0 translate %.2f %.2f scale 595 842 translate 180 rotate %s grestore"
                  % (k * 421, s, s, page_body(i)))
    ps.append("grestore showpage")
    q = 0.3   # a turned page is 252 x 178 at this scale: it fits a 297 x 421 cell
    ps.append("%%Page: 3 3")
    ps.append("gsave 10 440 translate 0.45 0.45 scale %s grestore" % page_body(5))
    ps.append("gsave %.1f 500 translate 90 rotate %.2f %.2f scale %s grestore" % (297 + 22 + 842 * q, q, q, page_body(6)))
    ps.append("gsave 22 %.1f translate -90 rotate %.2f %.2f scale %s grestore" % (80 + 595 * q, q, q, page_body(7)))
    ps.append("gsave %.1f %.1f translate 180 rotate 0.45 0.45 scale %s grestore" % (297 + 10 + 595 * 0.45, 10 + 842 * 0.45, page_body(8)))
    ps.append("showpage")
    ps.append("%%Page: 4 4\nshowpage")
    ps.append("%%Page: 5 5\n" + page_body(9) + "showpage")
    ps.append("%%Page: 6 6\ngsave 20 20 translate 0.45 0.45 scale " + page_body(10) + "grestore "
              + page_body(11) + "showpage")
    ps.append("%%EOF")
    return ("\n".join(ps) + "\n").encode()


def seen(page, col, row, up="upright", size="reduced"):
    return rl.Seen(page, col, row, up, size).text()


def check_sheets(report, name, sheets, expect, refs):
    """expect: per sheet (reading, grid, [seen texts])."""
    problems = []
    if len(sheets) != len(expect):
        problems.append("expected %d sheets, got %d" % (len(expect), len(sheets)))
    for i, (s, (reading, grid, want)) in enumerate(zip(sheets, expect)):
        got = rl.describe_sheet(s, reading, grid, refs)
        if got != sorted(want, key=lambda t: _order(t)):
            problems.append("sheet %d read %s %dx%d:\n    expected: %s\n    got:      %s"
                            % (i + 1, reading, grid[0], grid[1], want, got))
    if problems:
        report.fail(name, "  " + "\n  ".join(problems))
    else:
        report.ok(name)


def _order(text):
    # "Pnn cXrY ..." sorts by row, column as describe_sheet does
    parts = text.split()
    c, r = parts[1][1:].split("r")
    return int(r), int(c), parts[0]


def model_checks(report):
    """The layout model against cell orders, turns and sheets known by hand."""
    def cells(case, i):
        return [(c.page, c.col, c.row, c.up) for c in case.expected()[i].cells]

    checks = []
    # 4-up Z: upper left, upper right, lower left, lower right.
    c = rl.Case("m", 4, nup=4, front="BlankPrinter")
    checks.append(("4-up Z order", cells(c, 1), [(1, 1, 1, "upright"), (2, 2, 1, "upright"),
                                                   (3, 1, 2, "upright"), (4, 2, 2, "upright")]))
    # 6-up N: columns 1,1,2,2,3,3; rows (from the top) 1,2,1,2,1,2.
    c = rl.Case("m", 6, nup=6, direction="N", front="BlankPrinter")
    checks.append(("6-up N order", [x[1:3] for x in cells(c, 1)],
                   [(1, 1), (1, 2), (2, 1), (2, 2), (3, 1), (3, 2)]))
    # 16-up RN: first column filled is the rightmost one.
    c = rl.Case("m", 16, nup=16, direction="RN", front="BlankPrinter")
    checks.append(("16-up RN columns", [x[1] for x in cells(c, 1)], [4] * 4 + [3] * 4 + [2] * 4 + [1] * 4))
    # 180 degrees, 4-up Z: page 1 in the lower right cell, page 4 in the upper left one.
    c = rl.Case("m", 4, nup=4, rotate180=True, front="BlankPrinter")
    checks.append(("4-up Z turned over", [x for x in cells(c, 1) if x[0] in (1, 4)],
                   [(1, 2, 2, "upside-down"), (4, 1, 1, "upside-down")]))
    # 2-up turned over, direction Z: cells 2, 1.
    c = rl.Case("m", 2, nup=2, rotate180=True, interleave="BlankPrinter")
    checks.append(("2-up Z turned over", [x[1] for x in cells(c, 0)], [2, 1]))
    # Front cover PrintedSingle, 2-up, 5 pages: page 1 one-up, then 2+3, 4+5.
    c = rl.Case("m", 5, nup=2, front="PrintedSingle")
    e = c.expected()
    checks.append(("printed front cover 2-up", [(x.what, [y.page for y in x.cells]) for x in e],
                   [("front cover", [1]), ("body", [2, 3]), ("body", [4, 5])]))
    checks.append(("positions restart after the cover", [y.col for y in e[1].cells], [1, 2]))
    # Blank front cover, two-sided: two blank sides from the front-cover tray.
    e = rl.Case("m", 2, front="BlankPrinter", duplex=True).expected()
    checks.append(("blank front cover two-sided", [(x.what, x.state["MediaPosition"], x.cells) for x in e[:3]],
                   [("front cover", 0, []), ("front cover", 0, []), ("body", 3, e[2].cells)]))
    # Back cover PrintedDouble, 6 pages: 4 body pages, then 5 and 6 on both sides of one sheet.
    e = rl.Case("m", 6, back="PrintedDouble").expected()
    checks.append(("printed double back cover", [(x.what, [y.page for y in x.cells], x.state.get("Duplex"))
                                                 for x in e[4:]],
                   [("back cover", [5], True), ("back cover", [6], True)]))
    # Two-sided, 5 pages 2-up with a back cover: 3 body sides, so a blank side first.
    e = rl.Case("m", 5, nup=2, back="BlankPrinter", duplex=True).expected()
    checks.append(("padding before back cover", [x.what for x in e],
                   ["body", "body", "body", "padding", "back cover", "back cover"]))
    # Printed interleave: every body sheet twice, the copy from the interleave tray.
    e = rl.Case("m", 3, nup=2, interleave="PrintedSingle").expected()
    checks.append(("printed interleave", [(x.what, [y.page for y in x.cells], x.state["MediaPosition"]) for x in e],
                   [("body", [1, 2], None), ("interleave copy", [1, 2], 2), ("body", [3], 3),
                    ("interleave copy", [3], 2)]))
    # Blank interleave: after each body sheet only, not after the cover.
    e = rl.Case("m", 5, nup=4, front="PrintedSingle", interleave="BlankPrinter").expected()
    checks.append(("blank interleave after body sheets only", [x.what for x in e],
                   ["front cover", "body", "interleave"]))
    bad = ["%s: expected %s, got %s" % (n, want, got) for n, got, want in checks if got != want]
    if bad:
        report.fail("layout model", "  " + "\n  ".join(bad))
    else:
        report.ok("layout model")


STATE_JOB = b"""%!PS-Adobe-3.0
%%Pages: 4
%%EndComments
<</ManualFeed false /TraySwitch true /MediaPosition null>>setpagedevice
%%Page: 1 1
showpage
currentpagedevice /InputAttributes get 0 known {
<</ManualFeed false
\tcurrentpagedevice /orgTraySwitch 2 copy known {
\t\tget /TraySwitch exch
\t}{
\t\tpop pop
\t}ifelse
\t/MediaPosition 0>>setpagedevice
}if
<</MediaType (plain)>>setpagedevice
<</Duplex true>>setpagedevice
<</Tumble false>>setpagedevice
%%Page: 2 2
userdict/ESPsave save put
showpage
userdict /ESPsave get restore
<</ManualFeed true /MediaPosition 3>>setpagedevice
<</MediaType (recycled)>>setpagedevice
<</Duplex false>>setpagedevice
<</Tumble false>>setpagedevice
%%Page: 3 3
showpage
<</ManualFeed false /TraySwitch true /MediaPosition null>>setpagedevice
%%Page: 4 4
showpage
%%EOF
"""


def state_checks(report, env):
    prn = env.write("states.prn", b"\x1b%-12345X@PJL JOB\n@PJL ENTER LANGUAGE = POSTSCRIPT\n"
                    + STATE_JOB + b"\x1b%-12345X@PJL EOJ\n\x1b%-12345X")
    got = [(s["MediaPosition"], s["ManualFeed"], s["MediaType"], s["Duplex"], s["Tumble"])
           for s in rl.device_states(prn, env.src)]
    # Sheet 1 prints on the device's own media and duplex defaults; only its tray is the job's.
    want = [(None, False), (0, False, "plain", True, False), (3, True, "recycled", False, False),
            (None, False, "recycled", False, False)]
    if len(got) != 4 or got[0][:2] != want[0] or got[1:] != want[1:]:
        report.fail("page-device state per sheet", "  expected %s\n  got      %s" % (want, got))
    else:
        report.ok("page-device state per sheet")


def preview_checks(report, env):
    # A job that uses ESPshowpage without defining it cannot print, so it cannot preview.
    bad = env.write("undefined.prn", b"%!PS\n/Helvetica findfont 20 scalefont setfont 100 100 moveto (x) show\nESPshowpage\n")
    try:
        env.render(bad)
        report.fail("preview defines nothing for the job", "  a job calling an undefined ESPshowpage rendered")
    except rl.Failure:
        report.ok("preview defines nothing for the job")
    # The printer's QXOptions procedure set is there, behind a PJL header.
    good = env.write("qxoptions.prn", b"\x1b%-12345X@PJL JOB\n@PJL SET COPIES=1\n@PJL ENTER LANGUAGE = POSTSCRIPT\n"
                     b"%!PS\n<</PclOrientation 1>> /QXOptions /ProcSet findresource /setQXoptions get exec\n"
                     b"/Helvetica findfont 20 scalefont setfont 100 100 moveto (QXOK) show showpage\n"
                     b"\x1b%-12345X@PJL EOJ\n\x1b%-12345X")
    try:
        sheets = rl.words_of_pdf(env.render(good))
        if [[w.text for w in s.words] for s in sheets] == [["QXOK"]]:
            report.ok("preview has the QXOptions procedure set and drops PJL")
        else:
            report.fail("preview has the QXOptions procedure set and drops PJL",
                        "  got %s" % [[w.text for w in s.words] for s in sheets])
    except rl.Failure as e:
        report.fail("preview has the QXOptions procedure set and drops PJL", "  %s" % e)


def frame_checks(report, env, refs):
    """The frame reader on CUPS pstops page borders, which lie just inside each cell."""
    def one(args):
        opt, want = args
        doc = env.write("border-%s.ps" % opt, rl.pstops_of(rl.marker_doc(5), env.ppd, env.work, opt))
        pdf = env.render(doc)
        bad = []
        for i, (s, r) in enumerate(zip(rl.words_of_pdf(pdf), rl.rasterize(pdf, 150, env.work))):
            found, _ = rl.placements(s, refs)
            for pl in found:
                lines = rl.frame_lines(r, pl.page_rect(refs[pl.page]), 25 * pl.scale)
                if any(n != want for n in lines):
                    bad.append("sheet %d P%02d: expected %d lines, found %s" % (i + 1, pl.page, want, lines))
        return opt, bad

    for opt, bad in rl.parallel(one, [("number-up=4", 0), ("number-up=4 page-border=single", 1),
                                      ("number-up=4 page-border=double", 2),
                                      ("number-up=2 page-border=double-thick", 2), ("page-border=single", 1)]):
        if bad:
            report.fail("frame reader on pstops " + opt, "  " + "\n  ".join(bad))
        else:
            report.ok("frame reader on pstops " + opt)
    # Frames as thin and as close together as the smallest cells get: double frames of
    # 16-up (insets 9.6 and 17.7, width 1.0 at scale 0.24) and 2-up (3.3 and 6.3,
    # width 0.737 at 0.678), a single 9-up hairline (7.0, 0.751 at 0.32), a one-up one (14.2, 0.5).
    def framed(i, x, y, s, insets, width, turn=False):
        rects = " ".join("%.2f %.2f %.2f %.2f ESPrs" % (d, d, W - 2 * d, H - 2 * d) for d in insets)
        pre = "0 842 translate -90 rotate " if turn else ""
        return ("gsave %s%.1f %.1f translate %.3f %.3f scale %s gsave %.3f setlinewidth 0 setgray newpath "
                "%s grestore grestore" % (pre, x, y, s, s, page_body(i), width, rects))
    ps = ["%!PS-Adobe-3.0", "%%Pages: 4", "%%EndComments", "%%BeginProlog", rl._PROLOG_MK.replace("\n", " "),
          "/ESPrs { rectstroke } bind def", "%%EndProlog", "%%Page: 1 1"]
    ps += [framed(k + 1, 12 + 142.8 * (k % 4), 12 + 202.1 * (3 - k // 4), 0.24, (9.6, 17.7), 1.0) for k in range(16)]
    ps += ["showpage", "%%Page: 2 2"]
    ps += [framed(k + 1, 413.7 * k, 1.1, 0.678, (3.3, 6.3), 0.737, turn=True) for k in range(2)]
    ps += ["showpage", "%%Page: 3 3"]
    ps += [framed(k + 1, 12 + 190.4 * (k % 3), 12 + 269.4 * (2 - k // 3), 0.32, (7.0,), 0.751) for k in range(9)]
    ps += ["showpage", "%%Page: 4 4", framed(1, 0, 0, 1, (14.2,), 0.5), "showpage", "%%EOF"]
    pdf = env.render(env.write("framed.prn", ("\n".join(ps) + "\n").encode()))
    bad = []
    prefs = {i: refs[1] for i in range(1, 17)}
    for i, (s, r, want) in enumerate(zip(rl.words_of_pdf(pdf), rl.rasterize(pdf, 150, env.work), (2, 2, 1, 1))):
        found, _ = rl.placements(s, prefs)
        if len(found) != (16, 2, 9, 1)[i]:
            bad.append("sheet %d: %d pages found" % (i + 1, len(found)))
        for pl in found:
            lines = rl.frame_lines(r, pl.page_rect(prefs[pl.page]), 25 * pl.scale)
            if any(n != want for n in lines):
                bad.append("sheet %d P%02d: expected %d lines, found %s" % (i + 1, pl.page, want, lines))
    if bad:
        report.fail("frame reader on the thinnest frames", "  " + "\n  ".join(bad))
    else:
        report.ok("frame reader on the thinnest frames")
    hand = rl.rasterize(env.render(env.path("hand.prn")), 50, env.work)
    if hand[3].ink() == 0 and hand[0].ink() > 0:
        report.ok("blank sheet has no ink")
    else:
        report.fail("blank sheet has no ink", "  dark pixels: blank sheet %d, first sheet %d"
                    % (hand[3].ink(), hand[0].ink()))


def compare_checks(report, jobs, refs):
    """compare() on real N-up jobs of known layout (pstops 4-up, 7 pages): the layout
    model of the right direction finds no difference, and every wrong model does."""
    bad = []
    for d, layout in (("Z", "lrtb"), ("RZ", "rltb"), ("N", "tblr"), ("RN", "tbrl")):
        sheets = jobs["pstops number-up=4 %s (%s)" % (layout, d)]
        right = rl.Case("c", 7, nup=4, direction=d)
        if rl.compare(right.expected(), sheets, refs):
            bad.append("%s: the right model differs: %s" % (d, rl.compare(right.expected(), sheets, refs)))
        wrong = [rl.Case("c", 7, nup=4, direction=o) for o in rl.DIRECTIONS if o != d]
        wrong += [rl.Case("c", 7, nup=4, direction=d, rotate180=True), rl.Case("c", 7, nup=9, direction=d),
                  rl.Case("c", 7, nup=4, direction=d, front="BlankPrinter"),
                  rl.Case("c", 7, nup=4, direction=d, interleave="PrintedSingle"),
                  rl.Case("c", 6, nup=4, direction=d), rl.Case("c", 7, direction=d)]
        tray = right.expected()
        tray[1].state["MediaPosition"] = 3
        for w, e in [(c, c.expected()) for c in wrong] + [("tray of sheet 2", tray)]:
            if not rl.compare(e, sheets, refs):
                bad.append("%s: a wrong model (%s) finds no difference" % (d, w))
    if bad:
        report.fail("compare tells layouts apart", "  " + "\n  ".join(bad))
    else:
        report.ok("compare tells layouts apart")


def main() -> int:
    filter_bin, src = sys.argv[1], sys.argv[2]
    rl.need("gs", "pdftotext", "pdftoppm", rl.PSTOPS)
    env = rl.Env(filter_bin, src)
    report = rl.Report("render harness")
    try:
        model_checks(report)
        state_checks(report, env)
        preview_checks(report, env)

        plain = env.write("plain.ps", rl.marker_doc(7))
        refs = env.refs(plain)
        # The source document itself: seven upright full pages.
        check_sheets(report, "marker document read one-up", rl.words_of_pdf(env.render(plain)),
                     [("portrait", (1, 1), [seen(i, 1, 1, size="full")]) for i in range(1, 8)], refs)

        hand = env.write("hand.prn", hand_made_doc())
        # Sheets whose text runs sideways stay as printed: no page gets a /Rotate.
        with open(env.render(hand), "rb") as f:
            if b"/Rotate" in f.read():
                report.fail("preview does not turn sheets", "  the preview PDF has /Rotate entries")
            else:
                report.ok("preview does not turn sheets")
        href = dict(refs)
        href.update({i: refs[1] for i in range(8, 12)})
        check_sheets(report, "hand-made N-up sheets", env.sheets(hand), [
            ("landscape", (2, 1), [seen(1, 1, 1), seen(2, 2, 1)]),
            ("landscape", (2, 1), [seen(4, 1, 1, "upside-down"), seen(3, 2, 1, "upside-down")]),
            ("portrait", (2, 2), [seen(5, 1, 1), seen(6, 2, 1, "turned-left"),
                                  seen(7, 1, 2, "turned-right"), seen(8, 2, 2, "upside-down")]),
            ("portrait", (1, 1), []),
            ("portrait", (1, 1), [seen(9, 1, 1, size="full")]),
            ("portrait", (1, 1), [seen(10, 1, 1) + " overlaps-P11", seen(11, 1, 1, size="full") + " overlaps-P10"])],
            href)
        frame_checks(report, env, refs)

        # CUPS pstops lays out N-up in known orders (number-up-layout).
        def pstops_case(args):
            n, layout, direction = args
            doc = env.write("pstops-%d-%s.ps" % (n, layout),
                            rl.pstops_of(rl.marker_doc(7), env.ppd, env.work,
                                         "number-up=%d number-up-layout=%s" % (n, layout)))
            (cols, rows), reading = rl.GRIDS[n]
            if reading == "landscape":
                reading = "landscape-left"   # pstops turns its sheets the other way
            expect = []
            for first in range(0, 7, n):
                expect.append((reading, (cols, rows),
                               [seen(first + k + 1, *rl.cell_of(k, cols, rows, direction))
                                for k in range(min(n, 7 - first))]))
            return "pstops number-up=%d %s (%s)" % (n, layout, direction), env.sheets(doc), expect

        pstops_jobs = {}
        for name, sheets, expect in rl.parallel(pstops_case, [
                (4, "lrtb", "Z"), (4, "rltb", "RZ"), (4, "tblr", "N"), (4, "tbrl", "RN"),
                (2, "lrtb", "Z"), (2, "rltb", "RZ"), (6, "lrtb", "Z"), (6, "tbrl", "RN"),
                (9, "tblr", "N"), (16, "rltb", "RZ")]):
            check_sheets(report, name, sheets, expect, refs)
            pstops_jobs[name] = sheets
        compare_checks(report, pstops_jobs, refs)

        # Unspooled jobs through the filter: one upright page per sheet, behind a PJL
        # ticket or without one, plain and as pstops hands them on.
        pst = env.write("plain-pstops.ps", rl.pstops_of(rl.marker_doc(7), env.ppd, env.work))
        for doc, plist in ((plain, False), (plain, True), (pst, True)):
            name = "unspooled job %s%s" % (os.path.basename(doc), " with ticket" if plist else "")
            try:
                sheets = env.sheets(env.run_filter(doc, "", name, plist=plist))
                check_sheets(report, name, sheets,
                             [("portrait", (1, 1), [seen(i, 1, 1, size="full")]) for i in range(1, 8)], refs)
            except rl.Failure as e:
                report.fail(name, "  %s" % e)
    finally:
        env.cleanup()
    return report.finish()


if __name__ == "__main__":
    sys.exit(rl.main_wrapper(main))
