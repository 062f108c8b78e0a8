// Alias models ("ZUPO" version 6) for the GL builds: skins to the texture manager, frames
// and poses, strips and fans, all in one cache block.
#include <cstring>

#include "core/hoststate.h"
#include "core/anorms.h"
#include "core/common.h"
#include "core/console.h"
#include "core/memory.h"
#include "core/sys.h"
#include "model/mesh.h"
#include "model/model.h"
#include "model/model_internal.h"

// Flood-fills the background in place, starting at the top-left texel and spreading to the four
// direct neighbours. The ring holds texels that still wait for their final colour. A popped texel
// takes the colour of a neighbour outside the region, the last one found in the order left, right,
// up, down, or 0 when there is none. A 3x1 skin {5, 5, 9} becomes {0, 9, 9}: the first texel
// borders only background, the second sees the new 0 on its left and then the 9 on its right.
void Mod_FillSkinBackground(uint8_t* skin, int width, int height)
{
    constexpr int RING = 0x1000;
    constexpr int RING_MASK = RING - 1;
    struct Position {
        int16_t x, y;
    };
    static Position ring[RING];

    const uint8_t fillColor = skin[0];
    // A background of 255 would look queued from the start, and one of 0 would match again as soon
    // as a texel received the fallback colour 0, so both are left as they are.
    if (fillColor == 0 || fillColor == 255)
        return;

    int in = 0, out = 0;
    ring[in++] = {0, 0};
    while (out != in) {
        const int x = ring[out].x, y = ring[out].y;
        out = (out + 1) & RING_MASK;
        uint8_t replacement = 0;
        uint8_t* pos = &skin[x + width * y];
        // 255 marks what is queued; the region takes the colour of what borders it.
        auto step = [&](int offset, int dx, int dy) {
            if (pos[offset] == fillColor) {
                pos[offset] = 255;
                ring[in] = {int16_t(x + dx), int16_t(y + dy)};
                in = (in + 1) & RING_MASK;
            } else if (pos[offset] != 255) {
                replacement = pos[offset];
            }
        };
        if (x > 0)
            step(-1, -1, 0);
        if (x < width - 1)
            step(1, 1, 0);
        if (y > 0)
            step(-width, 0, -1);
        if (y < height - 1)
            step(width, 0, 1);
        *pos = replacement;
    }
}

namespace {

// Gives 0 when no GL_LoadTexture hook is installed, so a model still loads without a texture
// manager.
int LoadSkinTexture(const char* identifier, int width, int height, const uint8_t* pixels)
{
    const ModelDrawHooks* v = &mod_drawHooks;
    return v && v->GL_LoadTexture ? v->GL_LoadTexture(identifier, width, height, pixels, TEXF_MIPMAP) : 0;
}

// Expects the cursor just past the file header and the model header already filled in, because the
// image size comes from there. Each skin ends up with four texture slots and the offset of one
// 8-bit image kept in the block.
void LoadAllSkins(Model* mod, AliasModelHeader* header, ModFileCursor& in)
{
    const int numSkins = header->numSkins;
    if (numSkins < 1 || numSkins > MAX_ALIAS_SKINS)
        Host_Error("Mod_LoadAllSkins: Invalid # of skins: %d\n", numSkins);
    const int w = header->skinWidth, h = header->skinHeight, size = w * h;
    uint8_t* base = reinterpret_cast<uint8_t*>(header);
    char identifier[MAX_MODEL_NAME];

    for (int i = 0; i < numSkins; i++) {
        int type = in.Long("skins");
        if (type == 0) {
            uint8_t* pixels = in.Take(size, "skins");
            // The fill works on the file buffer itself, so it has to come before both the copy and
            // the upload for them to show the same background.
            Mod_FillSkinBackground(pixels, w, h);
            auto* copy = static_cast<uint8_t*>(Hunk_Alloc(size, Mod_LoadName()));
            memcpy(copy, pixels, size_t(size));
            header->skinPixelsOffset[i] = int32_t(copy - base);
            COM_FormatBounded(identifier, sizeof identifier, "%s_%i", mod->name, i);
            int texnum = LoadSkinTexture(identifier, w, h, pixels);
            // A single skin fills all four slots with the same texture, so code that cycles the
            // slots needs no special case for it.
            for (int k = 0; k < 4; k++)
                header->skinTextures[i][k] = texnum;
            continue;
        }
        int count = in.Long("skins");
        if (count < 1)
            Host_Error("Mod_LoadAliasModel: model %s has a skin group of %d images", mod->name, count);
        in.Take(int64_t(count) * 4, "skins");  // intervals: GL builds cycle the slots at a fixed rate
        for (int k = 0; k < count; k++) {
            uint8_t* pixels = in.Take(size, "skins");
            Mod_FillSkinBackground(pixels, w, h);
            // Every image of a group is uploaded, but only the first keeps its 8-bit pixels in the
            // block.
            if (k == 0) {
                auto* copy = static_cast<uint8_t*>(Hunk_Alloc(size, Mod_LoadName()));
                memcpy(copy, pixels, size_t(size));
                header->skinPixelsOffset[i] = int32_t(copy - base);
            }
            COM_FormatBounded(identifier, sizeof identifier, "%s_%i_%i", mod->name, i, k);
            // Slots wrap at four, so in a longer group the later images replace the earlier ones.
            // With six images, slots 0 and 1 end up with images 4 and 5, and slots 2 and 3 keep
            // images 2 and 3.
            header->skinTextures[i][k & 3] = LoadSkinTexture(identifier, w, h, pixels);
        }
        // A group shorter than four repeats itself to fill the slots. Two images give 0, 1, 0, 1,
        // and a single one is copied along from slot to slot. The loop does nothing for four or
        // more.
        for (int j = count; j < 4; j++)
            header->skinTextures[i][j] = header->skinTextures[i][j - count];
    }
}

// The packed vertices of one pose, once their normal indices are known to be in the table.
const TriVertex* TakePose(ModFileCursor& in, int numVerts)
{
    // Four bytes a vertex: three packed coordinates and a normal index. The result points into the
    // file buffer, so it is good only as long as that buffer is.
    const uint8_t* verts = in.Take(int64_t(numVerts) * 4, "frames");
    for (int i = 0; i < numVerts; i++)
        if (verts[4 * i + 3] >= NUM_ALIAS_NORMALS)
            Host_Error("Mod_LoadAliasModel: model %s has a bad normal index", in.modelName);
    return reinterpret_cast<const TriVertex*>(verts);
}

// A corner takes four bytes in the file, but only the three coordinates are copied; the fourth
// byte of dest keeps what it had.
void CopyCorner(TriVertex* dest, const uint8_t* src)
{
    dest->v[0] = src[0];
    dest->v[1] = src[1];
    dest->v[2] = src[2];
}

} // namespace

