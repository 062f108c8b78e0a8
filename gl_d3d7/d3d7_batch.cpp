// Immediate mode over one 500-vertex buffer: each glBegin/glEnd turns into indices of a
// triangle list, and the gathered list is drawn only when the state changes, the buffer runs
// low or the frame ends. A primitive that outgrows the buffer goes on in a fresh one with
// the vertices it still refers to carried over, so no index ever points past what was written.
#include <algorithm>
#include <cstring>

#include "core/console.h"
#include "gl_d3d7/d3d7_layer.h"

namespace {

D3D7Context* Ctx() { return d3d7_current && d3d7_current->device ? d3d7_current : nullptr; }

void SetColor(float r, float g, float b, float a)
{
    D3D7Context* c = Ctx();
    if (!c)
        return;
    // Clamped: bright model light reaches 2.5 and must not spill into the next channel.
    auto byte = [](float v) { return uint32_t(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
    c->batch.color = byte(a) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b);
}

void Emit(D3D7VertexBatcher& b, int i0, int i1, int i2)
{
    b.indices[b.indexCount++] = uint16_t(i0);
    b.indices[b.indexCount++] = uint16_t(i1);
    b.indices[b.indexCount++] = uint16_t(i2);
}

// The batch positions of the current primitive's vertices that later triangles still use.
int LiveSlots(const D3D7VertexBatcher& b, int* live)
{
    int k = b.primCount;
    switch (b.mode) {
    case GL_TRIANGLES:
        for (int i = 0; i < k % 3; i++)
            live[i] = b.slot[i];
        return k % 3;
    case GL_QUADS:
        for (int i = 0; i < k % 4; i++)
            live[i] = b.slot[i];
        return k % 4;
    default:  // strips keep their last two, fans and polygons the pivot and the last
        live[0] = b.slot[0];
        live[1] = b.slot[1];
        return std::min(k, 2);
    }
}

// The buffer is full mid-primitive: draw what is there, start a fresh buffer and copy over
// the vertices the primitive goes on using.
void CarryOver(D3D7Context* c)
{
    D3D7VertexBatcher& b = c->batch;
    int live[4];
    int n = LiveSlots(b, live);
    uint8_t saved[4][16 + 8 * 8];
    if (!b.data)
        n = 0;
    for (int i = 0; i < n; i++)
        memcpy(saved[i], b.data + size_t(live[i]) * b.stride, b.stride);
    GLD3D7_DrawBatch(c);
    b.vertexCount = 0;  // the next lock discards
    if (!GLD3D7_LockBatch(c))
        return;
    for (int i = 0; i < n; i++)
        memcpy(b.data + size_t(i) * b.stride, saved[i], b.stride);
    for (int& s : b.slot)
        for (int i = 0; i < n; i++)
            if (s == live[i]) {
                s = i;
                break;
            }
    b.vertexCount = n;
}

bool EnsureBuffer(D3D7Context* c, int texSets)
{
    D3D7VertexBatcher& b = c->batch;
    if (b.vb && b.texSets == texSets)
        return true;
    GLD3D7_ReleaseBatch(c);
    uint32_t fvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | uint32_t(texSets) << 8;
    uint32_t caps = D3DVBCAPS_WRITEONLY | (c->hwTnL ? 0u : D3DVBCAPS_SYSTEMMEMORY);
    if (!GLD3D7_Check("CreateVertexBuffer", Plat_D3D7CreateVertexBuffer(c->d3d, caps, fvf, D3D7_BATCH_VERTICES, &b.vb)))
        return false;
    b.texSets = texSets;
    b.stride = 16 + 8 * uint32_t(texSets);
    b.vertexCount = 0;
    b.indexCount = 0;
    return true;
}

}  // namespace

void GLD3D7_DrawBatch(D3D7Context* c)
{
    D3D7VertexBatcher& b = c->batch;
    if (!b.vb)
        return;
    if (b.data) {
        Plat_D3DVB7Unlock(b.vb);
        b.data = nullptr;
    }
    if (b.indexCount > 0)
        GLD3D7_Check("DrawIndexedPrimitiveVB",
                     Plat_D3DDevice7DrawIndexedPrimitiveVB(c->device, D3DPT_TRIANGLELIST, b.vb, 0,
                                                           uint32_t(b.vertexCount), b.indices,
                                                           uint32_t(b.indexCount), 0));
    b.indexCount = 0;
}

void GLD3D7_DrawBatchIfLow(D3D7Context* c)
{
    const D3D7VertexBatcher& b = c->batch;
    if (D3D7_BATCH_VERTICES - b.vertexCount < 100 || D3D7_BATCH_INDICES - b.indexCount < 600)
        GLD3D7_DrawBatch(c);
}

bool GLD3D7_LockBatch(D3D7Context* c)
{
    D3D7VertexBatcher& b = c->batch;
    if (b.data)
        return true;
    // Appending after vertices already drawn lets the device go on reading them; a mostly
    // used buffer starts over.
    bool discard = b.vertexCount == 0 || b.vertexCount >= 400;
    uint32_t flags = (discard ? DDLOCK_DISCARDCONTENTS : DDLOCK_NOOVERWRITE) | DDLOCK_WRITEONLY | DDLOCK_WAIT;
    void* data = nullptr;
    if (!GLD3D7_Check("Lock", Plat_D3DVB7Lock(b.vb, flags, &data, nullptr)))
        return false;
    if (discard)
        b.vertexCount = 0;
    b.data = static_cast<uint8_t*>(data);
    return true;
}

void GLD3D7_ReleaseBatch(D3D7Context* c)
{
    D3D7VertexBatcher& b = c->batch;
    if (b.vb) {
        if (b.data)
            Plat_D3DVB7Unlock(b.vb);
        Plat_D3DVB7Release(b.vb);
    }
    b.vb = nullptr;
    b.data = nullptr;
    b.texSets = -1;
    b.vertexCount = b.indexCount = 0;
    b.inPrimitive = false;
}

namespace d3d7gl {

void glBegin(GLenum mode)
{
    D3D7Context* c = Ctx();
    if (!c)
        return;
    D3D7VertexBatcher& b = c->batch;
    if (c->needBeginScene) {
        GLD3D7_DrawBatch(c);
        if (!GLD3D7_Check("BeginScene", Plat_D3DDevice7BeginScene(c->device)))
            return;
        c->needBeginScene = false;
    }
    if (c->stateDirty)
        GLD3D7_ApplyState(c);
    if (!EnsureBuffer(c, GLD3D7_EnabledTexSets(c)))
        return;
    GLD3D7_DrawBatchIfLow(c);
    if (!GLD3D7_LockBatch(c))
        return;
    b.mode = mode;
    b.primCount = 0;
    b.inPrimitive = true;
}

void glEnd()
{
    if (D3D7Context* c = Ctx())
        c->batch.inPrimitive = false;
}

void glVertex3f(GLfloat x, GLfloat y, GLfloat z)
{
    D3D7Context* c = Ctx();
    if (!c || !c->batch.inPrimitive)
        return;
    D3D7VertexBatcher& b = c->batch;
    if (b.vertexCount >= D3D7_BATCH_VERTICES || b.indexCount + 6 > D3D7_BATCH_INDICES || !b.data)
        CarryOver(c);
    if (!b.data)
        return;
    int v = b.vertexCount;
    uint8_t* out = b.data + size_t(v) * b.stride;
    const float xyz[3] = {x, y, z};
    memcpy(out, xyz, 12);
    memcpy(out + 12, &b.color, 4);
    memcpy(out + 16, b.coords, 8 * size_t(b.texSets));
    b.vertexCount++;
    int k = b.primCount++;
    switch (b.mode) {
    case GL_TRIANGLES:
        b.slot[k % 3] = v;
        if (k % 3 == 2)
            Emit(b, b.slot[0], b.slot[1], v);
        break;
    case GL_QUADS:
        b.slot[k % 4] = v;
        if (k % 4 == 2)
            Emit(b, b.slot[0], b.slot[1], v);
        else if (k % 4 == 3)
            Emit(b, b.slot[2], v, b.slot[0]);
        break;
    case GL_TRIANGLE_STRIP:
        // Odd triangles swap their first two to keep the winding.
        if (k >= 2) {
            if (k % 2 == 0)
                Emit(b, b.slot[0], b.slot[1], v);
            else
                Emit(b, b.slot[1], b.slot[0], v);
        }
        b.slot[0] = k == 0 ? v : b.slot[1];
        b.slot[1] = v;
        break;
    case GL_TRIANGLE_FAN:
    case GL_POLYGON:
        if (k == 0)
            b.slot[0] = v;
        else if (k >= 2)
            Emit(b, b.slot[0], b.slot[1], v);
        if (k >= 1)
            b.slot[1] = v;
        break;
    default: break;
    }
}

void glVertex2f(GLfloat x, GLfloat y) { glVertex3f(x, y, 0); }
void glVertex3fv(const GLfloat* v) { glVertex3f(v[0], v[1], v[2]); }

void glTexCoord2f(GLfloat s, GLfloat t)
{
    if (D3D7Context* c = Ctx()) {
        c->batch.coords[0][0] = s;
        c->batch.coords[0][1] = t;
    }
}

void glColor3f(GLfloat r, GLfloat g, GLfloat b) { SetColor(r, g, b, 1); }
void glColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a) { SetColor(r, g, b, a); }
void glColor3ubv(const GLubyte* v) { SetColor(v[0] / 255.0f, v[1] / 255.0f, v[2] / 255.0f, 1); }
void glColor4ubv(const GLubyte* v) { SetColor(v[0] / 255.0f, v[1] / 255.0f, v[2] / 255.0f, v[3] / 255.0f); }

// RGB bytes, bottom row first, from the back buffer as drawn (before the gamma ramp).
void glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels)
{
    D3D7Context* c = Ctx();
    if (!c || !pixels || width <= 0 || height <= 0)
        return;
    if (format != GL_RGB || type != GL_UNSIGNED_BYTE) {
        Con_Printf("glReadPixels: invalid format or type\n");
        return;
    }
    GLD3D7_DrawBatch(c);
    D7Surface* back = Plat_D3DXGetBackBuffer(c->d3dx);
    D7LockedSurface locked{};
    if (!GLD3D7_Check("Lock", Plat_DDS7Lock(back, nullptr, DDLOCK_READONLY | DDLOCK_WAIT, &locked)))
        return;
    const D7PixelFormat& pf = locked.pixelFormat;
    auto channel = [](uint32_t texel, uint32_t mask) -> uint8_t {
        if (!mask)
            return 0;
        int shift = __builtin_ctz(mask), bits = __builtin_popcount(mask);
        uint32_t v = (texel & mask) >> shift;
        // Narrow channels repeat their top bits in the low ones.
        return uint8_t(bits >= 8 ? v : v << (8 - bits) | v >> std::max(2 * bits - 8, 0));
    };
    auto* out = static_cast<uint8_t*>(pixels);
    for (GLsizei row = 0; row < height; row++) {
        int sy = int(locked.height) - 1 - (y + row);
        for (GLsizei col = 0; col < width; col++) {
            uint8_t* o = out + (size_t(row) * size_t(width) + size_t(col)) * 3;
            int sx = x + col;
            // Outside the back buffer reads black.
            if (sy < 0 || sy >= int(locked.height) || sx < 0 || sx >= int(locked.width)) {
                o[0] = o[1] = o[2] = 0;
                continue;
            }
            const uint8_t* p = locked.bits + size_t(sy) * size_t(locked.pitch) + size_t(sx) * (pf.bitCount / 8);
            uint32_t texel = 0;
            memcpy(&texel, p, pf.bitCount / 8);
            o[0] = channel(texel, pf.rMask);
            o[1] = channel(texel, pf.gMask);
            o[2] = channel(texel, pf.bMask);
        }
    }
    Plat_DDS7Unlock(back);
}

}  // namespace d3d7gl
