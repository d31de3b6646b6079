"""A private, real cupsd (tests/integration/cups-fixture.sh) with the two kinds of
queue of the oracle matrix, both printing to file: backends:

- "ours": the project's PPD (examples/790.ppd) and filter, with the sample
  customization file under OBRENTA_ROOT, as cups_layout_test.sh sets it up;
- "oracle": CUPS's generic PostScript PPD (drv:///sample.drv/generic.ppd) on A4
  with its duplexer installed: CUPS's own filters (pdftopdf, pdftops, pstops,
  texttopdf, imagetopdf) and nothing after them.

Either kind can use poppler's pdftops for PDF instead of Ghostscript
(`pdftops-renderer-default=pdftops`).
"""
from __future__ import annotations

import os
import re
import subprocess
import time

import renderlib as rl

GENERIC_PPD = "drv:///sample.drv/generic.ppd"
ORACLE_DEFAULTS = ["PageSize-default=A4", "Option1-default=True"]   # A4 paper, the duplexer installed


class Cups:
    def __init__(self, src: str, filter_bin: str, base: str):
        self.src = src
        self.fixture = os.path.join(src, "tests", "integration", "cups-fixture.sh")
        self.vars = rl.start_cups_fixture(src, base)
        self.dir = self.vars["CUPSFX_DIR"]
        self.sock = self.vars["CUPSFX_SOCK"]
        self.out = self.vars["CUPSFX_OUTDIR"]
        try:
            rl.make_filter_root(os.path.join(self.dir, "root"), src)
            self.sh('cupsfx_install_filter "$1" psToQXZovPS', filter_bin)
        except Exception:
            self.stop()
            raise

    def sh(self, script: str, *args, timeout=120) -> str:
        """A line of bash with the fixture's functions and this fixture's variables."""
        full = '. "%s"; . "%s/fixture.env"; %s' % (self.fixture, self.dir, script)
        r = subprocess.run(["bash", "-c", full, "fx"] + list(args), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=timeout)
        if r.returncode != 0:
            raise rl.Failure("%s: %s" % (script, (r.stdout + r.stderr).decode(errors="replace").strip()))
        return r.stdout.decode(errors="replace")

    def add_queue(self, name: str, kind: str, renderer: str = "gs") -> str:
        """A queue of the kind "ours" or "oracle"; returns the file its jobs land in."""
        out = os.path.join(self.out, name + ".prn")
        cmd = ["lpadmin", "-h", self.sock, "-p", name, "-E", "-v", "file://" + out,
               "-o", "printer-error-policy=abort-job"]
        if kind == "ours":
            cmd += ["-P", os.path.join(self.src, "examples", "790.ppd")]
        else:
            cmd += ["-m", GENERIC_PPD]
            for o in ORACLE_DEFAULTS:
                cmd += ["-o", o]
        if renderer == "poppler":
            cmd += ["-o", "pdftops-renderer-default=pdftops"]
        r = rl.run(cmd, timeout=60)
        err = "\n".join(line for line in r.stderr.decode(errors="replace").splitlines()
                        if "deprecated" not in line)
        if r.returncode != 0 or err:
            raise rl.Failure("lpadmin %s: %s" % (name, err))
        return out

    def lp(self, queue: str, options, path: str) -> str:
        cmd = ["lp", "-h", self.sock, "-d", queue]
        for o in options:
            cmd += ["-o", o]
        r = rl.run(cmd + [path], timeout=60)
        m = re.search(r"request id is .*-(\d+) \(", r.stdout.decode(errors="replace"))
        if r.returncode != 0 or not m:
            raise rl.Failure("lp -d %s %s: %s" % (queue, " ".join(options), r.stderr.decode(errors="replace")))
        return m.group(1)

    def wait(self, job: str, out: str, timeout: int = 180) -> None:
        """Until the job has completed and its file is written; a failure tells the
        job's state and the last lines its filters logged."""
        try:
            self.sh('cupsfx_wait_job "$1" "$2"', job, str(timeout), timeout=timeout + 30)
        except rl.Failure as e:
            log = self.sh('cupsfx_job_log "$1" | grep -v "envp\\|argv" | tail -n 12 || true', job)
            raise rl.Failure("job %s did not complete: %s\n%s" % (job, e, log))
        for _ in range(100):     # the backend has closed the file before the job completes
            if os.path.exists(out):
                return
            time.sleep(0.05)
        raise rl.Failure("job %s completed without writing %s" % (job, out))

    def stop(self):
        env = dict(os.environ)
        if os.environ.get("RENDER_KEEP"):       # the jobs and logs stay for a post-mortem
            env["CUPSFX_KEEP"] = "1"
        subprocess.run(["bash", self.fixture, "stop", self.dir], timeout=60, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
