#!/usr/bin/env python3
"""Writes the bundled example level: examples/basez3/ with the map, its shader script and its
textures. Everything in it is generated here, so it can be regenerated and reviewed as code.

    python3 tools/make_example_level.py        (from the project root)

Three rooms: A (west) and B (east) joined by a corridor with an areaportal door and a sliding
door brush model, and C (north of B) reached through a second corridor. Room A has a curved
patch arch, a ceiling lamp (a light-emitting shader) and a crate (a placed model, written by
tools/make_example_model.py), room B is open to a sky with a sun and has a fog pool, room C has
a spot light; point lights light the rest, bright enough that the lit floor plan reads well.
East of B, through a short corridor, lies D, a courtyard of grass inside low walls with sky all
round above them: no light entity reaches it, the sky's sun and its dome of sky light
("korvex_skylight") light it, with a porch roof on posts along its far side and a post in the
middle that casts the sun's shadow.
"""
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "basez3")
WALL = 16


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def add(a, b):
    return tuple(x + y for x, y in zip(a, b))


def fmt(p):
    return "( %g %g %g )" % p


def side(normal, point, shader):
    # three points whose winding makes `normal` face out of the brush
    a = (1, 0, 0) if normal[0] == 0 and normal[1] == 0 else cross((0, 0, 1), normal)
    b = cross(normal, a)
    return "%s %s %s %s 0 0 0 0.5 0.5 0 0 0\n" % (fmt(add(point, a)), fmt(point), fmt(add(point, b)), shader)


def box(mins, maxs, shader, faces=None):
    """A box brush; `faces` may give other shaders per face: keys -x +x -y +y -z +z."""
    faces = faces or {}
    out = "{\n"
    out += side((-1, 0, 0), mins, faces.get("-x", shader))
    out += side((1, 0, 0), maxs, faces.get("+x", shader))
    out += side((0, -1, 0), mins, faces.get("-y", shader))
    out += side((0, 1, 0), maxs, faces.get("+y", shader))
    out += side((0, 0, -1), mins, faces.get("-z", shader))
    out += side((0, 0, 1), maxs, faces.get("+z", shader))
    return out + "}\n"


def fog_pool(mins, maxs):
    """A fog brush drawn only through its top: the top comes first, since a brush's contents
    come from its first side, and the other sides are never drawn."""
    out = "{\n"
    out += side((0, 0, 1), maxs, "demo/fog")
    out += side((-1, 0, 0), mins, "demo/fogside")
    out += side((1, 0, 0), maxs, "demo/fogside")
    out += side((0, -1, 0), mins, "demo/fogside")
    out += side((0, 1, 0), maxs, "demo/fogside")
    out += side((0, 0, -1), mins, "demo/fogside")
    return out + "}\n"


def wall_with_holes(mins, maxs, axis, holes, shader):
    """A wall slab split into boxes around rectangular holes. `axis` is the wall's thin axis;
    holes are (u0, u1, z0, z1) along the other horizontal axis and z."""
    u = 1 if axis == 0 else 0
    brushes = ""
    cuts = sorted(holes)
    start = mins[u]
    for (u0, u1, z0, z1) in cuts:
        if u0 > start:
            lo, hi = list(mins), list(maxs)
            lo[u], hi[u] = start, u0
            brushes += box(tuple(lo), tuple(hi), shader)
        if z0 > mins[2]:
            lo, hi = list(mins), list(maxs)
            lo[u], hi[u], hi[2] = u0, u1, z0
            brushes += box(tuple(lo), tuple(hi), shader)
        if z1 < maxs[2]:
            lo, hi = list(mins), list(maxs)
            lo[u], hi[u], lo[2] = u0, u1, z1
            brushes += box(tuple(lo), tuple(hi), shader)
        start = u1
    if start < maxs[u]:
        lo, hi = list(mins), list(maxs)
        lo[u] = start
        brushes += box(tuple(lo), tuple(hi), shader)
    return brushes


