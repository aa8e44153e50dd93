// Image readers: TGA and JPEG into RGBA, LBM, PCX and BMP into palette indexes.
//
// RGBA results hold 4 bytes per pixel (red, green, blue, alpha), rows from the top of the
// picture down. Paletted results hold 1 byte per pixel (a palette index) and, on request, a
// palette of 768 bytes (256 entries of red, green, blue). Every buffer belongs to the caller.
//
// Every read is checked against the bytes that are there: a file cut short, or a header whose
// sizes promise more than the file holds, is fatal with a message naming the file (JPEG alone
// fails softly). Widths and heights are multiplied in 64 bits and checked before allocating.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace korvex {

// The widest and tallest picture any reader takes: twice the largest texture an engine of this
// kind draws, far beyond what a level needs. A larger one is refused before its pixels are
// allocated, with a warning naming the file, and comes back empty (width and height 0), as a
// missing image would be skipped.
constexpr int MAX_IMAGE_SIDE = 8192;

// ---- true colour

// Decodes a TGA image of `length` bytes (type 2 or 10 at 24 or 32 bits, type 3 at 8 bits) into
// RGBA rows from the top down; the file's rows are taken as stored bottom row first whatever its
// descriptor says. `name` only labels the messages. Fatal on an unsupported or damaged image.
void LoadTGA(const void* buffer, size_t length, std::vector<unsigned char>& pixels, int& width,
             int& height, const std::string& name = "TGA data");

// Loads the first copy of `name` from the virtual file system and decodes it with LoadTGA.
// Fatal "Couldn't read %s" when there is none.
void LoadTGAFile(const std::string& name, std::vector<unsigned char>& pixels, int& width,
                 int& height);

// Decodes a JPEG of `length` bytes through libjpeg into RGBA rows from the top down (alpha 255).
// Returns 0, or -1 with `pixels` empty and width and height 0 when libjpeg reports a fatal error,
// the data ends before the last row, or the picture is beyond MAX_IMAGE_SIDE (a warning naming
// `name`). Never fatal; libjpeg's own texts go to verbose output.
int LoadJPEGBuffer(const void* buffer, size_t length, std::vector<unsigned char>& pixels,
                   int& width, int& height, const std::string& name = "JPEG data");

// ---- paletted (pixels and palette may each be null when the caller does not want them)

// Reads the first copy of a PCX file (8 bits, run-length coded, at most 640 x 480) from the
// virtual file system: indexes row by row from the top, palette from the file's last 768 bytes.
// Fatal "LoadPCX: Couldn't read %s", "Bad pcx file %s" or "PCX file %s was malformed".
void LoadPCX(const std::string& name, std::vector<unsigned char>* pixels,
             std::vector<unsigned char>* palette, int& width, int& height);

// Reads the first copy of an uncompressed 8-bit single-plane BMP from the virtual file system;
// the rows come back bottom row first whichever way the file stores them. Fatal "Couldn't read
// %s" and one message per thing the file gets wrong (signature, header size, planes, depth).
void LoadBMP(const std::string& name, std::vector<unsigned char>* pixels,
             std::vector<unsigned char>* palette, int& width, int& height);

// Reads a packed ("PBM ") LBM file from a plain path; an "ILBM" form is read for its header and
// palette only (its body is fatal). The palette is left empty when the file has no "CMAP".
// Fatal when the file cannot be read or its chunks do not fit the file.
void LoadLBM(const std::string& name, std::vector<unsigned char>* pixels,
             std::vector<unsigned char>* palette, int& width, int& height);

// ---- by extension

// Reads a paletted image by its extension, compared without regard to case: "lbm", "pcx" or
// "bmp". Fatal "%s doesn't have a known image extension" for any other.
void LoadPalettedImage(const std::string& name, std::vector<unsigned char>& pixels,
                       std::vector<unsigned char>* palette, int& width, int& height);

// Reads any image as RGBA: "tga" (any case) through LoadTGAFile, others through
// LoadPalettedImage with every index expanded through the palette (alpha 255). Paletted rows keep
// the order their reader gives. Fatal when the paletted file has no palette.
void LoadRGBAImage(const std::string& name, std::vector<unsigned char>& pixels, int& width,
                   int& height);

}  // namespace korvex
