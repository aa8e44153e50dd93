#!/usr/bin/env python3
"""Writes the lightmap pages of a compiled level as PNG images, one per page, scaled up so that
each luxel is a square of pixels, for looking at what a light run stored.

usage: lightmap_pages.py LEVEL.bsp OUTPUT_PREFIX [SCALE]
writes OUTPUT_PREFIX_000.png, OUTPUT_PREFIX_001.png, ...
"""
import struct
import sys
import zlib

HEADER = 144
LUMP_LIGHTMAPS = 14
PAGE = 128


def write_png(path, width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    scale = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    data = open(sys.argv[1], "rb").read()
    offset, length = struct.unpack_from("<ii", data, 8 + 8 * LUMP_LIGHTMAPS)
    pages = length // (PAGE * PAGE * 3)
    for p in range(pages):
        base = offset + p * PAGE * PAGE * 3
        rows = []
        for y in range(PAGE):
            line = data[base + y * PAGE * 3: base + (y + 1) * PAGE * 3]
            wide = b"".join(line[x * 3: x * 3 + 3] * scale for x in range(PAGE))
            rows.extend([wide] * scale)
        write_png("%s_%03d.png" % (sys.argv[2], p), PAGE * scale, PAGE * scale, rows)
    print("%d page(s)" % pages)


if __name__ == "__main__":
    main()
