// Writes the starting corpus of every fuzz target into <dir>/<target>/: the example level and
// its game data, what the test fixtures' builders make (rooms, sample models, a sample compiled
// file), the example compiled by our own compile stage (compiled files, entity text, portal
// files for the readers of ".prt"), and images from ImageMagick's encoders.
// Nothing of it is committed; tools/run_fuzz.sh runs this before fuzzing.
//
//   write_fuzz_seeds <dir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/messages.h"
#include "common/shaders.h"
#include "common/tokenizer.h"
#include "common/vfs.h"
#include "compile/compile_driver.h"
#include "compile/map_parser.h"
#include "light/light_driver.h"
#include "tests/support/bsp_builder.h"
#include "tests/support/global_state.h"
#include "tests/support/map_text.h"
#include "tests/support/model_writer.h"
#include "tests/support/tree_levels.h"

namespace {

namespace fs = std::filesystem;

const std::string kExample = KORVEX_SOURCE_DIR "/examples/basez3";

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "write_fuzz_seeds: cannot read %s\n", path.c_str());
        std::exit(1);
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out) {
        std::fprintf(stderr, "write_fuzz_seeds: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// Runs a shell command in `dir`; the seeds cannot be made without it.
void Run(const fs::path& dir, const std::string& command) {
    std::string line = "cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1";
    if (std::system(line.c_str()) != 0) {
        std::fprintf(stderr, "write_fuzz_seeds: failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// ---- levels

// A sealed room with a light and a player start; `leaveOut` opens one wall for a leak.
std::string RoomLevel(int leaveOut, const std::string& extra) {
    using korvex::Vec3;
    std::string world = korvex::test::BoxRoomBrushes(Vec3{0, 0, 0}, Vec3{256, 256, 128}, 16,
                                                     "demo/wall", leaveOut);
    return korvex::test::EntityText("worldspawn", world) +
           korvex::test::PointEntity("info_player_start", Vec3{64, 64, 32}) +
           korvex::test::PointEntity("light", Vec3{128, 128, 96}) + extra;
}

std::string DoorAndModel() {
    using korvex::Vec3;
    return korvex::test::EntityText("func_door", korvex::test::PlainBox(Vec3{96, 96, 0}, Vec3{112, 160, 96},
                                                                       "demo/door")) +
           korvex::test::EntityText("misc_model", "\"model\" \"models/demo/crate.md3\"\n\"origin\" \"160 160 16\"\n");
}

// ---- images

// An 8 x 8 picture of colour steps with a grey diagonal, as a binary PPM.
std::string TestPicture() {
    std::string ppm = "P6\n8 8\n255\n";
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            bool diagonal = x == y;
            ppm += static_cast<char>(diagonal ? 128 : x * 32);
            ppm += static_cast<char>(diagonal ? 128 : y * 32);
            ppm += static_cast<char>(diagonal ? 128 : 255 - x * 16);
        }
    }
    return ppm;
}

std::string U16Big(uint32_t v) {
    return {static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string U32Big(uint32_t v) {
    return U16Big(v >> 16) + U16Big(v & 0xffff);
}
std::string Chunk(const char* id, const std::string& data) {
    std::string out = std::string(id, 4) + U32Big(static_cast<uint32_t>(data.size())) + data;
    return data.size() % 2 != 0 ? out + '\0' : out;
}

// A packed LBM of 4 x 2 pixels with a 256-entry palette; `compressed` codes the body in runs.
std::string PackedLbm(bool compressed) {
    std::string header = U16Big(4) + U16Big(2) + U16Big(0) + U16Big(0);
    header += std::string{8, 0, static_cast<char>(compressed ? 1 : 0), 0};
    header += U16Big(0) + std::string{10, 11} + U16Big(4) + U16Big(2);
    std::string palette;
    for (int i = 0; i < 256; ++i) {
        palette += {static_cast<char>(i), static_cast<char>(255 - i), static_cast<char>(i / 2)};
    }
    // row 0: 1 2 3 4 as a literal run; row 1: four 7s as a repeat run
    std::string body = compressed ? std::string{3, 1, 2, 3, 4, static_cast<char>(-3), 7}
                                  : std::string{1, 2, 3, 4, 7, 7, 7, 7};
    std::string chunks = Chunk("BMHD", header) + Chunk("CMAP", palette) + Chunk("BODY", body);
    return "FORM" + U32Big(static_cast<uint32_t>(4 + chunks.size())) + "PBM " + chunks;
}

void WriteImageSeeds(const fs::path& out) {
    const fs::path work = out / "work";
    WriteBytes(work / "in.ppm", TestPicture());
    Run(work, "convert in.ppm -flip raw.tga && convert in.ppm -flip -compress RLE rle.tga && "
              "convert in.ppm -colorspace Gray -flip gray.tga");
    Run(work, "convert in.ppm -quality 90 base.jpg && convert in.ppm -interlace Plane prog.jpg");
    Run(work, "convert in.ppm -type Palette pic.pcx");
    Run(work, "convert in.ppm -type Palette -compress None BMP3:pic.bmp");
    for (const char* name : {"raw.tga", "rle.tga", "gray.tga"}) {
        WriteBytes(out / "tga" / name, ReadBytes((work / name).string()));
    }
    for (const char* name : {"lamp.tga", "areaportal.tga"}) {
        WriteBytes(out / "tga" / name, ReadBytes(kExample + "/textures/demo/" + name));
    }
    WriteBytes(out / "jpeg" / "base.jpg", ReadBytes((work / "base.jpg").string()));
    WriteBytes(out / "jpeg" / "prog.jpg", ReadBytes((work / "prog.jpg").string()));
    WriteBytes(out / "pcx" / "pic.pcx", ReadBytes((work / "pic.pcx").string()));
    WriteBytes(out / "bmp" / "pic.bmp", ReadBytes((work / "pic.bmp").string()));
    WriteBytes(out / "lbm" / "packed.lbm", PackedLbm(true));
    WriteBytes(out / "lbm" / "plain.lbm", PackedLbm(false));
    fs::remove_all(work);
}

// ---- archives

void WriteArchiveSeeds(const fs::path& out) {
    const fs::path work = out / "work";
    WriteBytes(work / "scripts/shaderlist.txt", ReadBytes(kExample + "/scripts/shaderlist.txt"));
    WriteBytes(work / "Textures/Demo/Lamp.TGA", ReadBytes(kExample + "/textures/demo/lamp.tga"));
    Run(work, "zip -q -X -9 deflated.pk3 scripts/shaderlist.txt Textures/Demo/Lamp.TGA");
    Run(work, "zip -q -X -0 stored.pk3 scripts/shaderlist.txt");
    WriteBytes(out / "pk3" / "deflated.pk3", ReadBytes((work / "deflated.pk3").string()));
    WriteBytes(out / "pk3" / "stored.pk3", ReadBytes((work / "stored.pk3").string()));
    fs::remove_all(work);
}

// ---- compiled files and entity text

// Compiles `level` in memory with the example's game data and returns the compiled file.
std::string CompiledFile(const fs::path& out, const std::string& level) {
    korvex::test::ResetGlobalState();
    korvex::VfsAddDirectory(kExample);
    korvex::ReadShaderScripts();
    korvex::OpenScriptMemory(level.data(), level.size());
    korvex::LoadMapScript();
    korvex::CompileLoadedLevel();
    const fs::path path = out / "work" / "level.bsp";
    fs::create_directories(path.parent_path());
    korvex::SaveBSPFile(path.string());
    std::string bytes = ReadBytes(path.string());
    fs::remove_all(out / "work");
    korvex::test::ResetGlobalState();
    return bytes;
}

// The portal file the compile stage writes for `level` (a sealed one), compiled in `work`.
std::string PortalFile(const fs::path& out, const std::string& level) {
    korvex::test::ResetGlobalState();
    korvex::VfsAddDirectory(kExample);
    const fs::path work = out / "work";
    WriteBytes(work / "level.map", level);
    korvex::RunCompileStage({"korvex", (work / "level.map").string()});
    std::string bytes = ReadBytes((work / "level.prt").string());
    fs::remove_all(work);
    korvex::test::ResetGlobalState();
    return bytes;
}

// What the compile stage writes for `level` in `work`: the compiled file, the portal file (a
// sealed level) or the leak trace (a leaking one), empty where it wrote none; with `lit` the
// compiled file has been through "-light -fast" too.
struct CompiledLevel {
    std::string bsp;
    std::string prt;
    std::string lin;
};

std::string ReadIfPresent(const fs::path& path) {
    return fs::exists(path) ? ReadBytes(path.string()) : std::string();
}

CompiledLevel CompileStage(const fs::path& out, const std::string& level, bool lit) {
    korvex::test::ResetGlobalState();
    korvex::VfsAddDirectory(kExample);
    const fs::path work = out / "work";
    WriteBytes(work / "level.map", level);
    korvex::RunCompileStage({"korvex", (work / "level.map").string()});
    CompiledLevel result;
    result.prt = ReadIfPresent(work / "level.prt");
    result.lin = ReadIfPresent(work / "level.lin");
    if (lit && fs::exists(work / "level.bsp")) {
        korvex::test::ResetGlobalState();
        korvex::VfsAddDirectory(kExample);
        korvex::RunLightStage({"-light", "-fast", "-threads", "1", (work / "level.bsp").string()});
    }
    result.bsp = ReadIfPresent(work / "level.bsp");
    fs::remove_all(work);
    korvex::test::ResetGlobalState();
    return result;
}

std::string EntityTextOf(const std::string& compiled) {
    const korvex::test::RawLump lump = korvex::test::LumpOfImage(compiled, korvex::LUMP_ENTITIES);
    std::string text = compiled.substr(static_cast<size_t>(lump.offset), static_cast<size_t>(lump.length));
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    return text;
}

void WriteCompiledSeeds(const fs::path& out, const std::string& demo) {
    const std::string demoBsp = CompiledFile(out, demo);
    const std::string roomBsp = CompiledFile(out, RoomLevel(-1, DoorAndModel()));
    WriteBytes(out / "bsp" / "demo.bsp", demoBsp);
    WriteBytes(out / "bsp" / "room.bsp", roomBsp);
    const fs::path sample = out / "bsp" / "sample.bsp";
    korvex::test::ResetGlobalState();
    korvex::test::WriteSampleBSP(sample.string());
    korvex::test::ResetGlobalState();
    // portal files, for the readers of the compile stage's ".prt"
    WriteBytes(out / "prt" / "demo.prt", PortalFile(out, demo));
    WriteBytes(out / "prt" / "room.prt", PortalFile(out, RoomLevel(-1, DoorAndModel())));
    // the vis road: option bits, the portal file, a NUL, the compiled file
    const CompiledLevel room = CompileStage(out, RoomLevel(-1, DoorAndModel()), false);
    const CompiledLevel demoLevel = CompileStage(out, demo, false);
    WriteBytes(out / "vis" / "room", std::string(1, '\0') + room.prt + '\0' + room.bsp);
    WriteBytes(out / "vis" / "room_merge", std::string(1, '\x01') + room.prt + '\0' + room.bsp);
    WriteBytes(out / "vis" / "demo_fast", std::string(1, '\x02') + demoLevel.prt + '\0' + demoLevel.bsp);
    // portal files alone: option bits, the portal file
    WriteBytes(out / "portal" / "room", std::string(1, '\0') + room.prt);
    WriteBytes(out / "portal" / "room_merge_fast", std::string(1, '\x03') + room.prt);
    WriteBytes(out / "portal" / "demo", std::string(1, '\0') + demoLevel.prt);
    // the light road: option bits, the compiled file (unlit and lit, the tiny room only)
    const CompiledLevel litRoom = CompileStage(out, RoomLevel(-1, DoorAndModel()), true);
    WriteBytes(out / "light" / "room", std::string(1, '\0') + room.bsp);
    WriteBytes(out / "light" / "room_grid", std::string(1, '\x04') + room.bsp);
    WriteBytes(out / "light" / "room_lit", std::string(1, '\x0b') + litRoom.bsp);
    // the preview road: a leak trace, a NUL, the compiled file
    const CompiledLevel leak = CompileStage(out, RoomLevel(3, ""), false);
    WriteBytes(out / "preview" / "room", '\0' + room.bsp);
    WriteBytes(out / "preview" / "room_lit", '\0' + litRoom.bsp);
    if (!leak.bsp.empty() && !leak.lin.empty()) {
        WriteBytes(out / "preview" / "leak", leak.lin + '\0' + leak.bsp);
    }
    WriteBytes(out / "entity" / "demo.ent", EntityTextOf(demoBsp));
    WriteBytes(out / "entity" / "room.ent", EntityTextOf(roomBsp));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_fuzz_seeds <dir>\n");
        return 2;
    }
    const fs::path out = argv[1];
    korvex::SetFatalErrorHandler([](const std::string& message) {
        std::fprintf(stderr, "write_fuzz_seeds: %s\n", message.c_str());
        std::exit(1);
    });

    // levels: the first byte is the map target's option bits
    const std::string demo = ReadBytes(kExample + "/maps/demo.map");
    WriteBytes(out / "map" / "demo", std::string(1, '\0') + demo);
    WriteBytes(out / "map" / "demo_meta", std::string(1, '\x18') + demo);
    WriteBytes(out / "map" / "room", std::string(1, '\0') + RoomLevel(-1, DoorAndModel()));
    WriteBytes(out / "map" / "leak", std::string(1, '\0') + RoomLevel(3, ""));
    WriteBytes(out / "map" / "room_debug", std::string(1, '\xe1') + RoomLevel(-1, ""));

    // a level with its own shader script: option bits, the script, a NUL, the level
    const std::string demoShader = ReadBytes(kExample + "/scripts/demo.shader");
    WriteBytes(out / "map_shader" / "demo", std::string(1, '\0') + demoShader + '\0' + demo);
    WriteBytes(out / "map_shader" / "room_tess",
               std::string(1, '\x08') + "textures/demo/wall\n{\n\ttesssize 128\n\tkorvex_lightmapsamplesize 8\n}\n" +
                   '\0' + RoomLevel(-1, DoorAndModel()));

    // shader scripts and the custom parameter file
    WriteBytes(out / "shader" / "demo.shader", demoShader);
    WriteBytes(out / "custinfoparms" / "two_sections.txt",
               "{\n trans2 0x40000000\n goo 0x400\n}\n{\n slick2 0x2\n}\n");

    // models: the ASE target's first byte is its flags
    WriteBytes(out / "md3" / "sample.md3", korvex::test::WriteMD3(korvex::test::SampleMD3(true)));
    WriteBytes(out / "md3" / "crate.md3", ReadBytes(kExample + "/models/demo/crate.md3"));
    const std::string ase = korvex::test::WriteASE(korvex::test::SampleASE());
    WriteBytes(out / "ase" / "sample", std::string(1, '\0') + ase);
    korvex::test::AseWriterModel animated = korvex::test::SampleASE();
    animated.objects[0].name = "h_head";
    animated.objects[0].asAnimation = true;
    animated.objects[0].meshes.push_back(animated.objects[0].meshes[0]);
    animated.objects[0].meshes[1].timeValue = 160;
    WriteBytes(out / "ase" / "animated", std::string(1, '\x01') + korvex::test::WriteASE(animated));

    WriteImageSeeds(out);
    WriteArchiveSeeds(out);
    WriteCompiledSeeds(out, demo);
    std::printf("fuzz seeds written to %s\n", out.c_str());
    return 0;
}
