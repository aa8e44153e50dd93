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
#include "compiler/bsp_clusters.h"
#include "compiler/bsp_flood.h"
#include "compiler/bsp_portals.h"
#include "compiler/bsp_tree.h"
#include "compiler/compile_options.h"
#include "compiler/map_brush.h"
#include "compiler/map_parser.h"
#include "compiler/surface.h"
#include "compiler/surface_lightmap.h"
#include "compiler/surface_filter.h"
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
    ResetMapGeometry();
    ResetMapCounters();
    ResetCompileOptions();
    ResetDrawSurfaces();
    ResetLightmapAllocation();
    ResetTreeSettings();
    ResetPortalCounters();
    ResetFloodCounters();
    ResetClusterCounters();
    ResetSurfaceFilter();
    ClearMetaTriangles();
    verbose = false;
    threadCount = -1;
}

}  // namespace korvex::test
