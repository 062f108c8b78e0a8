// GL texture names mapped to managed Direct3D textures in a list of texture objects, the
// GL pixel layouts converted into the layer's three formats, and the frame read back.
#include <algorithm>
#include <cstring>
#include <new>

#include "core/console.h"
#include "core/sys.h"
#include "gl_d3d8/d3d8_layer.h"

namespace {

// Head of a singly linked list. Deleted objects stay linked and are reused, so pointers held by
// the units do not dangle.
D3D8TextureObject* objects;
uint32_t highestName = 1;

// Null while name 0 is bound to the active unit, so callers test the result.
D3D8TextureObject* ActiveObject() { return d3d8_units[d3d8_activeUnit].texture; }

// GL 1.x allows plain component counts beside the enums, hence the paired cases. RGB is stored
// with 32 bits per texel, and an unknown format is left for glTexImage2D to reject.
D3D8Format MappedFormat(GLint internalFormat)
{
    switch (internalFormat) {
    case 1:
    case int(GL_LUMINANCE): return D3DFMT_L8;
    case 3:
    case int(GL_RGB): return D3DFMT_X8R8G8B8;
    case 4:
    case int(GL_RGBA): return D3DFMT_A8R8G8B8;
    default: return D3DFMT_UNKNOWN;
    }
}

int SourceComponents(GLenum format)
{
    switch (format) {
    case 1:
    case GL_LUMINANCE: return 1;
    case 3:
    case GL_RGB: return 3;
    case 4:
    case GL_RGBA: return 4;
    default: Sys_FatalError("D3D_FillTextureLevel: illegal format");
    }
}

// Must agree with MappedFormat, one byte for L8 and four for both 32-bit formats; otherwise
// WriteTexels would step through the locked memory at the wrong stride.
int DestinationBytes(GLint internalFormat)
{
    switch (internalFormat) {
    case 1:
    case int(GL_LUMINANCE): return 1;
    case 3:
    case 4:
    case int(GL_RGB):
    case int(GL_RGBA): return 4;
    default: Sys_FatalError("D3D_FillTextureLevel: illegal internalformat");
    }
}

// Turns one source texel into the stored layout. A single component is copied to red, green, blue
// and alpha, and three components get alpha 255.
void ConvertTexel(const uint8_t* src, int components, uint8_t* dst, int bytes)
{
    uint8_t r = src[0], g = components >= 3 ? src[1] : src[0], b = components >= 3 ? src[2] : src[0];
    uint8_t a = components == 4 ? src[3] : components == 1 ? src[0] : 255;
    if (bytes == 1) {
        // Colour going into a luminance texture is averaged: (30, 60, 90) becomes 180 / 3 = 60.
        // The sum is done in int, so it cannot overflow a byte.
        dst[0] = components == 1 ? src[0] : uint8_t((r + g + b) / 3);
        return;
    }
    // The 32-bit formats hold blue at the lowest address, so RGB (10, 20, 30) is written as 30,
    // 20, 10, 255.
    dst[0] = b, dst[1] = g, dst[2] = r, dst[3] = a;
}

// Writes width x height texels of the source into the locked level, rows at the given
// texel offset; the locked pitch is honoured so padded levels stay right.
void WriteTexels(D3D8Texture* texture, uint32_t level, GLint internalFormat, int x, int y, int width, int height,
                 GLenum format, const void* pixels)
{
    // Both lookups may be fatal, so they run before the level is locked.
    int components = SourceComponents(format);
    int bytes = DestinationBytes(internalFormat);
    D3D8LockedRect locked;
    // Null pixels are valid in GL and mean allocate without filling; the test comes first so that
    // nothing is locked in that case.
    if (!pixels || Plat_D3D8LockRect(texture, level, &locked) != D3D_OK)
        return;
    // The level's own size: a padded pitch is wider than the level.
    int levelWidth = 0, levelHeight = 0;
    {
        D3D8Surface* s;
        // If the surface cannot be had, both sizes stay 0, the loops skip each texel and the level
        // is still unlocked at the end.
        if (Plat_D3D8GetSurfaceLevel(texture, level, &s) == D3D_OK) {
            uint32_t w, h;
            Plat_D3D8SurfaceSize(s, &w, &h);
            levelWidth = std::min(int(w), locked.pitch / bytes);
            levelHeight = int(h);
            Plat_D3D8ReleaseSurface(s);
        }
    }
    const auto* src = static_cast<const uint8_t*>(pixels);
    auto* dst = static_cast<uint8_t*>(locked.bits);
    // Nothing is written outside the level.
    for (int r = 0; r < height; r++) {
        // Clips by row instead of rejecting the rectangle: with y = -2 and height 4, source rows 2
        // and 3 land in level rows 0 and 1.
        if (y + r < 0 || y + r >= levelHeight)
            continue;
        for (int c = 0; c < width; c++) {
            if (x + c < 0 || x + c >= levelWidth)
                continue;
            // Source rows are taken as tightly packed, so for RGB at width 4, row 1, column 2
            // starts at byte (4 + 2) * 3 = 18. Destination rows advance by the pitch instead.
            ConvertTexel(src + (size_t(r) * width + c) * components, components,
                         dst + size_t(y + r) * locked.pitch + size_t(x + c) * bytes, bytes);
        }
    }
    Plat_D3D8UnlockRect(texture, level);
}

// A texture about to be released leaves the stages that hold it, so that the device
// lets go of it and a later texture at the same address is not taken for it.
void UnbindFromDevice(D3D8Texture* texture)
{
    // The null test matters: empty stages hold null in the cache and would otherwise match.
    for (uint32_t s = 0; texture && s < D3D8_TEXTURE_UNITS; s++)
        if (d3d8_cache.boundTextures[s] == texture) {
            Plat_D3D8SetTexture(d3d8.device, s, nullptr);
            d3d8_cache.boundTextures[s] = nullptr;
        }
}

}  // namespace

