#!/usr/bin/env python3
"""Writes the BMP variant files peers do not write: the hostile ones of
tests/fixtures (each named after what it attacks, also seeds of
fuzz/corpus/bmp) and the variant seeds of fuzz/corpus/bmp. Run from the repository root; ImageMagick
(convert-im6.q16) makes the small JPEG that goes inside a bitmap."""
import struct
import subprocess
import zlib

FIXTURES = "tests/fixtures/"
SEEDS = "fuzz/corpus/bmp/"


def bmp(w, h, bits, comp, data, header_size=40, extra=b"", colours=0):
    """File header, an information header cut or padded to header_size bytes
    (the fields past its end are gone), extra (table or masks), data."""
    info = struct.pack("<IiiHHIIiiII", header_size, w, h, 1, bits, comp, len(data), 2835,
                       2835, colours, 0)
    info = (info + bytes(max(0, header_size - len(info))))[:header_size]
    offset = 14 + header_size + len(extra)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + extra + data


def png_rgb(w, h, pixel):
    """A plain 8-bit RGB PNG; pixel(x, y) gives (r, g, b)."""
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def jpeg(w, h):
    return subprocess.run(["convert-im6.q16", "-size", f"{w}x{h}", "gradient:red-blue",
                           "-quality", "90", "JPEG:-"], check=True, capture_output=True).stdout


def write(path, blob):
    with open(path, "wb") as f:
        f.write(blob)
    # Hostile files seed the fuzzer as well.
    if path.startswith(FIXTURES):
        with open(SEEDS + path[len(FIXTURES):], "wb") as f:
            f.write(blob)


def rows24(w, h, pixel):
    """Bottom-up 24-bit rows padded to 4 bytes; pixel(x, y) gives (b, g, r)."""
    out = b""
    for y in range(h - 1, -1, -1):
        row = b"".join(bytes(pixel(x, y)) for x in range(w))
        out += row + bytes(-len(row) % 4)
    return out


def grey16():
    return b"".join(bytes((17 * i, 17 * i, 17 * i, 0)) for i in range(16))


# --- Hostile files --------------------------------------------------------

# RLE24 runs wider than the row and a delta below the last row: clipped.
write(FIXTURES + "bmp-rle24-run-past-edge.bmp",
      bmp(3, 2, 24, 4, bytes([200, 1, 2, 3, 0, 0, 9, 4, 5, 6, 0, 2, 0, 40, 0, 1]), 64))
# A literal of 200 triples with a dozen bytes behind it, two rows declared.
write(FIXTURES + "bmp-rle24-literal-past-end.bmp",
      bmp(4, 2, 24, 4, bytes([0, 200]) + bytes(range(12)), 64))
# A billion pixels claimed by eight bytes of runs.
write(FIXTURES + "bmp-rle24-huge-dimensions.bmp",
      bmp(40000, 30000, 24, 4, bytes([255, 1, 2, 3, 0, 0, 0, 1]), 64))
# Code 5 (PNG) over data that is no PNG.
write(FIXTURES + "bmp-png-not-a-png.bmp", bmp(2, 2, 0, 5, b"not a png at all", 124))
# Code 4 (JPEG) with nothing after the header.
write(FIXTURES + "bmp-jpeg-no-data.bmp", bmp(2, 2, 0, 4, b""))
# A JPEG cut after half its bytes.
j = jpeg(16, 16)
write(FIXTURES + "bmp-jpeg-truncated.bmp", bmp(16, 16, 0, 4, j[:len(j) // 2]))
# 64-bit pixels (16-bit fixed-point channels), which no peer reads.
write(FIXTURES + "bmp-64-bit.bmp", bmp(2, 1, 64, 0, struct.pack("<8H", *([8192] * 8))))
# OS/2 code 3 at 1 bit (Huffman 1D), which no peer decodes.
write(FIXTURES + "bmp-os2-huffman-1d.bmp",
      bmp(8, 1, 1, 3, bytes(4), 64, bytes((0, 0, 0, 0, 255, 255, 255, 0))))
# A header size below the 16 bytes of the shortest OS/2 header.
write(FIXTURES + "bmp-header-size-15.bmp", bmp(1, 1, 24, 0, bytes(4), 15))

# --- Variant seeds --------------------------------------------------------

def pixel(x, y):
    return (x * 40 % 256, y * 60 % 256, (x + y) * 20 % 256)


for size in (16, 20, 36):
    write(SEEDS + f"os2-header-{size}.bmp", bmp(5, 3, 24, 0, rows24(5, 3, pixel), size))
write(SEEDS + "os2-header-24-4bit.bmp",
      bmp(5, 2, 4, 0, bytes([0x01, 0x23, 0x40, 0, 0xFE, 0xDC, 0xB0, 0]), 24, grey16()))
rle24 = bytes([3, 10, 20, 30, 0, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 2, 1, 1, 2, 40, 50, 60,
               0, 0, 0, 1])
write(SEEDS + "rle24.bmp", bmp(5, 3, 24, 4, rle24, 64))
write(SEEDS + "jpeg-inside.bmp", bmp(16, 16, 0, 4, jpeg(16, 16)))
write(SEEDS + "png-inside.bmp", bmp(4, 3, 0, 5, png_rgb(4, 3, lambda x, y: (x * 60, y * 90, 7)),
                                    124))
