#include "bench/level_generator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <random>

namespace korvex::bench {

namespace {

constexpr int ROOM_SIZE = 512;      // inside of a room
constexpr int WALL = 16;            // wall thickness
constexpr int CELL = ROOM_SIZE + 2 * WALL + 128;  // room pitch on the grid, corridors between
constexpr int ROOM_HEIGHT = 256;
constexpr int DOOR = 128;           // door gap width
constexpr const char* kDetailTail = "0 0 0 0.5 0.5 134217728 0 0";
constexpr const char* kPlainTail = "0 0 0 0.5 0.5 0 0 0";

struct IVec {
    int x = 0, y = 0, z = 0;
};

IVec Add(IVec a, IVec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
IVec Cross(IVec a, IVec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Writes the text of one level, counting what it writes.
class Writer {
public:
    explicit Writer(GeneratedLevel& level) : level_(level) {}

    void BeginEntity(const char* classname) {
        level_.text += "{\n\"classname\" \"";
        level_.text += classname;
        level_.text += "\"\n";
        ++level_.entities;
    }
    void Pair(const char* key, const std::string& value) {
        level_.text += "\"";
        level_.text += key;
        level_.text += "\" \"" + value + "\"\n";
    }
    void EndEntity() { level_.text += "}\n"; }

    // A side facing `normal` (integer, outward) through `point`: with a perpendicular to the
    // normal and b = normal x a, the points p + a, p, p + b give that normal.
    void Side(IVec normal, IVec point, const char* shader, const char* tail) {
        IVec a = (normal.x == 0 && normal.y == 0) ? IVec{1, 0, 0} : Cross(IVec{0, 0, 1}, normal);
        IVec b = Cross(normal, a);
        IVec points[3] = {Add(point, a), point, Add(point, b)};
        char line[256];
        for (const IVec& p : points) {
            std::snprintf(line, sizeof(line), "( %d %d %d ) ", p.x, p.y, p.z);
            level_.text += line;
        }
        level_.text += shader;
        level_.text += " ";
        level_.text += tail;
        level_.text += "\n";
    }

    void Box(IVec mins, IVec maxs, const char* shader, const char* tail = kPlainTail) {
        level_.text += "{\n";
        Side({-1, 0, 0}, mins, shader, tail);
        Side({1, 0, 0}, maxs, shader, tail);
        Side({0, -1, 0}, mins, shader, tail);
        Side({0, 1, 0}, maxs, shader, tail);
        Side({0, 0, -1}, mins, shader, tail);
        Side({0, 0, 1}, maxs, shader, tail);
        level_.text += "}\n";
        ++level_.brushes;
    }

    // An octagonal pillar: the box of half-width r with its vertical edges cut off.
    void Pillar(int cx, int cy, int r, int z0, int z1, const char* shader, const char* tail) {
        level_.text += "{\n";
        Side({-1, 0, 0}, {cx - r, cy, z0}, shader, tail);
        Side({1, 0, 0}, {cx + r, cy, z0}, shader, tail);
        Side({0, -1, 0}, {cx, cy - r, z0}, shader, tail);
        Side({0, 1, 0}, {cx, cy + r, z0}, shader, tail);
        Side({0, 0, -1}, {cx, cy, z0}, shader, tail);
        Side({0, 0, 1}, {cx, cy, z1}, shader, tail);
        int cut = r + r / 2;
        Side({1, 1, 0}, {cx + cut, cy, z0}, shader, tail);
        Side({1, -1, 0}, {cx + cut, cy, z0}, shader, tail);
        Side({-1, 1, 0}, {cx - cut, cy, z0}, shader, tail);
        Side({-1, -1, 0}, {cx - cut, cy, z0}, shader, tail);
        level_.text += "}\n";
        ++level_.brushes;
    }

    // A 3 x 3 arch patch spanning x0 .. x1 at y, from z0 up to a crown at z1.
    void Arch(int x0, int x1, int y, int z0, int z1) {
        level_.text += "{\npatchDef2\n{\nbench/curve\n( 3 3 0 0 0 )\n(\n";
        int xs[3] = {x0, (x0 + x1) / 2, x1};
        int zs[3] = {z0, z1, z0};
        char line[512];
        for (int c = 0; c < 3; ++c) {
            std::snprintf(line, sizeof(line), "( ( %d %d %d 0 0 ) ( %d %d %d 0 0.5 ) ( %d %d %d 0 1 ) )\n", xs[c], y,
                          zs[c], xs[c], y + 8, zs[c], xs[c], y + 16, zs[c]);
            level_.text += line;
        }
        level_.text += ")\n}\n}\n";
        ++level_.patches;
    }

private:
    GeneratedLevel& level_;
};

// Where the door of the wall on the +x side (axis 0) or +y side (axis 1) of grid cell (gx, gy)
// starts along that wall: the middle, or with staggered doors one of five places that a
// neighbouring wall rarely shares. The wall on the -x side of a cell is the +x wall of the cell
// before it, so the door lines up with the corridor through it.
int DoorStart(bool staggered, int gx, int gy, int axis) {
    if (!staggered) {
        return (ROOM_SIZE - DOOR) / 2;
    }
    unsigned key = static_cast<unsigned>(gx + 1) * 73856093u ^ static_cast<unsigned>(gy + 1) * 19349663u ^
                   static_cast<unsigned>(axis + 1) * 83492791u;
    return 32 + static_cast<int>((key >> 4) % 5) * (ROOM_SIZE - DOOR - 64) / 4;
}

// Where the doors of a room's south, north, west and east walls start along them.
struct RoomDoors {
    int south, north, west, east;
};

// The shell of a room: floor, ceiling and four walls, each wall with a door gap.
void RoomShell(Writer& w, IVec o, const RoomDoors& doors, bool roofed) {
    const int s = ROOM_SIZE;
    const int h = ROOM_HEIGHT;
    w.Box({o.x - WALL, o.y - WALL, o.z - WALL}, {o.x + s + WALL, o.y + s + WALL, o.z}, "bench/floor");
    if (roofed) {
        w.Box({o.x - WALL, o.y - WALL, o.z + h}, {o.x + s + WALL, o.y + s + WALL, o.z + h + WALL}, "bench/ceiling");
    }
    // walls along x (south, north) and along y (west, east), each in two pieces
    for (int side = 0; side < 2; ++side) {
        const int xGap0 = side == 0 ? doors.south : doors.north;  // the door along x
        const int xGap1 = xGap0 + DOOR;
        const int yGap0 = side == 0 ? doors.west : doors.east;    // the door along y
        const int yGap1 = yGap0 + DOOR;
        int y0 = side == 0 ? o.y - WALL : o.y + s;
        w.Box({o.x - WALL, y0, o.z}, {o.x + xGap0, y0 + WALL, o.z + h}, "bench/wall");
        w.Box({o.x + xGap1, y0, o.z}, {o.x + s + WALL, y0 + WALL, o.z + h}, "bench/wall");
        int x0 = side == 0 ? o.x - WALL : o.x + s;
        w.Box({x0, o.y, o.z}, {x0 + WALL, o.y + yGap0, o.z + h}, "bench/wall");
        w.Box({x0, o.y + yGap1, o.z}, {x0 + WALL, o.y + s, o.z + h}, "bench/wall");
        // lintels over the doors
        w.Box({o.x + xGap0, y0, o.z + 160}, {o.x + xGap1, y0 + WALL, o.z + h}, "bench/wall");
        w.Box({x0, o.y + yGap0, o.z + 160}, {x0 + WALL, o.y + yGap1, o.z + h}, "bench/wall");
    }
}

// A corridor from the room at `o` to the next room along x, through the east door that starts
// `doorStart` along the wall: floor, ceiling and two walls.
void CorridorEast(Writer& w, IVec o, int doorStart, bool roofed) {
    const int x0 = o.x + ROOM_SIZE + WALL;
    const int x1 = x0 + CELL - ROOM_SIZE - 2 * WALL;
    const int y0 = o.y + doorStart;
    const int y1 = y0 + DOOR;
    w.Box({x0, y0 - WALL, o.z - WALL}, {x1, y1 + WALL, o.z}, "bench/floor");
    if (roofed) {
        w.Box({x0, y0 - WALL, o.z + 160}, {x1, y1 + WALL, o.z + 160 + WALL}, "bench/ceiling");
    }
    w.Box({x0, y0 - WALL, o.z}, {x1, y0, o.z + 160}, "bench/wall");
    w.Box({x0, y1, o.z}, {x1, y1 + WALL, o.z + 160}, "bench/wall");
}

// Eight steps up along one wall, and detail trim boxes along the floor.
void StairsAndTrim(Writer& w, IVec o, std::mt19937& random, const char* propTail) {
    const int x0 = o.x + 32 + static_cast<int>(random() % 64);
    const int y0 = o.y + ROOM_SIZE - 96;
    for (int i = 0; i < 8; ++i) {
        w.Box({x0 + i * 16, y0, o.z}, {x0 + (i + 1) * 16, y0 + 64, o.z + (i + 1) * 8}, "bench/step", propTail);
    }
    for (int i = 0; i < 4; ++i) {
        int x = o.x + 64 + i * 96;
        w.Box({x, o.y + 4, o.z}, {x + 32, o.y + 12, o.z + 16}, "bench/trim", kDetailTail);
    }
}

void RoomPillars(Writer& w, IVec o, const char* propTail) {
    for (int i = 0; i < 4; ++i) {
        int cx = o.x + (i % 2 == 0 ? 128 : ROOM_SIZE - 128);
        int cy = o.y + (i / 2 == 0 ? 128 : ROOM_SIZE - 128);
        w.Pillar(cx, cy, 16, o.z, o.z + ROOM_HEIGHT, "bench/pillar", propTail);
    }
}

// The room's lights: one over its centre, then up to eight round it, clear of the pillars and
// above the stairs, at staggered heights.
void RoomLights(Writer& w, IVec o, int count) {
    static constexpr int kAround[8][2] = {{96, 96},   {416, 416}, {416, 96},  {96, 416},
                                          {256, 96},  {256, 416}, {96, 256},  {416, 256}};
    count = std::clamp(count, 1, 9);
    for (int i = 0; i < count; ++i) {
        int x = ROOM_SIZE / 2, y = ROOM_SIZE / 2, z = 192;
        if (i > 0) {
            x = kAround[i - 1][0];
            y = kAround[i - 1][1];
            z = 160 + (i % 3) * 24;
        }
        w.BeginEntity("light");
        char origin[64];
        std::snprintf(origin, sizeof(origin), "%d %d %d", o.x + x, o.y + y, o.z + z);
        w.Pair("origin", origin);
        w.Pair("light", i == 0 ? "300" : "200");
        w.EndEntity();
    }
}

// A plain-form side facing the axial `normal` through `point`: with a perpendicular a and
// b = normal x a, the points point + a, point, point + b wind to that normal.
std::string AxialSide(const int normal[3], const int point[3], const char* shader = "bench/wall") {
    int a[3] = {0, 0, 0};
    a[normal[0] != 0 ? 1 : 0] = 1;
    int b[3] = {normal[1] * a[2] - normal[2] * a[1], normal[2] * a[0] - normal[0] * a[2],
                normal[0] * a[1] - normal[1] * a[0]};
    char line[160];
    std::snprintf(line, sizeof(line), "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 0.5 0.5 0 0 0\n",
                  point[0] + a[0], point[1] + a[1], point[2] + a[2], point[0], point[1], point[2],
                  point[0] + b[0], point[1] + b[1], point[2] + b[2], shader);
    return line;
}

}  // namespace

GeneratedLevel GenerateLevel(const LevelOptions& options) {
    GeneratedLevel level;
    Writer w(level);
    std::mt19937 random(options.seed);

    // the rooms go on a square grid centred on the origin, large enough for the target
    const int perRoom = 12 + 4 + 12 + 4;  // shell, corridor, stairs and trim, pillars
    const int roomsNeeded = (options.targetBrushes + perRoom - 1) / perRoom;
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(roomsNeeded))));
    const int half = side * CELL / 2;

