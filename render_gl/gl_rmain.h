// The 3-D view of the GL programs: initialisation, the frame (clear, fog, projection and
// view, world, entities, blobs, particles, weapon, water, mirror, blend), alias models and
// sprites, the contrast pass, new maps and translated player skins.
#pragma once
#include <cstdint>
#include <span>

#include "client/client.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "model/model.h"

inline constexpr int MAX_LIGHTSTYLE_VALUES = 256;
inline constexpr int PLAYER_SKIN_TEXTURES = 16;
inline constexpr int SHADEDOT_ROWS = 16;
inline constexpr int IT_INVISIBILITY = 0x80000;

// What the frame and its parts share.
struct RendererState {
    Vec3 origin;  // the eye
    Vec3 forward, right, up;
    SplitPlane frustum[4];
    int32_t frameCount;
    BspLeaf* viewLeaf;
    BspLeaf* oldViewLeaf;
    float depthMin, depthMax;
    int32_t ztrickFrame;
    float worldMatrix[16];
    float savedMatrix[16];
    bool mirror;
    SplitPlane* mirrorPlane;
    bool envmap;
    int32_t worldPolys, aliasPolys;
    int32_t playerTextures;  // the first of PLAYER_SKIN_TEXTURES
    int32_t particleTexture;
    ClientEntity* currentEntity;
    Vec3 modelOrigin;  // the eye in the current brush model's space
    int32_t skyTextureIndex;
    int32_t mirrorTextureIndex;
    int32_t visCount;
    int32_t dlightFrame;  // the marking frame of the dynamic lights
    Vec3 lightSpot;       // where the last light sample hit
    const SplitPlane* lightPlane;
    double speedsStart;
};
extern RendererState r;
extern ClientEntity r_worldEntity;
extern int32_t r_lightStyleValues[MAX_LIGHTSTYLE_VALUES];
extern float r_shadeDots[SHADEDOT_ROWS][256];
extern MipTexture* r_notexture;

extern ConsoleVariable r_norefresh, r_lightmap, r_fullbright, r_drawentities, r_drawviewmodel, gl_ringalpha,
    r_truegunangle, r_shadows, r_mirroralpha, r_wateralpha, r_dynamic, r_novis, r_speeds, r_waterwarp, r_farclip,
    gl_interpolate_animation, gl_interpolate_transform, gl_interpolate_weapon, gl_finish, gl_texsort, gl_cull,
    gl_smoothmodels, gl_affinemodels, gl_polyblend, gl_flashblend, gl_playermip, gl_nocolors, gl_keeptjunctions,
    gl_reporttjunctions, gl_fullbright, gl_doubleeyes, r_oldsky, gl_fogenable, gl_fogstart, gl_fogend,
    gl_fogdensity, gl_fogalpha, gl_fogred, gl_fogblue, gl_foggreen, gl_nearwater_fix;

void R_Init();
void R_RegisterVariables();
// The program's fog form.
struct GLFogForm;
const GLFogForm& R_Fog();
// The variables R_Init registers.
std::span<ConsoleVariable* const> R_Variables();
// The ambient and shade levels of an alias entity over the light sample below it, before
// the gamma table; true for the fullbright models.
bool R_AliasLightLevels(ClientEntity* e, float sample, float* ambient, float* shade);
void R_RenderView();
void R_ClearBuffers();
void R_SetupViewFrame();
void R_BuildFrustum();
void R_SetupGLView();
void R_DrawScene();
void R_DrawEntityList();
void R_DrawAliasEntity(ClientEntity* e);
void R_DrawSpriteEntity(ClientEntity* e);
void R_DrawWeaponModel();
void R_DrawMirror();
void R_PrepareNewMap();
void R_TranslatePlayerSkin(int slot);
bool R_BoxOutsideFrustum(const Vec3 mins, const Vec3 maxs);
// The plain transform of an entity (translate, yaw, -pitch, roll).
void R_PlaceEntity(ClientEntity* e);
// The blended transform; fraction 1 when paused or done.
void R_BlendEntityTransform(ClientEntity* e);
// Pose and blend fraction of an alias frame; plain and blended forms.
int R_AliasSetupFrame(ClientEntity* e, AliasModelHeader* h);
int R_AliasSetupFrameBlended(ClientEntity* e, AliasModelHeader* h, float* fraction);
// The image a sprite entity shows now.
SpriteFrame* R_SelectSpriteFrame(ClientEntity* e);
// The skin texture an alias entity draws with (range-checked skin number).
int R_AliasSkinTexture(ClientEntity* e, AliasModelHeader* h);
// Fills the 256-entry player translation of colours (shirt x 16 + pants).
void R_BuildTranslation(int colors, uint8_t table[256]);
// What a player's skin upload starts from: the slot's translation, its skin (skin 0 for a
// bad number, with the message) and the upload size. False when the slot has no alias model.
struct PlayerSkinSource {
    uint8_t table[256];
    const uint8_t* pixels;
    int skinWidth, skinHeight;
    int width, height;  // the upload's size
};
bool R_PlayerSkinSource(int slot, PlayerSkinSource* out);
// The skin point-sampled to the upload's size, each texel through map (16.16 steps from a
// half step, row y from skin row y x skin height / height).
template <class T>
void R_ResamplePlayerSkin(const PlayerSkinSource& s, const T* map, T* out)
{
    uint32_t step = uint32_t(int64_t(s.skinWidth) * 0x10000 / s.width);
    for (int y = 0; y < s.height; y++) {
        const uint8_t* row = s.pixels + int64_t(s.skinWidth) * (int64_t(y) * s.skinHeight / s.height);
        uint32_t frac = step >> 1;
        for (int x = 0; x < s.width; x++, frac += step)
            out[y * s.width + x] = map[row[frac >> 16]];
    }
}
// The shade-dot table, from the light direction per yaw step.
void R_BuildShadeDots();
// Binds texnum and uploads a w x h RGBA image at level 0, with linear filters.
void R_UploadLinearRGBA(int texnum, int internalFormat, int w, int h, const void* rgba);
bool R_HardwareGammaAllowed();
bool R_HardwareGammaActive();
