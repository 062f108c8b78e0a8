// The model registry and the in-memory forms of BSP maps, alias models and sprites.
// Shared by the server (hulls, visibility), the client and every renderer; depends on
// the core alone. What a program does with images goes through its drawing hooks (below).
#pragma once
#include <cstdint>

#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/memory.h"

struct SurfacePolygon;  // the renderer's polygons of a face
struct MipTexture;
struct BrushSurface;
struct Model;

// The loader's drawing side, filled by the program's renderer: texture uploads, sky layers,
// warp splitting. Empty entries do nothing (the dedicated server, tests); texture numbers
// are 0 when none.
struct ModelDrawHooks {
    int (*GL_LoadTexture)(const char* identifier, int width, int height, const unsigned char* pixels, int flags);
    int (*GL_LoadTexture32)(const char* identifier, int width, int height, unsigned char* rgba, int flags);
    void (*GL_FreeTextures)();
    void (*R_BuildSkyLayers)(MipTexture* texture);             // a 256-wide sky, 128 rows or more
    void (*R_SplitWarpFace)(Model* model, BrushSurface* face);  // sky and liquid faces at load
    void (*R_NoteAliasVertexCount)(int count);                   // software build
};
extern ModelDrawHooks mod_drawHooks;
struct EntityFragment;  // the client's links of entities into leaves

// ---- limits ----
constexpr int MAX_MOD_KNOWN = 512;       // GL builds
constexpr int MAX_MOD_KNOWN_SOFT = 256;  // the software build
constexpr int MAX_MODEL_NAME = 64;       // a slot name, with its terminator
constexpr int MAX_MAP_HULLS = 4;
constexpr int MAX_MAP_MODELS = 256;      // submodels of one map
constexpr int MAX_MAP_LEAFS = 8192;      // the visibility row holds one bit per leaf
constexpr int MAX_VIS_ROW = MAX_MAP_LEAFS / 8;
constexpr int MIP_LEVELS = 4;
constexpr int MAX_LIGHTMAPS = 4;         // light styles per face
constexpr int NUM_AMBIENTS = 4;
constexpr int TEXTURE_NAME_BYTES = 17;   // 16 from the file, always terminated in memory

constexpr int BSP_VERSION = 29;
constexpr int BSP_VERSION_30 = 30;
constexpr int BSP_HEADER_SIZE = 4 + 15 * 8;
constexpr int BSP_MIPTEX_HEADER_SIZE = 40;

// Lump numbers of the BSP header.
enum BspLump {
    LUMP_ENTITIES = 0,
    LUMP_PLANES,
    LUMP_TEXTURES,
    LUMP_VERTEXES,
    LUMP_VISIBILITY,
    LUMP_NODES,
    LUMP_TEXINFO,
    LUMP_FACES,
    LUMP_LIGHTING,
    LUMP_CLIPNODES,
    LUMP_LEAFS,
    LUMP_MARKSURFACES,
    LUMP_EDGES,
    LUMP_SURFEDGES,
    LUMP_MODELS,
    BSP_NUM_LUMPS
};

// Leaf and hull contents.
constexpr int CONTENTS_EMPTY = -1;
constexpr int CONTENTS_SOLID = -2;
constexpr int CONTENTS_WATER = -3;
constexpr int CONTENTS_SLIME = -4;
constexpr int CONTENTS_LAVA = -5;
constexpr int CONTENTS_SKY = -6;

// BrushSurface flags.
constexpr int SURF_PLANEBACK = 0x02;
constexpr int SURF_DRAWSKY = 0x04;
constexpr int SURF_DRAWTURB = 0x10;
constexpr int SURF_DRAWTILED = 0x20;
constexpr int SURF_UNDERWATER = 0x80;

// TextureProjection flags.
constexpr int TEX_SPECIAL = 1;  // no lightmap, extents unlimited

