// Immediate mode over the device: vertices gathered in one fixed batch and drawn with one
// user-pointer draw per glBegin/glEnd, the modelview and projection matrices in two
// fixed-depth stacks sent only when changed, and the viewport and depth range.
#include <algorithm>
#include <cstring>

#include "core/sys.h"
#include "gl_d3d8/d3d8_layer.h"

// Gathers immediate-mode vertices in one global batch and draws them through the Direct3D 8 device
// at glEnd, or earlier when a list of triangles or quads fills it. Colour and texture coordinate
// calls only store current values, which glVertex3f copies into each new vertex. Matrix calls edit
// the top of the stack chosen by glMatrixMode and mark it dirty. D3D_FlushVertices opens the scene
// if needed, sends dirty matrices, texture stages and the vertex format, and then draws.
D3D8VertexBatch d3d8_batch;
// Both start dirty but with zero matrices; D3D_InitMatrixStacks must load the identity before
// anything is drawn.
D3D8MatrixStack d3d8_modelview{1, 0, D3DTS_WORLD, {}}, d3d8_projection{1, 0, D3DTS_PROJECTION, {}};
int d3d8_activeUnit;

namespace {

D3D8MatrixStack* currentStack = &d3d8_modelview;

// Views the stack's sixteen floats as a matrix; the static_assert below holds the two sizes equal.
D3D8Matrix& Top(D3D8MatrixStack& s) { return *reinterpret_cast<D3D8Matrix*>(s.matrices[s.depth]); }

// top = m x top: the new transform acts on vertices before the older ones.
void ApplyToTop(const D3D8Matrix& m)
{
    D3D8Matrix& top = Top(*currentStack);
    // Copied first, because the product is written back over the old top.
    D3D8Matrix old = top;
    Plat_D3DXMatrixMultiply(&top, &m, &old);
    currentStack->dirty = 1;
}

void D3D_ApplyMatrixStack(D3D8MatrixStack& s)
{
    if (!s.dirty)
        return;
    Plat_D3D8SetTransform(d3d8.device, uint32_t(s.transformType), &Top(s));
    s.dirty = 0;
}

void D3D_SetColorBytes(int r, int g, int b, int a)
{
    // Out-of-range colours saturate instead of spilling into the neighbouring channel: 1.5 arrives
    // as 382 and becomes 255, and negative values become 0.
    auto c = [](int v) { return uint32_t(std::clamp(v, 0, 255)); };
    d3d8_batch.color = c(a) << 24 | c(r) << 16 | c(g) << 8 | c(b);
}

void DrawBatch(uint32_t type, uint32_t count)
{
    if (count > 0)
        Plat_D3D8DrawPrimitiveUP(d3d8.device, type, count, d3d8_batch.vertices, sizeof(D3D8BatchVertex));
}

}  // namespace

static_assert(sizeof(D3D8Matrix) == 16 * sizeof(float));

// 0x84C0 is unit 0, so 0x84C2 gives 2. Anything outside the range also falls to unit 0, which
// keeps the result usable as an array index.
int D3D_TextureUnitIndex(GLenum unit) { return unit >= 0x84C1 && unit <= 0x84C7 ? int(unit - 0x84C0) : 0; }

// The depth has to be zero before Top is called, since Top picks the matrix by depth.
void D3D_InitMatrixStack(D3D8MatrixStack& s)
{
    s.dirty = 1;
    s.depth = 0;
    Plat_D3DXMatrixIdentity(&Top(s));
}

void D3D_InitMatrixStacks()
{
    D3D_InitMatrixStack(d3d8_modelview);
    D3D_InitMatrixStack(d3d8_projection);
}

void D3D_MarkMatrixStacksDirty() { d3d8_modelview.dirty = d3d8_projection.dirty = 1; }

