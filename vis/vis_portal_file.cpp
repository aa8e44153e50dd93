// Reading the portal file into its record, in the file's three parts: the header, the portal
// lines (each one pair of directed records) and the face lines. Every count, cluster number and
// point count the file gives is checked against what the file holds before anything is sized or
// indexed by it.
#include "vis/vis_portal_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/bsp_file.h"
#include "common/messages.h"

namespace korvex {

namespace {

// The fewest bytes a portal or face line can take ("3 0 (0 0 0)(0 0 0)(0 0 0)" and more), so a
// header whose counts need more lines than the file has bytes for is refused before allocating.
constexpr long long MIN_PORTAL_LINE_BYTES = 16;
// The fewest bytes a point can take ("(0 0 0)"): a portal may have any number of points, but
// not more than the rest of the file can hold, which is checked before room is made for them.
constexpr long long MIN_PORTAL_POINT_BYTES = 7;

// A cursor over the whole portal file that knows its line, for messages naming the place.
class PortalReader {
public:
    PortalReader(std::string path, std::string text) : path_(std::move(path)), text_(std::move(text)) {}

    // Fatal with the message, the file and the line the cursor is on.
    [[noreturn]] __attribute__((format(printf, 2, 3))) void Fail(const char* format, ...) const {
        char message[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, sizeof(message), format, args);
        va_end(args);
        FatalError("%s (%s, line %i)", message, path_.c_str(), line_);
    }

    void SkipSpace() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
            if (text_[pos_] == '\n') {
                line_++;
            }
            pos_++;
        }
    }

    // White space up to the end of the line: what follows the first number of an entry must
    // stand on the entry's own line.
    void SkipBlanks() {
        while (pos_ < text_.size() && text_[pos_] != '\n' && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
            pos_++;
        }
    }

    // A word of at most `longest` characters; false at the end of the file.
    bool ReadWord(std::string& word, size_t longest) {
        SkipSpace();
        size_t start = pos_;
        while (pos_ < text_.size() && pos_ - start < longest && !std::isspace(static_cast<unsigned char>(text_[pos_]))) {
            pos_++;
        }
        word = text_.substr(start, pos_ - start);
        return !word.empty();
    }

    // A decimal whole number that fits an int, on the next line that has one or, with
    // `sameLine`, on this line; false when none stands there.
    bool ReadInt(int& value, bool sameLine = false) {
        if (sameLine) {
            SkipBlanks();
        } else {
            SkipSpace();
        }
        const char* begin = text_.c_str() + pos_;
        if (*begin != '-' && *begin != '+' && !std::isdigit(static_cast<unsigned char>(*begin))) {
            return false;
        }
        char* end = nullptr;
        errno = 0;
        long long v = std::strtoll(begin, &end, 10);
        if (end == begin || errno != 0 || v < INT32_MIN || v > INT32_MAX) {
            return false;
        }
        pos_ += static_cast<size_t>(end - begin);
        value = static_cast<int>(v);
        return true;
    }

    // "( x y z )" with finite numbers, on this line; false otherwise.
    bool ReadPoint(Vec3& point) {
        SkipBlanks();
        if (pos_ >= text_.size() || text_[pos_] != '(') {
            return false;
        }
        pos_++;
        for (int axis = 0; axis < 3; ++axis) {
            SkipBlanks();
            const char* begin = text_.c_str() + pos_;
            char* end = nullptr;
            double v = std::strtod(begin, &end);
            if (end == begin || !std::isfinite(v)) {
                return false;
            }
            pos_ += static_cast<size_t>(end - begin);
            point[axis] = static_cast<float>(v);
        }
        SkipBlanks();
        if (pos_ >= text_.size() || text_[pos_] != ')') {
            return false;
        }
        pos_++;
        return true;
    }

    // Past the end of the current line.
    void SkipLine() {
        while (pos_ < text_.size() && text_[pos_] != '\n') {
            pos_++;
        }
        if (pos_ < text_.size()) {
            pos_++;
            line_++;
        }
    }

    long long RemainingBytes() const { return static_cast<long long>(text_.size() - pos_); }

private:
    std::string path_;
    std::string text_;
    size_t pos_ = 0;
    int line_ = 1;
};

