/*
 * Makes zip archives in two ways: MakeZip runs the zip program in the source directory, while
 * ZipOfRepeatedByte writes the bytes of a one-entry archive straight into a string. The second
 * compresses first, because the local header stands before the data yet needs its CRC and
 * compressed length. Local header, name, data, directory record and end record then follow in that
 * order.
 */
#include "tests/support/archive.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include "tests/support/run_korvex.h"

namespace korvex::test {

void MakeZip(const std::string& archive, const std::string& sourceDir,
             const std::vector<std::string>& entries, bool store) {
    std::vector<std::string> args{"zip", "-q", "-X", store ? "-0" : "-9", archive};
    args.insert(args.end(), entries.begin(), entries.end());
    RunResult r = RunProgram(args, sourceDir);
    // ASSERT_EQ returns from this function only, so a caller runs on after a failure unless it
    // checks for one.
    ASSERT_EQ(r.status, 0) << "zip failed: " << r.output;
}

namespace {

// Low byte first whatever the host's byte order, so 0x04034b50 through Put32 comes out as 50 4b 03
// 04.
void Put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 255);
    out += static_cast<char>((v >> 8) & 255);
}

void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// The fields a local header and a directory record share, from "version needed" to the name's
// length, with no extra field after.
void PutEntryFields(std::string& out, uint32_t crc, uint32_t compressed, uint32_t size, size_t nameLength) {
    Put16(out, 20);      // version needed
    Put16(out, 0);       // flags
    Put16(out, 8);       // deflated
    Put16(out, 0);       // time
    Put16(out, 0x21);    // date: 1980-01-01
    Put32(out, crc);
    Put32(out, compressed);
    Put32(out, size);
    Put16(out, static_cast<uint32_t>(nameLength));
    Put16(out, 0);       // extra field length
}

}  // namespace

std::string ZipOfRepeatedByte(const std::string& name, uint64_t size, char byte, int64_t claimedSize) {
    std::string data;
    z_stream stream{};
    // Negative window bits give a raw deflate stream without zlib's header and trailer, which is
    // what a zip entry holds.
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> chunk(1 << 20, static_cast<unsigned char>(byte));
    std::vector<unsigned char> out(1 << 16);
    uLong crc = crc32(0, nullptr, 0);
    uint64_t left = size;
    int flush = Z_NO_FLUSH;
    // Runs at least once, so a size of 0 still gets a finished, empty deflate stream.
    do {
        const uInt take = static_cast<uInt>(std::min<uint64_t>(left, chunk.size()));
        crc = crc32(crc, chunk.data(), take);
        left -= take;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = chunk.data();
        stream.avail_in = take;
        // A full output buffer may mean that more is pending; only spare room shows that this
        // chunk is used up and next_in may be reset.
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, flush);
            data.append(reinterpret_cast<char*>(out.data()), out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);

    // Only the uncompressed size can be false; CRC and compressed length stay real. A claim of 0
    // counts as a claim.
    const uint32_t listed = static_cast<uint32_t>(claimedSize >= 0 ? static_cast<uint64_t>(claimedSize) : size);
    std::string zip;
    Put32(zip, 0x04034b50);
    PutEntryFields(zip, static_cast<uint32_t>(crc), static_cast<uint32_t>(data.size()), listed, name.size());
    zip += name;
    zip += data;
    const size_t central = zip.size();
    Put32(zip, 0x02014b50);
    Put16(zip, 20);  // version made by
    PutEntryFields(zip, static_cast<uint32_t>(crc), static_cast<uint32_t>(data.size()), listed, name.size());
    Put16(zip, 0);   // comment length
    Put16(zip, 0);   // disk
    Put16(zip, 0);   // internal attributes
    Put32(zip, 0);   // external attributes
    Put32(zip, 0);   // offset of the local header
    zip += name;
    const size_t centralSize = zip.size() - central;
    Put32(zip, 0x06054b50);
    Put16(zip, 0);
    Put16(zip, 0);
    Put16(zip, 1);
    Put16(zip, 1);
    Put32(zip, static_cast<uint32_t>(centralSize));
    Put32(zip, static_cast<uint32_t>(central));
    Put16(zip, 0);
    return zip;
}

}  // namespace korvex::test
