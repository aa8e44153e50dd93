#include "tests/support/map_text.h"

#include "common/entities.h"
#include "common/tokenizer.h"
#include "compile/map_parser.h"

namespace korvex::test {

namespace {

std::string Point(const Vec3& p) {
    return FormatString("( %g %g %g )", static_cast<double>(p.x), static_cast<double>(p.y),
                        static_cast<double>(p.z));
}

// Three points on the plane through `point` facing `normal`, in the order that makes the
// normal face out: with a perpendicular to n and b = n x a, a x b points along n.
std::string PlanePoints(const Vec3& normal, const Vec3& point) {
    // A normal along z would give a zero cross product with the z axis, so x is used instead. For
    // normal (0, 0, 1), a is (1, 0, 0) and b is (0, 1, 0).
    Vec3 a = (normal.x == 0 && normal.y == 0) ? Vec3{1, 0, 0} : CrossProduct(Vec3{0, 0, 1}, normal);
    Vec3 b = CrossProduct(normal, a);
    return Point(point + a) + " " + Point(point) + " " + Point(point + b);
}

}  // namespace

std::string PlainSide(const Vec3& normal, const Vec3& point, const std::string& shader, const std::string& tail) {
    return PlanePoints(normal, point) + " " + shader + " " + tail + "\n";
}

std::string BracketSide(const Vec3& normal, const Vec3& point, const std::string& shader, const std::string& tail) {
    return PlanePoints(normal, point) + " ( ( 1 0 0 ) ( 0 1 0 ) ) " + shader + " " + tail + "\n";
}

std::string PlainBox(const Vec3& mins, const Vec3& maxs, const std::string& shader, const std::string& tail) {
    std::string text = "{\n";
    // `mins` lies on all three low planes and `maxs` on all three high ones, so two corners are
    // enough for six sides.
    text += PlainSide({-1, 0, 0}, mins, shader, tail);
    text += PlainSide({1, 0, 0}, maxs, shader, tail);
    text += PlainSide({0, -1, 0}, mins, shader, tail);
    text += PlainSide({0, 1, 0}, maxs, shader, tail);
    text += PlainSide({0, 0, -1}, mins, shader, tail);
    text += PlainSide({0, 0, 1}, maxs, shader, tail);
    return text + "}\n";
}

std::string EntityText(const std::string& classname, const std::string& body) {
    return "{\n\"classname\" \"" + classname + "\"\n" + body + "}\n";
}

void LoadMapText(const std::string& text) {
    // Static, so that the buffer handed to the tokenizer outlives this call; the next call
    // overwrites it.
    static std::string kept;
    kept = text;
    OpenScriptMemory(kept.data(), kept.size());
    LoadMapScript();
}

}  // namespace korvex::test
