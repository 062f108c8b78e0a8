// The one software drawing engine under both Direct3D stand-ins: pixel formats, surfaces
// with a real pitch, textures with levels, the fixed-function state, vertex layouts, one
// draw call for lists, strips and fans (indexed or not), clears, blits, present sinks and
// the device-loss controller. The faces (platform/d3d8, platform/d3d7) only translate their
// enums and objects into these records.
//
// Rasterisation rules: pixel centres at (x + 0.5, y + 0.5), positions snapped to 1/256 of a
// pixel, a top-left fill rule, depth linear in screen space and every other attribute
// perspective-correct. The same input gives the same bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct PlatWindow;

// ---- pixel formats ----
enum class SrFormat : uint8_t {
    Unknown, XRGB8888, ARGB8888, RGB565, XRGB1555, ARGB1555, ARGB4444, L8, A8, RGB888
};
int SrFormatBytes(SrFormat f);     // 0 for Unknown
bool SrIsTargetFormat(SrFormat f);  // XRGB8888, ARGB8888, RGB565, XRGB1555
bool SrIsTextureFormat(SrFormat f);
// One pixel to ARGB8888 and back; narrow channels expand by bit replication, missing ones
// read as opaque (alpha) or 0 (A8's colour).
uint32_t SrUnpack(SrFormat f, const uint8_t* p);
void SrPack(SrFormat f, uint8_t* p, uint32_t argb);

// ---- surfaces ----
struct SrSurface {
    int width = 0, height = 0;
    SrFormat format = SrFormat::Unknown;
    int pitch = 0;  // bytes per row: width * bytes, plus the profile's padding (a multiple of 4)
    std::vector<uint8_t> bytes;
    int lockCount = 0;
    bool lost = false;
    uint32_t version = 0;  // grows with every unlock, so copies made from it know they are stale
    uint8_t* Row(int y) { return bytes.data() + size_t(y) * size_t(pitch); }
    const uint8_t* Row(int y) const { return bytes.data() + size_t(y) * size_t(pitch); }
};
inline constexpr int SR_MAX_SIZE = 8192;
// False (and an empty surface) for a bad size or format.
bool SrSurfaceInit(SrSurface* s, int width, int height, SrFormat format, int pitchPadding = 0);
// The native bytes and their pitch; null when the surface is empty.
uint8_t* SrLock(SrSurface* s, int* pitch);
void SrUnlock(SrSurface* s);

// Depth values quantised to the declared bits (16, 24 or 32), so the precision is the
// format's.
struct SrDepthBuffer {
    int width = 0, height = 0, bits = 0;
    std::vector<uint32_t> values;
};
bool SrDepthInit(SrDepthBuffer* d, int width, int height, int bits);
uint32_t SrDepthQuantise(const SrDepthBuffer& d, float z);

// ---- textures: levels, each with an ARGB8888 copy that the samplers read ----
struct SrTextureLevel {
    SrSurface surface;
    std::vector<uint32_t> sampling;  // width * height, rebuilt when the surface changed
    uint32_t samplingVersion = UINT32_MAX;
};
struct SrTexture {
    std::vector<SrTextureLevel> levels;
    bool managed = true;
};
// levels 0 means the whole chain down to 1 x 1.
bool SrTextureInit(SrTexture* t, int width, int height, int levels, SrFormat format, int pitchPadding = 0);
int SrFullChainLength(int width, int height);
const uint32_t* SrTextureSampling(SrTexture* t, int level);