// Shared by the GL and the software loader. It leaves the cursor at the first skin and returns the
// raw header along with the counts. Only the version and the skin height are checked here; the
// callers test the remaining counts against the limits of their own build before using them.
AliasFileCounts Mod_ReadAliasCounts(ModFileCursor& in, const Model* mod)
{
    AliasFileCounts c{};
    c.file = in.Take(ALIAS_HEADER_SIZE, "header");
    int version = Mod_ReadLong(c.file + 4);
    if (version != ALIAS_VERSION)
        Host_Error("Mod_LoadAliasModel: %s has wrong version number (%i should be %i)", mod->name, version,
                       ALIAS_VERSION);
    c.numSkins = Mod_ReadLong(c.file + 48);
    c.skinWidth = Mod_ReadLong(c.file + 52);
    c.skinHeight = Mod_ReadLong(c.file + 56);
    c.numVerts = Mod_ReadLong(c.file + 60);
    c.numTris = Mod_ReadLong(c.file + 64);
    c.numFrames = Mod_ReadLong(c.file + 68);
    if (c.skinHeight > MAX_ALIAS_SKIN_HEIGHT)
        Host_Error("Mod_LoadAliasModel: model %s has a skin taller than %d", mod->name, MAX_ALIAS_SKIN_HEIGHT);
    return c;
}