    struct Room {
        IVec origin;
        bool corridor;
        RoomDoors doors;
        bool roofed;
    };
    std::vector<Room> rooms;
    for (int i = 0; i < roomsNeeded; ++i) {
        int gx = i % side;
        int gy = i / side;
        bool s = options.staggeredDoors;
        RoomDoors doors{DoorStart(s, gx, gy - 1, 1), DoorStart(s, gx, gy, 1), DoorStart(s, gx - 1, gy, 0),
                        DoorStart(s, gx, gy, 0)};
        // outdoors, the rooms of one colour of a checkerboard are open courtyards
        bool roofed = !options.outdoor || (gx + gy) % 2 == 1;
        rooms.push_back({IVec{gx * CELL - half, gy * CELL - half, static_cast<int>(random() % 4) * 8}, gx + 1 < side,
                         doors, roofed});
    }

    const char* propTail = options.detailProps ? kDetailTail : kPlainTail;
    w.BeginEntity("worldspawn");
    w.Pair("message", "generated benchmark level");
    for (const Room& room : rooms) {
        RoomShell(w, room.origin, room.doors, room.roofed);
        if (room.corridor) {
            CorridorEast(w, room.origin, room.doors.east, room.roofed);
        }
        StairsAndTrim(w, room.origin, random, propTail);
        if (!options.funcGroups) {
            RoomPillars(w, room.origin, propTail);
        }
        if (options.patches) {
            w.Arch(room.origin.x + 192, room.origin.x + 320, room.origin.y + 256, room.origin.z, room.origin.z + 96);
        }
    }
    w.EndEntity();

