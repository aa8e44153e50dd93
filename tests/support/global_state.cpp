#include "tests/support/global_state.h"

#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/messages.h"
#include "common/planes.h"
#include "common/shaders.h"
#include "common/surface_parms.h"
#include "common/tokenizer.h"
#include "common/vfs.h"
#include "common/work_items.h"
#include "compiler/surface.h"
#include "compiler/surface_meta.h"

namespace korvex::test {

void ResetGlobalState() {
    ResetLumpTables();
    ResetEntities();
    ResetPlanes();
    ResetShaderInfo();
    ResetCustomSurfaceParms();
    ResetTokenizer();
    ResetVfs();
    ResetDrawSurfaces();
    ClearMetaTriangles();
    verbose = false;
    threadCount = -1;
}

}  // namespace korvex::test
