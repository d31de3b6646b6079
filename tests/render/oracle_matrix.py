#!/usr/bin/env python3
"""Every layout, standard option and producer through a private, real cupsd,
checked against CUPS's generic PostScript queue as the oracle.

  oracle_matrix.py FILTER SOURCE_DIR [--full] [--jobs N] [--only REGEX] [--list]

Each case prints one document with the same standard options to two queues: the
project's (examples/790.ppd, the filter, the sample customization file) with the
case's driver options as well, and the oracle (oracle_cups.py). Both jobs are
rendered (oracle_compare.py) and the project's sides are compared with what the
rules make of the oracle's sides (oracle_rules.py): by the marks read back with
pdftotext, the page-device state, and small bitmaps within a stated pixel
tolerance.

Without --full: the table of `table()`, about a hundred cases named
LAYOUT/STANDARD-OPTION/DOCUMENT[+poppler]:
- seven layouts (plain, Rotate180, a blank front cover, a printed double back
  cover, blank interleave sheets, a booklet, a 2x2 poster), each with every standard
  option (none, landscape, number-up 2 and 4, page-ranges, fit-to-page, sides on
  either edge, collated and uncollated copies), the producers taken in turn, so that
  each layout meets each producer (PDF through Ghostscript and through poppler,
  PostScript through pstops, text through texttopdf, JPEG through imagetopdf) twice;
- the other layouts and bindings (trays and ticket lines, QXDuplex=Duplex, a printed
  front cover turned by 180 degrees, a blank back cover, printed interleave sheets,
  booklets bound on the right turned, D, and U with covers, a turned 1x2 poster, a
  poster with a cover and interleave sheets, the driver's own 2-up behind a cover),
  each with a standard option or two; Rotate180 under number-up of a PDF and of
  PostScript: spooled and unspooled jobs, CUPS's N-up of pstops and of pdftopdf;
- the landscape and mixed-size PDFs, and the real documents (groff, dvips, poppler's
  pdftops of PassiveTeX and of DocBook, PDFs of Debian's manuals);
- which setting decides two-sided printing, and which asks for collated copies.
On WITNESSES the checks themselves are checked: faults made in a job that agrees
must each be reported.

With --full: the cross product of layouts, standard options and documents,
PDF-based documents through both of pdftops' renderers (Ghostscript ps2write, the
default, and poppler), and a grid of the failures. --only keeps the cases whose
name matches; --jobs sets the number of workers (default: the cores, 2 to 12).

Exit status: 0 all passed, 1 any failed, 77 skipped (not root, no cupsd, a tool
missing). RENDER_KEEP=1 keeps the scratch directory (each job's file next to its
renderings) and the fixture's; ORACLE_DUMP=DIR writes each compared side's expected
and rendered bitmaps side by side (PGM); ORACLE_DEBUG_FIT=1 tells where each page
reduced into a cell was found.
"""
from __future__ import annotations

import concurrent.futures
import itertools
import multiprocessing
import os
import pickle
import re
import shutil
import sys
import tempfile
import time
import traceback

sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_compare as oc  # noqa: E402
import oracle_cups  # noqa: E402
import oracle_docs  # noqa: E402
import oracle_rules as orl  # noqa: E402
import renderlib as rl  # noqa: E402
from oracle_rules import Case, Layout  # noqa: E402

# --------------------------------------------------------------------------
# The cases

STANDARD = {
    "none": (),
    "landscape": ("landscape",),
    "number-up=2": ("number-up=2",),
    "number-up=4": ("number-up=4",),
    "page-ranges": ("page-ranges=2-4",),
    "fit-to-page": ("fit-to-page",),
    "sides-long": ("sides=two-sided-long-edge",),
    "sides-short": ("sides=two-sided-short-edge",),
    "copies-collated": ("copies=2", "collate=true"),
    "copies-uncollated": ("copies=2",),
}

