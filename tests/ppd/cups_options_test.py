#!/usr/bin/env python3
"""Every choice of every option of the sample PPD, printed through a private, real
cupsd with `lp -o KEY=CHOICE` (and the companion options the choice needs):

- each captured job carries what its choice asks: the job ticket's lines, the body of
  the two-sided feature section, the trays, paper types and two-sided state of every
  sheet, and the layout, rendered with scripts/preview and read back sheet by sheet
  (booklets, posters, cut lines, covers, interleave sheets, rotation, page sizes);
- the Wake-on-LAN helper runs only for WoLEnable=True, with the printer's address;
- `lpoptions -l` on the queue lists every option of the PPD with its choices;
- queue defaults set with `lpadmin -o KEY-default=CHOICE` (Wake-on-LAN and the
  printer's address) reach the filter with every job, and a job's own option wins.

  cups_options_test.py FILTER_BINARY SOURCE_DIR
Exit status 77 without root, user lp, cupsd or the rendering tools.
"""
from __future__ import annotations

import dataclasses
import os
import pwd
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from typing import Callable, Optional

sys.dont_write_bytecode = True   # nothing written into the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "render"))
import ppdtable  # noqa: E402
import renderlib as rl  # noqa: E402

QUEUES = 8                       # cupsd prints one job per queue at a time
MAC = "00:11:22:33:44:55"
QUEUE_MAC = "0a:1b:2c:3d:4e:5f"
# Typed decomposed (e + combining acute): the ticket's name record carries form C.
TITLE = "Rapport e\u0301te\u0301"
TITLE_NFC = "Rapport \u00e9t\u00e9"

# --------------------------------------------------------------------------
# What a sheet looks like

# The page-device state of a plain job through this PPD: the defaults' code.
BASE = {"MediaPosition": None, "MediaType": "plain", "Duplex": False, "Tumble": False}
# Tray choices: (MediaPosition, ManualFeed).
TRAY = {"Auto": (None, False), "Tray1": (3, False), "Tray2": (0, False), "Tray3": (1, False),
        "Tray4": (2, False), "Tray5": (38, False), "Manual": (3, True)}


def state(tray: Optional[str] = None, **kw) -> dict:
    s = dict(BASE)
    if tray is not None:
        s["MediaPosition"], s["ManualFeed"] = TRAY[tray]
    s.update(kw)
    return s


def page(p: int, up: str = "upright") -> rl.Seen:
    return rl.Seen(p, 1, 1, up, "full")


def plain(n: int, up: str = "upright", **st) -> list:
    return [rl.Expected("page", "portrait", (1, 1), [page(p, up)], state(**st)) for p in range(1, n + 1)]


def inserts(n: int, front=None, back=None, inter=None, ftray=None, btray=None, itray=None,
            tray=None, media=None) -> list:
    """A one-sided job of n pages with cover and interleave sheets: covers and
    interleave sheets on plain paper from their trays (the printer's choice when none
    is named), the document's pages from the job's tray and paper type."""
    out = []
    body = state(tray or "Auto", MediaType=(media or "Plain").lower())

    def cover(kind, tr, pages, what):
        st = state(tr or "Auto")
        if kind == "BlankPrinter":
            out.append(rl.Expected(what, "portrait", (1, 1), [], st))
            return
        # A cover printed on both sides is one sheet, turned on its long edge.
        st.update(Duplex=len(pages) == 2, Tumble=False)
        out.extend(rl.Expected(what, "portrait", (1, 1), [page(p)], st) for p in pages)

    fc = {None: 0, "BlankPrinter": 0, "PrintedSingle": 1, "PrintedDouble": 2}[front]
    bc = {None: 0, "BlankPrinter": 0, "PrintedSingle": 1, "PrintedDouble": 2}[back]
    if front:
        cover(front, ftray, list(range(1, fc + 1)), "front cover")
    for p in range(fc + 1, n - bc + 1):
        out.append(rl.Expected("page", "portrait", (1, 1), [page(p)], body))
        if inter:
            cells = [page(p)] if inter == "PrintedSingle" else []
            out.append(rl.Expected("interleave", "portrait", (1, 1), cells, state(itray or "Auto")))
    if back:
        cover(back, btray, list(range(n - bc + 1, n + 1)), "back cover")
    return out


