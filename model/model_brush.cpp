// BSP maps of versions 29 and 30: the world tree, its faces, textures, lighting,
// visibility and collision hulls, and one brush model per inline submodel.
//
// A map is outside input (a server can make a client download one), so every count,
// offset and index is checked against the file before it is used.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/console.h"
#include "core/crc.h"
#include "core/files.h"
#include "core/cvar.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/sys.h"
#include "core/wad.h"
#include "model/model.h"
#include "model/model_internal.h"

namespace {

// One entry of the header's table. Mod_LoadBrushModel checks that the range lies inside the file
// before a loader uses it.
struct Lump {
    int32_t offset;
    int32_t length;
};

// The file being loaded: its bytes and the header's lumps.
const uint8_t* mod_base;
Lump mod_lumps[BSP_NUM_LUMPS];
// The model all loaders below write to. It stays on the model that was asked for, also while
// Mod_LoadBrushModel moves on to the inline ones.
Model* loadmodel;
int mod_fileLeafs;  // leaves in the file (the model's numLeafs later counts visible ones)

// Version 30 lighting is three bytes a sample; the software build keeps one.
int lightSampleBytes = 1;
// Face offsets count bytes of the file's lighting. Where three bytes shrink to one, they have to
// be divided by three as well: offset 300 becomes 100.
int lightOffsetDivisor = 1;

// Indexed by hull number. Hull 0 is a point; hull 1, for example, is 32 units wide and, from -24
// to 32, 56 units high.
constexpr float HULL_MINS[MAX_MAP_HULLS][3] = {{0, 0, 0}, {-16, -16, -24}, {-32, -32, -24}, {-16, -16, -6}};
constexpr float HULL_MAXS[MAX_MAP_HULLS][3] = {{0, 0, 0}, {16, 16, 32}, {32, 32, 64}, {16, 16, 30}};

// Ends the load; callers rely on it not returning and carry on as if the tested value were good.
[[noreturn]] void Bad(const char* loader, const char* what)
{
    Host_Error("%s: %s in %s", loader, what, loadmodel->name);
}

// The same, with the details formatted first.
[[noreturn]] __attribute__((format(printf, 2, 3))) void BadF(const char* loader, const char* fmt, ...)
{
    char what[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(what, sizeof what, fmt, ap);
    va_end(ap);
    Bad(loader, what);
}

const uint8_t* LumpData(int lump) { return mod_base + mod_lumps[lump].offset; }

// The number of fixed-size records in a lump. A length that is not a whole multiple is an error,
// and an empty lump gives 0.
int RecordCount(int lump, int recordSize, const char* loader)
{
    if (mod_lumps[lump].length % recordSize)
        Host_Error("%s: funny lump size in %s", loader, loadmodel->name);
    return mod_lumps[lump].length / recordSize;
}

// The count is 64 bits wide so that callers may add to or double a file count without overflow
// before the size is tested. Several loaders count on this memory being zeroed.
template <typename T> T* HunkArray(int64_t count)
{
    int64_t bytes = count * int64_t(sizeof(T));
    if (bytes > INT_MAX)
        Host_Error("Mod_LoadBrushModel: %s is too large", loadmodel->name);
    return static_cast<T*>(Hunk_Alloc(int(bytes), Mod_LoadName()));
}

bool HasPrefix(const char* name, const char* prefix) { return !strncmp(name, prefix, strlen(prefix)); }

// ---- geometry ----

void LoadVertexes()
{
    const uint8_t* in = LumpData(LUMP_VERTEXES);
    int count = RecordCount(LUMP_VERTEXES, 12, "Mod_LoadVertexes");
    Vec3* out = HunkArray<Vec3>(count);
    loadmodel->vertexes = out;
    loadmodel->numVertexes = count;
    for (int i = 0; i < count; i++, in += 12)
        for (int j = 0; j < 3; j++)
            out[i][j] = Mod_ReadFloat(in + 4 * j);
}

void LoadEdges()
{
    const uint8_t* in = LumpData(LUMP_EDGES);
    int count = RecordCount(LUMP_EDGES, 4, "Mod_LoadEdges");
    // One entry more than the file has; numEdges does not count it, so the checks on edge numbers
    // exclude it.
    BspEdge* out = HunkArray<BspEdge>(int64_t(count) + 1);
    loadmodel->edges = out;
    loadmodel->numEdges = count;
    for (int i = 0; i < count; i++, in += 4) {
        for (int j = 0; j < 2; j++) {
            out[i].v[j] = Mod_ReadUShort(in + 2 * j);
            // Depends on LoadVertexes having run. The same holds for each later loader that checks
            // an index against a count of the model.
            if (out[i].v[j] >= loadmodel->numVertexes)
                Bad("Mod_LoadEdges", "bad vertex number");
        }
    }
}

void LoadSurfedges()
{
    const uint8_t* in = LumpData(LUMP_SURFEDGES);
    int count = RecordCount(LUMP_SURFEDGES, 4, "Mod_LoadSurfedges");
    int32_t* out = HunkArray<int32_t>(count);
    loadmodel->surfedges = out;
    loadmodel->numSurfedges = count;
    for (int i = 0; i < count; i++, in += 4) {
        int32_t e = Mod_ReadLong(in);
        // INT32_MIN is tested first because its absolute value does not fit an int. The sign is
        // kept: a negative number means the edge is walked from its second vertex to its first.
        if (e == INT32_MIN || std::abs(e) >= loadmodel->numEdges)
            Bad("Mod_LoadSurfedges", "bad edge number");
        out[i] = e;
    }
}

void LoadPlanes()
{
    const uint8_t* in = LumpData(LUMP_PLANES);
    int count = RecordCount(LUMP_PLANES, 20, "Mod_LoadPlanes");
    // Room for twice the planes of the file, while numPlanes and thereby all index checks cover
    // only those that were read.
    SplitPlane* out = HunkArray<SplitPlane>(int64_t(count) * 2);
    loadmodel->planes = out;
    loadmodel->numPlanes = count;
    for (int i = 0; i < count; i++, in += 20) {
        int bits = 0;
        for (int j = 0; j < 3; j++) {
            out[i].normal[j] = Mod_ReadFloat(in + 4 * j);
            // One bit for each axis with a negative component: a normal of (-0.6, 0, -0.8) gives 1
            // + 4 = 5.
            if (out[i].normal[j] < 0)
                bits |= 1 << j;
        }
        out[i].dist = Mod_ReadFloat(in + 12);
        out[i].type = uint8_t(Mod_ReadLong(in + 16));
        out[i].signBits = uint8_t(bits);
    }
}

// ---- textures ----

// A copy of a texture's level-0 pixels with everything below 224 made transparent.
int UploadFullbrightMask(MipTexture* tx, int flags)
{
    const ModelDrawHooks* v = &mod_drawHooks;
    // A result of -1 stands for no mask. Textures whose name starts with '*' get none, nor do
    // those without a texel above 223.
    if (!v || !v->GL_LoadTexture || tx->name[0] == '*')
        return -1;
    const int size = int(tx->width * tx->height);
    const uint8_t* pixels = MipTexture_Pixels(tx, 0);
    bool any = false;
    for (int i = 0; i < size && !any; i++)
        any = pixels[i] > 223;
    if (!any)
        return -1;
    // The mask goes to a scratch block rather than over the texture, which stays intact.
    int mark = Hunk_GetLowMark();
    auto* mask = static_cast<uint8_t*>(Hunk_Alloc(size, Mod_LoadName()));
    for (int i = 0; i < size; i++)
        mask[i] = pixels[i] < 224 ? 255 : pixels[i];
    char identifier[MAX_MODEL_NAME];
    COM_FormatBounded(identifier, sizeof identifier, "fullbright_mask_%s", tx->name);
    int texnum = v->GL_LoadTexture(identifier, int(tx->width), int(tx->height), mask, flags | TEXF_MIPMAP | TEXF_ALPHA);
    // The scratch block is gone after this, so the texture hook must be done with the pixels when
    // it returns. The texture itself was allocated before the mark and stays.
    Hunk_FreeToLowMark(mark);
    return texnum;
}

// What the drawing side does with one texture: upload, sky layers, or nothing.
void PrepareTexture(MipTexture* tx, const uint8_t* record, int recordLength)
{
    const ModelDrawHooks* v = &mod_drawHooks;
    const bool sky = HasPrefix(tx->name, "sky");
    // Only a sky of the usual shape splits into two layers; others are ordinary textures.
    const bool skyLayers = sky && tx->width == 256 && tx->height >= 128;

    // The software build draws from the pixels in the block, so the only thing to prepare is a
    // layered sky.
    if (Mod_IsSoftBuild()) {
        if (skyLayers && !isDedicated && v && v->R_BuildSkyLayers)
            v->R_BuildSkyLayers(tx);
        return;
    }

    int flags = TEXF_MIPMAP;
    if (loadmodel->isWorld && !sky)
        flags |= TEXF_WORLD;

    // Only the world's own sky in a version 29 map is split. The same texture in another model
    // goes on to the ordinary upload below, and glTexture is not set for the split one.
    if (loadmodel->isWorld && skyLayers && loadmodel->bspVersion == BSP_VERSION) {
        if (!isDedicated && v && v->R_BuildSkyLayers)
            v->R_BuildSkyLayers(tx);
        return;
    }

    if (loadmodel->bspVersion == BSP_VERSION_30) {
        // No GL device on a dedicated server: skip the conversion too.
        if (isDedicated || !v || !v->GL_LoadTexture32)
            return;
        // The pixels come from the file's record rather than from tx, whose levels may not have
        // been filled. The buffer belongs to the caller and came from malloc, hence the free after
        // the upload; on null the texture just stays without a GL number.
        unsigned char* rgba = WAD3_LoadTexture(record, recordLength);
        if (rgba) {
            tx->glTexture = v->GL_LoadTexture32(tx->name, int(tx->width), int(tx->height), rgba, flags);
            free(rgba);
        }
        return;
    }

    if (v && v->GL_LoadTexture)
        tx->glTexture = v->GL_LoadTexture(tx->name, int(tx->width), int(tx->height), MipTexture_Pixels(tx, 0), flags);
    tx->fullbrightTexture = UploadFullbrightMask(tx, flags);
}

// Frame number of an animation character: 0..9 normal, 10..19 the alternate sequence.
int AnimationFrame(char c)
{
    // Letters count alike in both cases: 'a' and 'A' give 10, 'J' gives 19, and '3' gives 3. Any
    // other character gives -1.
    if (c >= 'a' && c <= 'z')
        c = char(c - 'a' + 'A');
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'J')
        return 10 + c - 'A';
    return -1;
}

// Joins textures named '+', frame character and a common rest into rings through animNext. The
// normal and the alternate sequence form a ring each, and each one points to the first frame of
// the other. It runs after all textures are loaded, since the frames may stand anywhere in the
// directory.
void LinkAnimations()
{
    const int cycle = Mod_IsSoftBuild() ? 2 : 10;
    const int count = loadmodel->numTextures;
    MipTexture** textures = loadmodel->textures;
    for (int i = 0; i < count; i++) {
        MipTexture* tx = textures[i];
        // A set animNext means the texture was linked together with an earlier one of its group.
        // Even a sequence of one frame points to itself, so the test holds there too.
        if (!tx || tx->name[0] != '+' || tx->animNext)
            continue;

        MipTexture* anims[10] = {};
        MipTexture* altanims[10] = {};
        int max = 0, altmax = 0;
        int f = AnimationFrame(tx->name[1]);
        if (f < 0)
            Host_Error("Bad animating texture %s", tx->name);
        if (f < 10) {
            anims[f] = tx;
            max = f + 1;
        } else {
            altanims[f - 10] = tx;
            altmax = f - 10 + 1;
        }

        // Starting behind i is enough: had an earlier texture shared the name, this one would
        // already be linked.
        for (int j = i + 1; j < count; j++) {
            MipTexture* tx2 = textures[j];
            if (!tx2 || tx2->name[0] != '+' || strcmp(tx2->name + 2, tx->name + 2))
                continue;
            int n = AnimationFrame(tx2->name[1]);
            if (n < 0)
                Host_Error("Bad animating texture %s", tx->name);
            if (n < 10) {
                anims[n] = tx2;
                if (n + 1 > max)
                    max = n + 1;
            } else {
                altanims[n - 10] = tx2;
                if (n - 10 + 1 > altmax)
                    altmax = n - 10 + 1;
            }
        }

        // Frames have to be complete from 0 up to the highest found. With frames 0 and 2 only, max
        // is 3 and slot 1 is empty, which is an error.
        for (int j = 0; j < max; j++) {
            MipTexture* tx2 = anims[j];
            if (!tx2)
                Host_Error("Mod_LoadTextures: Missing frame %i of %s", j, tx->name);
            // Each frame is given a span of cycle ticks. With three frames and a cycle of 10 the
            // total is 30, and frame 1 covers 10 up to 20.
            tx2->animTotal = max * cycle;
            tx2->animMin = j * cycle;
            tx2->animMax = (j + 1) * cycle;
            tx2->animNext = anims[(j + 1) % max];
            // Element 0 is enough, because the other sequence is a ring. Its presence is checked
            // by the other loop when altmax is not zero.
            if (altmax)
                tx2->alternateAnims = altanims[0];
        }
        for (int j = 0; j < altmax; j++) {
            MipTexture* tx2 = altanims[j];
            if (!tx2)
                Host_Error("Mod_LoadTextures: Missing frame %i of %s", j, tx->name);
            tx2->animTotal = altmax * cycle;
            tx2->animMin = j * cycle;
            tx2->animMax = (j + 1) * cycle;
            tx2->animNext = altanims[(j + 1) % altmax];
            if (max)
                tx2->alternateAnims = anims[0];
        }
    }
}

// The lump starts with a count and that many offsets, counted from the start of the lump. Each
// texture is rebuilt as a MipTexture with its levels packed behind it, handed to PrepareTexture,
// and finally linked to its animation.
void LoadTextures()
{
    const Lump& l = mod_lumps[LUMP_TEXTURES];
    loadmodel->textures = nullptr;
    loadmodel->numTextures = 0;
    if (!l.length)
        return;
    const uint8_t* base = LumpData(LUMP_TEXTURES);
    if (l.length < 4)
        Bad("Mod_LoadTextures", "truncated texture directory");
    int count = Mod_ReadLong(base);
    // Compared with the offsets the lump has room for, so a bad count neither sizes the array nor
    // leads the loop past the lump.
    if (count < 0 || count > (l.length - 4) / 4)
        Bad("Mod_LoadTextures", "bad texture count");
    loadmodel->textures = HunkArray<MipTexture*>(count);
    loadmodel->numTextures = count;

    for (int i = 0; i < count; i++) {
        int32_t offset = Mod_ReadLong(base + 4 + 4 * i);
        // Marks a texture the map leaves out. Its slot stays null, which LinkAnimations skips and
        // LoadTexinfo replaces by the default texture.
        if (offset == -1)
            continue;
        if (offset < 0 || offset > l.length - BSP_MIPTEX_HEADER_SIZE)
            Bad("Mod_LoadTextures", "bad texture offset");
        const uint8_t* record = base + offset;
        const int recordLength = l.length - offset;

        char name[TEXTURE_NAME_BYTES] = {};
        memcpy(name, record, 16);
        uint32_t width = uint32_t(Mod_ReadLong(record + 16));
        uint32_t height = uint32_t(Mod_ReadLong(record + 20));
        uint32_t fileOffsets[MIP_LEVELS];
        for (int j = 0; j < MIP_LEVELS; j++)
            fileOffsets[j] = uint32_t(Mod_ReadLong(record + 24 + 4 * j));

        // Sides that are multiples of 16 halve evenly down the levels and make the size
        // computation below exact.
        if ((width & 15) || (height & 15))
            Host_Error("Texture %s is not 16 aligned", name);
        if (width == 0 || height == 0 || width > WAD3_MAX_TEXTURE_SIZE || height > WAD3_MAX_TEXTURE_SIZE)
            BadF("Mod_LoadTextures", "texture %s has a bad size", name);

        // Four levels, each a quarter of the one before, add up to 85/64 of the first. For 64x64
        // that is 4096 + 1024 + 256 + 64 = 5440, and 4096 / 64 * 85 gives the same. The limit on
        // the sides is tested before this product is formed.
        const int pixels = int(width * height / 64 * 85);
        auto* tx = static_cast<MipTexture*>(Hunk_Alloc(int(sizeof(MipTexture)) + pixels, Mod_LoadName()));
        loadmodel->textures[i] = tx;
        memcpy(tx->name, name, sizeof tx->name);
        tx->width = width;
        tx->height = height;
        tx->fullbrightTexture = -1;

        // Version 30 textures may live in a texture archive instead of the map.
        const bool carriesPixels = !(loadmodel->bspVersion == BSP_VERSION_30 && fileOffsets[0] == 0);
        uint32_t at = sizeof(MipTexture);
        for (int j = 0; j < MIP_LEVELS; j++) {
            uint32_t levelBytes = (width >> j) * (height >> j);
            // Offsets count from the start of the MipTexture and are set even when there are no
            // pixels to copy, so the layout is the same for every texture.
            tx->mipOffsets[j] = at;
            if (carriesPixels) {
                // The first half makes sure that the subtraction in the second cannot wrap below
                // zero, and no sum is formed that could overflow.
                if (fileOffsets[j] > uint32_t(recordLength) || levelBytes > uint32_t(recordLength) - fileOffsets[j])
                    BadF("Mod_LoadTextures", "texture %s runs past the lump", name);
                memcpy(reinterpret_cast<uint8_t*>(tx) + at, record + fileOffsets[j], levelBytes);
            }
            at += levelBytes;
        }

        // A known bad texture of old data: its first row repeats its last.
        uint8_t* level0 = MipTexture_Pixels(tx, 0);
        // The checksum comes last, so 1024 bytes are read only when the level is known to have
        // that size. Row 31 of 32 starts at 31 * 32 = 992 and is copied over row 0.
        if (!strcmp(tx->name, "shot1sid") && width == 32 && height == 32 && CRC_Block(level0, 1024) == 0xFF71)
            memcpy(level0, level0 + 992, 32);

        PrepareTexture(tx, record, recordLength);
    }
    LinkAnimations();
}

// ---- lighting, visibility, entities ----

void LoadLighting()
{
    const Lump& l = mod_lumps[LUMP_LIGHTING];
    loadmodel->lightData = nullptr;
    loadmodel->lightDataSize = 0;
    if (!l.length)
        return;
    const uint8_t* in = LumpData(LUMP_LIGHTING);
    // Version 29 has one byte a sample already, so the lump is taken over as it is for both
    // builds.
    if (loadmodel->bspVersion == BSP_VERSION) {
        loadmodel->lightData = HunkArray<uint8_t>(l.length);
        loadmodel->lightDataSize = l.length;
        memcpy(loadmodel->lightData, in, size_t(l.length));
        return;
    }
    const int triplets = l.length / 3;
    if (lightSampleBytes == 1) {
        // The software build reads one byte a sample: keep the grey of each triplet.
        uint8_t* out = HunkArray<uint8_t>(triplets);
        // The sum is formed as an int, so three full bytes, 765, do not wrap. A triplet of 90, 120
        // and 30 becomes 80.
        for (int i = 0; i < triplets; i++, in += 3)
            out[i] = uint8_t((in[0] + in[1] + in[2]) / 3);
        loadmodel->lightData = out;
        // Counted in samples, not file bytes. Face offsets must go through lightOffsetDivisor
        // before they are compared with it.
        loadmodel->lightDataSize = triplets;
        return;
    }
    uint8_t* out = HunkArray<uint8_t>(l.length);
    memcpy(out, in, size_t(l.length));
    for (int i = 0; i < triplets; i++) {
        // The GL build keeps three bytes a sample but makes them equal, so file offsets stay valid
        // undivided and the light has no colour.
        uint8_t grey = uint8_t((out[3 * i] + out[3 * i + 1] + out[3 * i + 2]) / 3);
        out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = grey;
    }
    loadmodel->lightData = out;
    loadmodel->lightDataSize = l.length;
}

// The rows stay compressed and are not decoded here. LoadLeafs needs this done first, because it
// turns offsets into pointers to this copy.
void LoadVisibility()
{
    const Lump& l = mod_lumps[LUMP_VISIBILITY];
    loadmodel->visData = nullptr;
    loadmodel->visDataSize = 0;
    if (!l.length)
        return;
    loadmodel->visData = HunkArray<uint8_t>(l.length);
    loadmodel->visDataSize = l.length;
    memcpy(loadmodel->visData, LumpData(LUMP_VISIBILITY), size_t(l.length));
}

void LoadEntities()
{
    const Lump& l = mod_lumps[LUMP_ENTITIES];
    loadmodel->entities = nullptr;
    loadmodel->entitiesSize = 0;
    if (!l.length)
        return;
    // One byte more, so the text always ends for the parser.
    loadmodel->entities = HunkArray<char>(int64_t(l.length) + 1);
    // The terminating zero is not part of this size.
    loadmodel->entitiesSize = l.length;
    memcpy(loadmodel->entities, LumpData(LUMP_ENTITIES), size_t(l.length));
    loadmodel->entities[l.length] = 0;
}

// ---- faces ----

void LoadTexinfo()
{
    // A record holds two axes of four floats each, a texture number and flags. The first three
    // floats of an axis are its direction and the fourth its shift, the way CalcSurfaceExtents
    // applies them.
    const uint8_t* in = LumpData(LUMP_TEXINFO);
    int count = RecordCount(LUMP_TEXINFO, 40, "Mod_LoadTexinfo");
    TextureProjection* out = HunkArray<TextureProjection>(count);
    loadmodel->texinfos = out;
    loadmodel->numTexinfo = count;
    for (int i = 0; i < count; i++, in += 40, out++) {
        for (int j = 0; j < 2; j++)
            for (int k = 0; k < 4; k++)
                out->vecs[j][k] = Mod_ReadFloat(in + 16 * j + 4 * k);
        float len1 = Vec_Length(out->vecs[0]);
        float len2 = Vec_Length(out->vecs[1]);
        float len = (len1 + len2) / 2;
        // Shorter axes stretch the texture over more of the world and get a larger value. Lengths
        // of 0.5 and 0.25 average 0.375, which gives 3, and an unscaled axis pair of length 1
        // gives 1.
        if (len < 0.32f)
            out->mipAdjust = 4;
        else if (len < 0.49f)
            out->mipAdjust = 3;
        else if (len < 0.99f)
            out->mipAdjust = 2;
        else
            out->mipAdjust = 1;

        int32_t miptex = Mod_ReadLong(in + 32);
        out->flags = Mod_ReadLong(in + 36);
        // Without a texture lump every face gets the default texture. Clearing the flags also
        // removes TEX_SPECIAL, so such faces are held to the size limit in CalcSurfaceExtents.
        if (!loadmodel->textures) {
            out->texture = r_notexture_mip;
            out->flags = 0;
            continue;
        }
        if (miptex < 0 || miptex >= loadmodel->numTextures)
            Host_Error("Mod_LoadTexinfo: miptex >= loadmodel->numtextures");
        out->texture = loadmodel->textures[miptex];
        if (!out->texture) {
            out->texture = r_notexture_mip;
            out->flags = 0;
        }
    }
}

// Projects the face's vertices on its two texture axes and widens the range to multiples of 16.
// Values from 5 to 70 give a minimum of 0 and an extent of 80. Edge range and texinfo must be set
// and checked before the call.
void CalcSurfaceExtents(BrushSurface* s)
{
    // The start values are an inverted range. If no vertex changes them, as when every projection
    // is a NaN, the minimum comes out at 999984 and fails the 16-bit check.
    float mins[2] = {999999, 999999};
    float maxs[2] = {-99999, -99999};
    const TextureProjection* tex = s->texinfo;
    for (int i = 0; i < s->numEdges; i++) {
        int e = loadmodel->surfedges[s->firstEdge + i];
        // A negative number uses edge -e backwards, so its starting point is the second vertex.
        // Only the start of each edge is needed, as the next edge supplies the other end.
        const float* v = e >= 0 ? loadmodel->vertexes[loadmodel->edges[e].v[0]]
                                : loadmodel->vertexes[loadmodel->edges[-e].v[1]];
        for (int j = 0; j < 2; j++) {
            float val = v[0] * tex->vecs[j][0] + v[1] * tex->vecs[j][1] + v[2] * tex->vecs[j][2] + tex->vecs[j][3];
            if (val < mins[j])
                mins[j] = val;
            if (val > maxs[j])
                maxs[j] = val;
        }
    }
    // Faces marked TEX_SPECIAL are exempt from this limit but still have to fit 16 bits.
    const int limit = Mod_IsSoftBuild() ? 256 : 512;
    for (int i = 0; i < 2; i++) {
        // Saturating conversions: a wild vertex must not overflow, only fail the checks.
        int64_t bmin = COM_FloatToInt(std::floor(mins[i] / 16));
        int64_t bmax = COM_FloatToInt(std::ceil(maxs[i] / 16));
        int64_t textureMins = bmin * 16;
        int64_t extent = (bmax - bmin) * 16;
        if (textureMins < INT16_MIN || textureMins > INT16_MAX || extent < 0 || extent > INT16_MAX ||
            (!(tex->flags & TEX_SPECIAL) && extent > limit))
            Host_Error("CalcSurfaceExtents: Bad surface extents");
        s->textureMins[i] = int16_t(textureMins);
        s->extents[i] = int16_t(extent);
    }
}

// Points a lit face at its samples once they are known to lie inside the lighting.
void SetSurfaceSamples(BrushSurface* s, int32_t lightOffset)
{
    // Faces without light keep null: those with offset -1, and every face of a map without
    // lighting.
    s->samples = nullptr;
    if (lightOffset == -1 || !loadmodel->lightData)
        return;
    if (lightOffset < 0)
        Bad("Mod_LoadFaces", "bad light offset");
    int64_t offset = lightOffset / lightOffsetDivisor;
    int64_t need = 0;
    // Sky and warping faces need no samples of their own, but their offset still has to lie inside
    // the data.
    if (!(s->flags & (SURF_DRAWSKY | SURF_DRAWTURB))) {
        int styles = 0;
        // The style list ends at the first 255 or when it is full.
        while (styles < MAX_LIGHTMAPS && s->styles[styles] != 255)
            styles++;
        // One sample every 16 units, with both borders included. Extents of 80 and 32 give 6 * 3 =
        // 18 samples; two styles make 36, which is 108 bytes when each sample takes three.
        int64_t size = int64_t((s->extents[0] >> 4) + 1) * ((s->extents[1] >> 4) + 1);
        need = styles * size * lightSampleBytes;
    }
    if (offset >= loadmodel->lightDataSize || offset + need > loadmodel->lightDataSize)
        Bad("Mod_LoadFaces", "light offset past the lighting");
    s->samples = loadmodel->lightData + offset;
}

// Turns each record into a surface with pointers to its plane and texture projection. Edges,
// planes, texinfo, textures and lighting must be loaded before. Within a face the order matters as
// well: extents, styles and flags decide how much light data SetSurfaceSamples asks for.
void LoadFaces()
{
    const uint8_t* in = LumpData(LUMP_FACES);
    int count = RecordCount(LUMP_FACES, 20, "Mod_LoadFaces");
    BrushSurface* out = HunkArray<BrushSurface>(count);
    loadmodel->surfaces = out;
    loadmodel->numSurfaces = count;
    const ModelDrawHooks* v = &mod_drawHooks;

    for (int i = 0; i < count; i++, in += 20, out++) {
        int planeNum = Mod_ReadShort(in);
        int side = Mod_ReadShort(in + 2);
        out->firstEdge = Mod_ReadLong(in + 4);
        out->numEdges = Mod_ReadShort(in + 8);
        int texinfo = Mod_ReadShort(in + 10);
        out->flags = 0;
        if (side)
            out->flags |= SURF_PLANEBACK;

        // Read as a signed short, so numbers from 32768 on turn negative and are refused here too.
        if (planeNum < 0 || planeNum >= loadmodel->numPlanes)
            Bad("Mod_LoadFaces", "bad plane number");
        if (texinfo < 0 || texinfo >= loadmodel->numTexinfo)
            Bad("Mod_LoadFaces", "bad texinfo number");
        // The sum is formed in 64 bits, as firstEdge may be close to the largest int. Fewer than
        // three edges do not make a face.
        if (out->numEdges < 3 || out->firstEdge < 0 ||
            int64_t(out->firstEdge) + out->numEdges > loadmodel->numSurfedges)
            Bad("Mod_LoadFaces", "bad edge range");
        out->plane = loadmodel->planes + planeNum;
        out->texinfo = loadmodel->texinfos + texinfo;

        CalcSurfaceExtents(out);

        memcpy(out->styles, in + 12, MAX_LIGHTMAPS);
        // LoadTexinfo has put the default texture in place of a missing one, so there is no null
        // test here.
        const char* texName = out->texinfo->texture->name;
        if (HasPrefix(texName, "sky"))
            out->flags |= SURF_DRAWSKY | SURF_DRAWTILED;
        else if (texName[0] == '*')
            out->flags |= SURF_DRAWTURB | SURF_DRAWTILED;
        SetSurfaceSamples(out, Mod_ReadLong(in + 16));

        if (out->flags & SURF_DRAWTURB) {
            for (int j = 0; j < 2; j++) {
                // Warping faces get this fixed range from -8192 to 8192 in place of the computed
                // one. It has to happen after the light data is checked, which uses the real
                // extents.
                out->extents[j] = 16384;
                out->textureMins[j] = -8192;
            }
        }
        // The hook comes last so that it sees the surface complete, with its plane, flags and
        // final extents.
        if ((out->flags & (SURF_DRAWSKY | SURF_DRAWTURB)) && v && v->R_SplitWarpFace)
            v->R_SplitWarpFace(loadmodel, out);
    }
}

// A list of face numbers, turned into pointers, of which each leaf later owns a consecutive run.
void LoadMarksurfaces()
{
    const uint8_t* in = LumpData(LUMP_MARKSURFACES);
    int count = RecordCount(LUMP_MARKSURFACES, 2, "Mod_LoadMarksurfaces");
    BrushSurface** out = HunkArray<BrushSurface*>(count);
    loadmodel->markSurfaces = out;
    loadmodel->numMarkSurfaces = count;
    for (int i = 0; i < count; i++, in += 2) {
        int j = Mod_ReadUShort(in);
        if (j >= loadmodel->numSurfaces)
            Host_Error("Mod_ParseMarksurfaces: bad surface number");
        out[i] = loadmodel->surfaces + j;
    }
}

// ---- the tree ----

void LoadLeafs()
{
    const uint8_t* in = LumpData(LUMP_LEAFS);
    int count = RecordCount(LUMP_LEAFS, 28, "Mod_LoadLeafs");
    // The visibility row has one bit a leaf in 1024 bytes.
    if (count > MAX_MAP_LEAFS)
        BadF("Mod_LoadLeafs", "%d leaves, more than %d,", count, MAX_MAP_LEAFS);
    BspLeaf* out = HunkArray<BspLeaf>(count);
    loadmodel->leafs = out;
    loadmodel->numLeafs = count;
    // Kept apart because numLeafs is overwritten with the submodel's visible count, while node
    // children and submodels are checked against the number in the file.
    mod_fileLeafs = count;

    for (int i = 0; i < count; i++, in += 28, out++) {
        for (int j = 0; j < 3; j++) {
            // The box is stored as six values, the three minimums first and then the three
            // maximums.
            out->minMaxs[j] = Mod_ReadShort(in + 8 + 2 * j);
            out->minMaxs[3 + j] = Mod_ReadShort(in + 14 + 2 * j);
        }
        // Negative, so it reads as a leaf, and small enough to be a hull 0 child.
        int32_t contents = Mod_ReadLong(in);
        if (contents >= 0 || contents < INT16_MIN)
            Bad("Mod_LoadLeafs", "bad leaf contents");
        out->contents = contents;

        int first = Mod_ReadUShort(in + 20);
        int num = Mod_ReadUShort(in + 22);
        // Both are 16-bit values, so their int sum cannot overflow. An empty run at the very end
        // of the list is allowed.
        if (first + num > loadmodel->numMarkSurfaces)
            Bad("Mod_LoadLeafs", "bad mark surface range");
        out->firstMarkSurface = loadmodel->markSurfaces + first;
        out->numMarkSurfaces = num;

        int32_t visOffset = Mod_ReadLong(in + 4);
        out->compressedVis = nullptr;
        // An offset of -1, or a map without visibility data, leaves the row null.
        if (visOffset != -1 && loadmodel->visData) {
            if (visOffset < 0 || visOffset >= loadmodel->visDataSize)
                Bad("Mod_LoadLeafs", "bad visibility offset");
            out->compressedVis = loadmodel->visData + visOffset;
        }
        out->fragments = nullptr;
        memcpy(out->ambientLevels, in + 24, NUM_AMBIENTS);

        // Marks every face listed by a leaf that is not empty. Faces are shared through the mark
        // list, so one that is also seen from an empty leaf carries the flag as well.
        if (out->contents != CONTENTS_EMPTY)
            for (int j = 0; j < num; j++)
                out->firstMarkSurface[j]->flags |= SURF_UNDERWATER;
    }
}

// Parents are set down the world tree from node 0; loaded children always come later in
// the array and have one parent each, so the walk visits every node once.
void SetParents()
{
    const int count = loadmodel->numNodes;
    if (!count)
        return;
    int mark = Hunk_GetLowMark();
    // One entry a node is enough, since CheckChild has made sure that no node is a child twice.
    int* stack = static_cast<int*>(Hunk_Alloc(count * int(sizeof(int)), Mod_LoadName()));
    int depth = 0;
    stack[depth++] = 0;
    loadmodel->nodes[0].parent = nullptr;
    while (depth) {
        BspNode* node = &loadmodel->nodes[stack[--depth]];
        for (BspNodeBase* child : node->children) {
            // Leaves are not checked for a single parent. One that several nodes refer to keeps
            // the parent that was visited last.
            child->parent = node;
            if (!BspNode_IsLeaf(child))
                stack[depth++] = int(static_cast<BspNode*>(child) - loadmodel->nodes);
        }
    }
    Hunk_FreeToLowMark(mark);
}

// A child index for node or clip node `self` of `count`: one later in the array, once.
void CheckChild(int self, int child, int count, uint8_t* referenced, const char* loader)
{
    // Requiring a later index rules out loops, so any walk down the tree ends, and it keeps node 0
    // from being a child.
    if (child <= self || child >= count)
        Bad(loader, "bad child node number");
    if (referenced[child])
        Bad(loader, "node with two parents");
    referenced[child] = 1;
}

void LoadNodes()
{
    const uint8_t* in = LumpData(LUMP_NODES);
    int count = RecordCount(LUMP_NODES, 24, "Mod_LoadNodes");
    BspNode* out = HunkArray<BspNode>(count);
    loadmodel->nodes = out;
    loadmodel->numNodes = count;

    // The array of nodes is allocated before the mark and survives; only the table of referenced
    // children is scratch. It must start out zeroed, as CheckChild reads an entry before it is
    // first set.
    int mark = Hunk_GetLowMark();
    auto* referenced = static_cast<uint8_t*>(Hunk_Alloc(count, Mod_LoadName()));
    for (int i = 0; i < count; i++, in += 24, out++) {
        for (int j = 0; j < 3; j++) {
            out->minMaxs[j] = Mod_ReadShort(in + 8 + 2 * j);
            out->minMaxs[3 + j] = Mod_ReadShort(in + 14 + 2 * j);
        }
        int32_t planeNum = Mod_ReadLong(in);
        if (planeNum < 0 || planeNum >= loadmodel->numPlanes)
            Bad("Mod_LoadNodes", "bad plane number");
        out->plane = loadmodel->planes + planeNum;
        // Zero tells a node from a leaf, whose contents LoadLeafs has made sure are negative.
        out->contents = 0;
        out->firstSurface = Mod_ReadUShort(in + 20);
        out->numSurfaces = Mod_ReadUShort(in + 22);
        if (out->firstSurface + out->numSurfaces > loadmodel->numSurfaces)
            Bad("Mod_LoadNodes", "bad face range");
        for (int j = 0; j < 2; j++) {
            int p = Mod_ReadShort(in + 4 + 2 * j);
            if (p >= 0) {
                CheckChild(i, p, count, referenced, "Mod_LoadNodes");
                // The child may not have been read yet; only its address is taken, which is fixed
                // since the whole array was allocated at once.
                out->children[j] = loadmodel->nodes + p;
            } else {
                // Negative numbers name leaves, counted from -1: -1 is leaf 0 and -5 is leaf 4.
                int leaf = -1 - p;
                if (leaf >= mod_fileLeafs)
                    Bad("Mod_LoadNodes", "bad leaf number");
                out->children[j] = loadmodel->leafs + leaf;
            }
        }
    }
    Hunk_FreeToLowMark(mark);
    // Comes after the release, so the stack can reuse the scratch space. It needs every child
    // pointer in place.
    SetParents();
}

// Reads the clip nodes once for hulls 1 to 3, which all share this array and the map's planes.
// What sets the hulls apart is their box and the first node, which Mod_LoadBrushModel fills in for
// each submodel.
void LoadClipnodes()
{
    const uint8_t* in = LumpData(LUMP_CLIPNODES);
    int count = RecordCount(LUMP_CLIPNODES, 8, "Mod_LoadClipnodes");
    ClipNode* out = HunkArray<ClipNode>(count);
    loadmodel->clipnodes = out;
    loadmodel->numClipnodes = count;

    int mark = Hunk_GetLowMark();
    auto* referenced = static_cast<uint8_t*>(Hunk_Alloc(count, Mod_LoadName()));
    for (int i = 0; i < count; i++, in += 8, out++) {
        out->planeNum = Mod_ReadLong(in);
        if (out->planeNum < 0 || out->planeNum >= loadmodel->numPlanes)
            Bad("Mod_LoadClipnodes", "bad plane number");
        for (int j = 0; j < 2; j++) {
            out->children[j] = Mod_ReadShort(in + 4 + 2 * j);
            // A negative child is not an index but the contents on that side of the plane, so it
            // is stored without a check.
            if (out->children[j] >= 0)
                CheckChild(i, out->children[j], count, referenced, "Mod_LoadClipnodes");
        }
    }
    Hunk_FreeToLowMark(mark);

    for (int h = 1; h < MAX_MAP_HULLS; h++) {
        CollisionHull* hull = &loadmodel->hulls[h];
        hull->clipNodes = loadmodel->clipnodes;
        hull->planes = loadmodel->planes;
        hull->firstClipNode = 0;
        hull->lastClipNode = count - 1;
        for (int j = 0; j < 3; j++) {
            hull->clipMins[j] = HULL_MINS[h][j];
            hull->clipMaxs[j] = HULL_MAXS[h][j];
        }
        // Hulls 1 and 2 are marked available, hull 3 is not.
        hull->available = h < 3 ? 1 : 0;
    }
}

// Hull 0 is the render tree seen as a clip tree: a leaf child becomes its contents.
void BuildRenderHull()
{
    const int count = loadmodel->numNodes;
    // Clip nodes keep the numbers of the render nodes, so a submodel's first head node is valid
    // for both trees.
    ClipNode* out = HunkArray<ClipNode>(count);
    CollisionHull* hull = &loadmodel->hulls[0];
    hull->clipNodes = out;
    hull->firstClipNode = 0;
    hull->lastClipNode = count - 1;
    hull->planes = loadmodel->planes;
    hull->available = 0;
    Vec_Clear(hull->clipMins);
    Vec_Clear(hull->clipMaxs);
    for (int i = 0; i < count; i++) {
        const BspNode& in = loadmodel->nodes[i];
        out[i].planeNum = int32_t(in.plane - loadmodel->planes);
        for (int j = 0; j < 2; j++) {
            const BspNodeBase* child = in.children[j];
            // Both cases fit 16 bits: LoadLeafs refuses contents below INT16_MIN, and node numbers
            // were read from signed shorts.
            out[i].children[j] = int16_t(BspNode_IsLeaf(child) ? child->contents
                                                                : static_cast<const BspNode*>(child) - loadmodel->nodes);
        }
    }
}

// Reads the submodels, the world first, and checks every start node and range against the loaded
// arrays. It therefore has to run after the faces, leaves, nodes and clip nodes.
void LoadSubmodels()
{
    const uint8_t* in = LumpData(LUMP_MODELS);
    int count = RecordCount(LUMP_MODELS, 64, "Mod_LoadSubmodels");
    if (count > MAX_MAP_MODELS)
        Host_Error("Mod_LoadSubmodels: count > MAX_MODELS");
    if (count < 1)
        Bad("Mod_LoadSubmodels", "no models");
    BspSubmodel* out = HunkArray<BspSubmodel>(count);
    loadmodel->submodels = out;
    loadmodel->numSubmodels = count;

    for (int i = 0; i < count; i++, in += 64, out++) {
        for (int j = 0; j < 3; j++) {
            // The box is widened by one unit on every side: -128 to 64 becomes -129 to 65.
            out->mins[j] = Mod_ReadFloat(in + 4 * j) - 1;
            out->maxs[j] = Mod_ReadFloat(in + 12 + 4 * j) + 1;
            out->origin[j] = Mod_ReadFloat(in + 24 + 4 * j);
        }
        for (int j = 0; j < MAX_MAP_HULLS; j++)
            out->headNode[j] = Mod_ReadLong(in + 36 + 4 * j);
        out->visLeafs = Mod_ReadLong(in + 52);
        out->firstFace = Mod_ReadLong(in + 56);
        out->numFaces = Mod_ReadLong(in + 60);

        if (out->headNode[0] < 0 || out->headNode[0] >= loadmodel->numNodes)
            Bad("Mod_LoadSubmodels", "bad head node");
        for (int h = 1; h < MAX_MAP_HULLS; h++) {
            if (out->headNode[h] >= 0 && out->headNode[h] < loadmodel->numClipnodes)
                continue;
            // Version 29 maps need not carry hull 3; the server never uses it there.
            if (h == 3 && loadmodel->bspVersion == BSP_VERSION) {
                // Negative, so it reads as contents instead of a node number: a trace in this hull
                // finds empty space everywhere.
                out->headNode[h] = CONTENTS_EMPTY;
                continue;
            }
            Bad("Mod_LoadSubmodels", "bad clip head node");
        }
        // The count must stay below the number of leaves in the file: of 100 leaves at most 99 can
        // be visible ones.
        if (out->visLeafs < 0 || out->visLeafs >= mod_fileLeafs)
            Bad("Mod_LoadSubmodels", "bad visible leaf count");
        if (out->firstFace < 0 || out->numFaces < 0 ||
            int64_t(out->firstFace) + out->numFaces > loadmodel->numSurfaces)
            Bad("Mod_LoadSubmodels", "bad face range");
    }
}

// Compares the name with the map named by cl_mapname: for "start" that is "maps/start.bsp".
// Without the variable no model counts as the world.
bool IsWorldName(const char* name)
{
    ConsoleVariable* mapname = Cvar_FindVar("cl_mapname");
    if (!mapname || !mapname->string)
        return false;
    char world[MAX_OSPATH];
    COM_FormatBounded(world, sizeof world, "maps/%s.bsp", mapname->string);
    return !strcmp(name, world);
}

} // namespace

