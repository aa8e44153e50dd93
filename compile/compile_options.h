// The options of a compile: what the compile stage's command line set, read by every step of
// the stage. RunCompileStage fills the record once, before the level is read; the steps only
// read it.
#pragma once

#include <string>

namespace korvex {

// One field per compile option; each starts off or at its default.
struct CompileOptions {
    std::string tempName;          // -tempname: read the level from this file instead
    bool glview = false;           // -glview: write the portal view file
    bool drawflag = false;         // -draw: nothing reads it
    bool nowater = false;          // -nowater: drop water, slime and lava brushes
    bool noopt = false;            // -noopt: nothing reads it
    bool nofill = false;           // -nofill: nothing reads it
    bool nodetail = false;         // -nodetail: drop detail brushes
    bool fulldetail = false;       // -fulldetail: clear the detail bit of brush contents
    bool onlyents = false;         // -onlyents: update the entities of a compiled level only
    bool onlytextures = false;     // -onlytextures: refused after the file names are derived
    float microvolume = 1.0f;      // -micro: nothing reads it
    bool nofog = false;            // -nofog: skip the fog step of the world
    bool nosubdivide = false;      // -nosubdivide: skip face subdivision
    bool leaktest = false;         // -leaktest: a leak ends the run with status 0
    bool verboseentities = false;  // -verboseentities: keep -v for the models after the world
    bool nocurves = false;         // -nocurves: patches are dropped as they are read
    bool notjunc = false;          // -notjunc: skip T-junction repair
    bool expand = false;           // -expand: write "expanded.map" after loading and stop
    bool showseams = false;        // -showseams: nothing reads it
    std::string tempOutPrefix;     // -tmpout: "/tmp"
    bool fakemap = false;          // -fakemap: write "fakemap.map" after loading
    int sampleSize = 16;           // -samplesize: lightmap sample size in units, at least 1
    int texRange = 0;              // -texrange: per-surface texture range limit, at least 0
    bool flat = false;             // -flat: flat shading
    bool meta = false;             // -meta: meta surfaces from brush faces
    bool patchmeta = false;        // -patchmeta: meta surfaces from patches
    bool emitFlares = false;       // -flares: flare surfaces
    bool nopatchfix = false;       // -nopatchfix: planar patches are not flattened
    bool debugSurfaces = false;    // -debugsurfaces: debug colouring of surfaces
    bool debugPortals = false;     // -debugportals: debug portal surfaces in the world
    bool noclipmodel = false;      // -noclipmodel: placed models get no collision brushes
};

// ---- owned here: the options of the current compile
extern CompileOptions compileOptions;  // one record; filled by RunCompileStage

// Puts every option back to its default (for tests and before a new scan).
void ResetCompileOptions();

}  // namespace korvex
