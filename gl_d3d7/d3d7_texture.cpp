// Texture objects: names 0..1999 in fixed slots, the rest in an overflow list; uploads go
// through the device's texture requirements (size, format), resampled to the level the
// surface really has, converted and copied by the locked pitch. Each level's bytes are kept,
// so a device that had to be re-created gets every texture back as it was.
#include <algorithm>
#include <cstring>

#include "core/console.h"
#include "gl_d3d7/d3d7_layer.h"

// Keeps a table of texture records for each Direct3D 7 context and turns GL-style uploads into
// device surfaces. Binding or selecting a unit sets the table's current record, and the upload and
// parameter calls act on that record, so a bind has to come first. glTexImage2D creates the
// surface at level 0, and WriteLevel converts texels into it while storing the same bytes in the
// record. GLD3D7_ReleaseTextureSurfaces drops the surfaces but keeps those bytes, from which
// GLD3D7_RecreateTextures rebuilds them. Binds, deletes, uploads and parameter changes call
// GLD3D7_DrawBatch first, so vertices already gathered are drawn with the old texture state.
bool GLD3D7_ForcedTextures16();

namespace {

constexpr GLenum GL_RGB8 = 0x8051;

// Null until a current context also has a device, so one test lets an entry point do nothing
// before setup.
D3D7Context* Ctx() { return d3d7_current && d3d7_current->device ? d3d7_current : nullptr; }

// Accepts the old component counts 1 to 4 as well as the symbolic names. With force16, GL_RGBA
// becomes A4R4G4B4 and GL_RGB becomes R5G6B5, while the one-byte formats stay as they are.
// D3DX_SF_UNKNOWN makes glTexImage2D refuse the upload.
D7Format SurfaceFormat(GLint internalFormat, bool force16)
{
    switch (internalFormat) {
    case 1:
    case GLint(GL_LUMINANCE): return D3DX_SF_L8;
    case GLint(GL_ALPHA): return D3DX_SF_A8;
    // These carry an alpha of their own, so they need a four-channel surface; SourceTexel spreads
    // the single luminance over red, green and blue.
    case 2:
    case GLint(GL_LUMINANCE_ALPHA):
    case GLint(GL_INTENSITY):
    case 4:
    case GLint(GL_RGBA):
    case GLint(GL_RGBA8): return force16 ? D3DX_SF_A4R4G4B4 : D3DX_SF_A8R8G8B8;
    case GLint(GL_RGBA4): return D3DX_SF_A4R4G4B4;
    case GLint(GL_RGB5): return D3DX_SF_R5G6B5;
    case 3:
    case GLint(GL_RGB):
    case GLint(GL_RGB8): return force16 ? D3DX_SF_R5G6B5 : D3DX_SF_X8R8G8B8;
    default: return D3DX_SF_UNKNOWN;
    }
}

// Zero doubles as the unsupported mark. Both upload calls test for it before WriteLevel, which
// uses the count as its source stride.
int SourceComponents(GLenum format)
{
    switch (format) {
    case GL_RGBA: return 4;
    case GL_RGB: return 3;
    case GL_LUMINANCE_ALPHA: return 2;
    case GL_LUMINANCE:
    case GL_ALPHA: return 1;
    default: return 0;
    }
}

// One source texel as ARGB, with the channels the internal format gives it.
uint32_t SourceTexel(const uint8_t* p, GLenum format, GLint internalFormat)
{
    auto argb = [](uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; };
    switch (format) {
    case GL_RGBA: return argb(p[3], p[0], p[1], p[2]);
    case GL_RGB: return argb(255, p[0], p[1], p[2]);
    case GL_LUMINANCE_ALPHA: return argb(p[1], p[0], p[0], p[0]);
    // Alpha-only texels get white as their colour, so a four-channel surface still holds a neutral
    // colour.
    case GL_ALPHA: return argb(p[0], 255, 255, 255);
    // Intensity repeats its value in alpha, plain luminance is opaque: a byte of 128 gives
    // 0x80808080 for GL_INTENSITY and 0xFF808080 otherwise.
    default: return argb(internalFormat == GLint(GL_INTENSITY) ? p[0] : 255, p[0], p[0], p[0]);
    }
}

// Level `level` of the record's chain (referenced; level 0 is the record's own reference).
D7Surface* LevelSurface(D3D7TextureRecord* t, int level)
{
    D7Surface* s = t->surface;
    // The extra reference makes every level alike for the caller, who releases the result once
    // even when it is the record's own surface.
    Plat_DDS7AddRef(s);
    for (int i = 0; i < level && s; i++) {
        // Starts null, so a lookup that yields nothing ends the walk and the function returns null
        // for a level past the chain.
        D7Surface* next = nullptr;
        Plat_DDS7GetAttachedSurface(s, &next);
        Plat_DDS7Release(s);
        s = next;
    }
    return s;
}

// Converts a w x h source rectangle into the locked level, nearest texel when the sizes
// differ, and keeps what was written.
void WriteLevel(D3D7TextureRecord* t, int level, D7Surface* s, const D7Rect* rect, int w, int h, GLenum format,
                const void* pixels)
{
    D7LockedSurface locked{};
    // A failed lock returns before the kept copy is touched, so the copy still matches the
    // surface.
    if (!GLD3D7_Check("Lock", Plat_DDS7Lock(s, rect, DDLOCK_WRITEONLY | DDLOCK_WAIT | DDLOCK_NOSYSLOCK, &locked)))
        return;
    int comps = SourceComponents(format);
    SrFormat sf = Plat_D7RasterFormat(t->format);
    uint32_t bpp = GLD3D7_TexelBytes(t->format);
    D3D7KeptLevel* kept = level < int(t->kept.size()) ? &t->kept[size_t(level)] : nullptr;
    uint32_t levelW = 0, levelH = 0;
    Plat_DDS7GetSize(s, &levelW, &levelH);
    // The copy takes the surface's size, not the source's, and starts zeroed. Parts that no upload
    // has reached therefore come back as zero bytes after a re-creation.
    if (kept && kept->width != levelW) {
        kept->width = levelW, kept->height = levelH;
        kept->bytes.assign(size_t(levelW) * levelH * bpp, 0);
    }
    // The locked bits already start at the rectangle's corner, but the kept copy spans the whole
    // level, so only the copy needs this offset.
    uint32_t x0 = rect ? rect->left : 0, y0 = rect ? rect->top : 0;
    const auto* src = static_cast<const uint8_t*>(pixels);
    for (uint32_t y = 0; y < locked.height; y++) {
        uint8_t* row = locked.bits + size_t(y) * size_t(locked.pitch);
        // Scales by integer division: 4 source rows into a level of 2 pick rows 0 and 2, and 2
        // rows into 4 pick 0, 0, 1, 1. Equal sizes map one to one.
        size_t sy = size_t(y) * size_t(h) / locked.height;
        for (uint32_t x = 0; x < locked.width; x++) {
            size_t sx = size_t(x) * size_t(w) / locked.width;
            // Source rows are taken as tightly packed, w times comps bytes each, with no alignment
            // padding between them.
            SrPack(sf, row + x * bpp, SourceTexel(src + (sy * size_t(w) + sx) * size_t(comps), format, t->internalFormat));
        }
        // Kept rows follow each other without the surface's pitch. With levelW 64, bpp 2, x0 8 and
        // row 3, the copy goes to byte (3 * 64 + 8) * 2 = 400.
        if (kept)
            memcpy(kept->bytes.data() + (size_t(y0 + y) * levelW + x0) * bpp, row, size_t(locked.width) * bpp);
    }
    Plat_DDS7Unlock(s);
}

// The callback must not create or delete textures, because a change to the overflow list would
// upset the loop over it.
template <typename F>
void ForEachRecord(D3D7Context* c, F f)
{
    for (D3D7TextureRecord& t : c->textures->slots)
        if (t.inUse)
            f(t);
    for (auto& t : c->textures->overflow)
        f(*t);
}

// The same texture may be bound on several units, so the loop does not stop at the first match.
// The context-wide flags are raised only if some unit uses the name.
void MarkUnitsUsing(D3D7Context* c, GLuint name)
{
    for (int i = 0; i < D3D7_MAX_TEXTURE_UNITS; i++)
        if (c->units[i].name == name) {
            c->units[i].dirty = true;
            c->unitsDirty = c->stateDirty = true;
        }
}

void Bind(D3D7Context* c, GLuint name)
{
    // The early return also needs a matching current record. After glDeleteTextures the unit still
    // holds the name but current is null, and binding that name again must make a new record.
    D3D7TextureUnit& u = c->units[c->activeUnit];
    // Binding what is bound changes nothing and draws nothing.
    if (u.name == name && c->textures->current && c->textures->current->name == name)
        return;
    GLD3D7_DrawBatch(c);
    u.name = name;
    u.dirty = true;
    c->unitsDirty = c->stateDirty = true;
    // Creates the record on first bind. GLD3D7_FindTexture reads the old current before this
    // assignment replaces it, which is how the new texture inherits its sampling.
    c->textures->current = GLD3D7_FindTexture(c, name, true);
}

}  // namespace

