#!/usr/bin/env python3
"""Which way the ink runs on each printed sheet.

  ink_extent.py JOB.prn SOURCE_DIR

The printer job is rendered as cells_of.py renders it (upright as the sheet comes out
of the printer, at low resolution). Prints one line per sheet: "across" when the inked
area is wider than tall, "along" when it is taller than wide, "blank" without ink. A
document of one long line of text shows which way its lines were laid on the sheet.
"""
import os
import runpy
import subprocess
import sys
import tempfile


def main():
    job, src = sys.argv[1], sys.argv[2]
    here = os.path.dirname(os.path.abspath(__file__))
    read_pgm = runpy.run_path(os.path.join(here, "cells_of.py"), run_name="cells_of")["read_pgm"]
    preview = runpy.run_path(os.path.join(src, "scripts", "preview"), run_name="preview")
    with open(job, "rb") as f:
        ps = preview["postscript_of"](f.read())
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(preview["GS_ARGS"] + ["-sDEVICE=pgmraw", "-r24",
                                             "-sOutputFile=" + os.path.join(tmp, "%03d.pgm"), "-"],
                       input=preview["STAND_IN"] + ps, check=True)
        for name in sorted(os.listdir(tmp)):
            width, height, pixels = read_pgm(os.path.join(tmp, name))
            xs, ys = [], []
            for y in range(height):
                row = pixels[y * width:(y + 1) * width]
                for x, grey in enumerate(row):
                    if grey < 128:
                        xs.append(x)
                        ys.append(y)
            if not xs:
                print("blank")
                continue
            wide, tall = max(xs) - min(xs), max(ys) - min(ys)
            print("across" if wide > tall else "along")


if __name__ == "__main__":
    main()