TICKET = (("Offset=True", "@PJL SET JOGOFFSET=ON"), ("JobNameType=2", '@PJL SET JOBNAME="'))
LAYOUTS = {
    "plain": Layout(),
    "trays-ticket": Layout(trays=True, ticket=TICKET),
    "qxduplex": Layout(qxduplex="Duplex", binding="LongEdge", trays=True),
    "rotate180": Layout(rotate180=True, trays=True),
    "front-blank": Layout(front="BlankPrinter", trays=True),
    "front-printed-180": Layout(front="PrintedSingle", rotate180=True, trays=True),
    "back-double": Layout(back="PrintedDouble", trays=True),
    "back-blank": Layout(back="BlankPrinter", trays=True),
    "interleave-blank": Layout(interleave="BlankPrinter", trays=True),
    "interleave-printed": Layout(interleave="PrintedSingle", trays=True),
    "booklet-l": Layout(qxduplex="BookletL", trays=True),
    "booklet-r-180": Layout(qxduplex="BookletR", rotate180=True, trays=True),
    "booklet-d": Layout(qxduplex="BookletD", trays=True),
    "booklet-cover": Layout(qxduplex="BookletU", front="PrintedSingle", back="BlankPrinter", trays=True),
    "poster-2x2": Layout(combo="2x2", trays=True),
    "poster-1x2-180": Layout(combo="1x2", rotate180=True, trays=True),
    "poster-cover": Layout(combo="2x2", front="PrintedSingle", interleave="BlankPrinter", trays=True),
    "driver-2up-cover": Layout(nup=2, front="BlankPrinter", trays=True),
}

# Producers as a queue meets them: (document, pdftops renderer).
PRODUCERS = [("portrait-pdf", "gs"), ("ps", "gs"), ("text", "gs"), ("portrait-pdf", "poppler"), ("jpeg", "gs")]

# Every one of these layouts meets every standard option once, and (by the rotation
# of the producers) every producer twice.
CORE = ["plain", "rotate180", "front-blank", "back-double", "interleave-blank", "booklet-l", "poster-2x2"]


def _name(layout: str, std: str, doc: str, renderer: str) -> str:
    return "%s/%s/%s%s" % (layout, std, doc, "" if renderer == "gs" else "+poppler")


def _case(layout: str, std: str, doc: str, renderer: str = "gs", extra_std=()) -> Case:
    return Case(_name(layout, std, doc, renderer), doc, STANDARD[std] + tuple(extra_std), LAYOUTS[layout], renderer)