// Asks the raster format that SrPack writes with, so row offsets and packed texels agree on the
// size.
uint32_t GLD3D7_TexelBytes(D7Format f) { return uint32_t(SrFormatBytes(Plat_D7RasterFormat(f))); }

// Returned pointers stay valid while other textures come and go: slots do not move, and the
// overflow list owns each record through a unique_ptr, so growth moves only the pointers.
D3D7TextureRecord* GLD3D7_FindTexture(D3D7Context* c, GLuint name, bool create)
{
    D3D7TextureTable& table = *c->textures;
    D3D7TextureRecord* found = nullptr;
    // Name 1999 is the last direct slot; 2000 and above are searched one by one in the overflow
    // list.
    if (name < GLuint(D3D7_TEXTURE_SLOTS)) {
        found = &table.slots[name];
        if (found->inUse)
            return found;
        if (!create)
            return nullptr;
    } else {
        for (auto& t : table.overflow)
            if (t->name == name)
                return t.get();
        if (!create)
            return nullptr;
        // Capacity requests grow as 10, 30, 70 and so on.
        if (table.overflow.size() == table.overflow.capacity())
            table.overflow.reserve(2 * table.overflow.capacity() + 10);
        table.overflow.push_back(std::make_unique<D3D7TextureRecord>());
        found = table.overflow.back().get();
    }
    // A new object starts from the sampling of the one bound before it.
    *found = D3D7TextureRecord{};
    // Current is null after its texture was deleted; the new record then keeps its default
    // sampling.
    if (const D3D7TextureRecord* prev = table.current) {
        found->minFilter = prev->minFilter, found->magFilter = prev->magFilter;
        found->wrapS = prev->wrapS, found->wrapT = prev->wrapT;
        found->anisotropy = prev->anisotropy;
    }
    found->name = name;
    found->inUse = true;
    return found;
}

