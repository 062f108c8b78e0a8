// Sprites ("ZUSP" version 1): camera-facing images with optional frame groups, on the hunk.
#include <cstring>

#include "core/hoststate.h"
#include "core/common.h"
#include "core/memory.h"
#include "core/sys.h"
#include "model/model.h"
#include "model/model_internal.h"

namespace {

// One image: its header, then the pixels (to the texture manager, or kept in the
// software build).
SpriteFrame* LoadSpriteFrame(Model* mod, ModFileCursor& in, int frameNumber)
{
    // Taking the header moves the shared cursor, so from here on in.end - in.at counts only the
    // bytes left for pixels and whatever follows them.
    const uint8_t* h = in.Take(16, "frames");
    int originX = Mod_ReadLong(h), originY = Mod_ReadLong(h + 4);
    int width = Mod_ReadLong(h + 8), height = Mod_ReadLong(h + 12);
    // The product is taken in 64 bits because 65536x65536 would wrap to 0 in 32 and pass. Once it
    // fits in the bytes left, the plain int product below can't overflow.
    if (width <= 0 || height <= 0 || int64_t(width) * height > in.end - in.at)
        Host_Error("Mod_LoadSpriteFrame: %s has a frame of a bad size (%dx%d)", mod->name, width, height);
    const int size = width * height;
    const uint8_t* pixels = in.Take(size, "frames");

    const bool soft = Mod_IsSoftBuild();
    // The software build gets the record and its pixels in one block, at one byte per pixel;
    // otherwise only the record is allocated.
    auto* frame = static_cast<SpriteFrame*>(Hunk_Alloc(int(sizeof(SpriteFrame)) + (soft ? size : 0), Mod_LoadName()));
    frame->width = width;
    frame->height = height;
    // Origins are any 32-bit values: the sums must not overflow.
    frame->up = float(originY);
    // Edges are relative to the sprite's origin, with up positive: origin (-8, 8) and a 16x16
    // image give up 8, down -8, left -8, right 8.
    frame->down = float(int64_t(originY) - height);
    frame->left = float(originX);
    frame->right = float(int64_t(originX) + width);
    if (soft) {
        // The pixels start right behind the record, in the extra bytes allocated above.
        frame->pixels = reinterpret_cast<uint8_t*>(frame + 1);
        memcpy(frame->pixels, pixels, size_t(size));
        return frame;
    }
    const ModelDrawHooks* v = &mod_drawHooks;
    // With no texture hook the frame still gets its size and edges, but no texture is assigned.
    if (v && v->GL_LoadTexture) {
        char identifier[MAX_MODEL_NAME];
        COM_FormatBounded(identifier, sizeof identifier, "%s_%i", mod->name, frameNumber);
        frame->texture = v->GL_LoadTexture(identifier, width, height, pixels, TEXF_MIPMAP | TEXF_ALPHA);
    }
    return frame;
}

// A group is stored as a count, then all its intervals, then its images one after another, so the
// reads must keep that order.
SpriteGroup* LoadSpriteGroup(Model* mod, ModFileCursor& in, int frameNumber)
{
    int count = in.Long("frames");
    // Dividing the bytes left, rather than multiplying count, keeps a huge count from overflowing
    // before it is rejected.
    if (count < 1 || count > (in.end - in.at) / 4)
        Host_Error("Mod_LoadSpriteGroup: %s has a group of %d frames", mod->name, count);
    auto* group = static_cast<SpriteGroup*>(Hunk_Alloc(sizeof(SpriteGroup), Mod_LoadName()));
    group->numFrames = count;
    group->intervals = static_cast<float*>(Hunk_Alloc(count * 4, Mod_LoadName()));
    const uint8_t* intervals = in.Take(int64_t(count) * 4, "frames");
    for (int i = 0; i < count; i++) {
        group->intervals[i] = Mod_ReadFloat(intervals + 4 * i);
        // Written as a negated test so that a NaN interval is refused along with zero and negative
        // ones.
        if (!(group->intervals[i] > 0))
            Host_Error("Mod_LoadSpriteGroup: interval<=0");
    }
    group->frames = static_cast<SpriteFrame**>(Hunk_Alloc(count * int(sizeof(SpriteFrame*)), Mod_LoadName()));
    for (int i = 0; i < count; i++)
        group->frames[i] = LoadSpriteFrame(mod, in, frameNumber * 100 + i);
    return group;
}

} // namespace

// Reads the header, sizes the frame table from it, then walks the entries with one cursor that the
// helpers advance by reference; each entry starts where the last one ended.
void Mod_LoadSpriteModel(Model* mod, uint8_t* buffer, int length)
{
    ModFileCursor in{buffer, buffer + length, "Mod_LoadSpriteModel", mod->name};
    const uint8_t* h = in.Take(SPRITE_HEADER_SIZE, "header");
    int version = Mod_ReadLong(h + 4);
    if (version != SPRITE_VERSION)
        Host_Error("%s has wrong version number (%i should be %i)", mod->name, version, SPRITE_VERSION);

    int numFrames = Mod_ReadLong(h + 24);
    if (numFrames < 1)
        Host_Error("Mod_LoadSpriteModel: Invalid # of frames: %d\n", numFrames);
    // Each frame takes at least a type word and an image header.
    if (numFrames > (length - SPRITE_HEADER_SIZE) / 20)
        Host_Error("Mod_LoadSpriteModel: model %s ends inside its frames", mod->name);

    auto* sprite = static_cast<SpriteModel*>(Hunk_Alloc(sizeof(SpriteModel), Mod_LoadName()));
    sprite->frames = static_cast<SpriteFrameEntry*>(Hunk_Alloc(numFrames * int(sizeof(SpriteFrameEntry)), Mod_LoadName()));
    mod->cache.data = sprite;
    sprite->type = Mod_ReadLong(h + 8);
    sprite->maxWidth = Mod_ReadLong(h + 16);
    sprite->maxHeight = Mod_ReadLong(h + 20);
    sprite->beamLength = Mod_ReadFloat(h + 28);
    sprite->numFrames = numFrames;
    mod->syncType = Mod_ReadLong(h + 32);
    // The box is centred on the origin, and the integer halving drops an odd unit: a width of 33
    // gives -16 to 16.
    mod->mins[0] = mod->mins[1] = float(-(sprite->maxWidth / 2));
    mod->maxs[0] = mod->maxs[1] = float(sprite->maxWidth / 2);
    mod->mins[2] = float(-(sprite->maxHeight / 2));
    mod->maxs[2] = float(sprite->maxHeight / 2);
    mod->numFrames = numFrames;

    for (int i = 0; i < numFrames; i++) {
        // Zero marks a single image; every other value is read as a group and stored as 1.
        int type = in.Long("frames");
        if (type == 0) {
            sprite->frames[i].type = 0;
            sprite->frames[i].frame = LoadSpriteFrame(mod, in, i);
        } else {
            sprite->frames[i].type = 1;
            sprite->frames[i].group = LoadSpriteGroup(mod, in, i);
        }
    }
    mod->type = mod_sprite;
}