// Returns an object to its unnamed state with repeat wrapping and linear filters. The list link is
// left alone, so this may be called while walking the list.
void D3D_ResetTextureObject(D3D8TextureObject* o)
{
    o->name = 0;
    o->addressU = o->addressV = D3DTADDRESS_WRAP;
    o->maxAnisotropy = 1;
    o->magFilter = o->minFilter = o->mipFilter = D3DTEXF_LINEAR;
    // Has to precede the release, because the stages are searched by the texture's address.
    UnbindFromDevice(o->texture);
    Plat_D3D8ReleaseTexture(o->texture);
    o->texture = nullptr;
}

// Looks for a reusable object in the list before allocating a new one. The result has name 0, and
// the caller must name it; null means memory ran out.
D3D8TextureObject* D3D_AllocTextureObject()
{
    for (D3D8TextureObject* o = objects; o; o = o->next)
        if (!o->texture || !o->name) {
            D3D_ResetTextureObject(o);
            return o;
        }
    // The braces zero the fields, so the reset below finds a null texture and not a stray pointer.
    auto* o = new (std::nothrow) D3D8TextureObject{};
    if (!o)
        return nullptr;
    D3D_ResetTextureObject(o);
    o->next = objects;
    objects = o;
    return o;
}

// Releases each texture and frees each name but keeps the objects. Units may still point at them;
// D3D_ResetStateCache clears those pointers.
void D3D_ResetAllTextureObjects()
{
    for (D3D8TextureObject* o = objects; o; o = o->next)
        D3D_ResetTextureObject(o);
}

void D3D_FillTextureLevel(D3D8Texture* texture, uint32_t level, GLint internalFormat, int width, int height,
                          GLenum format, const void* pixels)
{
    WriteTexels(texture, level, internalFormat, 0, 0, width, height, format, pixels);
}

void D3D_CopyTextureLevel(D3D8Texture* source, uint32_t sourceLevel, D3D8Texture* destination,
                          uint32_t destinationLevel)
{
    // Both start as null because the releases below run whether or not the surfaces were obtained.
    D3D8Surface *from = nullptr, *to = nullptr;
    if (Plat_D3D8GetSurfaceLevel(source, sourceLevel, &from) == D3D_OK &&
        Plat_D3D8GetSurfaceLevel(destination, destinationLevel, &to) == D3D_OK)
        Plat_D3DXLoadSurfaceFromSurface(to, from);
    Plat_D3D8ReleaseSurface(from);
    Plat_D3D8ReleaseSurface(to);
}

