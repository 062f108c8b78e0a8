// What the loaders share inside the model library.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/common.h"
#include "core/variant.h"
#include "model/model.h"

constexpr int32_t ALIAS_IDENT = ('O' << 24) | ('P' << 16) | ('U' << 8) | 'Z';   // "ZUPO"
constexpr int32_t SPRITE_IDENT = ('P' << 24) | ('S' << 16) | ('U' << 8) | 'Z';  // "ZUSP"

bool Mod_IsSoftBuild();
// Null in programs and tests that install none: then no hook runs.

// Little-endian fields at any alignment.
inline int32_t Mod_ReadLong(const uint8_t* p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return LittleLong(v);
}
inline int16_t Mod_ReadShort(const uint8_t* p)
{
    int16_t v;
    memcpy(&v, p, 2);
    return LittleShort(v);
}
inline uint16_t Mod_ReadUShort(const uint8_t* p) { return uint16_t(Mod_ReadShort(p)); }
inline float Mod_ReadFloat(const uint8_t* p)
{
    float v;
    memcpy(&v, p, 4);
    return LittleFloat(v);
}

// Reads a model file front to back; running past its end is fatal, naming the part.
struct ModFileCursor {
    uint8_t* at;
    uint8_t* end;
    const char* loader;  // "Mod_LoadAliasModel", ...
    const char* modelName;

    uint8_t* Take(int64_t bytes, const char* part);
    int32_t Long(const char* part) { return Mod_ReadLong(Take(4, part)); }
    float Float(const char* part) { return Mod_ReadFloat(Take(4, part)); }
};

// An alias file's header and its counts, after the version and the skin height are checked.
struct AliasFileCounts {
    const uint8_t* file;
    int numSkins, skinWidth, skinHeight, numVerts, numTris, numFrames;
};
AliasFileCounts Mod_ReadAliasCounts(ModFileCursor& in, const Model* mod);

// The software build's alias loader (its own in-memory layout).
void Mod_LoadAliasModelSoft(Model* model, uint8_t* buffer, int length);

// The alias header fields both skin layouts keep (GL and software records name them alike),
// read from the checked file header; the model takes its flags, sync type and frame count.
template <class AliasHeader>
void Mod_FillAliasHeader(AliasHeader* h, Model* mod, const uint8_t* file, int numSkins, int skinWidth,
                         int skinHeight, int numVerts, int numTris, int numFrames)
{
    for (int i = 0; i < 3; i++) {
        h->scale[i] = Mod_ReadFloat(file + 8 + 4 * i);
        h->scaleOrigin[i] = Mod_ReadFloat(file + 20 + 4 * i);
        h->eyePosition[i] = Mod_ReadFloat(file + 36 + 4 * i);
    }
    h->boundingRadius = Mod_ReadFloat(file + 32);
    h->numSkins = numSkins;
    h->skinWidth = skinWidth;
    h->skinHeight = skinHeight;
    h->numVerts = numVerts;
    h->numTris = numTris;
    h->numFrames = numFrames;
    h->syncType = Mod_ReadLong(file + 72);
    h->flags = Mod_ReadLong(file + 76);
    h->size = Mod_ReadFloat(file + 80) * (1.0f / 11);
    mod->flags = h->flags;
    mod->syncType = h->syncType;
    mod->numFrames = numFrames;
}
