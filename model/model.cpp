// The model registry: slots by name, loading by magic, visibility rows and the leaf lookup.
#include "model/model.h"

#include <cstring>

#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/sys.h"
#include "core/variant.h"
#include "model/model_internal.h"

// Keeps a fixed table of model slots, finds or creates them by name, and fills them on demand from
// files. Mod_FindName only hands out a slot; Mod_LoadModel reads the file and picks a loader by
// its first four bytes. Alias data sits in cache blocks that can vanish, so the Extradata calls
// reload it when needed, while needLoad tracks the other types. Mod_ResetAll marks slots stale
// between maps. The leaf and visibility functions work on a loaded brush model and share one row
// buffer. Mod_Init must run first, as it fills the all-visible row and the fallback texture.
ConsoleVariable gl_subdivide_size = {"gl_subdivide_size", "128", 1};
MipTexture* r_notexture_mip = nullptr;

namespace {

Model mod_known[MAX_MOD_KNOWN];
int mod_numknown = 0;

uint8_t mod_novis[MAX_VIS_ROW];
uint8_t mod_decompressed[MAX_VIS_ROW];

char loadname[32];

// The ask-once choice of Mod_ResetAll.
bool resetChoiceMade = false;
// Means something only once resetChoiceMade is true.
bool keepWorldTextures = false;

// Built-in notexture: a 16x16 two-by-two checker with its three smaller levels.
struct BuiltinNoTexture {
    MipTexture header;
    uint8_t pixels[16 * 16 + 8 * 8 + 4 * 4 + 2 * 2];
};
BuiltinNoTexture builtinNoTexture;

void BuildNoTexture()
{
    MipTexture& t = builtinNoTexture.header;
    memset(&builtinNoTexture, 0, sizeof builtinNoTexture);
    COM_CopyBounded(t.name, "notexture", sizeof t.name);
    t.width = t.height = 16;
    t.fullbrightTexture = -1;
    // Offsets count from the record, as MipTexture_Pixels adds them to its address. The levels
    // take 256, 64, 16 and 4 bytes, so they start 0, 256, 320 and 336 bytes into pixels.
    uint32_t offset = uint32_t(reinterpret_cast<uint8_t*>(builtinNoTexture.pixels) - reinterpret_cast<uint8_t*>(&t));
    for (int level = 0; level < MIP_LEVELS; level++) {
        t.mipOffsets[level] = offset;
        int size = 16 >> level;
        uint8_t* dest = MipTexture_Pixels(&t, level);
        // A texel is 0xFF when x and y lie in the same half. At size 16, (0,0) and (8,8) are 0xFF,
        // while (8,0) is 0.
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++)
                *dest++ = ((y < size / 2) == (x < size / 2)) ? 0xFF : 0;
        offset += uint32_t(size * size);
    }
    r_notexture_mip = &t;
}

int MaxKnown() { return Mod_IsSoftBuild() ? MAX_MOD_KNOWN_SOFT : MAX_MOD_KNOWN; }

// The software build reuses a slot of a model the current map does not refer to: the last
// such non-alias slot, or the first unreferenced alias slot when there is no other.
Model* ReuseUnreferenced()
{
    Model* avail = nullptr;
    for (int i = 0; i < mod_numknown; i++) {
        Model* m = &mod_known[i];
        // The first unreferenced slot of any type is taken, then only non-alias ones replace it.
        // With alias A, brush B, alias C and brush D all unreferenced, the choice goes A, B, B, D.
        if (m->needLoad == NL_UNREFERENCED && (!avail || m->type != mod_alias))
            avail = m;
    }
    // Mod_FindName keeps the type and cache of a reused slot, so a block left here would pass in
    // Mod_LoadModel as the new model's data.
    if (avail && avail->type == mod_alias && avail->cache.data)
        Cache_Free(&avail->cache);
    return avail;
}

} // namespace

bool Mod_IsSoftBuild() { return ks_variant && Variant_IsSoft(); }
ModelDrawHooks mod_drawHooks;
const char* Mod_LoadName() { return loadname; }

void Mod_Init()
{
    // The lookup keeps a repeated Mod_Init from registering the variable twice.
    if (!Mod_IsSoftBuild() && !Cvar_FindVar(gl_subdivide_size.name))
        Cvar_RegisterVariable(&gl_subdivide_size, nullptr);
    memset(mod_novis, 0xFF, sizeof mod_novis);
    BuildNoTexture();
}

void Mod_ClearState()
{
    // Must come before the memset, which wipes the cache fields these blocks are found by.
    for (int i = 0; i < mod_numknown; i++)
        if (mod_known[i].type == mod_alias && mod_known[i].cache.data)
            Cache_Free(&mod_known[i].cache);
    memset(mod_known, 0, sizeof mod_known);
    mod_numknown = 0;
    loadname[0] = 0;
    resetChoiceMade = false;
    keepWorldTextures = false;
}

