#!/usr/bin/env python3
"""Real producers' documents as booklets and posters: the marker pages and the
label-grid pages as enscript, groff and Ghostscript ps2write write them, and as CUPS
pstops hands each of them on. A booklet must place every page once, where folding
puts it, the right way up; a poster must show every part of every page once, on the
tile where it belongs, enlarged.

  producers_imposition_test.py FILTER SOURCE_DIR
"""
import os
import sys

sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import renderlib as rl  # noqa: E402
import imposition as im  # noqa: E402
from imposition import Booklet, Poster  # noqa: E402

BOOKLET_PAGES = 7
POSTER_PAGES = 3
BOOKLETS = [
    dict(binding="BookletL"),
    dict(binding="BookletR", front="PrintedSingle", back="PrintedDouble"),
    dict(binding="BookletU", rotate180=True, front="BlankPrinter"),
]
POSTERS = [
    dict(combo="2x2"),
    dict(combo="1x2", rotate180=True, cutlines=True),
    dict(combo="3x3", front="PrintedSingle"),
]
PRODUCERS = (("enscript", rl.enscript_doc, im.enscript_grid_doc), ("groff", rl.groff_doc, im.groff_grid_doc),
             ("ps2write", rl.ps2write_doc, im.ps2write_grid_doc))


def layout_name(d):
    return " ".join("%s=%s" % kv for kv in d.items())


def main() -> int:
    filter_bin, src = sys.argv[1], sys.argv[2]
    rl.need("gs", "pdftotext", "pdftoppm", "enscript", "groff", rl.PSTOPS)
    env = rl.Env(filter_bin, src)
    report = rl.Report("render producers' booklets and posters")
    try:
        markers, grids = {}, {}
        for name, marker_doc, grid_doc in PRODUCERS:
            for kind, make, n, store in (("markers", marker_doc, BOOKLET_PAGES, markers),
                                         ("grid", grid_doc, POSTER_PAGES, grids)):
                data = make(n, env.work)
                store[name] = env.write("%s-%s.ps" % (name, kind), data)
                store[name + "+pstops"] = env.write("%s-%s-pstops.ps" % (name, kind),
                                                    rl.pstops_of(data, env.ppd, env.work))
        # The documents themselves: marker pages upright and full size, every label
        # of the grid pages once and none near a tile's edge.
        refs = {}
        for name, doc in markers.items():
            got = [rl.describe_sheet(s, "portrait", (1, 1), env.refs(doc)) for s in rl.words_of_pdf(env.render(doc))]
            if got != [["P%02d c1r1 upright full" % i] for i in range(1, BOOKLET_PAGES + 1)]:
                raise rl.Failure("the %s document does not read as its marker pages: %s" % (name, got))
        for name, doc in grids.items():
            refs[name] = im.grid_refs(env, doc)
            if len(refs[name]) != POSTER_PAGES * im.GRID ** 2:
                raise rl.Failure("the %s grid document has %d labels" % (name, len(refs[name])))
            for d in POSTERS:
                close = im.near_tile_edges(Poster("m", POSTER_PAGES, **d).tiling(), refs[name])
                if close:
                    raise rl.Failure("the %s grid document has labels on tile edges for %s: %s" % (
                        name, layout_name(d), close[:6]))
        jobs = [("booklet", name, Booklet("%s: booklet %s" % (name, layout_name(d)), BOOKLET_PAGES, **d))
                for name in markers for d in BOOKLETS]
        jobs += [("poster", name, Poster("%s: poster %s" % (name, layout_name(d)), POSTER_PAGES, **d))
                 for name in grids for d in POSTERS]

        def one(job):
            kind, name, case = job
            if kind == "booklet":
                return im.check_booklet(env, case, markers[name])
            return im.check_poster(env, case, grids[name], refs[name])
        for (_, _, c), failure in zip(jobs, rl.parallel(one, jobs)):
            if failure is None:
                report.ok(c.name)
            else:
                report.fail(c.name, failure)
    finally:
        env.cleanup()
    return report.finish()


if __name__ == "__main__":
    sys.exit(rl.main_wrapper(main))