void D3D_FlushVertices()
{
    if (!d3d8.device)
        return;
    // The scene opens with the first flush after a present or reset, so a frame without drawing
    // never opens one.
    if (!d3d8.sceneBegun) {
        Plat_D3D8BeginScene(d3d8.device);
        D3D_SetVertexFormat(6);
        // Forgets which textures were set, so each one is sent again in the new scene.
        for (D3D8Texture*& t : d3d8_cache.boundTextures)
            t = nullptr;
        // The modelview matrix goes out whole as the world transform, so the view transform must
        // stay the identity.
        D3D8Matrix identity;
        Plat_D3DXMatrixIdentity(&identity);
        Plat_D3D8SetTransform(d3d8.device, D3DTS_VIEW, &identity);
        d3d8.sceneBegun = 1;
    }
    D3D_ApplyMatrixStack(d3d8_modelview);
    D3D_ApplyMatrixStack(d3d8_projection);
    int n = 0;
    for (; n < D3D8_TEXTURE_UNITS; n++) {
        // Units are applied in order up to the first one that is off or has no texture. Direct3D
        // stops at a disabled stage, so later stages need no change.
        D3D8TextureUnit& u = d3d8_units[n];
        if (!u.texture || !u.enabled) {
            D3D_SetTextureStageState(uint32_t(n), D3DTSS_COLOROP, D3DTOP_DISABLE);
            D3D_SetTextureStageState(uint32_t(n), D3DTSS_ALPHAOP, D3DTOP_DISABLE);
            break;
        }
        D3D_ApplyTextureUnit(n);
        D3D_SetTexture(uint32_t(n), u.texture->texture);
    }
    // The low part describes position, normal and diffuse colour, and n counts the texture
    // coordinate sets: two active units give 0x252. The stride stays the full vertex size, so
    // unused sets are skipped over.
    D3D_SetVertexFormat(0x52u | uint32_t(n) * 0x100u);

    uint32_t count = uint32_t(d3d8_batch.count);
    // With both faces culled nothing is drawn, but the state above is still sent and the batch is
    // still emptied.
    if (!(d3d8_gl.cullEnabled && d3d8_gl.cullFace == GL_FRONT_AND_BACK)) {
        switch (d3d8_batch.mode) {
        // Leftover vertices are dropped: 8 vertices give 2 triangles.
        case GL_TRIANGLES: DrawBatch(D3DPT_TRIANGLELIST, count / 3); break;
        case GL_TRIANGLE_STRIP:
            // n vertices make n - 2 triangles; the test keeps the unsigned subtraction from
            // wrapping for fewer than 3.
            if (count >= 3)
                DrawBatch(D3DPT_TRIANGLESTRIP, count - 2);
            break;
        case GL_TRIANGLE_FAN:
        case GL_POLYGON:
            if (count >= 3)
                DrawBatch(D3DPT_TRIANGLEFAN, count - 2);
            break;
        case GL_QUADS:
            // Each quad is a fan of two triangles with its own draw call. An incomplete last quad
            // is dropped: 10 vertices draw 2 quads.
            for (uint32_t q = 0; q + 4 <= count; q += 4)
                Plat_D3D8DrawPrimitiveUP(d3d8.device, D3DPT_TRIANGLEFAN, 2, &d3d8_batch.vertices[q],
                                         sizeof(D3D8BatchVertex));
            break;
        // Other modes, points and lines among them, draw nothing.
        default: break;
        }
    }
    // Only the count is cleared; the mode and current colour stay, so glVertex3f can go on filling
    // the same glBegin after a full batch.
    d3d8_batch.count = 0;
}

namespace d3d8gl {

void glBegin(GLenum mode)
{
    d3d8_batch.count = 0;
    d3d8_batch.mode = mode;
}

void glEnd() { D3D_FlushVertices(); }

void glVertex3f(GLfloat x, GLfloat y, GLfloat z)
{
    // There is always room for one more, because the count returns to zero below as soon as the
    // batch is full.
    D3D8BatchVertex& v = d3d8_batch.vertices[d3d8_batch.count++];
    v.x = x, v.y = y, v.z = z;
    v.nx = d3d8_batch.normal[0], v.ny = d3d8_batch.normal[1], v.nz = d3d8_batch.normal[2];
    v.diffuse = d3d8_batch.color;
    memcpy(v.texcoord, d3d8_batch.texcoord, sizeof v.texcoord);
    if (d3d8_batch.count < D3D8_BATCH_VERTICES)
        return;
    // A full batch: lists of triangles and quads go on drawing; the renderer sends no
    // longer strip, fan or polygon, so those start again.
    if (d3d8_batch.mode == GL_TRIANGLES || d3d8_batch.mode == GL_QUADS)
        D3D_FlushVertices();
    // Covers the modes that were not flushed and a flush that returned early for lack of a device;
    // otherwise the next vertex would land past the array.
    d3d8_batch.count = 0;
}

void glVertex2f(GLfloat x, GLfloat y) { glVertex3f(x, y, 0); }
void glVertex3fv(const GLfloat* v) { glVertex3f(v[0], v[1], v[2]); }

void glTexCoord2f(GLfloat s, GLfloat t)
{
    d3d8_batch.texcoord[0][0] = s;
    d3d8_batch.texcoord[0][1] = t;
}

// Writes to the unit named by the argument; neither the active nor the client unit plays a part.
void glMultiTexCoord2f(GLenum unit, GLfloat s, GLfloat t)
{
    int i = D3D_TextureUnitIndex(unit);
    d3d8_batch.texcoord[i][0] = s;
    d3d8_batch.texcoord[i][1] = t;
}

void glMultiTexCoord1f(GLenum unit, GLfloat s) { glMultiTexCoord2f(unit, s, 0); }
void glActiveTexture(GLenum unit) { d3d8_activeUnit = D3D_TextureUnitIndex(unit); }
void glClientActiveTexture(GLenum unit) { d3d8_batch.clientUnit = D3D_TextureUnitIndex(unit); }

// The conversion truncates, so 0.5 becomes 127; D3D_SetColorBytes does the clamping.
void glColor3f(GLfloat r, GLfloat g, GLfloat b) { D3D_SetColorBytes(int(r * 255), int(g * 255), int(b * 255), 255); }
void glColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a)
{
    D3D_SetColorBytes(int(r * 255), int(g * 255), int(b * 255), int(a * 255));
}
void glColor4fv(const GLfloat* v) { glColor4f(v[0], v[1], v[2], v[3]); }
void glColor3ubv(const GLubyte* v) { D3D_SetColorBytes(v[0], v[1], v[2], 255); }
void glColor4ubv(const GLubyte* v) { D3D_SetColorBytes(v[0], v[1], v[2], v[3]); }

