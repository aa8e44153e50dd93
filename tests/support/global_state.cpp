/*
 * Empties the compile, light and common modules through their own reset functions; a global table
 * added later needs its call here, or one test's data reaches the next.
 */
#include "tests/support/global_state.h"

#include "common/ase_reader.h"
#include "common/feedback.h"
#include "common/messages.h"
#include "common/surface_parms.h"
#include "common/tokenizer.h"
#include "common/vfs.h"
#include "common/work_items.h"
#include "compile/compile_driver.h"
#include "light/light_driver.h"
#include "light/light_sun.h"
#include "light/light_trace.h"

namespace korvex::test {

void ResetGlobalState() {
    ResetCompileState();
    ResetTraceTables();
    ResetSun();
    ResetLightState();
    ResetCustomSurfaceParms();
    ResetTokenizer();
    ResetVfs();
    ASE_Free();
    ResetFeedbackDocument();
    // These two are plain settings assigned directly, so the values must stay equal to their start
    // values.
    verbose = false;
    threadCount = -1;
}

}  // namespace korvex::test