// The file is read strictly in order: header, skins, texture coordinates, triangles, frames.
// Everything that must outlive the load is built on the low hunk after the mark taken here, then
// copied to the cache as one block.
void Mod_LoadAliasModel(Model* mod, uint8_t* buffer, int length)
{
    if (Mod_IsSoftBuild()) {
        Mod_LoadAliasModelSoft(mod, buffer, length);
        return;
    }
    const int start = Hunk_GetLowMark();
    ModFileCursor in{buffer, buffer + length, "Mod_LoadAliasModel", mod->name};
    const AliasFileCounts counts = Mod_ReadAliasCounts(in, mod);
    const uint8_t* file = counts.file;
    const int numSkins = counts.numSkins;
    const int skinWidth = counts.skinWidth;
    const int skinHeight = counts.skinHeight;
    const int numVerts = counts.numVerts;
    const int numTris = counts.numTris;
    const int numFrames = counts.numFrames;
    // The texture manager converts a skin in a 640x480 buffer.
    if (skinWidth <= 0 || skinHeight <= 0 || skinWidth > MAX_ALIAS_SKIN_WIDTH ||
        skinWidth * skinHeight > MAX_ALIAS_SKIN_TEXELS)
        Host_Error("Mod_LoadAliasModel: model %s has a skin of a bad size (%dx%d)", mod->name, skinWidth,
                       skinHeight);
    if (numVerts <= 0)
        Host_Error("Mod_LoadAliasModel: model %s has no vertices", mod->name);
    if (numVerts > MAX_ALIAS_VERTS)
        Host_Error("Mod_LoadAliasModel: model %s has too many vertices", mod->name);
    if (numTris <= 0)
        Host_Error("Mod_LoadAliasModel: model %s has no triangles", mod->name);
    if (numTris > MAX_ALIAS_TRIS)
        Host_Error("Mod_LoadAliasModel: model %s has too many triangles", mod->name);
    if (numFrames < 1)
        Host_Error("Mod_LoadAliasModel: Invalid # of frames: %d", numFrames);
    // Every frame has at least one pose.
    if (numFrames > MAX_ALIAS_POSES)
        Host_Error("Mod_LoadAliasModel: model %s has too many poses", mod->name);

    // This has to be the first hunk allocation after the mark, since the final copy starts at the
    // header and takes in all that was allocated behind it.
    auto* header = static_cast<AliasModelHeader*>(
        Hunk_Alloc(int(sizeof(AliasModelHeader)) + numFrames * int(sizeof(AliasFrameDesc)), Mod_LoadName()));
    Mod_FillAliasHeader(header, mod, file, numSkins, skinWidth, skinHeight, numVerts, numTris, numFrames);

    LoadAllSkins(mod, header, in);

    // The staging area is shared by all alias loads, so its contents hold for this model only
    // until the next one is loaded.
    AliasStaging& stage = mod_aliasStaging;
    stage.modelName = mod->name;
    const uint8_t* st = in.Take(int64_t(numVerts) * 12, "texture coordinates");
    for (int i = 0; i < numVerts; i++, st += 12) {
        stage.st[i].onSeam = Mod_ReadLong(st);
        stage.st[i].s = Mod_ReadLong(st + 4);
        stage.st[i].t = Mod_ReadLong(st + 8);
        // Coordinates must name a texel of the skin: for a width of 64, s runs from 0 to 63.
        if (stage.st[i].s < 0 || stage.st[i].s >= skinWidth || stage.st[i].t < 0 || stage.st[i].t >= skinHeight)
            Host_Error("Mod_LoadAliasModel: model %s has texture coordinates outside its skin", mod->name);
    }
    const uint8_t* tri = in.Take(int64_t(numTris) * 16, "triangles");
    for (int i = 0; i < numTris; i++, tri += 16) {
        stage.tris[i].facesFront = Mod_ReadLong(tri);
        for (int j = 0; j < 3; j++) {
            int v = Mod_ReadLong(tri + 4 + 4 * j);
            if (v < 0 || v >= numVerts)
                Host_Error("Mod_LoadAliasModel: model %s has a bad vertex index", mod->name);
            stage.tris[i].vertIndex[j] = v;
        }
    }

    int numPoses = 0;
    AliasFrameDesc* frames = AliasModel_Frames(header);
    for (int i = 0; i < numFrames; i++) {
        AliasFrameDesc* frame = &frames[i];
        int type = in.Long("frames");
        // Poses of all frames are numbered in one sequence. A single frame, a group of three and
        // another single frame get first poses 0, 1 and 4, five poses in total.
        frame->firstPose = numPoses;
        if (type == 0) {
            const uint8_t* fh = in.Take(24, "frames");
            CopyCorner(&frame->bboxMin, fh);
            CopyCorner(&frame->bboxMax, fh + 4);
            memcpy(frame->name, fh + 8, 16);
            frame->numPoses = 1;
            if (numPoses >= MAX_ALIAS_POSES)
                Host_Error("Mod_LoadAliasModel: model %s has too many poses", mod->name);
            stage.poses[numPoses++] = TakePose(in, numVerts);
            continue;
        }
        int count = in.Long("frames");
        if (count < 1)
            Host_Error("Mod_LoadAliasModel: model %s has a frame group of %d poses", mod->name, count);
        // Compared with the room that is left rather than added to numPoses, so a huge count from
        // the file cannot overflow the sum.
        if (count > MAX_ALIAS_POSES - numPoses)
            Host_Error("Mod_LoadAliasModel: model %s has too many poses", mod->name);
        const uint8_t* corners = in.Take(8, "frames");
        CopyCorner(&frame->bboxMin, corners);
        CopyCorner(&frame->bboxMax, corners + 4);
        const uint8_t* intervals = in.Take(int64_t(count) * 4, "frames");
        // Only the first interval of the group is kept, and it stands for all of its poses.
        frame->interval = Mod_ReadFloat(intervals);
        frame->numPoses = count;
        for (int k = 0; k < count; k++) {
            // Each pose of a group has its own corners and name; they are skipped because the
            // frame uses the corners of the whole group.
            in.Take(24, "frames");
            stage.poses[numPoses++] = TakePose(in, numVerts);
        }
    }
    header->numPoses = numPoses;

    mod->type = mod_alias;
    for (int i = 0; i < 3; i++) {
        mod->mins[i] = -16;
        mod->maxs[i] = 16;
    }

    // Needs the staged coordinates, triangles and poses as well as the final pose count. Hunk
    // memory taken in here still belongs to the block, because the total is measured afterwards.
    Mesh_BuildAliasDisplayData(header);

    // Offsets count from the header, so the block keeps working wherever the cache puts it.
    const int total = Hunk_GetLowMark() - start - int(sizeof(HunkHeader));
    void* cached = Cache_Alloc(&mod->cache, total, Mod_LoadName());
    if (cached)
        memcpy(cached, header, size_t(total));
    // The hunk copy is only a workspace and is released whether or not the cache had room.
    Hunk_FreeToLowMark(start);
}