// The whole file, or standard input for "-".
std::string ReadPortalText(const std::string& path) {
    FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        FatalError("LoadPortals: couldn't read %s\n", path.c_str());
    }
    std::string text;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;) {
        text.append(buffer, n);
    }
    bool failed = std::ferror(file) != 0;
    if (file != stdin) {
        std::fclose(file);
    } else {
        std::clearerr(stdin);
    }
    if (failed) {
        FatalError("LoadPortals: couldn't read %s\n", path.c_str());
    }
    return text;
}

// Refuses a count of points that the rest of the file cannot hold.
void CheckPointCount(const PortalReader& reader, int numPoints, int entry) {
    if (static_cast<long long>(numPoints) * MIN_PORTAL_POINT_BYTES > reader.RemainingBytes()) {
        reader.Fail("LoadPortals: portal %i has too many points", entry);
    }
}

// The points of entry `entry` (numPoints of them) into w, then past the end of its line.
void ReadWinding(PortalReader& reader, int numPoints, int entry, Winding& w) {
    CheckPointCount(reader, numPoints, entry);
    if (numPoints < 3) {
        reader.Fail("LoadPortals: portal %i has %i points, fewer than 3", entry, numPoints);
    }
    w.Resize(numPoints);
    for (int k = 0; k < numPoints; ++k) {
        if (!reader.ReadPoint(w.p[k])) {
            reader.Fail("LoadPortals: reading portal %i", entry);
        }
    }
    reader.SkipLine();
}

// The counts of the file's first lines.
struct PortalFileHeader {
    int clusters = 0;
    int portals = 0;
    int faces = 0;
};

// The magic word and the three counts, printed once they are known to fit the file.
PortalFileHeader ReadPortalHeader(PortalReader& reader) {
    std::string magic;
    PortalFileHeader header;
    if (!reader.ReadWord(magic, 79) || !reader.ReadInt(header.clusters) || !reader.ReadInt(header.portals) ||
        !reader.ReadInt(header.faces)) {
        reader.Fail("LoadPortals: failed to read header");
    }
    if (magic != "PRT1") {
        reader.Fail("LoadPortals: not a portal file");
    }
    if (header.clusters < 0 || header.portals < 0 || header.faces < 0) {
        reader.Fail("LoadPortals: negative count in header");
    }
    if ((static_cast<long long>(header.portals) + header.faces) * MIN_PORTAL_LINE_BYTES > reader.RemainingBytes()) {
        reader.Fail("LoadPortals: %i portals and %i faces do not fit the file", header.portals, header.faces);
    }
    PrintMessage("%6i portalclusters\n", header.clusters);
    PrintMessage("%6i numportals\n", header.portals);
    PrintMessage("%6i numfaces\n", header.faces);
    // the rows bound the clusters, which nothing else in the file does, before tables are sized by them
    VisibilityLumpBytes(header.clusters);
    return header;
}

// The portal lines: line i gives visPortals records 2i and 2i + 1, listed by the clusters they leave.
void ReadPortalPairs(PortalReader& reader, int count, PortalFile& file) {
    const int clusters = file.portalClusters();
    file.visPortals = std::vector<VisPortal>(2 * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        int numPoints = 0;
        int a = 0;
        int b = 0;
        if (!reader.ReadInt(numPoints) || !reader.ReadInt(a, true) || !reader.ReadInt(b, true)) {
            reader.Fail("LoadPortals: reading portal %i", i);
        }
        if (a < 0 || a >= clusters || b < 0 || b >= clusters) {
            reader.Fail("LoadPortals: reading portal %i", i);
        }
        int hint = 0;
        if (!reader.ReadInt(hint, true)) {
            reader.Fail("LoadPortals: reading hint state");
        }
        Winding w;
        ReadWinding(reader, numPoints, i, w);
        VisPlane plane = PortalPlaneFromWinding(w);

        // record 2i leaves cluster a for b through the winding as read
        VisPortal& out = file.visPortals[2 * static_cast<size_t>(i)];
        file.visLeafs[static_cast<size_t>(a)].portals.push_back(2 * i);
        out.hint = hint;
        out.winding = w;
        out.plane = VisPlane{-plane.normal, -plane.dist};
        out.leaf = b;
        PortalBoundingSphere(out);

        // record 2i + 1 leaves b for a through the reversed winding
        VisPortal& back = file.visPortals[2 * static_cast<size_t>(i) + 1];
        file.visLeafs[static_cast<size_t>(b)].portals.push_back(2 * i + 1);
        back.hint = hint;
        back.winding.Resize(w.numpoints);
        for (int k = 0; k < w.numpoints; ++k) {
            back.winding.p[k] = w.p[w.numpoints - 1 - k];
        }
        back.plane = plane;
        back.leaf = a;
        PortalBoundingSphere(back);
    }
}

