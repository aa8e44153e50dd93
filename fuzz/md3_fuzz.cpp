// MD3 models through their reader, from memory. A fatal error (a surface over the vertex or
// triangle limit) is an expected end; an accepted model must keep its limits and every index
// must name one of its surface's vertexes.
#include <cstdint>
#include <memory>

#include "compile/surface_model_md3.h"
#include "fuzz/support/fuzz_harness.h"

namespace {

void CheckModel(const korvex::MD3Model& model) {
    for (const korvex::MD3Surface& surface : model.surfaces) {
        if (surface.vertexes.size() > static_cast<size_t>(korvex::MD3_MAX_VERTS) ||
            surface.indexes.size() % 3 != 0 ||
            surface.indexes.size() > static_cast<size_t>(korvex::MD3_MAX_TRIANGLES) * 3) {
            korvex::fuzz::Finding("an accepted surface beyond the model limits");
        }
        for (int index : surface.indexes) {
            if (index < 0 || static_cast<size_t>(index) >= surface.vertexes.size()) {
                korvex::fuzz::Finding("an index outside its surface's vertexes");
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvex::fuzz::RunOneInput([&] {
        std::unique_ptr<korvex::MD3Model> model = korvex::ParseMD3Buffer(data, size, "fuzz.md3");
        if (model != nullptr) {
            CheckModel(*model);
        }
    });
    return 0;
}
