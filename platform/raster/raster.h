// A software rasteriser: depth-tested, alpha-tested, blended and fogged triangles with two
// texture stages, drawn into 32-bit ARGB memory. The Direct3D stand-ins draw through it.
#pragma once
#include <cstdint>
#include <vector>

// Blend factors, compare functions, stage operations and arguments use the numbering of
// the devices above, so that they pass their values through unchanged.
enum RasterBlend {
    RASTER_BLEND_ZERO = 1, RASTER_BLEND_ONE, RASTER_BLEND_SRCCOLOR, RASTER_BLEND_INVSRCCOLOR,
    RASTER_BLEND_SRCALPHA, RASTER_BLEND_INVSRCALPHA, RASTER_BLEND_DESTALPHA, RASTER_BLEND_INVDESTALPHA,
    RASTER_BLEND_DESTCOLOR, RASTER_BLEND_INVDESTCOLOR, RASTER_BLEND_SRCALPHASAT
};
enum RasterCompare {
    RASTER_CMP_NEVER = 1, RASTER_CMP_LESS, RASTER_CMP_EQUAL, RASTER_CMP_LESSEQUAL, RASTER_CMP_GREATER,
    RASTER_CMP_NOTEQUAL, RASTER_CMP_GREATEREQUAL, RASTER_CMP_ALWAYS
};
enum RasterOp {
    RASTER_OP_DISABLE = 1, RASTER_OP_SELECTARG1, RASTER_OP_SELECTARG2, RASTER_OP_MODULATE,
    RASTER_OP_MODULATE2X, RASTER_OP_MODULATE4X, RASTER_OP_ADD, RASTER_OP_BLENDTEXTUREALPHA = 13
};
enum RasterArg { RASTER_ARG_DIFFUSE = 0, RASTER_ARG_CURRENT = 1, RASTER_ARG_TEXTURE = 2, RASTER_ARG_COMPLEMENT = 0x10 };
enum RasterCull { RASTER_CULL_NONE = 1, RASTER_CULL_CW, RASTER_CULL_CCW };

inline constexpr int RASTER_STAGES = 2;

struct RasterTexture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> texels;  // ARGB, row by row
};

struct RasterStage {
    const RasterTexture* texture = nullptr;
    int colorOp = RASTER_OP_DISABLE, colorArg1 = RASTER_ARG_TEXTURE, colorArg2 = RASTER_ARG_CURRENT;
    int alphaOp = RASTER_OP_DISABLE, alphaArg1 = RASTER_ARG_TEXTURE, alphaArg2 = RASTER_ARG_CURRENT;
    int texCoordIndex = 0;
    bool linear = false;  // bilinear, else nearest texel
    bool clampU = false, clampV = false;
};

struct RasterState {
    bool depthTest = true;
    int depthFunc = RASTER_CMP_LESSEQUAL;
    bool depthWrite = true;
    bool alphaTest = false;
    int alphaFunc = RASTER_CMP_ALWAYS;
    int alphaRef = 0;
    bool blend = false;
    int srcBlend = RASTER_BLEND_ONE, dstBlend = RASTER_BLEND_ZERO;
    bool fog = false;
    uint32_t fogColor = 0;
    int cull = RASTER_CULL_CCW;
    bool flat = false;  // the first vertex's colour over the whole triangle
    RasterStage stages[RASTER_STAGES];
};

// A vertex in screen space: x, y in pixels, z the depth 0..1, rhw 1/w for perspective.
struct RasterVertex {
    float x, y, z, rhw;
    uint32_t diffuse;  // ARGB
    float fog;         // 1 no fog .. 0 all fog colour
    float tex[RASTER_STAGES][2];
};

struct RasterRect {
    int x0, y0, x1, y1;  // x1, y1 exclusive
};

// Colour and depth memory with a clip rectangle (the viewport) inside it.
struct RasterTarget {
    int width = 0, height = 0;
    uint32_t* color = nullptr;  // width * height ARGB pixels
    float* depth = nullptr;     // width * height, or null
    RasterRect clip{};
};

enum : unsigned { RASTER_CLEAR_COLOR = 1, RASTER_CLEAR_DEPTH = 2 };
// Clears the rectangle (cut to the target) of the chosen buffers.
void Raster_Clear(const RasterTarget& target, RasterRect rect, unsigned buffers, uint32_t color, float depth);

void Raster_DrawTriangle(const RasterTarget& target, const RasterState& state, const RasterVertex& a,
                         const RasterVertex& b, const RasterVertex& c);

// The texel colour at (s, t) as the stage samples it (ARGB).
uint32_t Raster_Sample(const RasterStage& stage, float s, float t);