def table() -> list:
    cases = []
    stds = list(STANDARD)
    for i, lay in enumerate(CORE):
        for j, std in enumerate(stds):
            doc, renderer = PRODUCERS[(i + j) % len(PRODUCERS)]
            if doc == "jpeg" and std == "page-ranges":
                doc = "landscape-pdf"           # a one-page picture has no pages 2-4
            cases.append(_case(lay, std, doc, renderer))
    extra = [
        # The other layouts and bindings, each with a standard option and a producer.
        ("trays-ticket", "none", "portrait-pdf", "gs"),
        ("qxduplex", "none", "portrait-pdf", "gs"),
        ("qxduplex", "number-up=2", "ps", "gs"),
        ("front-printed-180", "none", "ps", "gs"),
        ("back-blank", "sides-long", "portrait-pdf", "gs"),
        ("interleave-printed", "number-up=2", "ps", "gs"),
        ("booklet-r-180", "none", "ps", "gs"),
        ("booklet-d", "sides-short", "portrait-pdf", "poppler"),
        ("booklet-cover", "copies-collated", "portrait-pdf", "gs"),
        ("booklet-cover", "none", "text", "poppler"),
        ("poster-1x2-180", "none", "jpeg", "gs"),
        ("poster-1x2-180", "landscape", "ps", "gs"),
        ("poster-cover", "none", "portrait-pdf", "gs"),
        ("driver-2up-cover", "none", "portrait-pdf", "gs"),
        # Rotate180 under CUPS's number-up of a PDF (Ghostscript) and of PostScript (pstops).
        ("rotate180", "number-up=2", "portrait-pdf", "gs"),
        ("rotate180", "number-up=2", "ps", "gs"),
        ("rotate180", "none", "enscript", "gs"),
        # The landscape and mixed-size PDFs.
        ("rotate180", "none", "landscape-pdf", "gs"),
        ("poster-2x2", "none", "landscape-pdf", "gs"),
        ("rotate180", "none", "mixed-pdf", "gs"),
        ("front-blank", "none", "mixed-pdf", "gs"),
        # Real documents: groff, dvips, poppler's pdfSetupPaper, DocBook, PDFs of manuals.
        ("rotate180", "none", "groff-man-db", "gs"),
        ("front-blank", "number-up=2", "groff-man-db", "gs"),
        ("interleave-blank", "none", "dvips-gdb-refcard", "gs"),
        ("plain", "none", "poppler-bzip2", "gs"),
        ("front-blank", "none", "poppler-bzip2", "gs"),
        ("rotate180", "none", "poppler-bzip2", "gs"),
        ("back-double", "none", "docbook-valgrind", "gs"),
        ("front-printed-180", "none", "pdf-bzip2", "gs"),
        ("booklet-l", "none", "pdf-fontconfig", "gs"),
        ("interleave-printed", "none", "pdf-libtasn1", "poppler"),
        ("poster-2x2", "none", "pdf-valgrind", "gs"),
    ]
    cases += [_case(*e) for e in extra]
    # Which setting decides two-sided printing, and which asks for collated copies.
    cases += [
        Case("qxduplex-short-wins-over-sides-long/ps", "ps", ("sides=two-sided-long-edge",),
             Layout(qxduplex="Duplex", binding="ShortEdge", front="BlankPrinter", trays=True)),
        Case("qxduplex-single-sides-short/portrait-pdf", "portrait-pdf", ("sides=two-sided-short-edge",),
             Layout(qxduplex="Single", back="BlankPrinter", trays=True)),
        Case("qxcollate-copies/front-printed/portrait-pdf", "portrait-pdf", ("copies=2",),
             Layout(qxcollate=True, front="PrintedSingle", trays=True)),
        Case("mdh-collated-copies/booklet-l/ps", "ps",
             ("copies=2", "multiple-document-handling=separate-documents-collated-copies"), LAYOUTS["booklet-l"]),
        Case("copies-collated-two-sided/rotate180/portrait-pdf", "portrait-pdf",
             ("copies=3", "collate=true", "sides=two-sided-long-edge"), LAYOUTS["rotate180"]),
        # An odd count of pages two-sided: the copies rule's blank side between copies
        # against CUPS's own copies.
        Case("copies-collated-two-sided/plain/ps", "ps", ("copies=2", "collate=true", "sides=two-sided-long-edge"),
             Layout()),
    ]
    return cases


def full_table() -> list:
    docs = oracle_docs.ALL
    pdf_based = {d for d in docs if d.endswith("pdf") or d in ("text", "jpeg") or d.startswith("pdf-")}
    cases = []
    for lay, std, doc in itertools.product(LAYOUTS, STANDARD, docs):
        for renderer in ("gs", "poppler") if doc in pdf_based else ("gs",):
            cases.append(_case(lay, std, doc, renderer))
    return cases


# --------------------------------------------------------------------------
# Running them

ORACLE = "oracle"

# The checks themselves: on these cases, when they pass, each fault made in the
# rendered job must be reported (and on the first one, the oracle's own job must
# pass its plain case and report every fault too).
WITNESSES = ("plain/none/portrait-pdf", "booklet-l/none/portrait-pdf", "poster-2x2/none/ps",
             "interleave-blank/number-up=4/text", "rotate180/none/groff-man-db", "booklet-l/none/pdf-fontconfig")


def _moved(w: rl.Word, f) -> rl.Word:
    (x0, y0), (x1, y1) = f(w.x0, w.y0), f(w.x1, w.y1)
    return rl.Word(w.text, min(x0, x1), min(y0, y1), max(x0, x1), max(y0, y1))


def _with(side: oc.Side, **kw) -> oc.Side:
    import dataclasses
    return dataclasses.replace(side, _coarse=None, **kw)