// ---- the fixed-function state (Direct3D numbering, so the faces pass values through) ----
enum SrBlend {
    SR_BLEND_ZERO = 1, SR_BLEND_ONE, SR_BLEND_SRCCOLOR, SR_BLEND_INVSRCCOLOR, SR_BLEND_SRCALPHA,
    SR_BLEND_INVSRCALPHA, SR_BLEND_DESTALPHA, SR_BLEND_INVDESTALPHA, SR_BLEND_DESTCOLOR, SR_BLEND_INVDESTCOLOR,
    SR_BLEND_SRCALPHASAT
};
enum SrCompare {
    SR_CMP_NEVER = 1, SR_CMP_LESS, SR_CMP_EQUAL, SR_CMP_LESSEQUAL, SR_CMP_GREATER, SR_CMP_NOTEQUAL,
    SR_CMP_GREATEREQUAL, SR_CMP_ALWAYS
};
enum SrOp {
    SR_OP_DISABLE = 1, SR_OP_SELECTARG1, SR_OP_SELECTARG2, SR_OP_MODULATE, SR_OP_MODULATE2X, SR_OP_MODULATE4X,
    SR_OP_ADD, SR_OP_BLENDTEXTUREALPHA = 13
};
enum SrArg { SR_ARG_DIFFUSE = 0, SR_ARG_CURRENT = 1, SR_ARG_TEXTURE = 2, SR_ARG_TFACTOR = 3, SR_ARG_COMPLEMENT = 0x10 };
enum SrCull { SR_CULL_NONE = 1, SR_CULL_CW, SR_CULL_CCW };
enum SrFogMode { SR_FOG_NONE = 0, SR_FOG_EXP, SR_FOG_EXP2, SR_FOG_LINEAR };
enum SrAddress { SR_ADDRESS_WRAP = 1, SR_ADDRESS_MIRROR, SR_ADDRESS_CLAMP };
enum class SrFilter : uint8_t { None, Point, Linear };

inline constexpr int SR_MAX_STAGES = 8;

struct SrMatrix {
    float m[4][4];  // row vectors: v' = v * M
};
SrMatrix SrIdentity();
SrMatrix SrMultiply(const SrMatrix& a, const SrMatrix& b);  // a then b

struct SrViewport {
    int x = 0, y = 0, width = 0, height = 0;
    float minZ = 0, maxZ = 1;  // minZ > maxZ reverses the range
};

struct SrStage {
    SrTexture* texture = nullptr;  // null reads as opaque white
    int colorOp = SR_OP_DISABLE, colorArg1 = SR_ARG_TEXTURE, colorArg2 = SR_ARG_CURRENT;
    int alphaOp = SR_OP_DISABLE, alphaArg1 = SR_ARG_TEXTURE, alphaArg2 = SR_ARG_CURRENT;
    int texCoordIndex = 0;
    int addressU = SR_ADDRESS_WRAP, addressV = SR_ADDRESS_WRAP;
    SrFilter magFilter = SrFilter::Point, minFilter = SrFilter::Point, mipFilter = SrFilter::None;
    int maxAnisotropy = 1;  // stored; anisotropic filtering samples as linear
};

struct SrState {
    bool zEnable = true, zWrite = true;
    int zFunc = SR_CMP_LESSEQUAL;
    bool alphaTest = false;
    int alphaFunc = SR_CMP_ALWAYS, alphaRef = 0;
    bool blend = false;
    int srcBlend = SR_BLEND_ONE, dstBlend = SR_BLEND_ZERO;
    int cull = SR_CULL_CCW;
    bool flat = false;  // the first vertex's colour over the whole triangle
    bool fog = false;
    int fogTableMode = SR_FOG_NONE, fogVertexMode = SR_FOG_NONE;
    float fogStart = 0, fogEnd = 1, fogDensity = 1;
    uint32_t fogColor = 0;  // its alpha is ignored
    bool lighting = true;   // with no lights the colour is the ambient one
    uint32_t ambient = 0;
    uint32_t textureFactor = 0xFFFFFFFFu;
    SrStage stages[SR_MAX_STAGES];
    SrMatrix world = SrIdentity(), view = SrIdentity(), projection = SrIdentity();
    SrViewport viewport;
};
// Stage 0 modulates texture and diffuse and selects the texture's alpha; the rest are off.
void SrStateDefaults(SrState* s);

// ---- vertices and drawing ----
// Three floats of position at offset 0, then what the layout names (offsets in bytes).
struct SrVertexLayout {
    uint32_t stride = 12;
    int diffuse = -1;  // ARGB; none reads as opaque white
    int texSets = 0;
    uint32_t texOffset[SR_MAX_STAGES] = {};
};
SrVertexLayout SrLayoutXyz(bool normal, bool diffuse, int texSets);  // packed in that order

