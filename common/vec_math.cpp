#include "common/vec_math.h"

#include <algorithm>

namespace korvex {

namespace {

// 180/pi as it rounds to a 32-bit float, held in double: the encoding is defined with this value,
// not with the exact one.
constexpr double DEGREES_PER_RADIAN = 57.295780181884766;
// Encoded units per degree: 255/360.
constexpr double UNITS_PER_DEGREE = 0.7083333333333334;

// Truncates toward zero and keeps the low eight bits, so -1 becomes 255. A finite value is
// always within (-128, 128); a NaN (from a NaN direction) would make the conversion undefined
// and encodes as 0 instead.
uint8_t LowByteOfTruncated(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<uint8_t>(static_cast<int>(value) & 255);
}

}  // namespace

void EncodeNormalLatLong(const Vec3& normal, uint8_t bytes[2]) {
    // Straight up or down has no longitude.
    if (normal.x == 0 && normal.y == 0) {
        bytes[0] = normal.z > 0 ? 0 : 128;
        bytes[1] = 0;
        return;
    }
    // A direction that is not quite unit length may carry z a hair beyond +-1, where acos has no
    // value; the clamp changes nothing for a true unit vector.
    double z = std::clamp(static_cast<double>(normal.z), -1.0, 1.0);
    double longitude = std::atan2(static_cast<double>(normal.y), static_cast<double>(normal.x));
    double latitude = std::acos(z);
    bytes[1] = LowByteOfTruncated(longitude * DEGREES_PER_RADIAN * UNITS_PER_DEGREE);
    bytes[0] = LowByteOfTruncated(latitude * DEGREES_PER_RADIAN * UNITS_PER_DEGREE);
}

}  // namespace korvex