// Texture-manager upload flags.
constexpr int TEXF_MIPMAP = 2;
constexpr int TEXF_ALPHA = 4;
constexpr int TEXF_WORLD = 0x80;  // freed between maps

enum ModelType { mod_brush = 0, mod_sprite = 1, mod_alias = 2 };
enum SyncType { ST_SYNC = 0, ST_RAND = 1 };

// Model slot needLoad values (the software build also marks slots unreferenced).
constexpr int NL_PRESENT = 0;
constexpr int NL_NEEDS_LOADED = 1;
constexpr int NL_UNREFERENCED = 2;

// Alias model effect flags.
constexpr int MF_ROCKET = 0x01;
constexpr int MF_GRENADE = 0x02;
constexpr int MF_GIB = 0x04;
constexpr int MF_ROTATE = 0x08;
constexpr int MF_TRACER = 0x10;
constexpr int MF_ZOMGIB = 0x20;
constexpr int MF_TRACER2 = 0x40;
constexpr int MF_TRACER3 = 0x80;

// ---- brush models ----
struct BrushSurface;

struct BspEdge {
    uint16_t v[2];
};

struct MipTexture {
    char name[TEXTURE_NAME_BYTES];
    uint32_t width;
    uint32_t height;
    int32_t glTexture;  // texture number; 0 when nothing was uploaded
    BrushSurface* chain;
    int32_t animTotal;  // tenths of a second in the GL builds, 2 a frame in the software build
    int32_t animMin;
    int32_t animMax;
    MipTexture* animNext;
    MipTexture* alternateAnims;
    uint32_t mipOffsets[MIP_LEVELS];  // from the start of this record
    int32_t fullbrightTexture;        // -1 none
};
// The texels of one mip level; the four levels follow the record.
inline uint8_t* MipTexture_Pixels(MipTexture* t, int level) { return reinterpret_cast<uint8_t*>(t) + t->mipOffsets[level]; }

struct TextureProjection {
    float vecs[2][4];  // s and t axes: xyz, then the offset
    float mipAdjust;   // 1..4
    MipTexture* texture;  // never null
    int32_t flags;
};

struct BrushSurface {
    int32_t visFrame;
    SplitPlane* plane;
    int32_t flags;
    int32_t firstEdge;  // into the model's surfedges
    int32_t numEdges;
    int16_t textureMins[2];
    int16_t extents[2];
    int32_t lightS, lightT;
    SurfacePolygon* polys;
    BrushSurface* textureChain;
    TextureProjection* texinfo;
    int32_t dlightFrame;
    int32_t dlightBits;
    int32_t lightmapBlock;
    uint8_t styles[MAX_LIGHTMAPS];  // 255 none
    int32_t cachedLight[MAX_LIGHTMAPS];
    int32_t cachedDlight;
    uint8_t* samples;  // into the model's lightData, null when unlit
    int32_t fullbrightPending;
};

struct BspNode;

// The fields nodes and leaves share: a child is told apart by its contents (0 for a node,
// negative for a leaf) before its kind is known.
struct BspNodeBase {
    int32_t contents;
    int32_t visFrame;
    float minMaxs[6];
    BspNode* parent;
};

struct BspNode : BspNodeBase {
    SplitPlane* plane;
    BspNodeBase* children[2];  // a BspNode when contents is 0, else a BspLeaf
    uint16_t firstSurface;
    uint16_t numSurfaces;
};

struct BspLeaf : BspNodeBase {
    uint8_t* compressedVis;  // into visData, or null: sees everything
    EntityFragment* fragments;
    BrushSurface** firstMarkSurface;
    int32_t numMarkSurfaces;
    int32_t key;
    uint8_t ambientLevels[NUM_AMBIENTS];
};

inline bool BspNode_IsLeaf(const BspNodeBase* n) { return n->contents < 0; }

struct ClipNode {
    int32_t planeNum;
    int16_t children[2];  // >= 0 a clip node, negative a contents value
};

