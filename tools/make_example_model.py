#!/usr/bin/env python3
"""Writes the example level's placed model: examples/basez3/models/demo/crate.md3, a wooden
crate 32 units on a side standing on its origin, written byte by byte from the MD3 layout.

    python3 tools/make_example_model.py        (from the project root)

One surface with the door's wood shader: 6 faces of 4 vertexes each (so every face has its own
normal and texture corners), 12 triangles wound so that each faces out of the crate.
"""
import math
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "basez3")
HALF = 16          # half the side, in units
SHADER = "textures/demo/door"
STEP = 2 * math.pi / 256   # one latitude or longitude step of a packed normal


def name64(text):
    return text.encode("ascii").ljust(64, b"\0")


def sub(a, b):
    return tuple(x - y for x, y in zip(a, b))


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def packed_normal(n):
    """The latitude (high byte) and longitude (low byte) steps of a unit axis normal."""
    lng = round(math.acos(max(-1.0, min(1.0, n[2]))) / STEP) % 256
    lat = round(math.atan2(n[1], n[0]) / STEP) % 256 if n[2] == 0 else 0
    return (lat << 8) | lng


def faces():
    """(normal, four corners in order around the face) for each side of the crate."""
    out = []
    for axis in range(3):
        for sign in (-1, 1):
            n = [0, 0, 0]
            n[axis] = sign
            u, v = [a for a in range(3) if a != axis]
            corners = []
            for cu, cv in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
                p = [0, 0, 0]
                p[axis] = sign * HALF
                p[u] = cu * HALF
                p[v] = cv * HALF
                p[2] += HALF   # the crate stands on its origin
                corners.append(tuple(p))
            out.append((tuple(n), corners))
    return out


def crate_surface():
    verts, st, tris = [], [], []
    for n, corners in faces():
        base = len(verts)
        for i, p in enumerate(corners):
            verts.append((p, packed_normal(n)))
            st.append(((0, 0), (1, 0), (1, 1), (0, 1))[i])
        a, b, c = corners[0], corners[1], corners[2]
        # the engine draws a triangle (a, b, c) facing (c - a) x (b - a)
        if dot(cross(sub(c, a), sub(b, a)), n) > 0:
            tris += [(base, base + 1, base + 2), (base, base + 2, base + 3)]
        else:
            tris += [(base, base + 2, base + 1), (base, base + 3, base + 2)]
    shaders = name64(SHADER) + struct.pack("<i", 0)
    triangles = b"".join(struct.pack("<3i", *t) for t in tris)
    texcoords = b"".join(struct.pack("<2f", *t) for t in st)
    xyz = b"".join(struct.pack("<3hH", *(c * 64 for c in p), normal) for p, normal in verts)
    header_size = 108
    ofs_shaders = header_size
    ofs_triangles = ofs_shaders + len(shaders)
    ofs_st = ofs_triangles + len(triangles)
    ofs_xyz = ofs_st + len(texcoords)
    ofs_end = ofs_xyz + len(xyz)
    header = b"KMD3" + name64("crate") + struct.pack(
        "<10i", 0, 1, 1, len(verts), len(tris), ofs_triangles, ofs_shaders, ofs_st, ofs_xyz, ofs_end)
    return header + shaders + triangles + texcoords + xyz


def crate_model():
    surface = crate_surface()
    frame = struct.pack("<10f", -HALF, -HALF, 0, HALF, HALF, 2 * HALF, 0, 0, 0,
                        math.sqrt(3) * HALF * 2) + b"frame0".ljust(16, b"\0")
    ofs_frames = 108
    ofs_surfaces = ofs_frames + len(frame)
    ofs_end = ofs_surfaces + len(surface)
    header = b"KMD3" + struct.pack("<i", 15) + name64("models/demo/crate.md3") + struct.pack(
        "<9i", 0, 1, 0, 1, 0, ofs_frames, ofs_surfaces, ofs_surfaces, ofs_end)
    return header + frame + surface


def main():
    folder = os.path.join(ROOT, "models", "demo")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "crate.md3"), "wb") as f:
        f.write(crate_model())


if __name__ == "__main__":
    main()
