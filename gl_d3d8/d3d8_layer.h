// State shared by the modules of the GL layer over Direct3D 8 (device, state cache,
// batching, textures). Nothing outside gl_d3d8 reads it.
#pragma once
#include <cstdint>

#include "gl_d3d8/gl_d3d8.h"
#include "platform/d3d8/d3d8.h"

// ---- device (d3d8_device.cpp) ----
struct D3D8DeviceState {
    // The two handles behind the layer: device setters in the state cache check the device for
    // null before they use it.
    D3D8Object* direct3d;
    D3D8Device* device;
    D3D8Result lastResult;
    // Packed by glClearColor as alpha, red, green, blue from the top byte down; glClear hands it
    // to the device as it stands.
    uint32_t clearColor;
    int32_t deviceLost;
    int32_t sceneBegun;
    int32_t requestedBpp = -1;
    // Read for limits: the texture size query takes the smaller of its two maximum sides, and
    // anisotropy below 2 turns that feature off in glTexParameterf.
    D3D8Caps caps;
    D3D8DisplayMode desktopMode;
    PlatWindow* appWindow;
    D3D8DisplayMode backBufferMode;
    D3D8PresentParameters presentParams;
    // Answers glGetIntegerv(GL_VIEWPORT) directly, so it has to be kept in step with what the
    // device was given.
    D3D8Viewport viewport;
    D3D8AdapterIdentifier adapterIdentifier;
};
extern D3D8DeviceState d3d8;

void D3D_FillPresentParameters(int width, int height, int bpp, bool windowed);
D3D8Format D3D_ChooseDepthFormat(D3D8Format adapterFormat);
bool D3D_CheckTextureFormat(D3D8Format textureFormat, D3D8Format adapterFormat);
D3D8Format D3D_FindFullscreenMode(int width, int height, int bpp);

// Direct3D numbers the layer uses.
enum : uint32_t {
    D3DRS_ZENABLE = 7, D3DRS_SHADEMODE = 9, D3DRS_ZWRITEENABLE = 14, D3DRS_ALPHATESTENABLE = 15,
    D3DRS_SRCBLEND = 19, D3DRS_DESTBLEND = 20, D3DRS_CULLMODE = 22, D3DRS_ZFUNC = 23, D3DRS_ALPHAREF = 24,
    D3DRS_ALPHAFUNC = 25, D3DRS_ALPHABLENDENABLE = 27, D3DRS_FOGENABLE = 28, D3DRS_FOGCOLOR = 34,
    D3DRS_FOGTABLEMODE = 35, D3DRS_FOGSTART = 36, D3DRS_FOGEND = 37, D3DRS_FOGDENSITY = 38, D3DRS_LIGHTING = 137,
    D3DRS_FOGVERTEXMODE = 140
};
enum : uint32_t {
    // Numbering runs on from COLOROP = 1, so COLORARG1 is 2 and ALPHAARG2 is 6; inserting a name
    // in between would shift the values sent to Direct3D.
    D3DTSS_COLOROP = 1, D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_ALPHAOP, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2,
    D3DTSS_TEXCOORDINDEX = 11, D3DTSS_ADDRESSU = 13, D3DTSS_ADDRESSV = 14, D3DTSS_MAGFILTER = 16,
    D3DTSS_MINFILTER = 17, D3DTSS_MIPFILTER = 18, D3DTSS_MAXANISOTROPY = 21
};
enum : int32_t {
    D3DTOP_DISABLE = 1, D3DTOP_SELECTARG1 = 2, D3DTOP_MODULATE = 4, D3DTOP_ADD = 7, D3DTOP_BLENDTEXTUREALPHA = 13
};
// D3DTA_COMPLEMENT is a modifier bit to be or-ed onto a source: texture with complement is 0x02 |
// 0x10 = 0x12, read as one minus the texture.
enum : int32_t { D3DTA_DIFFUSE = 0, D3DTA_CURRENT = 1, D3DTA_TEXTURE = 2, D3DTA_COMPLEMENT = 0x10 };
enum : int32_t { D3DTADDRESS_WRAP = 1, D3DTADDRESS_CLAMP = 3 };
enum : int32_t { D3DTEXF_NONE = 0, D3DTEXF_POINT = 1, D3DTEXF_LINEAR = 2, D3DTEXF_ANISOTROPIC = 3 };
enum : uint32_t { D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3 };
enum : uint32_t { D3DFOG_NONE = 0, D3DFOG_EXP = 1, D3DFOG_EXP2 = 2, D3DFOG_LINEAR = 3 };
enum : uint32_t { D3DTS_VIEW = 2, D3DTS_PROJECTION = 3, D3DTS_WORLD = 256 };
enum : uint32_t { D3DPT_TRIANGLELIST = 4, D3DPT_TRIANGLESTRIP = 5, D3DPT_TRIANGLEFAN = 6 };

// ---- state cache (d3d8_state.cpp) ----
inline constexpr int D3D8_TEXTURE_UNITS = 8;
// One more than the highest state number in the range table of d3d8_state.cpp, 173, since states
// index the shadow array directly.
inline constexpr int D3D8_RENDER_STATES = 174;

struct D3D8TextureObject;