namespace d3d8gl {

// Changes the unit's record only; no device call is made to bind the texture here. An unknown name
// gets an object on first use.
void glBindTexture(GLenum target, GLuint name)
{
    if (target != GL_TEXTURE_2D)
        return;
    D3D8TextureUnit& u = d3d8_units[d3d8_activeUnit];
    // Wrapping and filters belong to the object, so a different object means the unit's sampler
    // states must be sent again.
    u.samplerDirty = 1;
    if (name == 0) {
        u.texture = nullptr;
        return;
    }
    D3D8TextureObject* o = objects;
    while (o && o->name != name)
        o = o->next;
    if (!o) {
        o = D3D_AllocTextureObject();
        if (!o)
            Sys_FatalError("glBindTexture: out of textures!!!");
        o->name = name;
        if (name > highestName)
            highestName = name;
    }
    u.texture = o;
}

void glDeleteTextures(GLsizei n, const GLuint* names)
{
    for (D3D8TextureObject* o = objects; o; o = o->next)
        for (GLsizei i = 0; i < n; i++)
            if (o->name && o->name == names[i]) {
                D3D_ResetTextureObject(o);
                break;
            }
}

// Expects levels in ascending order. Level 0 makes a texture with a single level; level 1 shows
// that mipmaps are wanted and replaces it with a full chain; higher levels are written into that
// chain.
void glTexImage2D(GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLint,
                  GLenum format, GLenum type, const void* pixels)
{
    D3D8Format mapped = MappedFormat(internalformat);
    if (mapped == D3DFMT_UNKNOWN)
        Sys_FatalError("invalid texture internal format");
    if (type != GL_UNSIGNED_BYTE)
        Sys_FatalError("glTexImage2D: Unrecognised pixel format");
    D3D8TextureObject* o = ActiveObject();
    if (target != GL_TEXTURE_2D || !o || level < 0 || width <= 0 || height <= 0)
        return;
    if (level == 0) {
        // Remembered for glTexSubImage2D, whose arguments do not include the internal format.
        o->internalFormat = internalformat;
        UnbindFromDevice(o->texture);
        Plat_D3D8ReleaseTexture(o->texture);
        o->texture = nullptr;
        if (Plat_D3D8CreateTexture(d3d8.device, uint32_t(width), uint32_t(height), 1, mapped, &o->texture) != D3D_OK)
            Sys_FatalError("glTexImage2D: unable to create a texture");
    } else if (level == 1) {
        D3D8Texture* chain = nullptr;
        // Level 1 is half the base size, so 128 by 64 leads to a 256 by 128 base. A level count of
        // 0 asks Direct3D for the complete chain, nine levels here.
        if (Plat_D3D8CreateTexture(d3d8.device, uint32_t(width) * 2, uint32_t(height) * 2, 0, mapped, &chain) !=
            D3D_OK)
            Sys_FatalError("glTexImage2D: unable to create a texture");
        // The base image is copied before the old texture is released below, since it exists
        // nowhere else in the layer.
        if (o->texture)
            D3D_CopyTextureLevel(o->texture, 0, chain, 0);
        UnbindFromDevice(o->texture);
        Plat_D3D8ReleaseTexture(o->texture);
        o->texture = chain;
    } else if (!o->texture || uint32_t(level) >= Plat_D3D8TextureLevelCount(o->texture)) {
        // Level 2 arriving while the texture still has one level is dropped here.
        return;
    }
    D3D_FillTextureLevel(o->texture, uint32_t(level), internalformat, width, height, format, pixels);
}

void glTexSubImage2D(GLenum, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height,
                     GLenum format, GLenum, const void* pixels)
{
    D3D8TextureObject* o = ActiveObject();
    if (!o || !o->texture || level < 0)
        return;
    // The rectangle is clipped to the level by WriteTexels, so offsets outside it are harmless to
    // memory.
    WriteTexels(o->texture, uint32_t(level), o->internalFormat, xoffset, yoffset, width, height, format, pixels);
}

void glTexParameterf(GLenum target, GLenum pname, GLfloat param)
{
    D3D8TextureObject* o = ActiveObject();
    if (target != GL_TEXTURE_2D || !o)
        return;
    // The values are only stored in the object; the flag makes D3D_ApplyTextureUnit send them.
    d3d8_units[d3d8_activeUnit].samplerDirty = 1;
    constexpr GLenum GL_TEXTURE_MAX_ANISOTROPY_EXT = 0x84FE;
    GLenum value = GLenum(param);
    switch (pname) {
    case GL_TEXTURE_MAG_FILTER: o->magFilter = value == GL_LINEAR ? D3DTEXF_LINEAR : D3DTEXF_POINT; break;
    case GL_TEXTURE_MIN_FILTER: {
        // GL names the filter within a level and the one between levels in a single enum, while
        // Direct3D has two states. GL_LINEAR_MIPMAP_NEAREST becomes linear within a level and
        // point between levels.
        struct {
            GLenum gl;
            int32_t min, mip;
        } static constexpr filters[] = {
            {GL_NEAREST, D3DTEXF_POINT, D3DTEXF_NONE},
            {GL_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE},
            {GL_NEAREST_MIPMAP_NEAREST, D3DTEXF_POINT, D3DTEXF_POINT},
            {GL_LINEAR_MIPMAP_NEAREST, D3DTEXF_LINEAR, D3DTEXF_POINT},
            {GL_NEAREST_MIPMAP_LINEAR, D3DTEXF_POINT, D3DTEXF_LINEAR},
            {GL_LINEAR_MIPMAP_LINEAR, D3DTEXF_LINEAR, D3DTEXF_LINEAR},
        };
        // Set first so that a value missing from the table falls back to point filtering without
        // mipmaps.
        o->minFilter = D3DTEXF_POINT;
        o->mipFilter = D3DTEXF_NONE;
        for (const auto& f : filters)
            if (f.gl == value)
                o->minFilter = f.min, o->mipFilter = f.mip;
        break;
    }
    case GL_TEXTURE_WRAP_S: o->addressU = value == GL_CLAMP ? D3DTADDRESS_CLAMP : D3DTADDRESS_WRAP; break;
    case GL_TEXTURE_WRAP_T: o->addressV = value == GL_CLAMP ? D3DTADDRESS_CLAMP : D3DTADDRESS_WRAP; break;
    // On a device without anisotropy the value is held at 1, which keeps D3D_ApplyTextureUnit on
    // the ordinary filters.
    case GL_TEXTURE_MAX_ANISOTROPY_EXT: o->maxAnisotropy = d3d8.caps.maxAnisotropy < 2 ? 1 : int32_t(param); break;
    default: break;
    }
}

// Copies the back buffer into an image surface of known format, then reads that. The caller's
// buffer is filled with tightly packed RGB rows.
void glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels)
{
    if (format != GL_RGB || type != GL_UNSIGNED_BYTE) {
        Con_Printf("glReadPixels: invalid format or type\n");
        return;
    }
    D3D8Surface* back = nullptr;
    if (!d3d8.device || Plat_D3D8GetBackBuffer(d3d8.device, &back) != D3D_OK) {
        Con_Printf("glReadPixels: failed to access back buffer\n");
        return;
    }
    uint32_t bw, bh;
    Plat_D3D8SurfaceSize(back, &bw, &bh);
    D3D8Surface* image = nullptr;
    D3D8LockedRect locked;
    // Each step runs only if the one before succeeded, and the unlock sits inside because it must
    // pair with a successful lock.
    if (Plat_D3D8CreateImageSurface(d3d8.device, bw, bh, D3DFMT_R8G8B8, &image) == D3D_OK &&
        Plat_D3DXLoadSurfaceFromSurface(image, back) == D3D_OK && Plat_D3D8LockSurface(image, &locked) == D3D_OK) {
        auto* out = static_cast<uint8_t*>(pixels);
        const auto* bits = static_cast<const uint8_t*>(locked.bits);
        // Output row 0 is the bottom row of the rectangle; pixels outside the buffer stay as they were.
        for (int r = 0; r < height; r++) {
            // GL counts rows from the bottom and the surface from the top: with a height of 480
            // and y = 0, output row 0 comes from surface row 479.
            int sy = int(bh) - 1 - (y + r);
            for (int c = 0; c < width; c++) {
                int sx = x + c;
                if (sy < 0 || sy >= int(bh) || sx < 0 || sx >= int(bw))
                    continue;
                const uint8_t* p = bits + size_t(sy) * locked.pitch + size_t(sx) * 3;
                uint8_t* o = out + (size_t(r) * width + c) * 3;
                // R8G8B8 keeps blue first in memory, so the outer bytes are swapped to give RGB.
                o[0] = p[2], o[1] = p[1], o[2] = p[0];
            }
        }
        Plat_D3D8UnlockSurface(image);
    }
    // Reached on failure as well, when image may still be null; both surfaces are given back on
    // each path past the back buffer check.
    Plat_D3D8ReleaseSurface(image);
    Plat_D3D8ReleaseSurface(back);
}

}  // namespace d3d8gl