def fault_turned(sides, k):
    s = sides[k]
    f = (lambda x, y: (s.width - x, s.height - y))
    return sides[:k] + [_with(s, bitmap=s.bitmap.turned(), words=[_moved(w, f) for w in s.words])] + sides[k + 1:]


def fault_mirrored(sides, k):
    s = sides[k]
    w = s.bitmap.w
    rows = [int(format(r, "0%db" % w)[::-1], 2) if r else 0 for r in s.bitmap.rows]
    return sides[:k] + [_with(s, bitmap=oc.Bitmap(w, s.bitmap.h, s.bitmap.dpi, rows))] + sides[k + 1:]


def fault_word_moved(sides, k):
    """The longest word well inside the sheet (not on a poster tile's edge) moved."""
    s = sides[k]
    words = list(s.words)
    inner = [j for j, w in enumerate(words) if 60 < w.x0 and w.x1 < s.width - 100 and 60 < w.y0 and w.y1 < s.height - 100]
    if not inner:
        return None
    i = max(inner, key=lambda j: len(words[j].text))
    words[i] = _moved(words[i], lambda x, y: (x + 40, y + 40))
    return sides[:k] + [_with(s, words=words)] + sides[k + 1:]


def fault_swapped(sides, k):
    if len(sides) < 2:
        return None
    j = (k + 1) % len(sides)
    out = list(sides)
    out[k], out[j] = out[j], out[k]
    return out


def fault_missing(sides, k):
    return sides[:k] + sides[k + 1:]


def fault_blank_inserted(sides, k):
    s = sides[k]
    return sides[:k] + [_with(s, words=[], bitmap=oc.Bitmap.blank(s.bitmap.w, s.bitmap.h, s.bitmap.dpi))] + sides[k:]


def fault_device(sides, k):
    s = sides[k]
    st = dict(s.state)
    st["Duplex"] = not st.get("Duplex")
    return sides[:k] + [_with(s, state=st)] + sides[k + 1:]


# (name, fault, what must be reported: a line containing this, or "" for any line)
WORDS = ("marks:", "words:", "words off", "text:")
FAULTS = [("a side turned by 180 degrees", fault_turned, ()),
          ("a side mirrored, its words left alone", fault_mirrored, ("pixels:",)),
          ("a word moved by 40 points, the pixels left alone", fault_word_moved, WORDS),
          ("two sides swapped", fault_swapped, ()),
          ("a side missing", fault_missing, ()),
          ("a blank side inserted", fault_blank_inserted, ()),
          ("Duplex changed", fault_device, ("device:",))]


def harness_checks(name, expected, got, oracle, markers, readable, ppd, case, d) -> list:
    """Problems of the checks (a fault they let pass, or the oracle failing its own
    plain case), and how many faults were made."""
    out, made = [], 0
    runs = [("the job", expected, got)]
    if name == WITNESSES[0]:
        plain = orl.expected_set(dataclass_plain(case), orl.delivered_stack(oracle), ppd)
        bad = oc.compare([orl.clone(e) for e in plain], oracle.sides, markers, d, None, readable)
        if bad:
            out.append("the oracle's own job fails its plain case:\n  " + "\n  ".join(bad))
        runs.append(("the oracle's job", plain, oracle.sides))
    for what, exp, sides in runs:
        # The side to spoil: one with ink (and words, for the moved word), and for a
        # swap one whose neighbour differs from it.
        inked = [i for i, s in enumerate(sides) if s.coarse().ink() > oc.BLANK_INK] or [0]
        with_words = [i for i in inked if sides[i].words] or inked
        for fname, fault, must in FAULTS:
            if not readable and must == WORDS:
                continue
            kk = with_words[0] if must == WORDS else inked[0]
            if fault is fault_swapped:
                kk = next((i for i in inked if i + 1 < len(sides) and sides[i + 1].bitmap.rows != sides[i].bitmap.rows),
                          kk)
            spoilt = fault(sides, kk)
            if spoilt is None:
                continue
            made += 1
            lines = oc.compare([orl.clone(e) for e in exp], spoilt, markers, d, None, readable)
            if not lines or (must and not any(m in line for m in must for line in lines)):
                out.append("%s with %s (side %d): %s" % (
                    what, fname, kk + 1, "not reported" if not lines else "reported only as: " + "; ".join(lines)[:300]))
    return out, made


