// Vertex light: every draw vertex gets a colour. Vertexes of lightmapped surfaces take the lit
// luxels nearest to them; vertexes of surfaces without a lightmap (placed models, vertex-lit
// shaders) are lit directly from the lights.
#pragma once

#include "light/light_dirt.h"
#include "light/light_raw.h"
#include "light/light_trace.h"

namespace korvex {

// Lights the vertexes of draw surface n for the current pass: into vertexLightPass, added to
// vertexLightTotal, whose bytes become the vertex colour in lightVerts. A vertex of a surface
// without a lightmap that lies in solid keeps its colour and is not counted. With -novertex
// surfaces without a lightmap keep the colours the compiled file gave them. `dirt` is the
// phase's occlusion; work is the caller's. Returns how many vertexes it lit.
int IlluminateVertexes(int n, const DirtPass& dirt, TraceWork& work);

// Runs IlluminateVertexes over every draw surface on the worker pool, one TraceWork per worker,
// and returns what the workers counted: the vertexes lit and what their light lists left out.
LightPassCounts IlluminateAllVertexes(const DirtPass& dirt);

}  // namespace korvex