// The face lines: solid faces, listed by their cluster, which only merging looks at.
void ReadPortalFaces(PortalReader& reader, int count, PortalFile& file) {
    const int clusters = file.portalClusters();
    file.visFaces = std::vector<VisPortal>(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        int numPoints = 0;
        int cluster = 0;
        if (!reader.ReadInt(numPoints) || !reader.ReadInt(cluster, true)) {
            reader.Fail("LoadPortals: reading portal %i", i);
        }
        if (cluster < 0 || cluster >= clusters) {
            reader.Fail("LoadPortals: reading portal %i", i);
        }
        VisPortal& face = file.visFaces[static_cast<size_t>(i)];
        ReadWinding(reader, numPoints, i, face.winding);
        VisPlane plane = PortalPlaneFromWinding(face.winding);
        file.visFaceLeafs[static_cast<size_t>(cluster)].portals.push_back(i);
        face.plane = VisPlane{-plane.normal, -plane.dist};
        face.leaf = -1;
        PortalBoundingSphere(face);
    }
}

}  // namespace

int PortalFile::RootCluster(int cluster) const {
    while (visLeafs[static_cast<size_t>(cluster)].merged >= 0) {
        cluster = visLeafs[static_cast<size_t>(cluster)].merged;
    }
    return cluster;
}

PortalFile LoadPortals(const std::string& path) {
    PortalReader reader(path, ReadPortalText(path));
    PortalFileHeader header = ReadPortalHeader(reader);
    PortalFile file;
    file.visLeafs = std::vector<VisLeaf>(static_cast<size_t>(header.clusters));
    file.visFaceLeafs = std::vector<VisLeaf>(static_cast<size_t>(header.clusters));
    ReadPortalPairs(reader, header.portals, file);
    ReadPortalFaces(reader, header.faces, file);
    return file;
}

size_t VisibilityLumpBytes(int clusters) {
    long long bytes = static_cast<long long>(clusters) * BitVectorBytes(clusters) + 8;
    if (bytes > static_cast<long long>(MAX_MAP_VISIBILITY)) {
        FatalError("MAX_MAP_VISIBILITY exceeded");
    }
    return static_cast<size_t>(bytes);
}

VisPlane PortalPlaneFromWinding(const Winding& w) {
    VisPlane plane;
    Vec3Normalize(CrossProduct(w.p[0] - w.p[1], w.p[2] - w.p[1]), plane.normal);
    plane.dist = DotProduct(w.p[0], plane.normal);
    return plane;
}

void PortalBoundingSphere(VisPortal& p) {
    Vec3 total;
    for (int i = 0; i < p.winding.numpoints; ++i) {
        total += p.winding.p[i];
    }
    p.origin = p.winding.numpoints > 0 ? total * (1.0f / static_cast<float>(p.winding.numpoints)) : Vec3{};
    p.radius = 0;
    for (int i = 0; i < p.winding.numpoints; ++i) {
        p.radius = std::max(p.radius, Vec3Length(p.winding.p[i] - p.origin));
    }
}

int CountSetBits(const std::vector<uint64_t>& words, int bits) {
    int count = 0;
    size_t whole = static_cast<size_t>(bits) / 64;
    for (size_t w = 0; w < whole && w < words.size(); ++w) {
        count += __builtin_popcountll(words[w]);
    }
    int rest = bits & 63;
    if (rest != 0 && whole < words.size()) {
        count += __builtin_popcountll(words[whole] & ((uint64_t{1} << rest) - 1));
    }
    return count;
}

}  // namespace korvex