def booklet(n: int, kind: str) -> list:
    """Folded sheets of four pages, blanks at the end; each side read with the
    sheet turned, two halves side by side, printed on both sides (short edge)."""
    total = -(-n // 4) * 4
    sides = []
    for k in range(total // 4):
        sides.append((total - 2 * k, 2 * k + 1))
        sides.append((2 * k + 2, total - 2 * k - 1))
    if kind in ("BookletR", "BookletU"):
        sides = [(b, a) for a, b in reversed(sides)]
    st = state(Duplex=True, Tumble=True)
    out = []
    for left, right in sides:
        cells = [rl.Seen(p, c, 1, "upright", "reduced") for c, p in ((1, left), (2, right)) if p <= n]
        out.append(rl.Expected("booklet side", "landscape", (2, 1), cells, st))
    return out


# --------------------------------------------------------------------------
# Posters and cut lines, read from where the page's corner markers land


def poster_check(kind: str) -> Callable:
    """A one-page poster: the page's top-left marker on the first piece only, its
    bottom-right marker on the last only, enlarged n times, each where the enlarged
    page puts it on the imageable area (12-point margins) of its sheet; 1x2 lays the
    page's halves across two sheets turned by 90 degrees. Plain one-sided sheets."""
    if kind == "1x2":
        count, scale, spots = 2, 842 / 595, {"T01": (1, None), "B01": (2, None)}
    else:
        n = int(kind[0])
        count, scale, spots = n * n, n * 571 / 595, {}
        for marker, (fx, fy) in (("T01", rl.T_AT), ("B01", rl.B_AT)):
            col, row = fx * n, (1 - fy) * n          # in pieces, from the top left
            spots[marker] = (int(row) * n + int(col) + 1,
                             (12 + (col - int(col)) * 571, 12 + (row - int(row)) * 818))

    def check(sheets, pdf, env) -> list:
        diffs = []
        if len(sheets) != count:
            diffs.append("expected %d sheets, got %d" % (count, len(sheets)))
        for marker, (at, spot) in spots.items():
            where = [s.index for s in sheets for w in s.words if w.text == marker]
            if where != [at]:
                diffs.append("%s on sheets %s, expected on sheet %d only" % (marker, where, at))
                continue
            w = next(w for w in sheets[at - 1].words if w.text == marker)
            enlarged = max(w.x1 - w.x0, w.y1 - w.y0) / REF_WIDTHS[marker]
            if not 0.85 * scale <= enlarged <= 1.15 * scale:
                diffs.append("%s enlarged %.2f times, expected about %.2f" % (marker, enlarged, scale))
            if spot is None and w.x1 - w.x0 > w.y1 - w.y0:
                diffs.append("%s reads across its sheet, not along a sheet turned by 90 degrees" % marker)
            if spot is not None and (abs(w.cx - spot[0]) > 30 or abs(w.cy - spot[1]) > 30):
                diffs.append("%s at (%.0f, %.0f) on its sheet, expected about (%.0f, %.0f)"
                             % (marker, w.cx, w.cy, spot[0], spot[1]))
        for s in sheets:
            got = {k: s.state.get(k) for k in BASE}
            if got != BASE:
                diffs.append("sheet %d: device state %s, expected %s" % (s.index, got, BASE))
        return diffs
    return check


# The corner markers' widths on the page itself, measured from the document alone.
REF_WIDTHS: dict = {}


def cut_lines(present: bool) -> Callable:
    """A 2x2 poster: dark pixels along the left and right sides of the rectangle
    0.24 points inside the 12-point margins of every sheet, or none at all."""
    poster = poster_check("2x2")

    def check(sheets, pdf, env) -> list:
        diffs = poster(sheets, pdf, env)
        rasters = rl.rasterize(pdf, 72, env.work)
        for i, r in enumerate(rasters, 1):
            def band(xs):
                return sum(1 for x in xs for y in range(100, 742, 2) if r.dark(x, y))
            left, right = band((11.5, 12.5, 13.5)), band((581.5, 582.5, 583.5))
            if present and (left < 50 or right < 50):
                diffs.append("sheet %d: no cut line (%d and %d dark points on its sides)" % (i, left, right))
            if not present and (left or right):
                diffs.append("sheet %d: a line along its margins (%d and %d dark points)" % (i, left, right))
        return diffs
    return check


# --------------------------------------------------------------------------
# The rows


@dataclasses.dataclass
class Row:
    key: str
    choice: str
    extra: tuple = ()                  # companion options, "KEY=VALUE"
    pages: int = 3
    size: tuple = rl.A4
    sheets: Optional[list] = None      # expected output pages (rl.Expected)
    check: Optional[Callable] = None   # instead of `sheets`
    ticket: tuple = ()                 # the job ticket's lines, exactly
    duplex: str = "<</Duplex false /Tumble false>>setpagedevice"   # two-sided section body
    helper: Optional[tuple] = None     # arguments the Wake-on-LAN helper gets
    feature: Optional[str] = None      # the feature section pstops wrote for the choice
                                       # ("": none, as for a JCL option)
    over: str = ""                     # a conflicting choice among `extra`, which the filter ignores

    @property
    def name(self) -> str:
        name = "%s=%s" % (self.key, self.choice)
        return name + " over " + self.over if self.over else name

    def options(self) -> list:
        return ["%s=%s" % (self.key, self.choice)] + list(self.extra)


DUPLEX_CODE = {"None": "<</Duplex false /Tumble false>>setpagedevice",
               "DuplexNoTumble": "<</Duplex true /Tumble false>>setpagedevice",
               "DuplexTumble": "<</Duplex true /Tumble true>>setpagedevice"}
HOLDKEY = "QXHoldKey=31323334"                 # "1234"
AUTH = ("QXUserName=616C696365", "QXPassword=736563726574")   # "alice", passed on as hex


def rows(ppd: ppdtable.Ppd) -> list:
    out = []
    dims = {}
    with open(PPD_PATH, encoding="latin-1") as f:
        for m in re.finditer(r'^\*PaperDimension (\w+)/[^:]*: "(\d+) (\d+)"', f.read(), re.M):
            dims[m.group(1)] = (int(m.group(2)), int(m.group(3)))
    for key in ("PageSize", "PageRegion"):
        for c in ppd.option(key).choice_names():
            # CUPS takes a page region for the page size it stands for.
            out.append(Row(key, c, pages=2, size=dims[c], sheets=plain(2), feature="*PageSize " + c))
    out.append(Row("PageSize", "Custom.420x600", pages=2, size=(420, 600), sheets=plain(2),
                   feature="*CustomPageSize True"))
    for c, code in DUPLEX_CODE.items():
        out.append(Row("Duplex", c, pages=2, duplex=code,
                       sheets=plain(2, Duplex=c != "None", Tumble=c == "DuplexTumble")))

    # Paper: the job's tray and paper type hold for its pages, also after a cover
    # sheet from another tray.
    for c in TRAY:
        cover_tray = "Tray4" if c == "Tray2" else "Tray2"
        out.append(Row("QXInputSlot", c, ("FrontCoverPage=True", "FrontCoverOption=BlankPrinter",
                                          "FrontCoverTray=" + cover_tray),
                       sheets=inserts(3, front="BlankPrinter", ftray=cover_tray, tray=c)))
    for c in ppd.option("MediaType").choice_names():
        out.append(Row("MediaType", c, ("FrontCoverPage=True", "FrontCoverOption=BlankPrinter"),
                       sheets=inserts(3, front="BlankPrinter", media=c)))

    # Finishing.
    # QXDuplex at its default leaves the two-sided setting to the PPD's Duplex (CUPS's
    # sides); any other choice decides alone.
    out.append(Row("QXDuplex", "Single", ("Duplex=DuplexNoTumble",), pages=2,
                   duplex=DUPLEX_CODE["DuplexNoTumble"], sheets=plain(2, Duplex=True)))
    out.append(Row("QXDuplex", "Duplex", ("Binding=LongEdge", "Duplex=DuplexTumble"), pages=2,
                   duplex=DUPLEX_CODE["DuplexNoTumble"], sheets=plain(2, Duplex=True)))
    out.append(Row("QXDuplex", "Duplex", ("Binding=LongEdge",), pages=2,
                   duplex=DUPLEX_CODE["DuplexNoTumble"], sheets=plain(2, Duplex=True)))
    for c in ("BookletL", "BookletR", "BookletD", "BookletU"):
        out.append(Row("QXDuplex", c, pages=6, sheets=booklet(6, c)))
    out.append(Row("Binding", "LongEdge", ("QXDuplex=Duplex",), pages=2,
                   duplex=DUPLEX_CODE["DuplexNoTumble"], sheets=plain(2, Duplex=True)))
    out.append(Row("Binding", "ShortEdge", ("QXDuplex=Duplex",), pages=2,
                   duplex=DUPLEX_CODE["DuplexTumble"], sheets=plain(2, Duplex=True, Tumble=True)))

    # Layout.
    out.append(Row("Combination", "None", pages=1, sheets=plain(1)))
    for c in ("1x2", "2x2", "3x3", "4x4"):
        out.append(Row("Combination", c, pages=1, check=poster_check(c)))
    out.append(Row("QXBorderLine", "True", ("Combination=2x2",), pages=1, check=cut_lines(True)))
    out.append(Row("QXBorderLine", "False", ("Combination=2x2",), pages=1, check=cut_lines(False)))
    out.append(Row("Rotate180", "True", pages=2, sheets=plain(2, up="upside-down")))
    out.append(Row("Rotate180", "False", pages=2, sheets=plain(2)))

    # Covers and inserts: the switch, the kind and the tray of each.
    for side, arg in (("Front", "front"), ("Back", "back")):
        tray_arg = arg[0] + "tray"
        out.append(Row(side + "CoverPage", "True", (side + "CoverOption=BlankPrinter",),
                       sheets=inserts(3, **{arg: "BlankPrinter"})))
        out.append(Row(side + "CoverPage", "False", (side + "CoverOption=BlankPrinter",), sheets=plain(3)))
        out.append(Row(side + "CoverOption", "Off", (side + "CoverPage=True",), sheets=plain(3)))
        for kind in ("BlankPrinter", "PrintedSingle", "PrintedDouble"):
            out.append(Row(side + "CoverOption", kind, (side + "CoverPage=True",),
                           sheets=inserts(3, **{arg: kind})))
        for t in TRAY:
            out.append(Row(side + "CoverTray", t, (side + "CoverPage=True", side + "CoverOption=BlankPrinter"),
                           sheets=inserts(3, **{arg: "BlankPrinter", tray_arg: t})))
    out.append(Row("OHPInterleave", "True", ("OHPInterOption=BlankPrinter",),
                   sheets=inserts(3, inter="BlankPrinter")))
    out.append(Row("OHPInterleave", "False", ("OHPInterOption=BlankPrinter",), sheets=plain(3)))
    out.append(Row("OHPInterOption", "Off", ("OHPInterleave=True",), sheets=plain(3)))
    for kind in ("BlankPrinter", "PrintedSingle"):
        out.append(Row("OHPInterOption", kind, ("OHPInterleave=True",), sheets=inserts(3, inter=kind)))
    for t in TRAY:
        out.append(Row("OHPOpTray", t, ("OHPInterleave=True", "OHPInterOption=BlankPrinter"),
                       sheets=inserts(3, inter="BlankPrinter", itray=t)))

    # Job: the ticket's lines, in the customization file's order.
    def ticket(key, choice, lines, extra=()):
        out.append(Row(key, choice, tuple(extra), pages=1, sheets=plain(1), ticket=tuple(lines)))
    # Collation counts only with copies, which the printer makes for a plain job
    # (the preview shows one); the ticket then says which.
    ticket("Collate", "True", [])
    ticket("Collate", "False", [])
    ticket("Collate", "True", ["@PJL SET COLLATE=ON"], ("copies=2",))
    ticket("Collate", "False", ["@PJL SET COLLATE=OFF"], ("copies=2",))
    ticket("QXCollate", "True", ["@PJL SET COLLATE=ON"])
    ticket("QXCollate", "False", ["@PJL SET COLLATE=OFF"])
    ticket("Offset", "True", ["@PJL SET JOGOFFSET=ON"])
    ticket("Offset", "False", ["@PJL SET JOGOFFSET=OFF"])
    ticket("OutputMethod", "Print", ["@PJL SET HOLD=OFF"])
    ticket("OutputMethod", "Hold", ["@PJL SET HOLD=ON", '@PJL SET HOLDKEY="1234"'], [HOLDKEY])
    ticket("OutputMethod", "Secure", ["@PJL SET HOLD=STORE", '@PJL SET HOLDKEY="1234"',
                                      "@PJL SET HOLDPASSWORD=6162"], [HOLDKEY, "QXHoldPassword=6162"])
    # The PIN's text field is a JCL option: the PIN goes into the ticket and nowhere
    # into the document.
    secure = ["@PJL SET HOLD=STORE", '@PJL SET HOLDKEY="1234"', "@PJL SET HOLDPASSWORD=3837"]
    for pin, lines in (("None", []), ("Custom.87", secure)):
        out.append(Row("QXHoldPassword", pin, ("OutputMethod=Secure", HOLDKEY), pages=1,
                       sheets=plain(1), ticket=tuple(lines), feature=""))
    ticket("JobNameType", "None", [])
    ticket("JobNameType", "1", ['@PJL SET JOBUSER="%s"' % USER])
    ticket("JobNameType", "2", ['@PJL SET JOBNAME="%s"' % TITLE_NFC, '@PJL SET JOBUSER="%s"' % USER])
    auth = ["@PJL SET USERAUTH=ON", '@PJL SET AUTHUSER="alice"', "@PJL SET AUTHPASSWORD=736563726574"]
    ticket("QXAuthentication", "True", auth, ("CertServerType=Device",) + AUTH)
    ticket("QXAuthentication", "False", ["@PJL SET USERAUTH=OFF"])
    ticket("CertServerType", "Device", auth, ("QXAuthentication=True",) + AUTH)
    ticket("CertServerType", "Server", auth + ["@PJL SET AUTHSERVER=2"],
           ("QXAuthentication=True", "CertServerNum=2") + AUTH)
    ticket("PageNumberSet", "True", ["@PJL SET STAMPPAGES=1,3-5"],
           ["PageNumberCount=2", "PageNumber_1=1", "PageNumber_2=3-5"])
    ticket("PageNumberSet", "False", ["@PJL SET STAMPPAGES=OFF"])

    # What the constraints say: the filter follows the first choice and ignores the other.
    out.append(Row("QXDuplex", "BookletL", ("Combination=2x2",), pages=6, sheets=booklet(6, "BookletL"),
                   over="Combination=2x2"))
    out.append(Row("QXDuplex", "BookletR", ("OHPInterleave=True", "OHPInterOption=BlankPrinter"), pages=6,
                   sheets=booklet(6, "BookletR"), over="OHPInterleave=True"))
    out.append(Row("QXDuplex", "Duplex", ("Binding=ShortEdge", "Duplex=DuplexNoTumble"), pages=2,
                   duplex=DUPLEX_CODE["DuplexTumble"], sheets=plain(2, Duplex=True, Tumble=True),
                   over="Duplex=DuplexNoTumble"))

    # Network.
    out.append(Row("WoLEnable", "True", ("DestMacAddr=" + MAC,), pages=1, sheets=plain(1),
                   helper=("SendMagicPacket_XPC", "NULL", MAC, "NULL", "OFF")))
    out.append(Row("WoLEnable", "False", ("DestMacAddr=" + MAC,), pages=1, sheets=plain(1)))
    return out


# --------------------------------------------------------------------------
# The fixture

class Cups:
    """A private cupsd (tests/integration/cups-fixture.sh), with the filter, a
    backend that keeps every job, and a Wake-on-LAN helper that records its call."""

    def __init__(self, src: str):
        self.base = tempfile.mkdtemp(prefix="obrenta-ppd-cups-")
        os.chmod(self.base, 0o755)
        self.fixture = os.path.join(src, "tests", "integration", "cups-fixture.sh")
        self.vars = rl.start_cups_fixture(src, self.base)
        self.dir = self.vars["CUPSFX_DIR"]
        self.sock = self.vars["CUPSFX_SOCK"]

    def setup(self, src: str, filter_bin: str):
        root = os.path.join(self.dir, "root")
        self.jobs = os.path.join(self.dir, "jobs")
        self.rec = os.path.join(self.dir, "rec")
        rl.make_filter_root(root, src)
        for d in (self.jobs, self.rec):
            os.makedirs(d, exist_ok=True)
            os.chmod(d, 0o1777)
        helper_dir = os.path.join(root, "Library/Application Support/OBRENTA/790/Helpers/"
                                        "790Helper.app/Contents/MacOS")
        os.makedirs(helper_dir)
        # The helper's parent is the filter, whose first argument is the job id.
        self._script(os.path.join(helper_dir, "790Helper"),
                     "#!/bin/sh\njob=$(tr '\\0' '\\n' < /proc/$PPID/cmdline | sed -n 2p)\n"
                     "printf '%%s\\n' \"$@\" > %s/helper-$job\n" % shlex.quote(self.rec))
        subprocess.run(["chmod", "-R", "a+rX", root], check=True)
        backend = os.path.join(self.base, "rec")
        self._script(backend, "#!/bin/sh\n"
                     "[ $# -eq 0 ] && { echo 'direct rec \"Unknown\" \"Job recorder\"'; exit 0; }\n"
                     "cat > %s/.job-$1 && mv %s/.job-$1 %s/job-$1.prn\n"
                     % ((shlex.quote(self.jobs),) * 3))
        self._install(backend, os.path.join(self.vars["CUPSFX_BACKENDDIR"], "rec"))
        self._install(filter_bin, os.path.join(self.vars["CUPSFX_FILTERDIR"], "psToQXZovPS"))

    @staticmethod
    def _script(path, text):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)

    @staticmethod
    def _install(src, dst):
        subprocess.run(["install", "-o", "root", "-g", "root", "-m", "0755", src, dst], check=True)

    def run(self, cmd, check=True, env=None) -> str:
        r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                           env=env)
        err = "\n".join(l for l in r.stderr.decode(errors="replace").splitlines()
                        if "Printer drivers are deprecated" not in l)
        if check and (r.returncode != 0 or err):
            raise rl.Failure("%s: exit %d %s" % (" ".join(cmd[:3]), r.returncode, err))
        return r.stdout.decode(errors="replace")

    def add_queue(self, name, *more):
        self.run(["lpadmin", "-h", self.sock, "-p", name, "-E", "-v", "rec:/", "-P", PPD_PATH,
                  "-o", "printer-error-policy=abort-job", *more])

    def lp(self, queue, options, doc) -> int:
        args = ["lp", "-h", self.sock, "-d", queue, "-t", TITLE]
        for o in options:
            args += ["-o", o]
        out = self.run(args + [doc])
        m = re.search(r"request id is .*-(\d+) ", out)
        if not m:
            raise rl.Failure("lp printed no job id: " + out)
        return int(m.group(1))

    def job_state(self, job: int) -> str:
        uri = "ipp://%s/jobs/%d" % (self.vars["CUPSFX_URI_HOST"], job)
        out = self.run(["ipptool", "-c", uri, os.path.join(self.dir, "ipp", "get-job.test")], check=False)
        lines = out.splitlines()
        return lines[1] if len(lines) > 1 else ""

    def wait(self, jobs, timeout=120) -> dict:
        """Final state of every job ("completed,..." when it printed)."""
        done, end = {}, time.time() + timeout
        while len(done) < len(jobs) and time.time() < end:
            for j in jobs:
                if j not in done:
                    st = self.job_state(j)
                    if st.split(",")[0] in ("completed", "processing-stopped", "canceled", "aborted"):
                        done[j] = st
            time.sleep(0.05)
        for j in jobs:
            done.setdefault(j, "timeout")
        return done

    def job_log(self, job: int) -> str:
        with open(self.vars["CUPSFX_LOG"], errors="replace") as f:
            return "".join(l for l in f if "[Job %d] " % job in l and "envp" not in l)[-2000:]

    def lpoptions(self, queue) -> dict:
        """KEY -> (label, [choices], default) as `lpoptions -l` lists them."""
        env = dict(os.environ, HOME=self.base, CUPS_SERVERROOT=os.path.join(self.dir, "etc"))
        out = self.run(["lpoptions", "-h", self.sock, "-p", queue, "-l"], env=env)
        listed = {}
        for line in out.splitlines():
            m = re.match(r"^([^/]+)/(.*): (.*)$", line)
            if m:
                words = m.group(3).split()
                default = next((w[1:] for w in words if w.startswith("*")), None)
                listed[m.group(1)] = (m.group(2), [w.lstrip("*") for w in words], default)
        return listed

    def stop(self):
        subprocess.run(["bash", self.fixture, "stop", self.dir], timeout=60)
        if not os.environ.get("RENDER_KEEP"):
            shutil.rmtree(self.base, ignore_errors=True)


