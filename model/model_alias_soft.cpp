// Alias models for the software build: 8-bit skins, 16.16 skin coordinates and the
// triangles as they stand, in one cache block of byte offsets for the software rasteriser.
#include <cstring>

#include "core/hoststate.h"
#include "core/anorms.h"
#include "core/memory.h"
#include "core/sys.h"
#include "model/model.h"
#include "model/model_internal.h"

namespace {

// What the software loader's steps share: the cursor, the start of the block and the sizes of one
// image and one pose. The copy methods take the next piece of the file, append it to the hunk and
// return its offset, so the order of calls must follow the order of the file.
struct SoftLoad {
    Model* mod;
    SoftAliasHeader* header;
    ModFileCursor in;
    int numVerts;
    int skinBytes;

    // Distance in bytes from the block's header. It has a meaning only once header is set and for
    // memory allocated after it; such an offset survives the copy into the cache, where a pointer
    // would not.
    int32_t Offset(const void* p) const
    {
        return int32_t(static_cast<const uint8_t*>(p) - reinterpret_cast<const uint8_t*>(header));
    }
    // Sizes come in as 64 bits so that a product of file counts can be tested before it is
    // narrowed to the int that Hunk_Alloc takes. It does not touch header, so it can also allocate
    // the header itself.
    void* Alloc(int64_t bytes)
    {
        if (bytes > INT32_MAX)
            Host_Error("Mod_LoadAliasModel: model %s is too large", mod->name);
        return Hunk_Alloc(int(bytes), Mod_LoadName());
    }

    // The pixels are copied just as the file has them; the background fill of the GL loader is not
    // applied here.
    int32_t CopySkin()
    {
        const uint8_t* pixels = in.Take(skinBytes, "skins");
        void* copy = Alloc(skinBytes);
        memcpy(copy, pixels, size_t(skinBytes));
        return Offset(copy);
    }

    // Intervals of a group, each > 0, copied to the block; returns their offset.
    int32_t CopyIntervals(int count, const char* part, const char* error)
    {
        const uint8_t* src = in.Take(int64_t(count) * 4, part);
        auto* out = static_cast<float*>(Alloc(int64_t(count) * 4));
        for (int i = 0; i < count; i++) {
            out[i] = Mod_ReadFloat(src + 4 * i);
            // Written as a negated test so that a NaN is refused along with zero and negative
            // values.
            if (!(out[i] > 0))
                Host_Error("%s", error);
        }
        return Offset(out);
    }

    // Normal indices are checked before the pose is copied, so every index in the block lies
    // inside the normal table.
    int32_t CopyPose()
    {
        const uint8_t* verts = in.Take(int64_t(numVerts) * 4, "frames");
        for (int i = 0; i < numVerts; i++)
            if (verts[4 * i + 3] >= NUM_ALIAS_NORMALS)
                Host_Error("Mod_LoadAliasModel: model %s has a bad normal index", mod->name);
        void* copy = Alloc(int64_t(numVerts) * 4);
        memcpy(copy, verts, size_t(numVerts) * 4);
        return Offset(copy);
    }
};

void CopyCorner(TriVertex* dest, const uint8_t* src)
{
    dest->v[0] = src[0];
    dest->v[1] = src[1];
    dest->v[2] = src[2];
}

} // namespace