def room(mins, maxs, holes, ceiling="demo/ceiling"):
    """The six walls around an interior box; `holes` maps a wall name to its holes."""
    x0, y0, z0 = mins
    x1, y1, z1 = maxs
    t = WALL
    out = box((x0 - t, y0 - t, z0 - t), (x1 + t, y1 + t, z0), "demo/floor")
    out += box((x0 - t, y0 - t, z1), (x1 + t, y1 + t, z1 + t), ceiling)
    out += wall_with_holes((x0 - t, y0, z0), (x0, y1, z1), 0, holes.get("-x", []), "demo/wall")
    out += wall_with_holes((x1, y0, z0), (x1 + t, y1, z1), 0, holes.get("+x", []), "demo/wall")
    out += wall_with_holes((x0 - t, y0 - t, z0), (x1 + t, y0, z1), 1, holes.get("-y", []), "demo/wall")
    out += wall_with_holes((x0 - t, y1, z0), (x1 + t, y1 + t, z1), 1, holes.get("+y", []), "demo/wall")
    return out


def courtyard(mins, maxs, wall_height, holes):
    """A floor of grass, walls `wall_height` high (with `holes`, as for a room) and sky above
    them: four walls of sky up to a sky top, so that the whole dome over the walls is sky."""
    x0, y0, z0 = mins
    x1, y1, z1 = maxs
    t = WALL
    zw = z0 + wall_height
    out = box((x0 - t, y0 - t, z0 - t), (x1 + t, y1 + t, z0), "demo/grass")
    out += box((x0 - t, y0 - t, z1), (x1 + t, y1 + t, z1 + t), "demo/sky")
    out += wall_with_holes((x0 - t, y0, z0), (x0, y1, zw), 0, holes.get("-x", []), "demo/wall")
    out += wall_with_holes((x1, y0, z0), (x1 + t, y1, zw), 0, holes.get("+x", []), "demo/wall")
    out += wall_with_holes((x0 - t, y0 - t, z0), (x1 + t, y0, zw), 1, holes.get("-y", []), "demo/wall")
    out += wall_with_holes((x0 - t, y1, z0), (x1 + t, y1 + t, zw), 1, holes.get("+y", []), "demo/wall")
    out += box((x0 - t, y0, zw), (x0, y1, z1), "demo/sky")
    out += box((x1, y0, zw), (x1 + t, y1, z1), "demo/sky")
    out += box((x0 - t, y0 - t, zw), (x1 + t, y0, z1), "demo/sky")
    out += box((x0 - t, y1, zw), (x1 + t, y1 + t, z1), "demo/sky")
    return out


def corridor_x(x0, x1, y0, y1, z0, z1):
    """Floor, ceiling and side walls of a corridor along x (its ends open into rooms)."""
    t = WALL
    out = box((x0, y0 - t, z0 - t), (x1, y1 + t, z0), "demo/floor")
    out += box((x0, y0 - t, z1), (x1, y1 + t, z1 + t), "demo/ceiling")
    out += box((x0, y0 - t, z0), (x1, y0, z1), "demo/trim")
    out += box((x0, y1, z0), (x1, y1 + t, z1), "demo/trim")
    return out


def corridor_y(y0, y1, x0, x1, z0, z1):
    t = WALL
    out = box((x0 - t, y0, z0 - t), (x1 + t, y1, z0), "demo/floor")
    out += box((x0 - t, y0, z1), (x1 + t, y1, z1 + t), "demo/ceiling")
    out += box((x0 - t, y0, z0), (x0, y1, z1), "demo/trim")
    out += box((x1, y0, z0), (x1 + t, y1, z1), "demo/trim")
    return out


def arch_patch(x, y0, y1, z0, z1, width):
    """A 3 x 3 patch arching over the floor from y0 to y1, `width` deep along x."""
    rows = []
    for i, xx in enumerate((x, x + width / 2, x + width)):
        cols = []
        for (yy, zz, t) in ((y0, z0, 0), ((y0 + y1) / 2, z1 * 2 - z0, 0.5), (y1, z0, 1)):
            cols.append("( %g %g %g %g %g )" % (xx, yy, zz, i / 2, t))
        rows.append("( " + " ".join(cols) + " )\n")
    return ("{\npatchDef2\n{\ndemo/trim\n( 3 3 0 0 0 )\n(\n" + "".join(rows) + ")\n}\n}\n")


