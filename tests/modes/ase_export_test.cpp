// The ASE export in memory: a hand-made world and brush model written out and read back through
// our own ASE reader, the text of one object, and damaged ranges refused before anything is
// written.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/ase_reader.h"
#include "common/bsp_file.h"
#include "common/util.h"
#include "modes/ase_export.h"
#include "tests/support/global_state.h"
#include "tests/support/guards.h"

namespace korvex {
namespace {

// The field is zeroed first and the copy stops one byte short, so the name always ends in a zero
// and nothing of an earlier, longer name stays behind.
void SetShader(BSPShader& shader, const char* name) {
    std::memset(shader.name, 0, sizeof(shader.name));
    std::strncpy(shader.name, name, sizeof(shader.name) - 1);
}

DrawVert Vert(float x, float y, float z, float s, float t) {
    DrawVert v;
    v.xyz[0] = x;
    v.xyz[1] = y;
    v.xyz[2] = z;
    v.st[0] = s;
    v.st[1] = t;
    v.color[3] = 255;
    return v;
}

// Index values count from the surface's own `firstVert`, not from the start of the vertex table,
// so two surfaces can use the same run of indexes.
BSPDrawSurface Surface(int type, int shader, int firstVert, int numVerts, int firstIndex, int numIndexes) {
    BSPDrawSurface s;
    s.surfaceType = type;
    s.shaderNum = shader;
    s.firstVert = firstVert;
    s.numVerts = numVerts;
    s.firstIndex = firstIndex;
    s.numIndexes = numIndexes;
    s.fogNum = -1;
    s.lightmapNum = -1;
    return s;
}

// The world holds a planar quad, a patch and a one-triangle soup; brush model 1 a flare and a
// planar triangle. Three objects come out: the quad, the soup and the triangle.
void FillTwoModels() {
    // Every table is set again here, so a second call also undoes whatever a test damaged.
    lumpShaders.resize(3);
    SetShader(lumpShaders[0], "textures/Demo/Floor");
    SetShader(lumpShaders[1], "textures/demo/wall");
    SetShader(lumpShaders[2], "textures/demo/curve");
    lumpDrawVerts = {
        Vert(0, 0, 0, 0, 0),     Vert(64, 0, 0, 1, 0),    Vert(64, 32, 0, 1, 0.5f), Vert(0, 32, 0, 0, 0.5f),
        Vert(0, 0, 8, 0, 0),     Vert(8, 0, 8, 1, 0),     Vert(0, 8, 8, 0, 1),      Vert(8, 8, 8, 1, 1),
        Vert(1, 2, 3, 0.25f, 0.75f), Vert(4, 5, 6, 0.5f, 0.5f), Vert(7, 8, 9, 0.75f, 0.25f),
        Vert(-10, 20, 30, 0, 0), Vert(-10, 20, 40, 0, 1), Vert(-10, 30, 30, 1, 0),
    };
    // Entries 0 to 5 serve both the quad and the patch, 6 to 8 the soup, and 9 to 11 the triangle
    // of model 1. The soup's 0, 2, 1 runs against the others, so a lost corner order shows.
    lumpDrawIndexes = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 1, 2};
    lumpDrawSurfaces = {
        Surface(MST_PLANAR, 0, 0, 4, 0, 6),
        Surface(MST_PATCH, 2, 4, 4, 0, 6),
        Surface(MST_TRIANGLE_SOUP, 1, 8, 3, 6, 3),
        Surface(MST_FLARE, 1, 0, 0, 0, 0),
        Surface(MST_PLANAR, 1, 11, 3, 9, 3),
    };
    // Model 0 takes surfaces 0 to 2 and model 1 surfaces 3 and 4, which together use up the table
    // of five.
    lumpModels.resize(2);
    lumpModels[0].firstSurface = 0;
    lumpModels[0].numSurfaces = 3;
    lumpModels[1].firstSurface = 3;
    lumpModels[1].numSurfaces = 2;
}

class AseExport : public ::testing::Test {
protected:
    void SetUp() override { FillTwoModels(); }
    // The reader keeps what it loaded outside the fixture, so it is released after each test,
    // whether or not that test read a file.
    void TearDown() override { ASE_Free(); }
    test::CleanGlobalState state;
    test::ScratchDir dir;
    std::string bsp = dir / "level.bsp";
    std::string ase = dir / "level.ase";
};

TEST_F(AseExport, ReadsBackAsOneObjectPerPlanarAndSoupSurfaceWithItsShader) {
    WriteAseFromCompiledMap(bsp);
    ASE_ReadFile(ase, false, false);
    // The surfaces expected in the file, in table order. The patch (1) and the flare (3) are left
    // out.
    const int surfaces[] = {0, 2, 4};
    ASSERT_EQ(ASE_CountSurfaces(), 3);
    for (int object = 0; object < 3; ++object) {
        SCOPED_TRACE(object);
        const BSPDrawSurface& s = lumpDrawSurfaces[static_cast<size_t>(surfaces[object])];
        int frames = 0;
        std::vector<ASEPolyset> sets = ASE_GetSurfaceAnimation(object, frames, -1, -1, -1);
        ASSERT_EQ(frames, 1);
        // Objects are numbered as they are written, not by brush model or surface: the triangle of
        // brush model 1 is surface 4 and comes out as "model2".
        EXPECT_EQ(sets[0].name, "model" + std::to_string(object));
        // The name comes back from the reader in lower case, so "textures/Demo/Floor" has to be
        // lowered before the comparison.
        EXPECT_EQ(sets[0].materialName, LowerCase(lumpShaders[static_cast<size_t>(s.shaderNum)].name));
        ASSERT_EQ(sets[0].triangles.size(), static_cast<size_t>(s.numIndexes / 3));
        for (size_t k = 0; k < sets[0].triangles.size(); ++k) {
            // the reader turns the modeller's axes and winding into the engine's: a face a, b, c
            // is kept as a, c, b and a vertex x, y, z as (-y, x, z); t becomes 1 - t
            const int order[3] = {0, 2, 1};
            for (int corner = 0; corner < 3; ++corner) {
                // Object 1 is surface 2, whose indexes start at 6. Its corner 1 reads entry 6 + 2,
                // which is 1, and so vertex 8 + 1 = 9. That vertex, (4, 5, 6), must come back as
                // (-5, 4, 6).
                const int index = lumpDrawIndexes[static_cast<size_t>(s.firstIndex) + 3 * k + static_cast<size_t>(order[corner])];
                const DrawVert& v = lumpDrawVerts[static_cast<size_t>(s.firstVert + index)];
                const ASETriangle& tri = sets[0].triangles[k];
                EXPECT_FLOAT_EQ(tri.xyz[corner].x, -v.xyz[1]) << k << " " << corner;
                EXPECT_FLOAT_EQ(tri.xyz[corner].y, v.xyz[0]) << k << " " << corner;
                EXPECT_FLOAT_EQ(tri.xyz[corner].z, v.xyz[2]) << k << " " << corner;
                EXPECT_FLOAT_EQ(tri.st[corner][0], v.st[0]) << k << " " << corner;
                EXPECT_FLOAT_EQ(tri.st[corner][1], 1 - v.st[1]) << k << " " << corner;
            }
        }
    }
}

TEST_F(AseExport, OneQuadObjectHasItsCountsFacesAndTextureVertexes) {
    // The world is cut down to the quad, while the other surfaces stay in their table. Export must
    // therefore go by the models' ranges and not by everything the table holds.
    lumpModels.resize(1);
    lumpModels[0].numSurfaces = 1;
    WriteAseFromCompiledMap(bsp);
    const std::string text = test::ReadFileBytes(ase);
    // These pieces are matched as raw text, tabs and line ends included, because reading the file
    // back would not show a change in its layout.
    const char* const expectedParts[] = {
        "*SCENE\t{\r\n\t*SCENE_FILENAME\t\"level.bsp\"\r\n",
        "*GEOMOBJECT\t{\r\n\t*NODE_NAME\t\"model0\"\r\n\t*NODE_TM\t{\r\n\t\t*NODE_NAME\t\"model0\"\r\n"
        "\t\t*INHERIT_POS\t0.000000\t0.000000\t0.000000\r\n",
        "\t\t*MESH_NUMVERTEX\t4\r\n\t\t*MESH_NUMFACES\t2\r\n\t\t*COMMENT\t\"SURFACETYPE\tMST_PLANAR\"\r\n",
        "\t\t\t*MESH_VERTEX\t2\t64.000000\t32.000000\t0.000000\r\n",
        "\t\t\t*MESH_FACE\t1\tA:\t0\tB:\t2\tC:\t3\tAB:\t1\tBC:\t1\tCA:\t1\t*MESH_SMOOTHING\t0\t*MESH_MTLID\t0\r\n",
        "\t\t*MESH_NUMTVERTEX\t4\r\n",
        "\t\t\t*MESH_TVERT\t3\t0.000000\t0.500000\t1.000000\r\n",
        "\t\t*MESH_NUMTVFACES\t2\r\n",
        "\t\t\t*MESH_TFACE\t1\t0\t2\t3\r\n",
        "\t*MATERIAL\t0\t{\r\n\t\t*MATERIAL_NAME\t\"textures/Demo/Floor\"\r\n",
    };
    for (const char* part : expectedParts) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n--- in ---\n" << text;
    }
    EXPECT_EQ(text.find("model1"), std::string::npos);
    // Each line feed must follow a carriage return. A single bare one fails, and its position is
    // reported.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "a bare line end at " << i;
        }
    }
}