void glMatrixMode(GLenum mode)
{
    if (mode == GL_MODELVIEW)
        currentStack = &d3d8_modelview;
    else if (mode == GL_PROJECTION)
        currentStack = &d3d8_projection;
    else
        Sys_FatalError("glMatrixMode: unimplemented mode");
}

void glLoadIdentity()
{
    Plat_D3DXMatrixIdentity(&Top(*currentStack));
    currentStack->dirty = 1;
}

void glLoadMatrixf(const GLfloat* m)
{
    // Copied without transposing: GL's column-major layout with column vectors is the same sixteen
    // floats as Direct3D's row-major layout with row vectors.
    memcpy(currentStack->matrices[currentStack->depth], m, 16 * sizeof(float));
    currentStack->dirty = 1;
}

void glPushMatrix()
{
    D3D8MatrixStack& s = *currentStack;
    // The copy goes to depth + 1, so the last usable depth is one below the stack's size.
    if (s.depth >= D3D8_MATRIX_STACK_DEPTH - 1)
        Sys_FatalError("glPushMatrix: overflow");
    memcpy(s.matrices[s.depth + 1], s.matrices[s.depth], sizeof s.matrices[0]);
    s.depth++;
    s.dirty = 1;
}

void glPopMatrix()
{
    D3D8MatrixStack& s = *currentStack;
    if (s.depth == 0)
        Sys_FatalError("glPopMatrix: underflow");
    s.depth--;
    // The device may still hold the popped matrix, so the older one has to be sent again.
    s.dirty = 1;
}

void glFrustum(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f)
{
    D3D8Matrix m;
    // The Direct3D form maps depth to 0..1 where GL uses -1..1, and the right-handed variant keeps
    // GL's view down the negative z axis.
    Plat_D3DXMatrixPerspectiveOffCenterRH(&m, float(l), float(r), float(b), float(t), float(n), float(f));
    ApplyToTop(m);
}

void glOrtho(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f)
{
    D3D8Matrix m;
    Plat_D3DXMatrixOrthoOffCenterRH(&m, float(l), float(r), float(b), float(t), float(n), float(f));
    ApplyToTop(m);
}

void glRotatef(GLfloat degrees, GLfloat x, GLfloat y, GLfloat z)
{
    D3D8Matrix m;
    // The factor is pi / 180: 90 degrees become about 1.5708 radians.
    Plat_D3DXMatrixRotationAxis(&m, x, y, z, degrees * 0.017453292f);
    ApplyToTop(m);
}

void glScalef(GLfloat x, GLfloat y, GLfloat z)
{
    D3D8Matrix m;
    Plat_D3DXMatrixScaling(&m, x, y, z);
    ApplyToTop(m);
}

void glTranslatef(GLfloat x, GLfloat y, GLfloat z)
{
    D3D8Matrix m;
    Plat_D3DXMatrixTranslation(&m, x, y, z);
    ApplyToTop(m);
}

void glViewport(GLint x, GLint y, GLsizei width, GLsizei height)
{
    // GL measures y from the bottom, Direct3D from the top: with a back buffer 480 high, y 20 and
    // height 100 give a top of 360. The depth range returns to 0..1 here, so glDepthRange has to
    // follow this call to take effect.
    d3d8.viewport = {uint32_t(x), uint32_t(int(d3d8.backBufferMode.height) - y - height), uint32_t(width),
                     uint32_t(height), 0, 1};
    if (d3d8.device)
        Plat_D3D8SetViewport(d3d8.device, &d3d8.viewport);
    D3D_InvalidateState();
}

void glDepthRange(GLclampd zNear, GLclampd zFar)
{
    // Direct3D keeps the depth range inside the viewport, so the whole viewport is sent again.
    d3d8.viewport.minZ = float(zNear);
    d3d8.viewport.maxZ = float(zFar);
    if (d3d8.device)
        Plat_D3D8SetViewport(d3d8.device, &d3d8.viewport);
    D3D_InvalidateState();
}

}  // namespace d3d8gl