def entity(classname, pairs="", body=""):
    return "{\n\"classname\" \"%s\"\n%s%s}\n" % (classname, pairs, body)


def write_map(path):
    # room A: x -512..-128, room B: x 128..640, corridor between them, room C north of B
    a_min, a_max = (-512, -256, 0), (-128, 256, 256)
    b_min, b_max = (128, -256, 0), (640, 256, 256)
    c_min, c_max = (256, 448, 0), (512, 704, 192)
    door = (-64, 64, 0, 128)                    # corridor cross-section (y0, y1, z0, z1)
    world = room(a_min, a_max, {"+x": [door]})
    world += room(b_min, b_max, {"-x": [door], "+x": [door], "+y": [(320, 448, 0, 128)]}, ceiling="demo/sky")
    world += room(c_min, c_max, {"-y": [(320, 448, 0, 128)]})
    world += corridor_x(-128 + WALL, 128 - WALL, -64, 64, 0, 128)
    world += corridor_y(256 + WALL, 448 - WALL, 320, 448, 0, 128)
    # the areaportal that closes with the door, filling the corridor's cross-section
    world += box((-4, -64, 0), (4, 64, 128), "demo/areaportal")
    # the fog pool in room B, seen through its top
    world += fog_pool((400, -200, 0), (600, 200, 48))
    # the lamp in room A's ceiling
    world += box((-352, -32, 240), (-288, 32, 256), "demo/lamp")
    # a pillar in room C, at the edge of the spot light's cone so that it casts a shadow across it
    world += box((448, 560, 0), (480, 592, 192), "demo/trim")
    world += arch_patch(-448, -96, 96, 0, 120, 32)
    # courtyard D east of room B, lit by the sky alone: a porch roof on two posts along its far
    # wall (the floor under it gets little of the dome) and a post in the open
    d_min, d_max = (720, -256, 0), (1232, 256, 512)
    world += corridor_x(640 + WALL, 720 - WALL, -64, 64, 0, 128)
    world += courtyard(d_min, d_max, 128, {"-x": [door]})
    world += box((1104, -256, 128), (1232, 256, 144), "demo/trim")
    world += box((1104, -208, 0), (1120, -192, 128), "demo/trim")
    world += box((1104, 192, 0), (1120, 208, 128), "demo/trim")
    world += box((960, -16, 0), (992, 16, 192), "demo/trim")

    text = entity("worldspawn", "\"message\" \"korvex example level\"\n\"_blocksize\" \"1024\"\n", world)
    text += entity("info_player_start", "\"origin\" \"-400 0 24\"\n\"angle\" \"0\"\n")
    text += entity("func_door", "\"angle\" \"-2\"\n\"lip\" \"8\"\n",
                   box((-8, -64, 0), (8, 64, 128), "demo/door"))
    text += entity("light", "\"origin\" \"-200 -150 200\"\n\"light\" \"600\"\n")
    text += entity("light", "\"origin\" \"-200 150 200\"\n\"light\" \"600\"\n\"_color\" \"1 0.8 0.6\"\n")
    text += entity("light", "\"origin\" \"0 0 100\"\n\"light\" \"300\"\n")
    text += entity("light", "\"origin\" \"384 600 180\"\n\"light\" \"1200\"\n\"target\" \"spot_target\"\n")
    text += entity("info_null", "\"origin\" \"384 520 0\"\n\"targetname\" \"spot_target\"\n")
    text += entity("light", "\"origin\" \"384 0 200\"\n\"light\" \"400\"\n")
    # the corridor up to room C and the room's far side, which the spot light leaves dark
    text += entity("light", "\"origin\" \"384 350 100\"\n\"light\" \"250\"\n")
    text += entity("light", "\"origin\" \"300 650 150\"\n\"light\" \"250\"\n")
    # the crate in room A, turned a little on the floor
    text += entity("misc_model", "\"model\" \"models/demo/crate.md3\"\n\"origin\" \"-220 -180 0\"\n\"angle\" \"30\"\n")
    with open(path, "w", newline="\n") as f:
        f.write(text)