enum class SrPrim : uint8_t { List, Strip, Fan };

// Draws the triangles of verts (or of the indices into them) with the state into the target
// and its depth buffer (null: no depth). False for bad arguments or an index outside the
// vertices; nothing is drawn then.
bool SrDraw(const SrState& state, SrSurface* target, SrDepthBuffer* depth, const SrVertexLayout& layout,
            const void* verts, uint32_t nVerts, const uint16_t* indices, uint32_t nIdx, SrPrim prim);

// Threads that share the pixels (bands of rows); 0 picks a default of up to 8. The output
// is the same bytes on any number.
void SrSetThreads(int threads);

// While a holder defers (a device between its creation and release), draws and clears wait
// in a queue and are drawn together, spread over the threads, when their pixels are needed:
// a lock, blit, present or re-initialisation of a surface they write, a texture's sampling
// copy rebuilt, or SrFlush. Whoever frees a surface or texture that queued draws use must
// flush first. Without a holder every draw and clear is finished when it returns.
void SrDefer(bool on);
// Draws what waits; with a surface or depth buffer, only if queued work writes it.
void SrFlush(const void* only = nullptr);
// A texture level's sampling copy is about to be rebuilt: draws already queued keep the
// old one, freed once they have run, so a texture update needs no flush.
void SrRetireSampling(std::vector<uint32_t>* copy);

struct SrRect {
    int x0, y0, x1, y1;  // x1, y1 exclusive
};
enum : unsigned { SR_CLEAR_COLOR = 1, SR_CLEAR_DEPTH = 2 };
void SrClear(SrSurface* target, SrDepthBuffer* depth, SrRect rect, unsigned flags, uint32_t argb, float z);
// Copies srcRect of the source into dstRect of the destination (null: whole surfaces),
// converting formats and scaling to the nearest texel.
bool SrBlit(SrSurface* dst, const SrRect* dstRect, const SrSurface& src, const SrRect* srcRect);

// ---- presentation ----
struct SrGammaTable {
    uint16_t r[256], g[256], b[256];
};
// Keeps the last presented frame (ARGB, top row first, after gamma) and a present count;
// with a window, also shows the frame in it, scaled to its client area (letterboxed at
// the frame's own aspect for a full-screen device).
struct SrPresentSink {
    PlatWindow* window = nullptr;
    bool letterbox = false;
    std::vector<uint32_t> frame;
    int width = 0, height = 0;
    int presents = 0;
    bool gammaOn = false;
    SrGammaTable gamma{};
};
// The gamma table acts on the presented frame only, never on the back buffer; null turns it off.
void SrSetGamma(SrPresentSink* sink, const SrGammaTable* table);
void SrPresent(SrPresentSink* sink, const SrSurface& back);

// ---- device loss: real focus loss of a full-screen device, or a script from a test ----
enum class SrLossKind : uint8_t { FocusLoss, SurfaceLost, ExclusiveTaken, ModeChanged };
struct SrLossScript {
    SrLossKind kind = SrLossKind::FocusLoss;
    int lostPolls = 0;      // cooperative-level tests that still answer "lost"
    int resetFailures = 0;  // resets that fail once the device may be reset
    int afterPresents = 0;  // the loss starts at this present (0: the next one)
};
enum class SrCoop : uint8_t { Ok, Lost, NotReset, WrongMode };
struct SrLossController {
    bool armed = false, lost = false;
    SrLossScript script;
    int presentsLeft = 0, pollsLeft = 0, resetFailuresLeft = 0;
};
void SrLossForce(SrLossController* c, const SrLossScript& script);
// A present: true when the device is lost now (the present shows nothing).
bool SrLossOnPresent(SrLossController* c);
// A focus or minimise change; only a full-screen device loses.
void SrLossFocus(SrLossController* c, bool focused, bool fullscreen);
SrCoop SrLossPoll(SrLossController* c);
// A reset or restore attempt: false while the script still makes it fail; true ends the loss.
bool SrLossRestore(SrLossController* c);
