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
import sys


def main():
    job, src = sys.argv[1], sys.argv[2]
    here = os.path.dirname(os.path.abspath(__file__))
    cells_of = runpy.run_path(os.path.join(here, "cells_of.py"), run_name="cells_of")
    for width, height, pixels in cells_of["rendered_sheets"](job, src, 24):
        inked = [(i % width, i // width) for i, grey in enumerate(pixels[:width * height]) if grey < 128]
        if not inked:
            print("blank")
            continue
        xs = [x for x, _ in inked]
        ys = [y for _, y in inked]
        print("across" if max(xs) - min(xs) > max(ys) - min(ys) else "along")


if __name__ == "__main__":
    main()