# --------------------------------------------------------------------------
# Checking a captured job

def ticket_lines(job: bytes) -> list:
    """The job ticket: the PJL lines between the job's first line and the switch
    to PostScript."""
    lines = job.split(b"\n")
    out = []
    for line in lines[1:]:
        if line.startswith(b"@PJL ENTER LANGUAGE"):
            return out
        out.append(line.decode(errors="replace"))
    return ["(no PJL header)"]


def duplex_body(job: bytes) -> Optional[str]:
    m = re.search(rb"%%BeginFeature: \*Duplex [^\n]*\n(.*?)%%EndFeature", job, re.S)
    return m.group(1).decode(errors="replace").strip() if m else None


_refs: dict = {}
_refs_lock = threading.Lock()


def doc_refs(env: rl.Env, doc: str, size) -> dict:
    """Where the markers of a document's pages are on the pages themselves, from the
    document rendered alone on paper of its own size."""
    with _refs_lock:
        if doc not in _refs:
            pdf = env.path(os.path.basename(doc) + ".ref.pdf")
            r = rl.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-dFIXEDMEDIA",
                        "-dDEVICEWIDTHPOINTS=%d" % size[0], "-dDEVICEHEIGHTPOINTS=%d" % size[1],
                        "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf, doc])
            if r.returncode != 0:
                raise rl.Failure("the document itself does not render: " + doc)
            _refs[doc] = rl.reference_positions(rl.words_of_pdf(pdf))
        return _refs[doc]