def oracle_key(case: Case, docs: dict, full_copies: bool = False) -> tuple:
    opts = case.std if full_copies else orl.oracle_options(case)
    return (case.doc, doc_options(case, docs[case.doc]) + tuple(opts), case.renderer)


def doc_options(case: Case, doc) -> tuple:
    """The document's own options (a manual's first pages) unless the case gives the same one."""
    keys = {o.partition("=")[0] for o in case.std}
    return tuple(o for o in doc.options if o.partition("=")[0] not in keys)


def print_on(cups, pool, options, path, keep: str) -> str:
    """Prints a job on a free queue of the pool (queues are reused: cupsd takes
    ever longer to add one as they grow in number) and moves what its backend
    wrote to keep; returns keep."""
    queue, out = pool.get()
    try:
        if os.path.exists(out):
            os.unlink(out)
        job = cups.lp(queue, options, path)
        cups.wait(job, out)
        os.rename(out, keep)
        return keep
    finally:
        pool.put((queue, out))


def run_oracle(args):
    """Prints one oracle job, renders it and stores the Job (a pickle)."""
    cups, pool, n, key, doc_path, work = args
    t0 = time.time()
    try:
        d = tempfile.mkdtemp(dir=work)
        prn = print_on(cups, pool, list(key[1]), doc_path, os.path.join(d, "o%d.prn" % n))
        rendered = oc.render_job(prn, "oracle", cups.src, d)
        path = os.path.join(d, "oracle.pickle")
        with open(path, "wb") as f:
            pickle.dump(rendered, f)
        return key, path, None, time.time() - t0
    except (rl.Failure, rl.Skip) as e:
        path = os.path.join(tempfile.mkdtemp(dir=work), "oracle-failed.pickle")
        with open(path, "wb") as f:
            pickle.dump(str(e), f)
        return key, path, str(e), time.time() - t0


def run_case(args):
    """Prints a case to its own queue, renders it and compares; (name, problem text or None)."""
    cups, case, pool, n, doc, oracle_pickle, copies_pickle, work, ppd = args
    t0 = time.time()
    opts = list(doc_options(case, doc)) + list(case.std) + case.layout.options()
    head = "  options: %s\n" % " ".join(opts)
    try:
        with open(oracle_pickle, "rb") as f:
            oracle = pickle.load(f)
        try:
            expected = orl.expected_sides(case, oracle, ppd)
        except orl.NotApplicable as e:
            return case.name, "n/a", str(e), time.time() - t0
        d = tempfile.mkdtemp(dir=work)
        prn = print_on(cups, pool, opts, doc.path, os.path.join(d, "q%d.prn" % n))
        ours = oc.render_job(prn, "ours", cups.src, d)
        got = orl.delivered_stack(ours)
        stats = []
        readable = oc.words_readable(oracle, doc.markers)
        lines = oc.compare(expected, got, doc.markers, d, stats, readable)
        for opt, line in case.layout.ticket:
            if not any(p.startswith(line) for p in ours.pjl):
                lines.append("job ticket: no line %r for %s (PJL: %s)" % (line, opt, ours.pjl))
        if orl.copies(case) > 1 and (ours.pjl_jobs > 1 or ours.pjl_eojs > 1):
            lines.append("copies in %d printer jobs (%d ends), not one" % (ours.pjl_jobs, ours.pjl_eojs))
        note = ""
        if copies_pickle:
            # The copies rule itself, on a job without layout: the oracle's own copies.
            with open(copies_pickle, "rb") as f:
                oc_copies = pickle.load(f)
            if isinstance(oc_copies, str):
                note = "; the oracle's own copies are not checked: " + oc_copies.splitlines()[0]
            else:
                note = "; the copies rule agrees with the oracle's own copies"
                sides = orl.delivered_stack(oracle)
                rule = orl.copies_of(orl.expected_set(dataclass_plain(case), sides, ppd), case, sides)
                bad = oc.compare([dataclass_state_free(e) for e in rule], orl.delivered_stack(oc_copies),
                                 doc.markers, d, None, readable)
                if bad:
                    note = ""
                    lines.append("the copies rule disagrees with the oracle's own copies:\n  " + "\n  ".join(bad))
        if not readable:
            note += "; words not readable from this producer: pixels only"
        if not lines and case.name in WITNESSES:
            harness, made = harness_checks(case.name, expected, got, oracle, doc.markers, readable, ppd, case, d)
            if harness:
                return case.name, "HARNESS", head + "  " + "\n  ".join(harness), time.time() - t0
            note += "; %d faults made in it were each reported" % made
        if not lines:
            return case.name, "ok", "worst side %.1f%% of the ink differs%s" % (
                100 * max(stats, default=0), note), time.time() - t0
        summary = "  sides: expected %d, got %d%s\n  %s\n" % (
            len(expected), len(got), note, "\n  ".join(oc.overview(expected, got, readable)))
        return case.name, "FAIL", head + summary + "  " + "\n  ".join(lines), time.time() - t0
    except (rl.Failure, rl.Skip) as e:
        return case.name, "FAIL", head + "  " + str(e), time.time() - t0
    except Exception:
        return case.name, "FAIL", head + traceback.format_exc(), time.time() - t0