// Loaded hulls guarantee: every child index lies in firstClipNode..lastClipNode and is
// greater than its parent's, so a walk down a hull always ends.
struct CollisionHull {
    ClipNode* clipNodes;
    SplitPlane* planes;
    int32_t firstClipNode;  // negative: the whole hull is that contents
    int32_t lastClipNode;
    Vec3 clipMins;
    Vec3 clipMaxs;
    int32_t available;  // 1 for hulls 1 and 2
};

struct BspSubmodel {
    Vec3 mins, maxs;  // one unit larger than the file's
    Vec3 origin;
    int32_t headNode[MAX_MAP_HULLS];
    int32_t visLeafs;
    int32_t firstFace, numFaces;
};

// ---- alias models ----
// A packed vertex: x, y, z bytes (position = byte * scale + scaleOrigin) and a light-normal
// index below NUM_ALIAS_NORMALS (checked at load).
struct TriVertex {
    uint8_t v[3];
    uint8_t lightNormalIndex;
};

struct AliasStVert {
    int32_t onSeam;
    int32_t s;
    int32_t t;
};

struct AliasTriangle {
    int32_t facesFront;
    int32_t vertIndex[3];
};

constexpr int ALIAS_VERSION = 6;
constexpr int ALIAS_HEADER_SIZE = 84;
constexpr int MAX_ALIAS_SKIN_HEIGHT = 480;
constexpr int MAX_ALIAS_SKIN_WIDTH = 4096;
constexpr int MAX_ALIAS_SKIN_TEXELS = 640 * 480;  // the texture manager's conversion buffer
constexpr int MAX_ALIAS_VERTS = 2048;
constexpr int MAX_ALIAS_VERTS_SOFT = 2000;
constexpr int MAX_ALIAS_TRIS = 2048;
constexpr int MAX_ALIAS_SKINS = 32;
constexpr int MAX_ALIAS_POSES = 256;
constexpr int MAX_MESH_RUN = 128;        // vertices of one strip or fan
constexpr int MAX_MESH_COMMANDS = 8192;  // words of the command list, and of the vertex order

struct AliasFrameDesc {
    int32_t firstPose;
    int32_t numPoses;
    float interval;  // groups: the first interval; single frames 0
    TriVertex bboxMin;
    TriVertex bboxMax;
    char name[TEXTURE_NAME_BYTES];  // empty for groups
};

// The GL builds' alias model, one cache block: offsets count from this header, and the
// AliasFrameDesc[numFrames] follow it directly.
struct AliasModelHeader {
    Vec3 scale;
    Vec3 scaleOrigin;
    float boundingRadius;
    Vec3 eyePosition;
    int32_t numSkins;
    int32_t skinWidth;
    int32_t skinHeight;
    int32_t numVerts;
    int32_t numTris;
    int32_t numFrames;
    int32_t syncType;
    int32_t flags;
    float size;
    int32_t numPoses;
    int32_t poseVerts;       // vertices of one pose, in command order
    int32_t poseDataOffset;  // numPoses * poseVerts TriVertex
    int32_t commandsOffset;  // the strip and fan list, ended by 0
    int32_t skinTextures[MAX_ALIAS_SKINS][4];
    int32_t skinPixelsOffset[MAX_ALIAS_SKINS];
};

inline AliasFrameDesc* AliasModel_Frames(AliasModelHeader* h) { return reinterpret_cast<AliasFrameDesc*>(h + 1); }
inline TriVertex* AliasModel_Poses(AliasModelHeader* h)
{
    return reinterpret_cast<TriVertex*>(reinterpret_cast<uint8_t*>(h) + h->poseDataOffset);
}
// Words: n > 0 a strip of n vertices, n < 0 a fan of -n, each vertex two floats (s, t);
// 0 ends the list. Read the floats with memcpy.
inline int32_t* AliasModel_Commands(AliasModelHeader* h)
{
    return reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(h) + h->commandsOffset);
}
inline uint8_t* AliasModel_SkinPixels(AliasModelHeader* h, int skin)
{
    return reinterpret_cast<uint8_t*>(h) + h->skinPixelsOffset[skin];
}