int Mod_NumKnown() { return mod_numknown; }

Model* Mod_KnownModel(int index) { return index >= 0 && index < mod_numknown ? &mod_known[index] : nullptr; }

// An existing slot comes back with needLoad untouched; a new or reused one is marked for loading.
// Names compare case-sensitively. With a full table, the GL builds raise an error, and the
// software build does so only when no slot is unreferenced.
Model* Mod_FindName(const char* name)
{
    if (!name || !name[0])
        Sys_FatalError("Mod_FindName: NULL name");
    // Names come from the server's precache list; a slot holds 63 characters.
    if (strlen(name) >= MAX_MODEL_NAME)
        Host_Error("Mod_FindName: name too long");

    for (int i = 0; i < mod_numknown; i++)
        if (!strcmp(mod_known[i].name, name))
            return &mod_known[i];

    Model* m = nullptr;
    if (mod_numknown < MaxKnown()) {
        m = &mod_known[mod_numknown++];
        memset(m, 0, sizeof *m);
    } else if (Mod_IsSoftBuild()) {
        m = ReuseUnreferenced();
    }
    if (!m)
        Host_Error("mod_numknown == MAX_MOD_KNOWN");
    COM_CopyBounded(m->name, name, sizeof m->name);
    m->needLoad = NL_NEEDS_LOADED;
    return m;
}

Model* Mod_LoadByName(const char* name, bool crash) { return Mod_LoadModel(Mod_FindName(name), crash); }

Model* Mod_LoadModel(Model* model, bool crash)
{
    if (Mod_IsSoftBuild()) {
        // Cached data outlives Mod_ResetAll, so an unreferenced alias model only needs marking as
        // present again.
        if (model->type == mod_alias && model->cache.data) {
            model->needLoad = NL_PRESENT;
            return model;
        }
        if (model->type != mod_alias && model->needLoad == NL_PRESENT)
            return model;
    } else if (model->needLoad == NL_PRESENT) {
        // An alias model marked present may have lost its cache block; it then falls through and
        // is read again.
        if (model->type != mod_alias || model->cache.data)
            return model;
    }

    uint8_t stackbuf[1024];
    uint8_t* buf = COM_LoadStackFile(model->name, stackbuf, sizeof stackbuf);
    if (!buf) {
        if (crash)
            Host_Error("Mod_LoadModel: %s not found", model->name);
        // The slot stays in the table with its needLoad unchanged, so a later call tries the file
        // again.
        return nullptr;
    }
    // Copied at once, since another file load would overwrite the global.
    int length = com_filesize;

    COM_FileBase(model->name, loadname, sizeof loadname);
    model->needLoad = NL_PRESENT;
    // Only a cached alias model owns a cache block; anything else left there is stale.
    if (model->type != mod_alias)
        model->cache.data = nullptr;

    // A file under four bytes counts as magic 0 and, like any unknown magic, goes to the brush
    // loader.
    int32_t magic = length >= 4 ? Mod_ReadLong(buf) : 0;
    try {
        if (magic == ALIAS_IDENT)
            Mod_LoadAliasModel(model, buf, length);
        else if (magic == SPRITE_IDENT)
            Mod_LoadSpriteModel(model, buf, length);
        else
            Mod_LoadBrushModel(model, buf, length);
    } catch (const HostAbort&) {
        // A half-built model must not be found as loaded by the next game.
        model->needLoad = NL_NEEDS_LOADED;
        // The loader may have set type and cache before failing, so the test is repeated here; an
        // alias block stays with the cache.
        if (model->type != mod_alias)
            model->cache.data = nullptr;
        throw;
    }
    return model;
}

// The lookup's result is dropped: it is made for its side effect of marking the block as recently
// used. An unknown name gets a slot but is not loaded.
void Mod_MarkUsed(const char* name)
{
    Model* m = Mod_FindName(name);
    if (m->needLoad == NL_PRESENT && m->type == mod_alias)
        Cache_Lookup(&m->cache);
}

namespace {

// Returns the cached block, reloading the model from its file if the block was evicted. A missing
// file is an error here, so callers never get null.
void* CachedAliasData(Model* model)
{
    void* data = Cache_Lookup(&model->cache);
    if (data)
        return data;
    Mod_LoadModel(model, true);
    if (!model->cache.data)
        Host_Error("Mod_Extradata: caching failed");
    return model->cache.data;
}

} // namespace

AliasModelHeader* Mod_Extradata(Model* model) { return static_cast<AliasModelHeader*>(CachedAliasData(model)); }

SoftAliasHeader* Mod_SoftExtradata(Model* model) { return static_cast<SoftAliasHeader*>(CachedAliasData(model)); }