def dataclass_plain(case: Case) -> Case:
    return Case(case.name, case.doc, case.std, Layout(), case.renderer)


def dataclass_state_free(e):
    """The oracle's queue has none of the driver's trays: only the two-sided state counts."""
    e = orl.clone(e)
    e.state = {k: v for k, v in e.state.items() if k in ("Duplex",)}
    return e


def print_result(r):
    name, status, text, secs = r
    if status == "ok":
        print("ok: %s (%.1f s, %s)" % (name, secs, text), flush=True)
    elif status == "n/a":
        print("n/a: %s: %s" % (name, text), flush=True)
    elif status == "HARNESS":
        print("FAIL: %s: the job agrees, but the checks let a fault pass:\n%s" % (name, text.rstrip()), flush=True)
    else:
        print("FAIL: %s (%.1f s)\n%s" % (name, secs, text.rstrip()), flush=True)


def print_grid(results):
    """Failed of run cases for each layout (rows) and standard option (columns)."""
    count = {}
    for name, status, _, _ in results:
        if status == "n/a":
            continue
        lay, std = name.split("/")[:2]
        f, t = count.get((lay, std), (0, 0))
        count[(lay, std)] = (f + (status != "ok"), t + 1)
    stds = list(STANDARD)
    width = 7
    short = {"none": "none", "landscape": "landsc", "number-up=2": "nup2", "number-up=4": "nup4",
             "page-ranges": "ranges", "fit-to-page": "fit", "sides-long": "long", "sides-short": "short",
             "copies-collated": "coll", "copies-uncollated": "uncoll"}
    print("failed cases of all documents and renderers, by layout and standard option:")
    print("%-20s %s" % ("", " ".join(short.get(s, s)[:width].rjust(width) for s in stds)))
    for lay in LAYOUTS:
        print("%-20s %s" % (lay, " ".join(("%d/%d" % count[(lay, s)] if (lay, s) in count else "-").rjust(width)
                                           for s in stds)))