def check_row(cups: Cups, env: rl.Env, row: Row, job: int, state: str, doc: str) -> list:
    if not state.startswith("completed"):
        return ["job %d did not complete (%s)" % (job, state), cups.job_log(job)]
    path = os.path.join(cups.jobs, "job-%d.prn" % job)
    with open(path, "rb") as f:
        data = f.read()
    diffs = []
    want = list(row.ticket)
    got = ticket_lines(data)
    if got != want:
        diffs.append("ticket lines %s, expected %s" % (got, want))
    if row.feature == "":
        if re.search(rb"%%%%BeginFeature: \*(Custom)?%s " % row.key.encode(), data):
            diffs.append("a feature section for %s, which has no PostScript code" % row.key)
    else:
        feature = row.feature or "*%s %s" % (row.key, row.choice)
        if ("%%%%BeginFeature: %s\n" % feature).encode() not in data:
            diffs.append("no feature section %s: the choice did not mark the PPD" % feature)
    if duplex_body(data) != row.duplex:
        diffs.append("two-sided section %r, expected %r" % (duplex_body(data), row.duplex))
    record = os.path.join(cups.rec, "helper-%d" % job)
    called = tuple(open(record).read().split("\n")[:-1]) if os.path.exists(record) else None
    if called != row.helper:
        diffs.append("Wake-on-LAN helper called with %s, expected %s" % (called, row.helper))
    try:
        sheets = env.sheets(path)
        refs = doc_refs(env, doc, row.size)
        for s in sheets:
            if abs(s.width - row.size[0]) > 1 or abs(s.height - row.size[1]) > 1:
                diffs.append("sheet %d is %.0f x %.0f, expected %d x %d" % (s.index, s.width, s.height, *row.size))
                break
        if row.check is not None:
            diffs += row.check(sheets, path[:-4] + ".pdf", env)
        else:
            d = rl.compare(row.sheets, sheets, refs)
            if d:
                diffs += [rl.pages_per_sheet(row.sheets, sheets)] + d
    except rl.Failure as e:
        diffs.append(str(e))
    return diffs


