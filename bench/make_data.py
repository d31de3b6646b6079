#!/usr/bin/env python3
"""Makes the benchmark documents on demand (nothing large is committed).

  text.ps       about 90 MB: an enscript document of about 20,000 pages (19,412)
  text-2000.ps  about 9 MB: the same kind of text, exactly 2,000 pages
  text-200.ps   about 1 MB: the same kind of text, exactly 200 pages (the poster tool's
                time grows with the square of the page count)
  image.ps      about 200 MB: pages of image data, binary sections and hexadecimal lines
"""
import os
import random
import subprocess
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "data")
os.makedirs(out, exist_ok=True)

words = "the printer driver lays out pages booklet poster cover sheet tray media duplex".split()


def text_document(path, lines):
    """An enscript document of `lines` lines of random words, 66 characters at most."""
    if os.path.exists(path):
        return
    rnd = random.Random(1)
    txt = path + ".txt"
    with open(txt, "w") as f:
        for _ in range(lines):
            f.write(" ".join(rnd.choice(words) for _ in range(9))[:66] + "\n")
    # Written aside and renamed, so that an interrupted run leaves no half document.
    subprocess.run(["enscript", "-q", "-M", "A4", "-p", path + ".part", txt], check=True)
    os.replace(path + ".part", path)
    os.remove(txt)


# enscript's A4 page holds 68 lines. text.ps keeps the 20,000 x 66 lines it was first
# made with (19,412 pages), so that earlier first-pass figures stay comparable.
text_document(os.path.join(out, "text.ps"), 20000 * 66)
text_document(os.path.join(out, "text-2000.ps"), 2000 * 68)
text_document(os.path.join(out, "text-200.ps"), 200 * 68)

image_ps = os.path.join(out, "image.ps")
if not os.path.exists(image_ps):
    rnd = random.Random(2)
    pages = 100
    raw = 1024 * 1024
    with open(image_ps, "wb") as f:
        f.write(b"%!PS-Adobe-3.0\n%%Creator: bench\n%%Pages: " + str(pages).encode() +
                b"\n%%EndComments\n%%BeginSetup\n%%EndSetup\n")
        for p in range(1, pages + 1):
            f.write(b"%%%%Page: %d %d\n%%%%BeginPageSetup\n%%%%EndPageSetup\n" % (p, p))
            f.write(b"gsave 72 72 translate 400 400 scale\n")
            f.write(b"1024 1024 8 [1024 0 0 -1024 0 1024] currentfile image\n")
            f.write(b"%%%%BeginBinary: %d\n" % raw)
            f.write(rnd.randbytes(raw))
            f.write(b"\n%%EndBinary\ngrestore\n")
            f.write(b"gsave 72 500 translate 200 200 scale\n")
            f.write(b"512 1024 8 [512 0 0 -1024 0 1024] currentfile /ASCIIHexDecode filter image\n")
            block = rnd.randbytes(512 * 1024)
            hexed = block.hex().encode()
            for i in range(0, len(hexed), 128):
                f.write(hexed[i:i + 128] + b"\n")
            f.write(b">\ngrestore\nshowpage\n")
        f.write(b"%%Trailer\n%%EOF\n")
print(out)
