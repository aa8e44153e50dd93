// The images of a shader, loaded on its first lookup: the light image's and the shader image's
// colours, the shader image's pixels, the normal map, and what follows from them.
#include <cstddef>

#include "common/image.h"
#include "common/image_sample.h"
#include "common/messages.h"
#include "common/shaders.h"
#include "common/util.h"
#include "common/vfs.h"

namespace korvex {

namespace {

constexpr int SUBSTITUTE_SIZE = 64;              // the white image of a shader without one
constexpr float FLAT_TEXEL_DISTANCE = 1.0e8f;   // squared RGBA distance from the average

// A plain file at `path`, else the first copy in the file system.
long ReadPlainOrVfs(const std::string& path, std::vector<char>& bytes) {
    long length = LoadVfsFile(path, bytes, -1);
    if (length < 0) {
        length = LoadVfsFile(path, bytes, 0);
    }
    return length;
}

bool EndsInJpg(const std::string& path) {
    return path.size() >= 3 && CompareNoCase(path.c_str() + path.size() - 3, "jpg") == 0;
}

// Reads and decodes the image at `path` (which ReadImageFile may turn into its ".jpg" name)
// into RGBA. False, with nothing kept, when there is no such file or it decodes to no texels:
// a JPEG libjpeg refuses, or a TGA of width or height 0.
bool LoadShaderImage(std::string& path, std::vector<unsigned char>& pixels, int& width, int& height) {
    std::vector<char> bytes;
    bool isJpeg = false;
    const long length = ReadImageFile(path, bytes, isJpeg);
    if (length < 0) {
        return false;
    }
    if (isJpeg) {
        LoadJPEGBuffer(bytes.data(), static_cast<size_t>(length), pixels, width, height, path);
    } else {
        LoadTGA(bytes.data(), static_cast<size_t>(length), pixels, width, height, path);
    }
    if (width < 1 || height < 1 ||
        pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
        pixels.clear();
        width = height = 0;
        return false;
    }
    return true;
}

// averageColor: the mean of each channel; color: the summed RGB scaled so that its largest
// component is 1, unless the script gave the colour with "korvex_lightrgb".
void ComputeImageColours(ShaderInfo& si, const std::vector<unsigned char>& pixels, int width,
                         int height) {
    const size_t texels = static_cast<size_t>(width) * static_cast<size_t>(height);
    float sum[4] = {};
    for (size_t i = 0; i < texels; ++i) {
        for (int c = 0; c < 4; ++c) {
            sum[c] += static_cast<float>(pixels[i * 4 + static_cast<size_t>(c)]);
        }
    }
    if (!si.colorFromScript) {
        ColorScaleToMax(Vec3{sum[0], sum[1], sum[2]}, si.color);
    }
    const float count = static_cast<float>(texels);
    for (int c = 0; c < 4; ++c) {
        si.averageColor[c] = sum[c] / count;
    }
}

// The shader image: the editor image, else "<name>.tga", else "<name>.TGA" (each with its
// ".jpg" alternative). True when one was loaded into the record.
bool LoadShaderImageIntoRecord(ShaderInfo& si) {
    std::vector<std::string> candidates;
    if (!si.editorImage.empty()) {
        candidates.push_back(si.editorImage);
        AddDefaultExtension(candidates.back(), ".tga");
    }
    candidates.push_back(si.name + ".tga");
    candidates.push_back(si.name + ".TGA");
    for (std::string& path : candidates) {
        if (LoadShaderImage(path, si.pixels, si.imageWidth, si.imageHeight)) {
            return true;
        }
    }
    return false;
}

// 1 / (size / 2): a terrain texture repeats every half texture size; a size of 0 gives 0.
float HalfSizeRepeat(int size) {
    return size == 0 ? 0.0f : 1.0f / (static_cast<float>(size) * 0.5f);
}

// The texture coordinates of the last texel whose colour is near the image's average. Both
// coordinates step in single precision, as the texels are walked rows outer, columns inner.
void FindFlatST(ShaderInfo& si) {
    if (si.pixels.empty() || si.imageWidth < 1 || si.imageHeight < 1) {
        return;
    }
    const float sStep = 1.0f / static_cast<float>(si.imageWidth);
    const float tStep = 1.0f / static_cast<float>(si.imageHeight);
    for (float t = 0; t < 1.0f; t += tStep) {
        for (float s = 0; s < 1.0f; s += sStep) {
            const float st[2] = {s, t};
            float rgba[4];
            SampleImage(si.pixels.data(), si.imageWidth, si.imageHeight, st, rgba);
            float distance = 0;
            for (int c = 0; c < 4; ++c) {
                const float d = rgba[c] - si.averageColor[c];
                distance += d * d;
            }
            if (distance < FLAT_TEXEL_DISTANCE) {
                si.flatST[0] = s;
                si.flatST[1] = t;
            }
        }
    }
}

}  // namespace

long ReadImageFile(std::string& path, std::vector<char>& bytes, bool& isJpeg) {
    isJpeg = false;
    long length = ReadPlainOrVfs(path, bytes);
    if (length < 0 && path.size() >= 3) {
        path.replace(path.size() - 3, 3, "jpg");
        length = ReadPlainOrVfs(path, bytes);
    }
    if (length < 0) {
        bytes.clear();
        return -1;
    }
    isJpeg = EndsInJpg(path);
    return length;
}

void ReadShaderImages(ShaderInfo* si) {
    // the light image gives only the colours
    bool lightImageFound = false;
    if (!si->lightImage.empty()) {
        std::string path = si->lightImage;
        AddDefaultExtension(path, ".tga");
        std::vector<unsigned char> pixels;
        int width = 0;
        int height = 0;
        if (LoadShaderImage(path, pixels, width, height)) {
            ComputeImageColours(*si, pixels, width, height);
            lightImageFound = true;
        }
    }

    // the shader image stays with the record
    if (LoadShaderImageIntoRecord(*si)) {
        if (!lightImageFound) {
            ComputeImageColours(*si, si->pixels, si->imageWidth, si->imageHeight);
        }
        return;
    }

    // no image: a white substitute, so that every later user finds pixels
    if (si->name != "noshader") {
        PrintMessage("WARNING: Couldn't find image for shader %s\n", si->name.c_str());
    }
    if (si->textureWidth == 0 && si->textureHeight == 0) {
        si->globalTexture = 1;
    }
    if (!lightImageFound && !si->colorFromScript) {
        si->color = Vec3{1, 1, 1};
    }
    si->imageWidth = si->imageHeight = SUBSTITUTE_SIZE;
    si->pixels.assign(static_cast<size_t>(SUBSTITUTE_SIZE) * SUBSTITUTE_SIZE * 4, 255);
}

void ReadShaderNormalMap(ShaderInfo* si) {
    if (si->normalImage.empty()) {
        return;
    }
    std::string path = si->normalImage;
    AddDefaultExtension(path, ".tga");
    if (LoadShaderImage(path, si->normalPixels, si->normalWidth, si->normalHeight)) {
        PrintLevel(MSG_VERBOSE, "Shader %s has\n    NM %s\n", si->name.c_str(), path.c_str());
    }
}

void CompleteShaderInfo(ShaderInfo* si) {
    // a size given by the script settles everything below
    if (si->textureWidth != 0) {
        return;
    }
    if (si->textureHeight == 0) {
        si->textureWidth = si->imageWidth;
        si->textureHeight = si->imageHeight;
    }
    if (si->terrain && !si->tcGen) {
        si->tcGen = 1;
        si->tcGenVecs[0] = Vec3{HalfSizeRepeat(si->textureWidth), 0, 0};
        si->tcGenVecs[1] = Vec3{0, HalfSizeRepeat(si->textureHeight), 0};
    }
    FindFlatST(*si);
}

}  // namespace korvex