// Moves only the target of later binds and uploads, so no batch is drawn. A unit number out of
// range is ignored, and a unit whose name has no record yet gets one.
void GLD3D7_SelectTexture(D3D7Context* c, int unit)
{
    if (unit < 0 || unit >= c->unitCount || unit == c->activeUnit)
        return;
    c->activeUnit = unit;
    c->textures->current = GLD3D7_FindTexture(c, c->units[unit].name, true);
}

void GLD3D7_ReleaseTextureSurfaces(D3D7Context* c)
{
    // Textures are taken off the device's stages before their surfaces are released, so no stage
    // refers to one that is going away.
    if (c->device)
        for (uint32_t i = 0; i < D3D7_MAX_TEXTURE_UNITS; i++)
            Plat_D3DDevice7SetTexture(c->device, i, nullptr);
    ForEachRecord(c, [](D3D7TextureRecord& t) {
        Plat_DDS7Release(t.surface);
        // The null surface tells GLD3D7_RecreateTextures that this record needs rebuilding.
        t.surface = nullptr;
    });
}

void GLD3D7_RecreateTextures(D3D7Context* c)
{
    ForEachRecord(c, [c](D3D7TextureRecord& t) {
        // Skips textures that never received level 0 and those that still have a surface, so a
        // repeated call does no harm to live ones.
        if (t.kept.empty() || t.kept[0].bytes.empty() || t.surface)
            return;
        // Uses the size, format and chain choice stored at upload, so the kept bytes fit without
        // conversion. A failure skips this texture only.
        if (!GLD3D7_Check("CreateSurface", Plat_DD7CreateTextureSurface(c->dd, t.width, t.height, t.chain ? 0 : 1,
                                                                         t.format, &t.surface)))
            return;
        uint32_t bpp = GLD3D7_TexelBytes(t.format);
        for (size_t level = 0; level < t.kept.size(); level++) {
            const D3D7KeptLevel& k = t.kept[level];
            D7Surface* s = LevelSurface(&t, int(level));
            D7LockedSurface locked{};
            // Levels that were never uploaded have no bytes and stay as the new surface left them.
            if (s && !k.bytes.empty() && Plat_DDS7Lock(s, nullptr, DDLOCK_WRITEONLY | DDLOCK_WAIT, &locked) == DD_OK) {
                // Takes the smaller of both sizes, so the row copy stays inside the surface and
                // the kept bytes alike.
                uint32_t rows = std::min(locked.height, k.height), bytes = std::min(locked.width, k.width) * bpp;
                for (uint32_t y = 0; y < rows; y++)
                    memcpy(locked.bits + size_t(y) * size_t(locked.pitch), k.bytes.data() + size_t(y) * k.width * bpp,
                           bytes);
                Plat_DDS7Unlock(s);
            }
            Plat_DDS7Release(s);
        }
    });
}