struct D3D8StateCache {
    uint32_t renderStates[D3D8_RENDER_STATES];
    // Indexed by the Direct3D type number itself, so slots without a matching type simply stay
    // unused.
    uint32_t stageStates[D3D8_TEXTURE_UNITS][32];
    // The pointers last sent to each stage, held without a reference. They must be cleared before
    // a texture is released, or a new texture at the same address would look already bound.
    D3D8Texture* boundTextures[D3D8_TEXTURE_UNITS];
    // The value 6 stands for no format sent yet; D3D_SetVertexFormat records it without calling
    // the device.
    uint32_t vertexFormat = 6;
};
extern D3D8StateCache d3d8_cache;

// What GL asked of one unit. The GL calls change these fields and raise a dirty flag;
// D3D_ApplyTextureUnit later turns them into stage states.
struct D3D8TextureUnit {
    // Borrowed from the object list in d3d8_texture.cpp; null while name 0 is bound.
    D3D8TextureObject* texture;
    int32_t enabled;
    int32_t colorOp, colorArg1, colorArg2;
    int32_t alphaOp, alphaArg1, alphaArg2;
    int32_t texCoordIndex;
    int32_t combinerDirty;
    int32_t samplerDirty;
};
extern D3D8TextureUnit d3d8_units[D3D8_TEXTURE_UNITS];

// GL-side values the layer keeps.
struct D3D8GLState {
    bool cullEnabled = true;
    GLenum cullFace = GL_BACK;
    GLenum frontFace = 0x0901;  // GL_CCW
    // Decides in glFogi between table fog (GL_NICEST) and vertex fog.
    GLenum fogHint = GL_NICEST;
};
extern D3D8GLState d3d8_gl;

D3D8Result D3D_SetRenderState(uint32_t state, uint32_t value);
void D3D_SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value);
void D3D_SetTexture(uint32_t stage, D3D8Texture* texture);
void D3D_SetVertexFormat(uint32_t code);
void D3D_ReadRenderStates();
void D3D_ApplyRenderStates();
void D3D_ReadTextureStageStates();
void D3D_ApplyTextureStageStates();
void D3D_ResetStateCache();
void D3D_InvalidateState();
void D3D_ApplyTextureUnit(int unit);
uint32_t D3D_PackColor(float r, float g, float b, float a);

// ---- batching and matrices (d3d8_batch.cpp) ----
inline constexpr int D3D8_BATCH_VERTICES = 600;
inline constexpr int D3D8_MATRIX_STACK_DEPTH = 32;

struct D3D8BatchVertex {
    float x, y, z;
    float nx, ny, nz;
    uint32_t diffuse;
    float texcoord[D3D8_TEXTURE_UNITS][2];
};
// Position 12, normal 12, colour 4 and eight coordinate pairs 64 bytes make 92; padding or a
// changed unit count would break the layout the vertices are sent in.
static_assert(sizeof(D3D8BatchVertex) == 92);

struct D3D8VertexBatch {
    D3D8BatchVertex vertices[D3D8_BATCH_VERTICES];
    int32_t count;
    GLenum mode;
    uint32_t color = 0xFFFFFFFFu;
    float normal[3];
    float texcoord[D3D8_TEXTURE_UNITS][2];
    int32_t clientUnit;
};
extern D3D8VertexBatch d3d8_batch;

struct D3D8MatrixStack {
    int32_t dirty;
    // Index of the current matrix, not a count, so it must stay within 0 to 31.
    int32_t depth;
    int32_t transformType;
    float matrices[D3D8_MATRIX_STACK_DEPTH][16];
};
extern D3D8MatrixStack d3d8_modelview, d3d8_projection;
// Indexes d3d8_units without a range check in the GL calls, so it must stay within 0 to 7.
extern int d3d8_activeUnit;

int D3D_TextureUnitIndex(GLenum unit);
void D3D_InitMatrixStack(D3D8MatrixStack& stack);
void D3D_InitMatrixStacks();
void D3D_MarkMatrixStacksDirty();
void D3D_FlushVertices();

// ---- texture objects (d3d8_texture.cpp) ----
struct D3D8TextureObject {
    // Zero marks an object that holds no GL name and can be handed out again.
    uint32_t name;
    // Kept just as the caller passed it, either a component count such as 3 or an enum such as
    // GL_RGB.
    int32_t internalFormat;
    int32_t addressU, addressV;
    int32_t maxAnisotropy;
    int32_t magFilter, minFilter, mipFilter;
    // Owned by the object: resetting it or loading a new level 0 releases the old texture.
    D3D8Texture* texture;
    D3D8TextureObject* next;
};

void D3D_ResetTextureObject(D3D8TextureObject* object);
D3D8TextureObject* D3D_AllocTextureObject();
void D3D_ResetAllTextureObjects();

// ---- the GL entry points of the layer ----
namespace d3d8gl {
#define KS_D3D8_DECLARE(ret, name, params) ret name params;
// Expands the shared list of GL functions into one prototype per entry, so a function added to the
// list must also be defined in this namespace.
KS_GL_SUBSET(KS_D3D8_DECLARE)
#undef KS_D3D8_DECLARE
void glActiveTexture(GLenum unit);
void glClientActiveTexture(GLenum unit);
void glMultiTexCoord1f(GLenum unit, GLfloat s);
void glMultiTexCoord2f(GLenum unit, GLfloat s, GLfloat t);
void glColor4fv(const GLfloat* v);
}  // namespace d3d8gl
