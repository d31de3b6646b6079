#!/usr/bin/env python3
"""Which document page lands in which cell of each printed sheet.

  cells_of.py JOB.prn COLSxROWS SOURCE_DIR

The printer job is rendered with Ghostscript (its PJL dropped as scripts/preview
drops it), at low resolution, upright as the sheet comes out of the printer. The
document's page k is filled with the grey (k - 1) / 4, so the grey at the middle
of a cell names the page there. Prints one line per sheet: the cells from the top
left, along each row, then down; "-" for a cell with no page.
"""
import os
import runpy
import subprocess
import sys
import tempfile


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:]


def rendered_sheets(job, src, resolution):
    """Each printed sheet of JOB as (width, height, grey pixels), upright as it comes
    out of the printer."""
    preview = runpy.run_path(os.path.join(src, "scripts", "preview"), run_name="preview")
    with open(job, "rb") as f:
        ps = preview["postscript_of"](f.read())
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(preview["GS_ARGS"] + ["-sDEVICE=pgmraw", "-r%d" % resolution,
                                             "-sOutputFile=" + os.path.join(tmp, "%03d.pgm"), "-"],
                       input=preview["STAND_IN"] + ps, check=True)
        return [read_pgm(os.path.join(tmp, name)) for name in sorted(os.listdir(tmp))]


def main():
    job, grid, src = sys.argv[1], sys.argv[2], sys.argv[3]
    cols, rows = (int(n) for n in grid.split("x"))
    for width, height, pixels in rendered_sheets(job, src, 12):
        cells = []
        for r in range(rows):
            for c in range(cols):
                x = int((c + 0.5) * width / cols)
                y = int((r + 0.5) * height / rows)
                grey = pixels[y * width + x]
                cells.append("-" if grey > 230 else str(round(grey / 64) + 1))
        print(" ".join(cells))


if __name__ == "__main__":
    main()
