// State shared by the modules of the GL layer over Direct3D 7 (context and presentation,
// deferred state, texture objects, the vertex batcher). Nothing outside gl_d3d7 reads it.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "gl_d3d7/gl_d3d7.h"
#include "platform/d3d7/d3d7.h"

struct D3D7TextureUnit {
    GLuint name = 0;
    float envMode = float(GL_MODULATE);
    bool enabled = false;
    bool dirty = true;
};

// What a level held when it was uploaded, in the surface's own format, so a texture can be
// rebuilt after its device went away.
struct D3D7KeptLevel {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bytes;  // rows of width * texel bytes
};

struct D3D7TextureRecord {
    GLuint name = 0;
    bool inUse = false;
    D7Surface* surface = nullptr;
    D7Format format = D3DX_SF_UNKNOWN;
    GLint internalFormat = 0;
    GLenum minFilter = GL_NEAREST_MIPMAP_LINEAR, magFilter = GL_LINEAR;
    GLenum wrapS = GL_REPEAT, wrapT = GL_REPEAT;  // stored only
    float anisotropy = 1;
    uint32_t width = 0, height = 0;
    bool chain = true;
    std::vector<D3D7KeptLevel> kept;
};

struct D3D7TextureTable {
    D3D7TextureRecord slots[D3D7_TEXTURE_SLOTS];
    std::vector<std::unique_ptr<D3D7TextureRecord>> overflow;
    D3D7TextureRecord* current = nullptr;
};

inline constexpr int D3D7_BATCH_VERTICES = 500, D3D7_BATCH_INDICES = 1500;

struct D3D7VertexBatcher {
    D7VertexBuffer* vb = nullptr;
    int texSets = -1;
    uint32_t stride = 0;
    uint8_t* data = nullptr;  // while locked
    int vertexCount = 0;
    uint16_t indices[D3D7_BATCH_INDICES] = {};
    int indexCount = 0;
    uint32_t color = 0xFF000000u;  // opaque black until set
    float coords[8][2] = {};
    // The primitive being gathered: its mode, how many vertices it has had, and the batch
    // positions of those it still refers to (kept across flushes).
    GLenum mode = GL_TRIANGLES;
    bool inPrimitive = false;
    int primCount = 0;
    int slot[4] = {};
};

struct D3D7StateGroups {
    bool alphaTest = false;
    GLenum alphaFunc = GL_ALWAYS;
    float alphaRef = 0;
    bool blend = false;
    GLenum srcBlend = GL_ONE, dstBlend = GL_ZERO;
    bool cull = false;
    GLenum cullFace = GL_BACK;
    bool depthTest = false, depthWrite = true;
    GLenum depthFunc = GL_LESS;
    double zNear = 0, zFar = 1;
    GLenum shade = GL_SMOOTH;
    GLenum polygonFront = GL_FILL, polygonBack = GL_FILL;  // stored only
    int vx = 0, vy = 0, vw = 0, vh = 0;
    bool alphaDirty = true, blendDirty = true, cullDirty = true, depthDirty = true, shadeDirty = true,
         viewportDirty = true;
};

struct D3D7Context {
    D7Context* d3dx = nullptr;
    D7DirectDraw* dd = nullptr;
    D7Direct3D* d3d = nullptr;
    D7Device* device = nullptr;
    D7Surface* primary = nullptr;
    bool hwTnL = false, initialised = false;
    PlatWindow* window = nullptr;
    D3D7StateGroups gl;
    bool stateDirty = true;
    bool unitsDirty = true;
    int unitCount = 1, activeUnit = 0;
    D3D7TextureUnit units[8];
    std::unique_ptr<D3D7TextureTable> textures;
    bool matrixDirty[3] = {true, true, true};  // modelview, projection, texture
    D7MatrixStack* stacks[3] = {};
    int currentStack = 0;
    D7Matrix view{};
    D3D7VertexBatcher batch;
    bool needBeginScene = true;
    char vendor[512] = {}, renderer[512] = {}, version[96] = {};
    bool identified = false;
    int windowHeight = 0, windowWidth = 0;
    std::vector<uint8_t> scratch;
    bool mipmapChain = true;
};

extern D3D7Context* d3d7_current;

// ---- device (d3d7_device.cpp) ----
bool GLD3D7_CreateDevice(D3D7Context* c);
void GLD3D7_SendCreationStates(D3D7Context* c);
void GLD3D7_MarkAllDirty(D3D7Context* c);
bool GLD3D7_Check(const char* call, D7Result r);  // reports a failure; true on success

// ---- state (d3d7_state.cpp) ----
void GLD3D7_ApplyState(D3D7Context* c);
// A state about to change: draws what was gathered with the old state, once.
void GLD3D7_StateChanging(D3D7Context* c, bool& groupDirty);
int GLD3D7_EnabledTexSets(const D3D7Context* c);

// ---- textures (d3d7_texture.cpp) ----
void GLD3D7_SelectTexture(D3D7Context* c, int unit);
D3D7TextureRecord* GLD3D7_FindTexture(D3D7Context* c, GLuint name, bool create);
void GLD3D7_ReleaseTextureSurfaces(D3D7Context* c);
void GLD3D7_RecreateTextures(D3D7Context* c);
uint32_t GLD3D7_TexelBytes(D7Format f);

// ---- batcher (d3d7_batch.cpp) ----
void GLD3D7_DrawBatch(D3D7Context* c);
void GLD3D7_DrawBatchIfLow(D3D7Context* c);
bool GLD3D7_LockBatch(D3D7Context* c);
void GLD3D7_ReleaseBatch(D3D7Context* c);

// ---- the GL entry points of the layer ----
namespace d3d7gl {
#define KS_D3D7_DECLARE(ret, name, params) ret name params;
KS_GL_SUBSET(KS_D3D7_DECLARE)
#undef KS_D3D7_DECLARE
void glBindTextureEXT(GLenum target, GLuint texture);
void glSelectTextureSGIS(GLenum unit);
void glMTexCoord2fSGIS(GLenum unit, GLfloat s, GLfloat t);
}  // namespace d3d7gl