TEST_F(AseExport, DamagedRangesAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        std::function<void()> damage;
        std::string message;
    };
    const std::string file = bsp + ": ";
    // The damage goes just past a limit where it can: surfaces 3 + 3 = 6 of 5, indexes 6 + 7 = 13
    // of 12, and index 3 in a surface of 3 vertexes, whose last is 2. Entries 7 and 10 of the
    // index table are the second index of surfaces 2 and 4.
    const Case cases[] = {
        {"model past the surfaces", [] { lumpModels[1].numSurfaces = 3; },
         file + "model 1 names 3 surfaces from 3, outside the 5 there are"},
        {"negative surface count", [] { lumpModels[0].numSurfaces = -1; },
         file + "model 0 names -1 surfaces from 0, outside the 5 there are"},
        {"vertexes past the table", [] { lumpDrawSurfaces[4].firstVert = 12; },
         file + "surface 4 has vertexes or indexes outside their tables"},
        {"indexes past the table", [] { lumpDrawSurfaces[2].numIndexes = 7; },
         file + "surface 2 has vertexes or indexes outside their tables"},
        {"index past the surface's vertexes", [] { lumpDrawIndexes[7] = 3; },
         file + "surface 2 has index 3 outside its 3 vertexes"},
        {"negative index", [] { lumpDrawIndexes[10] = -1; },
         file + "surface 4 has index -1 outside its 3 vertexes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the tables are filled anew; otherwise the damage of the
        // case before would be reported again.
        FillTwoModels();
        c.damage();
        EXPECT_EQ(test::ExpectFatal([&] { WriteAseFromCompiledMap(bsp); }), c.message);
        // The directory serves all the cases, so not even a partly written file may be left by any
        // of them.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "nothing is written";
    }
}

}  // namespace
}  // namespace korvex