SHADERS = """textures/demo/sky
{
	surfaceparm sky
	surfaceparm noimpact
	surfaceparm nolightmap
	korvex_sun 1 0.95 0.85 220 30 60
	korvex_skylight 120 4
	korvex_lightimage textures/demo/ceiling.tga
}

textures/demo/grass
{
	{
		map textures/demo/grass.tga
	}
}

textures/demo/fog
{
	surfaceparm trans
	surfaceparm nonsolid
	surfaceparm fog
	surfaceparm nolightmap
	fogparms ( 0.5 0.6 0.7 ) 256
}

textures/demo/fogside
{
	hux_editorimage textures/demo/fog.tga
	surfaceparm nodraw
	surfaceparm nonsolid
	surfaceparm trans
	surfaceparm nolightmap
}

textures/demo/areaportal
{
	surfaceparm nodraw
	surfaceparm nonsolid
	surfaceparm structural
	surfaceparm trans
	surfaceparm areaportal
	surfaceparm nomarks
}

textures/demo/lamp
{
	korvex_surfacelight 2500
	korvex_lightimage textures/demo/lamp.tga
	{
		map textures/demo/lamp.tga
	}
}

textures/demo/door
{
	korvex_lightmapsamplesize 8
	{
		map textures/demo/door.tga
	}
}
"""


def write_tga(path, size, pixel):
    """An uncompressed 24-bit TGA; `pixel(x, y)` gives (r, g, b) with y counted from the top."""
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, size, size, 24, 0)
    rows = []
    for y in range(size - 1, -1, -1):  # bottom row first
        row = bytearray()
        for x in range(size):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        rows.append(bytes(row))
    with open(path, "wb") as f:
        f.write(header + b"".join(rows))


def checker(c0, c1, cell):
    return lambda x, y: c0 if ((x // cell) + (y // cell)) % 2 == 0 else c1


def main():
    os.makedirs(os.path.join(ROOT, "maps"), exist_ok=True)
    os.makedirs(os.path.join(ROOT, "scripts"), exist_ok=True)
    os.makedirs(os.path.join(ROOT, "textures", "demo"), exist_ok=True)
    write_map(os.path.join(ROOT, "maps", "demo.map"))
    with open(os.path.join(ROOT, "scripts", "shaderlist.txt"), "w", newline="\n") as f:
        f.write("demo\n")
    with open(os.path.join(ROOT, "scripts", "demo.shader"), "w", newline="\n") as f:
        f.write(SHADERS)
    tex = os.path.join(ROOT, "textures", "demo")
    write_tga(os.path.join(tex, "wall.tga"), 32, checker((150, 140, 130), (120, 112, 104), 8))
    write_tga(os.path.join(tex, "floor.tga"), 32, checker((140, 140, 150), (112, 112, 122), 16))
    write_tga(os.path.join(tex, "ceiling.tga"), 32, checker((200, 200, 210), (180, 180, 190), 4))
    write_tga(os.path.join(tex, "trim.tga"), 32, lambda x, y: (160, 120, 60) if y % 8 else (90, 60, 30))
    write_tga(os.path.join(tex, "door.tga"), 32, lambda x, y: (110, 70, 40) if x % 16 else (60, 40, 20))
    write_tga(os.path.join(tex, "lamp.tga"), 16, lambda x, y: (255, 250, 230))
    write_tga(os.path.join(tex, "grass.tga"), 32, checker((96, 150, 70), (84, 136, 62), 4))
    write_tga(os.path.join(tex, "sky.tga"), 32, lambda x, y: (90 + y * 3, 140 + y * 2, 230))
    write_tga(os.path.join(tex, "fog.tga"), 8, lambda x, y: (128, 150, 180))
    write_tga(os.path.join(tex, "areaportal.tga"), 8, checker((255, 0, 255), (0, 0, 0), 4))


if __name__ == "__main__":
    main()
