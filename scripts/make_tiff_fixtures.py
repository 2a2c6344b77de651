#!/usr/bin/env python3
"""Writes the tiny hostile TIFF fixtures of tests/fixtures, each named after
what it attacks. Run from the repository root."""
import struct

OUT = "tests/fixtures/"


def tiff(entries, data=b"", order="<", magic=42, ifd_at=None, next_ifd=0, head=None):
    """A TIFF with `data` at offset 8 and one IFD after it. Entries are
    (tag, type, count, value) with value an int placed in the value field."""
    ifd = len(data) + 8 if ifd_at is None else ifd_at
    if ifd % 2:
        data += b"\0"
        ifd += 1
    h = head or (b"II" if order == "<" else b"MM")
    out = h + struct.pack(order + "HI", magic, ifd) + data
    out += struct.pack(order + "H", len(entries))
    for tag, typ, count, value in sorted(entries):
        if typ == 3 and count == 1:
            out += struct.pack(order + "HHIHH", tag, typ, count, value, 0)
        else:
            out += struct.pack(order + "HHII", tag, typ, count, value)
    out += struct.pack(order + "I", next_ifd)
    return out


def page(w, h, comp, offset, count, bps=8, spp=1, phot=1, extra=()):
    e = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 1, bps), (259, 3, 1, comp),
         (262, 3, 1, phot), (273, 4, 1, offset), (277, 3, 1, spp), (278, 4, 1, h),
         (279, 4, 1, count)]
    return e + list(extra)


def write(name, blob):
    with open(OUT + name, "wb") as f:
        f.write(blob)


# A directory whose link points back at itself.
d = bytes(4)
loop = tiff(page(2, 2, 1, 8, 4), d, next_ifd=12)
write("tiff-ifd-loop.tif", loop)
# The first directory lies past the end of the file.
write("tiff-ifd-offset-past-end.tif", b"II*\0" + struct.pack("<I", 100000) + bytes(8))
# Neither "II" nor "MM".
write("tiff-bad-byte-order.tif", b"XX*\0" + struct.pack("<I", 8) + bytes(8))
# Strip data outside the file, and a byte count running past its end.
write("tiff-strip-offset-past-end.tif", tiff(page(4, 4, 1, 5000, 16), bytes(16)))
write("tiff-strip-count-past-end.tif", tiff(page(4, 4, 1, 8, 100000), bytes(16)))
# A billion pixels claimed from sixteen bytes.
write("tiff-huge-dimensions.tif", tiff(page(40000, 30000, 1, 8, 16), bytes(16)))
# Fewer strip offsets than the rows need (2 strips of 2 rows, one offset).
e = page(4, 4, 1, 8, 8)
e = [x for x in e if x[0] != 278] + [(278, 4, 1, 2)]
write("tiff-strips-missing.tif", tiff(e, bytes(16)))
# LZW: a code beyond the table (clear, 'A', then code 300 at 9 bits).
bits = "100000000" + "001000001" + format(300, "09b") + "100000001"
bits += "0" * (-len(bits) % 8)
lzw = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
write("tiff-lzw-code-past-table.tif", tiff(page(4, 4, 5, 8, len(lzw)), lzw))
# LZW strip that ends after one row of a 4-row page.
bits = "100000000" + "".join(format(65 + i, "09b") for i in range(4)) + "100000001"
bits += "0" * (-len(bits) % 8)
lzw = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
write("tiff-lzw-fewer-rows.tif", tiff(page(4, 4, 5, 8, len(lzw)), lzw))
# PackBits strip that stops short.
pb = bytes([0xFD, 7])  # four bytes of 7, 16 claimed
write("tiff-packbits-fewer-rows.tif", tiff(page(4, 4, 32773, 8, len(pb)), pb))
# Group 4 data that is not Group 4 (a run of extension codes).
g4 = bytes([0x02, 0x04, 0x08, 0x10] * 4)
write("tiff-g4-garbage.tif", tiff(page(16, 8, 4, 8, len(g4), bps=1, phot=0), g4))
# Modified Huffman: a white run of 64 + 0 in an 8-pixel row.
mh = bytes([0b11011001, 0b10101000])
write("tiff-huffman-run-past-width.tif", tiff(page(8, 2, 2, 8, len(mh), bps=1, phot=0), mh))
# 65535 samples per pixel.
write("tiff-samples-huge.tif", tiff(page(4, 4, 1, 8, 16, spp=65535), bytes(16)))
# Tiles of 65536 x 65536 on a small page.
e = [(256, 4, 1, 4), (257, 4, 1, 4), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
     (277, 3, 1, 1), (322, 4, 1, 65536), (323, 4, 1, 65536), (324, 4, 1, 8), (325, 4, 1, 16)]
write("tiff-tile-huge.tif", tiff(e, bytes(16)))
# Strip offsets whose count asks for more values than the file holds.
e = page(4, 4, 1, 8, 16)
e = [x for x in e if x[0] != 273] + [(273, 4, 0x40000000, 8)]
write("tiff-strip-offsets-count-huge.tif", tiff(e, bytes(16)))