    for (const Room& room : rooms) {
        if (options.funcGroups) {
            w.BeginEntity("func_group");
            RoomPillars(w, room.origin, propTail);
            w.EndEntity();
        }
        if (options.lights) {
            RoomLights(w, room.origin, options.lightsPerRoom);
        }
    }
    level.rooms = static_cast<int>(rooms.size());
    return level;
}

// Six walls round everything the level text places, 64 units clear of it, in a func_group (which
// joins the world): the generated rooms open onto the void through their door gaps, and a level
// that leaks takes the shorter road with one tree and no outside fill.
std::string SealingHull(const std::string& text, const char* topShader) {
    int mins[3] = {1 << 30, 1 << 30, 1 << 30};
    int maxs[3] = {-(1 << 30), -(1 << 30), -(1 << 30)};
    // strtof, not sscanf: sscanf measures the rest of the text on every call
    for (size_t at = text.find('('); at != std::string::npos; at = text.find('(', at + 1)) {
        const char* cursor = text.c_str() + at + 1;
        float p[3];
        int read = 0;
        for (; read < 3; ++read) {
            char* end = nullptr;
            p[read] = std::strtof(cursor, &end);
            if (end == cursor) {
                break;
            }
            cursor = end;
        }
        for (int k = 0; k < 3 && read == 3; ++k) {
            mins[k] = std::min(mins[k], static_cast<int>(std::floor(p[k])));
            maxs[k] = std::max(maxs[k], static_cast<int>(std::ceil(p[k])));
        }
    }
    std::string hull = "{\n\"classname\" \"func_group\"\n";
    for (int wall = 0; wall < 6; ++wall) {
        int lo[3];
        int hi[3];
        for (int k = 0; k < 3; ++k) {
            lo[k] = mins[k] - 80;
            hi[k] = maxs[k] + 80;
        }
        int axis = wall / 2;
        if (wall % 2 == 0) {
            hi[axis] = mins[axis] - 64;
        } else {
            lo[axis] = maxs[axis] + 64;
        }
        hull += "{\n";
        for (int side = 0; side < 6; ++side) {
            int normal[3] = {0, 0, 0};
            normal[side / 2] = side % 2 == 0 ? -1 : 1;
            hull += AxialSide(normal, side % 2 == 0 ? lo : hi, wall == 5 && topShader != nullptr ? topShader : "bench/wall");
        }
        hull += "}\n";
    }
    return hull + "}\n";
}


}  // namespace korvex::bench