BspLeaf* Mod_PointInLeaf(const Vec3 point, Model* model)
{
    if (!model || !model->nodes || model->numNodes <= 0)
        Sys_FatalError("Mod_PointInLeaf: bad model");
    // The loader guarantees every child lies further down the array, so this ends.
    BspNodeBase* node = model->nodes;
    while (!BspNode_IsLeaf(node)) {
        auto* n = static_cast<BspNode*>(node);
        float d = Vec_Dot(point, n->plane->normal) - n->plane->dist;
        // A point exactly on the plane goes to child 1. With normal (0,0,1) and dist 64, z = 65
        // takes child 0 and z = 64 takes child 1.
        node = n->children[d > 0 ? 0 : 1];
    }
    return static_cast<BspLeaf*>(node);
}

// Unpacks a run-length coded row: a nonzero byte is copied, a zero byte is followed by a count of
// zeros to write. For 20 leaves the row is (20 + 7) >> 3 = 3 bytes, and the input 5, 0, 2 becomes
// 5, 0, 0. Null input means everything is visible.
const uint8_t* Mod_ExpandVisibility(const uint8_t* in, Model* model)
{
    int row = (model->numLeafs + 7) >> 3;
    if (row > MAX_VIS_ROW)
        row = MAX_VIS_ROW;
    uint8_t* out = mod_decompressed;
    uint8_t* end = out + row;
    if (!in) {
        memset(out, 0xFF, size_t(row));
        return mod_decompressed;
    }
    // Reads stop at the end of the lump, writes at the end of the row; what the data
    // leaves out is not visible.
    const uint8_t* inEnd = model->visData ? model->visData + model->visDataSize : in;
    // Without visData, inEnd equals in, so nothing is read and the row ends up all zero.
    while (out < end && in < inEnd) {
        if (*in) {
            *out++ = *in++;
            continue;
        }
        // A zero byte at the very end of the lump has no count to read.
        if (in + 1 >= inEnd)
            break;
        int c = in[1];
        in += 2;
        while (c-- > 0 && out < end)
            *out++ = 0;
    }
    if (out < end)
        memset(out, 0, size_t(end - out));
    return mod_decompressed;
}

const uint8_t* Mod_LeafVisibility(BspLeaf* leaf, Model* model)
{
    // Leaf 0 has no bit of its own in a row, since bit 0 stands for leaf 1; it sees everything.
    if (leaf == model->leafs)
        return mod_novis;
    return Mod_ExpandVisibility(leaf->compressedVis, model);
}

void Mod_ResetAll()
{
    if (Mod_IsSoftBuild()) {
        for (int i = 0; i < mod_numknown; i++) {
            // Mod_LoadModel clears this mark for models the next map asks for; slots still
            // carrying it can be reused by Mod_FindName.
            mod_known[i].needLoad = NL_UNREFERENCED;
            // Sprites live on the hunk that is about to go.
            if (mod_known[i].type == mod_sprite)
                mod_known[i].cache.data = nullptr;
        }
        return;
    }
    // Alias slots keep their state, because their data lives in the cache and is checked there on
    // the next load.
    for (int i = 0; i < mod_numknown; i++)
        if (mod_known[i].type != mod_alias)
            mod_known[i].needLoad = NL_NEEDS_LOADED;

    // A drawing side that frees no textures between maps has no choice to ask about.
    if (!mod_drawHooks.GL_FreeTextures)
        return;
    if (!resetChoiceMade) {
        resetChoiceMade = true;
        // Decided on the first call and kept until Mod_ClearState.
        keepWorldTextures = isDedicated || COM_CheckParm("-nofreetex");
    }
    if (!keepWorldTextures)
        mod_drawHooks.GL_FreeTextures();
}

void Mod_ListCached_f()
{
    Con_Printf("Cached models:\n");
    bool soft = Mod_IsSoftBuild();
    for (int i = 0; i < mod_numknown; i++) {
        const Model* m = &mod_known[i];
        if (!soft) {
            Con_Printf("%8p : %s\n", m->cache.data, m->name);
            continue;
        }
        Con_Printf("%8p : %s%s%s\n", m->cache.data, m->name, (m->needLoad & NL_UNREFERENCED) ? " (!R)" : "",
                   (m->needLoad & NL_NEEDS_LOADED) ? " (!P)" : "");
    }
}

// Returns the current position and steps past the given bytes. Comparing with the bytes left,
// before moving, keeps the pointer inside the buffer: with 10 left, a request for 12 fails and one
// for 10 leaves the cursor at the end. The 64-bit count leaves room for products of file values.
uint8_t* ModFileCursor::Take(int64_t bytes, const char* part)
{
    if (bytes < 0 || bytes > end - at)
        Host_Error("%s: model %s ends inside its %s", loader, modelName, part);
    uint8_t* p = at;
    at += bytes;
    return p;
}