// Loads the file into mod, which becomes the world or a stand-alone brush model, and then makes a
// model named "*1", "*2" and so on for each further submodel. The inline models share all arrays
// with the first and differ in their hull start nodes, face range, bounds and leaf count.
void Mod_LoadBrushModel(Model* mod, uint8_t* buffer, int length)
{
    loadmodel = mod;
    mod_base = buffer;
    mod->type = mod_brush;

    // A file too short to hold the number counts as version 0 and ends in the version error below.
    int version = length >= 4 ? Mod_ReadLong(buffer) : 0;
    if (version != BSP_VERSION && version != BSP_VERSION_30) {
        // Loading the name again must read the file again, not find an empty model.
        mod->needLoad = NL_NEEDS_LOADED;
        Host_Error("Mod_LoadBrushModel: %s has wrong version number (%i should be %i (Drevo) or %i (HalfLife))",
                   mod->name, version, BSP_VERSION, BSP_VERSION_30);
    }
    mod->bspVersion = version;
    // Must be known before LoadTextures, which chooses texture flags and the sky treatment by it.
    mod->isWorld = IsWorldName(mod->name) ? 1 : 0;
    if (length < BSP_HEADER_SIZE)
        Host_Error("Mod_LoadBrushModel: %s is truncated", mod->name);

    for (int i = 0; i < BSP_NUM_LUMPS; i++) {
        // The table follows the 4-byte version, with 8 bytes a lump: lump 2 has its offset at 20
        // and its length at 24.
        mod_lumps[i].offset = Mod_ReadLong(buffer + 4 + 8 * i);
        mod_lumps[i].length = Mod_ReadLong(buffer + 8 + 8 * i);
        const Lump& l = mod_lumps[i];
        // The end is computed in 64 bits, since two large ints could wrap and pass the test.
        if (l.offset < 0 || l.length < 0 || int64_t(l.offset) + l.length > length)
            Host_Error("Mod_LoadBrushModel: lump %d of %s lies outside the file", i, mod->name);
    }

    const bool soft = Mod_IsSoftBuild();
    // Version 30 gives 3 and 1 in the GL build, 1 and 3 in the software build; version 29 gives 1
    // and 1. Both are set for every load, because the values of the previous map would otherwise
    // remain.
    lightSampleBytes = version == BSP_VERSION_30 && !soft ? 3 : 1;
    lightOffsetDivisor = version == BSP_VERSION_30 && soft ? 3 : 1;

    // The order follows the references: edges need vertices, texinfo needs textures, faces need
    // edges, planes, texinfo and lighting, leaves need mark surfaces and visibility, nodes need
    // leaves, and the submodels need all of the trees. Moving a loader ahead of its source would
    // check indices against a count that is not set yet.
    LoadVertexes();
    LoadEdges();
    LoadSurfedges();
    LoadTextures();
    LoadLighting();
    LoadPlanes();
    LoadTexinfo();
    LoadFaces();
    LoadMarksurfaces();
    LoadVisibility();
    LoadLeafs();
    LoadNodes();
    LoadClipnodes();
    LoadEntities();
    LoadSubmodels();
    BuildRenderHull();

    mod->numFrames = 2;  // the normal and the alternate texture animation
    mod->flags = 0;

    // Each pass writes one submodel's values into mod and then, unless it is the last, copies the
    // result to the next inline model and goes on with that one. Three submodels give the original
    // model, "*1" and "*2".
    for (int i = 0; i < mod->numSubmodels; i++) {
        const BspSubmodel* bm = &mod->submodels[i];
        mod->hulls[0].firstClipNode = bm->headNode[0];
        for (int j = 1; j < MAX_MAP_HULLS; j++) {
            // Hull 0 keeps the last node set by BuildRenderHull, as its nodes lie in an array of
            // their own.
            mod->hulls[j].firstClipNode = bm->headNode[j];
            mod->hulls[j].lastClipNode = mod->numClipnodes - 1;
        }
        mod->firstModelSurface = bm->firstFace;
        mod->numModelSurfaces = bm->numFaces;
        Vec_Copy(bm->maxs, mod->maxs);
        Vec_Copy(bm->mins, mod->mins);
        Vec3 corner;
        // Takes the larger distance from the origin on each axis: a range from -33 to 17 counts as
        // 33. The length of that corner is a radius around the origin, not around the middle of
        // the box.
        for (int j = 0; j < 3; j++)
            corner[j] = std::fabs(mod->mins[j]) > std::fabs(mod->maxs[j]) ? std::fabs(mod->mins[j]) : std::fabs(mod->maxs[j]);
        mod->radius = Vec_Length(corner);
        mod->numLeafs = bm->visLeafs;

        if (i < mod->numSubmodels - 1) {
            char name[16];
            COM_FormatBounded(name, sizeof name, "*%i", i + 1);
            Model* inlineModel = Mod_FindName(name);
            *inlineModel = *mod;
            // The struct copy has overwritten the name under which Mod_FindName registered the
            // model, so it is put back.
            COM_CopyBounded(inlineModel->name, name, sizeof inlineModel->name);
            mod = inlineModel;
        }
    }
}
