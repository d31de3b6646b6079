#!/usr/bin/env python3
"""Makes the benchmark documents on demand (nothing large is committed).

  text.ps   about 80 MB: an enscript document of 20,000 pages
  image.ps  about 200 MB: pages of image data, binary sections and hexadecimal lines
"""
import os
import random
import subprocess
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "data")
os.makedirs(out, exist_ok=True)

text_ps = os.path.join(out, "text.ps")
if not os.path.exists(text_ps):
    rnd = random.Random(1)
    words = "the printer driver lays out pages booklet poster cover sheet tray media duplex".split()
    txt = os.path.join(out, "text.txt")
    with open(txt, "w") as f:
        # enscript's default page holds 66 lines of text.
        for page in range(20000):
            for line in range(66):
                f.write(" ".join(rnd.choice(words) for _ in range(9))[:66] + "\n")
    subprocess.run(["enscript", "-q", "-M", "A4", "-p", text_ps, txt], check=True)
    os.remove(txt)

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