// The counterpart of Mod_LoadAliasModel with the same order of reading, but the data goes straight
// into its final layout instead of a staging area. The first allocation holds the header, the
// frame slots, the model description, the skin coordinates and the triangles; skins, groups and
// poses are appended behind it as they are read.
void Mod_LoadAliasModelSoft(Model* mod, uint8_t* buffer, int length)
{
    const int start = Hunk_GetLowMark();
    SoftLoad load{mod, nullptr, {buffer, buffer + length, "Mod_LoadAliasModel", mod->name}, 0, 0};
    // A reference, not a copy: reads made here and those inside the methods of load must advance
    // the same cursor.
    ModFileCursor& in = load.in;
    const AliasFileCounts counts = Mod_ReadAliasCounts(in, mod);
    const uint8_t* file = counts.file;
    const int numSkins = counts.numSkins;
    const int skinWidth = counts.skinWidth;
    const int skinHeight = counts.skinHeight;
    const int numVerts = counts.numVerts;
    const int numTris = counts.numTris;
    const int numFrames = counts.numFrames;
    // Skin columns become 16.16 fixed point.
    if (skinWidth <= 0 || skinHeight <= 0 || skinWidth > MAX_ALIAS_SKIN_WIDTH)
        Host_Error("Mod_LoadAliasModel: model %s has a skin of a bad size (%dx%d)", mod->name, skinWidth,
                       skinHeight);
    if (numVerts <= 0)
        Host_Error("Mod_LoadAliasModel: model %s has no vertices", mod->name);
    if (numVerts > MAX_ALIAS_VERTS_SOFT)
        Host_Error("Mod_LoadAliasModel: model %s has too many vertices", mod->name);
    const ModelDrawHooks* v = &mod_drawHooks;
    if (v && v->R_NoteAliasVertexCount)
        v->R_NoteAliasVertexCount(numVerts);
    if (numTris <= 0)
        Host_Error("Mod_LoadAliasModel: model %s has no triangles", mod->name);
    // The low two bits must be clear: a width of 32 passes, 30 leaves 2 and is refused.
    if (skinWidth & 3)
        Host_Error("Mod_LoadAliasModel: skinwidth not multiple of 4");
    if (numSkins < 1)
        Host_Error("Mod_LoadAliasModel: Invalid # of skins: %d\n", numSkins);
    if (numFrames < 1)
        Host_Error("Mod_LoadAliasModel: Invalid # of frames: %d\n", numFrames);
    // Counts that the file cannot hold must not size the block.
    if (numTris > length / 16)
        Host_Error("Mod_LoadAliasModel: model %s ends inside its triangles", mod->name);
    // A frame takes at least 28 bytes, 4 for its type and 24 for its corners and name, before any
    // vertex is counted. A file of 2800 bytes can therefore claim 100 frames at most.
    if (numFrames > length / 28)
        Host_Error("Mod_LoadAliasModel: model %s ends inside its frames", mod->name);
    if (numSkins > length / 4)
        Host_Error("Mod_LoadAliasModel: model %s ends inside its skins", mod->name);

    const int64_t frameSlots = int64_t(numFrames) * int64_t(sizeof(AliasFrameSlot));
    // These two sizes serve both the block and the reads from the file below, so AliasStVert has
    // to stay at 12 bytes and AliasTriangle at 16, the strides used there.
    const int64_t stBytes = int64_t(numVerts) * int64_t(sizeof(AliasStVert));
    const int64_t triBytes = int64_t(numTris) * int64_t(sizeof(AliasTriangle));
    auto* header = static_cast<SoftAliasHeader*>(
        load.Alloc(int64_t(sizeof(SoftAliasHeader)) + frameSlots + int64_t(sizeof(SoftAliasModelDesc)) + stBytes + triBytes));
    // From here on Offset works; the two sizes must also be set before the first CopySkin or
    // CopyPose.
    load.header = header;
    load.numVerts = numVerts;
    load.skinBytes = skinWidth * skinHeight;
    uint8_t* base = reinterpret_cast<uint8_t*>(header);
    // The parts follow one another in the order their sizes were added up for the allocation, each
    // offset being the previous one plus the size of the part before.
    header->modelOffset = int32_t(sizeof(SoftAliasHeader) + frameSlots);
    header->stVertsOffset = header->modelOffset + int32_t(sizeof(SoftAliasModelDesc));
    header->trianglesOffset = header->stVertsOffset + int32_t(stBytes);

    SoftAliasModelDesc* desc = SoftAlias_Model(header);
    desc->ident = Mod_ReadLong(file);
    desc->version = ALIAS_VERSION;  // the only version that loads
    Mod_FillAliasHeader(desc, mod, file, numSkins, skinWidth, skinHeight, numVerts, numTris, numFrames);

    // Skins.
    auto* skins = static_cast<SoftSkinDesc*>(load.Alloc(int64_t(numSkins) * int64_t(sizeof(SoftSkinDesc))));
    header->skinDescOffset = load.Offset(skins);
    for (int i = 0; i < numSkins; i++) {
        int type = in.Long("skins");
        if (type == 0) {
            skins[i].type = 0;
            skins[i].skin = load.CopySkin();
            continue;
        }
        int count = in.Long("skins");
        // Every image of the group has a 4-byte interval in the file, so a larger count cannot be
        // genuine and must not size the group.
        if (count < 1 || count > length / 4)
            Host_Error("Mod_LoadAliasModel: model %s has a skin group of %d images", mod->name, count);
        auto* group = static_cast<SoftSkinGroup*>(
            load.Alloc(int64_t(sizeof(SoftSkinGroup)) + int64_t(count) * int64_t(sizeof(SoftSkinDesc))));
        group->numSkins = count;
        group->intervalsOffset = load.CopyIntervals(count, "skins", "Mod_LoadAliasSkinGroup: interval<=0");
        // The member descriptions lie directly behind the group, in the space allocated together
        // with it.
        auto* members = reinterpret_cast<SoftSkinDesc*>(group + 1);
        for (int k = 0; k < count; k++) {
            members[k].type = 0;
            members[k].skin = load.CopySkin();
        }
        // The type tells how to read the offset in skin: 0 leads to pixels, 1 to a SoftSkinGroup.
        skins[i].type = 1;
        skins[i].skin = load.Offset(group);
    }

    // Skin coordinates in 16.16 and triangles.
    auto* st = reinterpret_cast<AliasStVert*>(base + header->stVertsOffset);
    const uint8_t* stIn = in.Take(stBytes, "texture coordinates");
    for (int i = 0; i < numVerts; i++, stIn += 12) {
        int s = Mod_ReadLong(stIn + 4), t = Mod_ReadLong(stIn + 8);
        if (s < 0 || s >= skinWidth || t < 0 || t >= skinHeight)
            Host_Error("Mod_LoadAliasModel: model %s has texture coordinates outside its skin", mod->name);
        st[i].onSeam = Mod_ReadLong(stIn);
        // Whole texels move to the upper 16 bits, so column 5 is stored as 327680. The range check
        // above keeps the value below the skin's width before the shift.
        st[i].s = s << 16;
        st[i].t = t << 16;
    }
    auto* tris = reinterpret_cast<AliasTriangle*>(base + header->trianglesOffset);
    const uint8_t* triIn = in.Take(triBytes, "triangles");
    for (int i = 0; i < numTris; i++, triIn += 16) {
        tris[i].facesFront = Mod_ReadLong(triIn);
        for (int j = 0; j < 3; j++) {
            int vert = Mod_ReadLong(triIn + 4 + 4 * j);
            if (vert < 0 || vert >= numVerts)
                Host_Error("Mod_LoadAliasModel: model %s has a bad vertex index", mod->name);
            tris[i].vertIndex[j] = vert;
        }
    }

    // Frames.
    for (int i = 0; i < numFrames; i++) {
        AliasFrameSlot* slot = &SoftAlias_Frames(header)[i];
        int type = in.Long("frames");
        if (type == 0) {
            const uint8_t* fh = in.Take(24, "frames");
            slot->type = 0;
            CopyCorner(&slot->bboxMin, fh);
            CopyCorner(&slot->bboxMax, fh + 4);
            memcpy(slot->name, fh + 8, 16);
            slot->frame = load.CopyPose();
            continue;
        }
        int count = in.Long("frames");
        // Each pose of a group needs an interval of 4 bytes and 24 bytes of corners and name,
        // which gives the 28.
        if (count < 1 || count > length / 28)
            Host_Error("Mod_LoadAliasModel: model %s has a frame group of %d poses", mod->name, count);
        const uint8_t* corners = in.Take(8, "frames");
        slot->type = 1;
        CopyCorner(&slot->bboxMin, corners);
        CopyCorner(&slot->bboxMax, corners + 4);
        auto* group = static_cast<SoftFrameGroup*>(
            load.Alloc(int64_t(sizeof(SoftFrameGroup)) + int64_t(count) * int64_t(sizeof(SoftGroupFrame))));
        group->numFrames = count;
        group->intervalsOffset = load.CopyIntervals(count, "frames", "Mod_LoadAliasGroup: interval<=0");
        auto* members = reinterpret_cast<SoftGroupFrame*>(group + 1);
        for (int k = 0; k < count; k++) {
            const uint8_t* fh = in.Take(24, "frames");
            CopyCorner(&members[k].bboxMin, fh);
            CopyCorner(&members[k].bboxMax, fh + 4);
            // Poses are appended one after another behind the group, while the member array in
            // front only records where each one lies.
            members[k].frame = load.CopyPose();
        }
        // As with skins, the type decides the meaning: a slot of type 0 leads to a pose, one of
        // type 1 to a SoftFrameGroup.
        slot->frame = load.Offset(group);
    }

    mod->type = mod_alias;
    for (int i = 0; i < 3; i++) {
        mod->mins[i] = -16;
        mod->maxs[i] = 16;
    }

    // Everything since the mark except the hunk's own header in front of the first allocation.
    // Headers of the later allocations lie inside the range and are copied too, which keeps all
    // offsets true.
    const int total = Hunk_GetLowMark() - start - int(sizeof(HunkHeader));
    void* cached = Cache_Alloc(&mod->cache, total, Mod_LoadName());
    if (cached)
        memcpy(cached, header, size_t(total));
    Hunk_FreeToLowMark(start);
}