def main() -> int:
    args = sys.argv[1:]
    if len(args) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    filter_bin, src = args[0], args[1]
    full = "--full" in args
    only = args[args.index("--only") + 1] if "--only" in args else None
    jobs = int(args[args.index("--jobs") + 1]) if "--jobs" in args else max(2, min(12, os.cpu_count() or 2))
    cases = full_table() if full else table()
    if only:
        cases = [c for c in cases if re.search(only, c.name)]
    names = [c.name for c in cases]
    if len(set(names)) != len(names):
        raise rl.Failure("case names twice: %s" % sorted({n for n in names if names.count(n) > 1}))
    if "--list" in args:
        print("\n".join(names))
        print("%d cases" % len(cases))
        return 0
    if os.getuid() != 0 or not os.path.exists("/usr/sbin/cupsd"):
        raise rl.Skip("needs root and cupsd (cupsd runs filters as lp)")
    rl.need("gs", "pdftotext", "pdftoppm", "lp", "lpadmin", "ipptool", rl.PSTOPS)
    if not os.access(filter_bin, os.X_OK):
        raise rl.Failure("no filter at " + filter_bin)

    t_start = time.time()
    work = tempfile.mkdtemp(prefix="oracle-matrix-", dir="/tmp")
    os.chmod(work, 0o755)
    docdir = os.path.join(work, "docs")
    os.makedirs(docdir)
    os.chmod(docdir, 0o755)
    docs, missing = {}, {}
    for name in sorted({c.doc for c in cases}):
        d = oracle_docs.make(name, docdir)
        if d is None:
            missing[name] = next(r[2] for r in oracle_docs.REAL if r[0] == name)
        else:
            docs[name] = d
    skipped = [c for c in cases if c.doc in missing]
    cases = [c for c in cases if c.doc not in missing]
    ppd = os.path.join(src, "examples", "790.ppd")

    cups = oracle_cups.Cups(src, filter_bin, work)
    results = []
    try:
        # The oracle's jobs, each printed once for all the cases that need it.
        keys = {}
        copies_key = {}
        for c in cases:
            keys.setdefault(oracle_key(c, docs), None)
            if orl.copies(c) > 1 and c.layout == Layout() and not c.layout.qxcollate:
                copies_key[c.name] = oracle_key(c, docs, full_copies=True)
                keys.setdefault(copies_key[c.name], None)
        # A pool of queues of each kind and renderer, one for each worker.
        manager = multiprocessing.Manager()
        pools = {}
        for kind in ("ours", ORACLE):
            for renderer in sorted({c.renderer for c in cases}):
                pools[(kind, renderer)] = manager.Queue()
                for k in range(jobs):
                    name = "%s-%s-%d" % (kind, renderer, k)
                    pools[(kind, renderer)].put((name, cups.add_queue(name, kind, renderer)))
        tasks = [(cups, pools[(ORACLE, key[2])], n, key, docs[key[0]].path, work) for n, key in enumerate(keys)]
        pickles, oracle_fail = {}, {}
        with concurrent.futures.ProcessPoolExecutor(jobs) as ex:
            for key, path, err, _ in ex.map(run_oracle, tasks):
                pickles[key] = path
                if err:
                    oracle_fail[key] = err
            t_oracle = time.time() - t_start
            todo, done_early = [], []
            for n, c in enumerate(cases):
                key = oracle_key(c, docs)
                ck = copies_key.get(c.name)
                if key in oracle_fail:
                    done_early.append((c.name, "FAIL", "  the oracle's job failed: %s" % oracle_fail[key], 0.0))
                    continue
                todo.append((cups, c, pools[("ours", c.renderer)], n, docs[c.doc], pickles[key],
                             pickles.get(ck) if ck else None, work, ppd))
            results = list(done_early)
            for r in done_early:
                print_result(r)
            for r in ex.map(run_case, todo):
                results.append(r)
                print_result(r)
    finally:
        cups.stop()
        if "manager" in locals():
            manager.shutdown()
        if not os.environ.get("RENDER_KEEP"):
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("kept: %s" % work)

    failed = [r for r in results if r[1] in ("FAIL", "HARNESS")]
    na = [r for r in results if r[1] == "n/a"]
    for c in skipped:
        print("skip: %s (package %s is not installed)" % (c.name, missing[c.doc]))
    total = len(results) - len(na)
    print("oracle jobs: %d in %.0f s; all %d cases in %.0f s with %d workers" % (
        len(keys), t_oracle, len(results), time.time() - t_start, jobs))
    if full:
        print_grid(results)
    print("%d of %d cases failed" % (len(failed), total))
    if failed and not full:
        print("failed: " + ", ".join(r[0] for r in failed))
    print("oracle matrix: %d passed, %d failed, %d skipped" % (total - len(failed), len(failed),
                                                                len(skipped) + len(na)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(rl.main_wrapper(main))