namespace d3d7gl {

// The target is ignored, since each unit holds a single texture name.
void glBindTextureEXT(GLenum, GLuint texture)
{
    if (D3D7Context* c = Ctx())
        Bind(c, texture);
}

void glBindTexture(GLenum target, GLuint texture) { glBindTextureEXT(target, texture); }

// 0x835E is unit 0 and 0x835F unit 1; GLD3D7_SelectTexture turns away numbers beyond the context's
// unit count.
void glSelectTextureSGIS(GLenum unit)
{
    // Any other enum (an ARB one, say) would index far past the units.
    if (D3D7Context* c = Ctx(); c && unit >= 0x835E)
        GLD3D7_SelectTexture(c, int(unit - 0x835E));
}

// Takes the unit from the argument, not from activeUnit, so coordinates can be set without
// selecting the unit.
void glMTexCoord2fSGIS(GLenum unit, GLfloat s, GLfloat t)
{
    D3D7Context* c = Ctx();
    if (!c || unit < 0x835E || unit - 0x835E >= 8)
        return;
    c->batch.coords[unit - 0x835E][0] = s;
    c->batch.coords[unit - 0x835E][1] = t;
}

void glDeleteTextures(GLsizei n, const GLuint* names)
{
    D3D7Context* c = Ctx();
    if (!c || !names)
        return;
    // Drawn once before the loop, because the waiting vertices may use any of the named textures.
    GLD3D7_DrawBatch(c);
    for (GLsizei i = 0; i < n; i++) {
        D3D7TextureRecord* t = GLD3D7_FindTexture(c, names[i], false);
        if (!t)
            continue;
        // Must run before the record is cleared, since it needs the name.
        MarkUnitsUsing(c, t->name);
        Plat_DDS7Release(t->surface);
        // Without a current record, uploads and parameter calls do nothing until the next bind.
        if (c->textures->current == t)
            c->textures->current = nullptr;
        *t = D3D7TextureRecord{};
        auto& over = c->textures->overflow;
        // Compares addresses, so a fixed slot matches nothing here and is only reset. For an
        // overflow record this erase frees the memory, which is why the reset comes before it.
        over.erase(std::remove_if(over.begin(), over.end(), [t](const auto& p) { return p.get() == t; }), over.end());
    }
}

// Level 0 fixes the format, size and chain and discards all earlier levels; higher levels only
// write into the surface it made. Level 0 must therefore be uploaded first.
void glTexImage2D(GLenum, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLint, GLenum format,
                  GLenum type, const void* pixels)
{
    D3D7Context* c = Ctx();
    D3D7TextureRecord* t = c ? c->textures->current : nullptr;
    if (!t || level < 0 || level > 15 || width <= 0 || height <= 0 || width > SR_MAX_SIZE || height > SR_MAX_SIZE ||
        !pixels)
        return;
    if (type != GL_UNSIGNED_BYTE || !SourceComponents(format)) {
        Con_Printf("glTexImage2D: unsupported pixel format\n");
        return;
    }
    GLD3D7_DrawBatch(c);
    if (level == 0) {
        D7Format f = SurfaceFormat(internalformat, GLD3D7_ForcedTextures16());
        if (f == D3DX_SF_UNKNOWN) {
            Con_Printf("glTexImage2D: unsupported internal format %d\n", internalformat);
            return;
        }
        // The device check may change w and h, while width and height keep describing the source,
        // which WriteLevel then resamples.
        uint32_t w = uint32_t(width), h = uint32_t(height);
        // The asked format at a size the device takes, then the two full-colour ones as they are.
        D7Result r = Plat_D3DXCheckTextureRequirements(c->device, &w, &h, &f);
        for (D7Format fallback : {D3DX_SF_A8R8G8B8, D3DX_SF_X8R8G8B8}) {
            if (r == DD_OK)
                break;
            f = fallback;
            // Only the format is asked here; w and h stay as the first check left them.
            r = Plat_D3DXCheckTextureRequirements(c->device, nullptr, nullptr, &f);
        }
        if (!GLD3D7_Check("D3DXCheckTextureRequirements", r))
            return;
        // The old image goes only after a format has been accepted, so a refused upload leaves the
        // texture as it was.
        Plat_DDS7Release(t->surface);
        t->surface = nullptr;
        // If creating the surface fails below, the record has neither surface nor bytes, and
        // higher levels are ignored until a new level 0 succeeds.
        t->kept.clear();
        MarkUnitsUsing(c, t->name);
        bool chain = c->mipmapChain;
        if (!GLD3D7_Check("CreateSurface", Plat_DD7CreateTextureSurface(c->dd, w, h, chain ? 0 : 1, f, &t->surface)))
            return;
        t->format = f;
        t->internalFormat = internalformat;
        t->width = w, t->height = h;
        // Stored per texture, so a later change of the context's setting does not affect how this
        // one is re-created.
        t->chain = chain;
        // One entry per level, indexed by level number; WriteLevel allocates the bytes on first
        // write.
        t->kept.resize(chain ? size_t(SrFullChainLength(int(w), int(h))) : 1);
    }
    if (!t->surface)
        return;
    // A level past the chain has nowhere to go; a level bigger than its surface is resampled to it.
    D7Surface* s = LevelSurface(t, level);
    if (s)
        WriteLevel(t, level, s, nullptr, width, height, format, pixels);
    Plat_DDS7Release(s);
}

void glTexSubImage2D(GLenum, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height,
                     GLenum format, GLenum type, const void* pixels)
{
    D3D7Context* c = Ctx();
    D3D7TextureRecord* t = c ? c->textures->current : nullptr;
    if (!t || !t->surface || !pixels || type != GL_UNSIGNED_BYTE || !SourceComponents(format) || level < 0 ||
        xoffset < 0 || yoffset < 0 || width <= 0 || height <= 0)
        return;
    D7Surface* s = LevelSurface(t, level);
    // Zero until the size is read, so without a size the clipped rectangle is empty and nothing is
    // written.
    uint32_t lw = 0, lh = 0;
    Plat_DDS7GetSize(s, &lw, &lh);
    // Only what lies inside the level is written; the source rows keep their own width.
    uint32_t right = std::min(uint32_t(xoffset) + uint32_t(width), lw);
    // Both operands were checked as non-negative ints, so the unsigned sum cannot wrap. On a level
    // 64 high, offset 48 plus height 32 gives 80, cut to 64.
    uint32_t bottom = std::min(uint32_t(yoffset) + uint32_t(height), lh);
    if (s && uint32_t(xoffset) < right && uint32_t(yoffset) < bottom) {
        GLD3D7_DrawBatch(c);
        // Wholly inside the level: one lock covers it, and the source matches the rectangle texel
        // for texel.
        if (right - uint32_t(xoffset) == uint32_t(width) && bottom - uint32_t(yoffset) == uint32_t(height)) {
            D7Rect rect{uint32_t(xoffset), uint32_t(yoffset), right, bottom};
            WriteLevel(t, level, s, &rect, width, height, format, pixels);
        } else {
            // Clipped: take the part of the source that lands inside, row by row.
            int comps = SourceComponents(format);
            int cw = int(right) - xoffset;
            // WriteLevel treats the source width as both stride and scale, so a clipped rectangle
            // with the full source would be squeezed. Each row is cut first: 32 RGBA texels at x
            // 48 of a 64-wide level leave 16 texels, 64 bytes.
            std::vector<uint8_t> part(size_t(cw) * comps);
            for (uint32_t y = uint32_t(yoffset); y < bottom; y++) {
                const auto* from = static_cast<const uint8_t*>(pixels) + size_t(y - yoffset) * size_t(width) * comps;
                memcpy(part.data(), from, part.size());
                D7Rect rect{uint32_t(xoffset), y, right, y + 1};
                WriteLevel(t, level, s, &rect, cw, 1, format, part.data());
            }
        }
    }
    Plat_DDS7Release(s);
}

void glTexParameterf(GLenum, GLenum pname, GLfloat param)
{
    D3D7Context* c = Ctx();
    D3D7TextureRecord* t = c ? c->textures->current : nullptr;
    if (!t)
        return;
    GLD3D7_DrawBatch(c);
    switch (pname) {
    // The enum arrives as a float, which holds integers up to 2^24 exactly, so the conversion
    // loses nothing for GL's filter and wrap values.
    case GL_TEXTURE_MIN_FILTER: t->minFilter = GLenum(param); break;
    case GL_TEXTURE_MAG_FILTER: t->magFilter = GLenum(param); break;
    case GL_TEXTURE_WRAP_S: t->wrapS = GLenum(param); break;
    case GL_TEXTURE_WRAP_T: t->wrapT = GLenum(param); break;
    case GL_D3D7_MAX_ANISOTROPY: t->anisotropy = std::clamp(param, 1.0f, 16.0f); break;
    // An unknown parameter changes nothing, so it leaves without marking any unit dirty.
    default: return;
    }
    MarkUnitsUsing(c, t->name);
}

}  // namespace d3d7gl