# --------------------------------------------------------------------------

PPD_PATH = ""
USER = "root"                    # lp runs as root here: the job's user


def main() -> int:
    global PPD_PATH
    filter_bin, src = sys.argv[1], sys.argv[2]
    PPD_PATH = os.path.join(src, "examples", "790.ppd")
    if os.getuid() != 0 or not os.path.exists("/usr/sbin/cupsd"):
        raise rl.Skip("needs root and cupsd")
    try:
        pwd.getpwnam("lp")
    except KeyError:
        raise rl.Skip("needs user lp")
    rl.need("gs", "pdftotext", "pdftoppm", "lp", "lpadmin", "lpoptions", "ipptool")
    ppd = ppdtable.read_ppd(PPD_PATH)
    table = rows(ppd)
    report = rl.Report("PPD options through cupsd")

    # One row per choice of every option, and no row for anything else.
    covered = {(r.key, r.choice) for r in table if not r.choice.startswith("Custom.")}
    every = {(o.key, c) for o in ppd.options for c in o.choice_names()}
    missing, stray = sorted(every - covered), sorted(covered - every)
    if missing or stray:
        report.fail("a row for every choice", "no row: %s\n  not in the PPD: %s" % (missing, stray))
    else:
        report.ok("a row for each of the PPD's %d choices" % len(every))

    cups = Cups(src)
    env = rl.Env(None, src, os.path.join(cups.base, "render"))
    os.makedirs(env.work, exist_ok=True)
    try:
        cups.setup(src, filter_bin)
        for q in range(QUEUES):
            cups.add_queue("t%d" % q)
        cups.add_queue("wake", "-o", "WoLEnable-default=true", "-o", "DestMacAddr-default=" + QUEUE_MAC)

        docs = {}
        for r in table:
            k = (r.pages, r.size)
            if k not in docs:
                docs[k] = env.write("doc-%d-%dx%d.ps" % (r.pages, *r.size), rl.marker_doc(r.pages, size=r.size))
        ref_pdf = env.path("ref.pdf")
        rl.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                "-sOutputFile=" + ref_pdf, docs[(1, rl.A4)]])
        REF_WIDTHS.update((w.text, w.x1 - w.x0) for w in rl.words_of_pdf(ref_pdf)[0].words
                          if w.text in ("T01", "B01"))
        if len(REF_WIDTHS) != 2:
            raise rl.Failure("the one-page document lacks its corner markers")

        jobs = [cups.lp("t%d" % (i % QUEUES), r.options(), docs[(r.pages, r.size)])
                for i, r in enumerate(table)]
        wake_jobs = [cups.lp("wake", [], docs[(1, rl.A4)]),
                     cups.lp("wake", ["WoLEnable=False"], docs[(1, rl.A4)])]
        states = cups.wait(jobs + wake_jobs)

        results = rl.parallel(lambda a: check_row(cups, env, *a),
                              [(r, j, states[j], docs[(r.pages, r.size)]) for r, j in zip(table, jobs)])
        for r, j, diffs in zip(table, jobs, results):
            if diffs:
                report.fail("%s (job %d, lp -o %s)" % (r.name, j, " -o ".join(r.options())),
                            "  " + "\n  ".join(diffs))
            else:
                report.ok("%s (job %d)" % (r.name, j))

        # lpoptions -l lists every option of the PPD, with its choices and defaults.
        listed = cups.lpoptions("t0")
        diffs = []
        for o in ppd.options:
            if o.key == "PageRegion":
                continue          # CUPS shows the page size once, as PageSize
            custom = {"PageSize": ["Custom.WIDTHxHEIGHT"], "QXHoldPassword": ["Custom.PASSWORD"]}
            choices = o.choice_names() + custom.get(o.key, [])
            want = (o.label, choices, o.default)
            if listed.get(o.key) != want:
                diffs.append("%s: listed %s, expected %s" % (o.key, listed.get(o.key), want))
        extra = sorted(set(listed) - set(ppd.keys()))
        if extra:
            diffs.append("listed but not in the PPD: %s" % extra)
        if diffs:
            report.fail("lpoptions -l lists every option", "  " + "\n  ".join(diffs))
        else:
            report.ok("lpoptions -l lists the PPD's %d options with their choices" % len(listed))

        # Queue defaults: Wake-on-LAN with the printer's address, with every job.
        wake = cups.lpoptions("wake").get("WoLEnable")
        if wake is None or wake[2] != "True":
            report.fail("lpoptions -l shows the queue's Wake-on-LAN default", "  listed: %s" % (wake,))
        else:
            report.ok("lpoptions -l shows the queue's Wake-on-LAN default")
        for j, want in zip(wake_jobs, [("SendMagicPacket_XPC", "NULL", QUEUE_MAC, "NULL", "OFF"), None]):
            record = os.path.join(cups.rec, "helper-%d" % j)
            called = tuple(open(record).read().split("\n")[:-1]) if os.path.exists(record) else None
            what = "queue default wakes the printer" if want else "a job's WoLEnable=False overrides it"
            if states[j].startswith("completed") and called == want:
                report.ok("%s (job %d)" % (what, j))
            else:
                report.fail(what, "  job %d %s, helper called with %s, expected %s" % (j, states[j], called, want))
    finally:
        env.cleanup()
        cups.stop()
    return report.finish()


if __name__ == "__main__":
    sys.exit(rl.main_wrapper(main))