// The software build's alias model, one cache block; every reference inside it is a byte
// offset from the block's start, where this header lies.
struct SoftAliasHeader {
    int32_t modelOffset;  // SoftAliasModelDesc
    int32_t stVertsOffset;  // AliasStVert[numVerts], s and t in 16.16
    int32_t skinDescOffset;  // SoftSkinDesc[numSkins]
    int32_t trianglesOffset;  // AliasTriangle[numTris]
    // AliasFrameSlot[numFrames] follow
};

struct AliasFrameSlot {
    int32_t type;  // 0 single pose, 1 group
    TriVertex bboxMin;
    TriVertex bboxMax;
    int32_t frame;  // offset of the pose vertices, or of a SoftFrameGroup
    char name[TEXTURE_NAME_BYTES];  // empty for groups
};

// The file header from the magic on, converted.
struct SoftAliasModelDesc {
    int32_t ident;
    int32_t version;
    Vec3 scale;
    Vec3 scaleOrigin;
    float boundingRadius;
    Vec3 eyePosition;
    int32_t numSkins;
    int32_t skinWidth;
    int32_t skinHeight;
    int32_t numVerts;
    int32_t numTris;
    int32_t numFrames;
    int32_t syncType;
    int32_t flags;
    float size;
};

struct SoftSkinDesc {
    int32_t type;  // 0 single, 1 group
    void* cacheSpot;  // not used
    int32_t skin;  // offset of the 8-bit image, or of a SoftSkinGroup
};

// Followed by numSkins SoftSkinDesc.
struct SoftSkinGroup {
    int32_t numSkins;
    int32_t intervalsOffset;  // float[numSkins], each > 0
};

struct SoftGroupFrame {
    TriVertex bboxMin;
    TriVertex bboxMax;
    int32_t frame;  // offset of the pose vertices
};

// Followed by numFrames SoftGroupFrame.
struct SoftFrameGroup {
    int32_t numFrames;
    int32_t intervalsOffset;  // float[numFrames], each > 0
};

inline SoftAliasModelDesc* SoftAlias_Model(SoftAliasHeader* h)
{
    return reinterpret_cast<SoftAliasModelDesc*>(reinterpret_cast<uint8_t*>(h) + h->modelOffset);
}
inline AliasFrameSlot* SoftAlias_Frames(SoftAliasHeader* h) { return reinterpret_cast<AliasFrameSlot*>(h + 1); }
template <typename T> inline T* SoftAlias_At(SoftAliasHeader* h, int32_t offset)
{
    return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(h) + offset);
}

// ---- sprites ----
constexpr int SPRITE_VERSION = 1;
constexpr int SPRITE_HEADER_SIZE = 36;
enum SpriteType {
    SPR_VP_PARALLEL_UPRIGHT = 0,
    SPR_FACING_UPRIGHT = 1,
    SPR_VP_PARALLEL = 2,
    SPR_ORIENTED = 3,
    SPR_VP_PARALLEL_ORIENTED = 4
};

struct SpriteFrame {
    int32_t width;
    int32_t height;
    float up, down, left, right;
    int32_t texture;  // GL builds
    uint8_t* pixels;  // the software build: width * height indices, 255 transparent; else null
};

struct SpriteGroup {
    int32_t numFrames;
    float* intervals;  // cumulative end times, each > 0
    SpriteFrame** frames;
};

struct SpriteFrameEntry {
    int32_t type;  // 0 single, 1 group
    SpriteFrame* frame;  // single
    SpriteGroup* group;  // group
};

struct SpriteModel {
    int32_t type;
    int32_t maxWidth;
    int32_t maxHeight;
    int32_t numFrames;
    float beamLength;
    SpriteFrameEntry* frames;
};

// ---- the model slot ----
struct Model {
    char name[MAX_MODEL_NAME];
    int32_t needLoad;
    int32_t type;
    int32_t numFrames;
    int32_t syncType;
    int32_t flags;
    Vec3 mins, maxs;
    float radius;

    int32_t firstModelSurface, numModelSurfaces;

    int32_t numSubmodels;
    BspSubmodel* submodels;
    int32_t numPlanes;
    SplitPlane* planes;
    int32_t numLeafs;  // leaves with visibility: the leaf array holds numLeafs + 1
    BspLeaf* leafs;
    int32_t numVertexes;
    Vec3* vertexes;
    int32_t numEdges;
    BspEdge* edges;
    int32_t numNodes;
    BspNode* nodes;
    int32_t numTexinfo;
    TextureProjection* texinfos;
    int32_t numSurfaces;
    BrushSurface* surfaces;
    int32_t numSurfedges;
    int32_t* surfedges;
    int32_t numClipnodes;
    ClipNode* clipnodes;
    int32_t numMarkSurfaces;
    BrushSurface** markSurfaces;

    CollisionHull hulls[MAX_MAP_HULLS];

    int32_t numTextures;
    MipTexture** textures;  // entries may be null

    uint8_t* visData;
    int32_t visDataSize;
    uint8_t* lightData;
    int32_t lightDataSize;
    char* entities;  // the entity lump's text, terminated
    int32_t entitiesSize;

    int32_t bspVersion;
    int32_t isWorld;

    // Alias models: the cached AliasModelHeader (SoftAliasHeader in the software build);
    // sprites: a plain pointer to the SpriteModel on the hunk.
    CacheUser cache;
};

// ---- registry ----
extern ConsoleVariable gl_subdivide_size;
// The texture of faces whose own is missing. Mod_Init points it at a built-in 16x16
// checker; the renderer may point it at its own before maps load.
extern MipTexture* r_notexture_mip;

void Mod_Init();
Model* Mod_FindName(const char* name);
Model* Mod_LoadByName(const char* name, bool crash);
Model* Mod_LoadModel(Model* model, bool crash);
void Mod_MarkUsed(const char* name);
AliasModelHeader* Mod_Extradata(Model* model);
SoftAliasHeader* Mod_SoftExtradata(Model* model);
BspLeaf* Mod_PointInLeaf(const Vec3 point, Model* model);
// A row of (numLeafs + 7) / 8 bytes, bit i for leaf i + 1; valid until the next call.
const uint8_t* Mod_LeafVisibility(BspLeaf* leaf, Model* model);
const uint8_t* Mod_ExpandVisibility(const uint8_t* in, Model* model);
void Mod_ResetAll();
// The light of the world face hit by the segment from point straight down 2048 units,
// its styles weighted by styleValues (256 entries, 264 normal): 255 for a world without
// light data, 0 when no lit face is hit.
int Mod_LightBelowPoint(const Model* world, const Vec3 point, const int32_t* styleValues);
void Mod_ListCached_f();

// The slots in use, for listings and tests.
int Mod_NumKnown();
Model* Mod_KnownModel(int index);
// Gives back the slots' cache blocks and forgets every slot and the loader's one-time
// choices: for tests, before they restart memory.
void Mod_ClearState();

// ---- loaders (Mod_LoadModel dispatches; the buffer holds length bytes of the file) ----
void Mod_LoadBrushModel(Model* model, uint8_t* buffer, int length);
void Mod_LoadAliasModel(Model* model, uint8_t* buffer, int length);
void Mod_LoadSpriteModel(Model* model, uint8_t* buffer, int length);

// The background fill of a skin image: the region of the top-left pixel's colour that
// touches the corner takes the colour of its border.
void Mod_FillSkinBackground(uint8_t* skin, int width, int height);

// The load name (file base of the model being loaded): the owner of its hunk blocks.
const char* Mod_LoadName();
