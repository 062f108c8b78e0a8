// The 3-D frame of the GL programs and the entities drawn in it.
#include "render_gl/gl_rmain.h"
#include "render_gl/gl_forms.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/audio/snd_dma.h"
#include "client/cl_ents.h"
#include "client/chase.h"
#include "client/video_layer.h"
#include "client/view.h"
#include "core/anorms.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/sys.h"
#include "core/variant.h"
#include "render_gl/gl_blend.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_part.h"
#include "render_gl/gl_rlight.h"
#include "render_gl/gl_rsurf.h"
#include "render_gl/gl_texture.h"
#include "render_gl/gl_warp.h"
#include "render_gl/vid_gl.h"
#include "render_gl/vid_internal.h"

// Holds the renderer's shared state and console variables and draws the 3-D frame. R_Init sets up
// variables, tables and textures; R_PrepareNewMap must then run for a loaded world, because
// R_RenderView stops with a fatal error without one. R_RenderView clears the buffers and calls
// R_DrawScene, then adds the weapon, the water, the mirror and the view blend. The state in r
// links these steps: R_SetupViewFrame fills the eye position and axes that culling, sprites and
// particles read, and R_ClearBuffers sets the depth range that the weapon narrows.
RendererState r;
ClientEntity r_worldEntity;
int32_t r_lightStyleValues[MAX_LIGHTSTYLE_VALUES];
float r_shadeDots[SHADEDOT_ROWS][256];
MipTexture* r_notexture;

ConsoleVariable r_norefresh{"r_norefresh", "0"};
ConsoleVariable r_lightmap{"r_lightmap", "0"};
ConsoleVariable r_fullbright{"r_fullbright", "0"};
ConsoleVariable r_drawentities{"r_drawentities", "1"};
ConsoleVariable r_drawviewmodel{"r_drawviewmodel", "1", 1};
ConsoleVariable gl_ringalpha{"gl_ringalpha", "0.4", 1};
ConsoleVariable r_truegunangle{"r_truegunangle", "0", 1};
ConsoleVariable r_shadows{"r_shadows", "0"};
ConsoleVariable r_mirroralpha{"r_mirroralpha", "1"};
ConsoleVariable r_wateralpha{"r_wateralpha", "1", 1};
ConsoleVariable r_dynamic{"r_dynamic", "1"};
ConsoleVariable r_novis{"r_novis", "0", 1};
ConsoleVariable r_speeds{"r_speeds", "0"};
ConsoleVariable r_waterwarp{"r_waterwarp", "0", 1};
ConsoleVariable r_farclip{"r_farclip", "16384", 1};
ConsoleVariable gl_interpolate_animation{"gl_interpolate_animation", "0", 1};
ConsoleVariable gl_interpolate_transform{"gl_interpolate_transform", "0", 1};
ConsoleVariable gl_interpolate_weapon{"gl_interpolate_weapon", "0", 1};
ConsoleVariable gl_finish{"gl_finish", "1"};
ConsoleVariable gl_texsort{"gl_texsort", "1"};
ConsoleVariable gl_cull{"gl_cull", "1"};
ConsoleVariable gl_smoothmodels{"gl_smoothmodels", "1"};
ConsoleVariable gl_affinemodels{"gl_affinemodels", "0"};
ConsoleVariable gl_polyblend{"gl_polyblend", "1", 1};
ConsoleVariable gl_flashblend{"gl_flashblend", "1", 1};
ConsoleVariable gl_playermip{"gl_playermip", "0", 1};
ConsoleVariable gl_nocolors{"gl_nocolors", "0"};
ConsoleVariable gl_keeptjunctions{"gl_keeptjunctions", "0"};
ConsoleVariable gl_reporttjunctions{"gl_reporttjunctions", "0"};
ConsoleVariable gl_fullbright{"gl_fullbright", "0", 1};
ConsoleVariable gl_doubleeyes{"gl_doubleeyes", "1"};
ConsoleVariable r_oldsky{"r_oldsky", "1"};
ConsoleVariable gl_fogenable{"gl_fogenable", "0"};
ConsoleVariable gl_fogstart{"gl_fogstart", "50.0"};
ConsoleVariable gl_fogend{"gl_fogend", "800.0"};
ConsoleVariable gl_fogdensity{"gl_fogdensity", "0.8"};
ConsoleVariable gl_fogalpha{"gl_fogalpha", "0.5"};
ConsoleVariable gl_fogred{"gl_fogred", "0.6"};
ConsoleVariable gl_fogblue{"gl_fogblue", "0.4"};
ConsoleVariable gl_foggreen{"gl_foggreen", "0.5"};
ConsoleVariable gl_nearwater_fix{"gl_nearwater_fix", "0", 1};

namespace {

ConsoleVariable* const rendererVariables[] = {
    &r_norefresh, &r_lightmap, &r_fullbright, &r_drawentities, &r_drawviewmodel, &gl_ringalpha, &r_truegunangle,
    &r_shadows, &r_mirroralpha, &r_wateralpha, &r_dynamic, &r_novis, &r_speeds, &r_waterwarp, &r_farclip,
    &gl_interpolate_animation, &gl_interpolate_transform, &gl_interpolate_weapon, &gl_finish, &gl_texsort,
    &gl_cull, &gl_smoothmodels, &gl_affinemodels, &gl_polyblend, &gl_flashblend, &gl_playermip, &gl_nocolors,
    &gl_keeptjunctions, &gl_reporttjunctions, &gl_fullbright, &gl_doubleeyes, &r_oldsky};

// Kept apart from rendererVariables because a program with its own fog form registers its own set
// through GLFogForm.
ConsoleVariable* const fogVariables[] = {&gl_fogenable, &gl_fogstart, &gl_fogend, &gl_fogdensity,
                                         &gl_fogalpha,  &gl_fogred,   &gl_fogblue, &gl_foggreen};

void RegisterFogVariables()
{
    for (ConsoleVariable* v : fogVariables)
        Cvar_RegisterVariable(v, nullptr);
}

// The worldspawn "fog" key: density and colour; a new map starts without fog.
void FogWorldspawn(const char* value)
{
    // Numbers the key leaves out keep these defaults: "0.05" alone gives density 0.05 with colour
    // 0.3 0.3 0.3. A null value or a density of 0 turns fog off.
    float fog[4] = {0.8f, 0.3f, 0.3f, 0.3f};
    if (value)
        sscanf(value, "%f %f %f %f", &fog[0], &fog[1], &fog[2], &fog[3]);
    Cvar_SetValue("gl_fogenable", value && fog[0] ? 1 : 0);
    Cvar_SetValue("gl_fogdensity", fog[0]);
    Cvar_SetValue("gl_fogred", fog[1]);
    Cvar_SetValue("gl_foggreen", fog[2]);
    Cvar_SetValue("gl_fogblue", fog[3]);
}

void BeginFog()
{
    if (!gl_fogenable.value) {
        ks_gl.glDisable(GL_FOG);
        return;
    }
    const GLfloat colour[4] = {gl_fogred.value, gl_foggreen.value, gl_fogblue.value, 0.2f};
    // Linear fog grows from none at the start distance to full at the end distance; with the
    // defaults 50 and 800 it is half way at 425.
    ks_gl.glFogi(GL_FOG_MODE, GLint(GL_LINEAR));
    ks_gl.glFogfv(GL_FOG_COLOR, colour);
    ks_gl.glFogf(GL_FOG_START, gl_fogstart.value);
    ks_gl.glFogf(GL_FOG_END, gl_fogend.value);
    ks_gl.glFogf(GL_FOG_DENSITY, gl_fogdensity.value);
    ks_gl.glEnable(GL_FOG);
}

void EndFog() { ks_gl.glDisable(GL_FOG); }

// Additive blobs would be tinted by the fog.
void PauseFog()
{
    if (gl_fogenable.value)
        ks_gl.glDisable(GL_FOG);
}

void ResumeFog()
{
    if (gl_fogenable.value)
        ks_gl.glEnable(GL_FOG);
}

constexpr float DEG2RAD = float(M_PI / 180.0);

// Alias lighting of the entity being drawn.
struct AliasLight {
    // Levels of 0 to 255 at first; R_DrawAliasEntity then gamma-corrects both and divides shade by
    // 200, which makes it a factor for the dots.
    float ambient, shade;
    const float* dots;
    Vec3 shadowDir;
    bool fullbright;
};

int EntityNumber(const ClientEntity* e) { return int(e - cl_entities); }
bool IsPlayer(const ClientEntity* e)
{
    int n = EntityNumber(e);
    return n >= 1 && n <= cl.maxclients;
}
bool IsWeapon(const ClientEntity* e) { return e == &cl.viewent; }
float FarClip() { return float(std::max(int(r_farclip.value), 4096)); }

void InitNoTexture()
{
    // The header is followed by its four mip levels in one block: 256 + 64 + 16 + 4 = 340 pixels,
    // so MIP_LEVELS and the sizes here must agree.
    constexpr int bytes = int(sizeof(MipTexture)) + 16 * 16 + 8 * 8 + 4 * 4 + 2 * 2;
    r_notexture = static_cast<MipTexture*>(Hunk_Alloc(bytes, "notexture"));
    COM_CopyBounded(r_notexture->name, "notexture", sizeof r_notexture->name);
    r_notexture->width = r_notexture->height = 16;
    r_notexture->fullbrightTexture = -1;
    uint32_t offset = sizeof(MipTexture);
    for (int m = 0; m < MIP_LEVELS; m++) {
        r_notexture->mipOffsets[m] = offset;
        int size = 16 >> m;
        uint8_t* dest = MipTexture_Pixels(r_notexture, m);
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++)
                dest[y * size + x] = ((x < size / 2) == (y < size / 2)) ? 255 : 0;
        offset += uint32_t(size * size);
    }
}

void InitParticleTexture()
{
    static constexpr uint8_t dot[8][8] = {
        {0, 1, 1, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 0, 0, 0, 0}, {1, 1, 1, 1, 0, 0, 0, 0}, {0, 1, 1, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}};
    uint8_t data[8][8][4];
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            // The colour is white throughout, so modulation gives the particle's own colour; alpha
            // alone forms the dot. The dot sits in the corner that DrawOne's half-square triangle
            // covers.
            data[y][x][0] = data[y][x][1] = data[y][x][2] = 255;
            data[y][x][3] = dot[y][x] ? 255 : 0;
        }
    r.particleTexture = GL_ReserveTexnums(1);
    R_UploadLinearRGBA(r.particleTexture, gl_alpha_format, 8, 8, data);
    ks_gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, float(GL_MODULATE));
}

void DoNothing_f() {}

}  // namespace

void R_UploadLinearRGBA(int texnum, int internalFormat, int w, int h, const void* rgba)
{
    GL_BindTexnum(texnum);
    ks_gl.glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // Only level 0 is uploaded. GL's default minifying filter expects mipmaps and would leave the
    // texture incomplete, so a filter without them has to be set.
    ks_gl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, float(GL_LINEAR));
    ks_gl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, float(GL_LINEAR));
}

bool R_HardwareGammaAllowed() { return ks_video.VID_HardwareGammaAllowed && ks_video.VID_HardwareGammaAllowed(); }
bool R_HardwareGammaActive() { return ks_video.VID_HardwareGammaActive && ks_video.VID_HardwareGammaActive(); }

void R_BuildShadeDots()
{
    // The light comes from 45 degrees above the horizon, seen from the model's frame.
    for (int row = 0; row < SHADEDOT_ROWS; row++) {
        // The light is turned against the entity: row 4 serves a yaw of 90 degrees and holds the
        // light at -90.
        float yaw = -float(row) * 22.5f * DEG2RAD;
        Vec3 light = {std::cos(yaw), std::sin(yaw), 1};
        Vec_Normalize(light);
        for (int i = 0; i < 256; i++) {
            float d = i < NUM_ALIAS_NORMALS ? Vec_Dot(AliasNormalTable[i], light) : 0;
            // Normals turned away from the light are darkened at only 0.3 of the slope: d = -1
            // gives 0.7, d = 1 gives 2.
            r_shadeDots[row][i] = d < 0 ? 1 + d * 0.3f : 1 + d;
        }
    }
}

std::span<ConsoleVariable* const> R_Variables() { return rendererVariables; }

const GLFogForm gl_fogForm = {RegisterFogVariables, FogWorldspawn, BeginFog, EndFog, PauseFog, ResumeFog};

const GLFogForm& R_Fog() { return gl_formHooks.fog ? *gl_formHooks.fog : gl_fogForm; }

void R_RegisterVariables()
{
    for (ConsoleVariable* v : rendererVariables)
        Cvar_RegisterVariable(v, nullptr);
    R_Fog().registerVariables();
    Cvar_RegisterVariable(&gl_nearwater_fix, nullptr);
}

void R_Init()
{
    Cmd_AddCommand("timerefresh", gl_formHooks.timeRefresh ? gl_formHooks.timeRefresh : DoNothing_f);
    Cmd_AddCommand("envmap", gl_formHooks.envmap ? gl_formHooks.envmap : DoNothing_f);
    Cmd_AddCommand("pointfile", R_LoadPointFile_f);
    Cmd_AddCommand("sky", R_SkyBox_f);
    Cmd_AddCommand("loadsky", R_SkyBox_f);
    R_RegisterVariables();
    if (gl_mtex.available)
        Cvar_SetValue("gl_texsort", 0);
    R_BuildShadeDots();
    InitNoTexture();
    r_notexture_mip = r_notexture;
    R_InitParticles();
    InitParticleTexture();
    // A consecutive block: R_AliasSkinTexture and R_TranslatePlayerSkin find a player's texture by
    // adding the slot to this base.
    r.playerTextures = GL_ReserveTexnums(PLAYER_SKIN_TEXTURES);
    r.skyTextureIndex = r.mirrorTextureIndex = -1;

}

// ---- the frame ----

void R_ClearBuffers()
{
    bool colour = gl_clear.value != 0;
    if (R_HardwareGammaAllowed() && !R_HardwareGammaActive() && v_contrast.value > 1)
        colour = true;
    GLbitfield colourBit = colour ? GL_COLOR_BUFFER_BIT : 0;
    // A translucent mirror needs two scenes in one depth buffer: the real one takes 0 to 0.5 here,
    // and R_DrawMirror puts the reflected one in 0.5 to 1.
    if (r_mirroralpha.value < 1) {
        ks_gl.glClear(colourBit | GL_DEPTH_BUFFER_BIT);
        r.depthMin = 0;
        r.depthMax = 0.5f;
        ks_gl.glDepthFunc(GL_LEQUAL);
    } else if (gl_ztrick.value) {
        if (colourBit)
            ks_gl.glClear(colourBit);
        r.ztrickFrame++;
        // Depth is not cleared in this mode. Odd frames draw in 0 to 0.49999 with nearer meaning
        // smaller, even frames in 1 to 0.5 with nearer meaning larger, so whatever a frame draws
        // passes against the depths left by the frame before.
        if (r.ztrickFrame & 1) {
            r.depthMin = 0;
            r.depthMax = 0.49999f;
            ks_gl.glDepthFunc(GL_LEQUAL);
        } else {
            r.depthMin = 1;
            r.depthMax = 0.5f;
            ks_gl.glDepthFunc(GL_GEQUAL);
        }
    } else {
        ks_gl.glClear(colourBit | GL_DEPTH_BUFFER_BIT);
        r.depthMin = 0;
        r.depthMax = 1;
        ks_gl.glDepthFunc(GL_LEQUAL);
    }
    ks_gl.glDepthRange(r.depthMin, r.depthMax);
}

void R_RenderView()
{
    if (r_norefresh.value)
        return;
    if (!r_worldEntity.model || !cl.worldmodel)
        Sys_FatalError("R_RenderView: NULL worldmodel");
    if (r_speeds.value) {
        ks_gl.glFinish();
        r.speedsStart = Sys_Seconds();
        r.worldPolys = r.aliasPolys = 0;
    }
    // R_DrawMirror returns at once unless this has been set by the time it is reached, and
    // R_SetupGLView reads it to choose the flipped projection.
    r.mirror = false;
    if (gl_finish.value)
        ks_gl.glFinish();
    R_ClearBuffers();
    const GLFogForm& fog = R_Fog();
    fog.beginView();
    R_DrawScene();
    R_DrawWeaponModel();
    R_DrawTranslucentWater();
    fog.endView();
    R_DrawMirror();
    if (!R_HardwareGammaAllowed())
        (gl_formHooks.drawViewBlend ? gl_formHooks.drawViewBlend : R_DrawViewBlend)();
    if (r_speeds.value) {
        int ms = int((Sys_Seconds() - r.speedsStart) * 1000);
        Con_Printf("%3i ms  %4i wpoly %4i epoly\n", ms, r.worldPolys, r.aliasPolys);
    }
}

// The order matters: the frustum is built from the axes that R_SetupViewFrame fills, and the world
// is drawn after the leaves are marked. R_DrawMirror runs the whole sequence again from the
// reflected eye, so a step added here runs twice in a frame with a mirror.
void R_DrawScene()
{
    R_SetupViewFrame();
    R_BuildFrustum();
    R_SetupGLView();
    R_MarkVisibleLeaves();
    R_DrawWorld();
    S_ExtraUpdate();  // the world can take long enough for the sound buffer to run dry
    R_DrawEntityList();
    GL_DisableSecondUnit();
    R_DrawLightBlobs();
    R_DrawParticles();
}

void R_SetupViewFrame()
{
    if (cl.maxclients > 1)
        Cvar_Set("r_fullbright", "0");
    R_UpdateLightStyles();
    // The new number makes older stamps stale, so R_StoreEfrags can list an entity afresh.
    r.frameCount++;
    Vec_Copy(r_refdef.viewOrigin, r.origin);
    Vec_AnglesToAxes(r_refdef.viewAngles, r.forward, r.right, r.up);
    r.oldViewLeaf = r.viewLeaf;
    r.viewLeaf = Mod_PointInLeaf(r.origin, cl.worldmodel);
    View_SetContentsColor(r.viewLeaf->contents);
    // R_AddViewBlend later in the frame lays the tint of a near light over this blend, so the
    // calculation has to come first.
    View_CalcBlend();
    r.worldPolys = r.aliasPolys = 0;
}

void R_BuildFrustum()
{
    struct Step {
        float* axis;
        float degrees;
    };
    // Each normal is the forward axis swung towards one side axis by 90 degrees less half the
    // field of view, so it points into the view. For fovX 90 the side planes are 0.707 forward and
    // 0.707 right or left.
    const Step steps[4] = {{r.right, r_refdef.fovX / 2 - 90}, {r.right, 90 - r_refdef.fovX / 2},
                           {r.up, 90 - r_refdef.fovY / 2}, {r.up, r_refdef.fovY / 2 - 90}};
    for (int i = 0; i < 4; i++) {
        SplitPlane& p = r.frustum[i];
        float a = steps[i].degrees * DEG2RAD;
        for (int k = 0; k < 3; k++)
            p.normal[k] = std::cos(a) * r.forward[k] + std::sin(a) * steps[i].axis[k];
        p.type = 5;
        p.dist = Vec_Dot(r.origin, p.normal);
        p.signBits = uint8_t((p.normal[0] < 0) | (p.normal[1] < 0) << 1 | (p.normal[2] < 0) << 2);
    }
}

bool R_BoxOutsideFrustum(const Vec3 mins, const Vec3 maxs)
{
    // A box is rejected when it lies wholly behind one plane. One that is outside only with
    // respect to two planes together is kept, which costs drawing time but loses nothing visible.
    for (const SplitPlane& p : r.frustum)
        if (BoxOnPlaneSide(mins, maxs, &p) == 2)
            return true;
    return false;
}

void R_SetupGLView()
{
    ks_gl.glMatrixMode(GL_PROJECTION);
    ks_gl.glLoadIdentity();
    int glx, gly, glwidth, glheight;
    VID_GetViewport(&glx, &gly, &glwidth, &glheight);
    const ViewRect& v = r_refdef.viewRect;
    unsigned sw = unsigned(std::max(vid.width, 1)), sh = unsigned(std::max(vid.height, 1));
    unsigned gw = unsigned(glwidth), gh = unsigned(glheight);
    // Virtual coordinates are scaled to window pixels, rounding down: x 16 and width 288 on a
    // 320-wide screen in a 640-pixel window give 32 and 608. The edges then move out by one pixel,
    // to 31 and 609, so that rounding leaves no gap at the border.
    unsigned x0 = unsigned(v.x) * gw / sw;
    unsigned x1 = unsigned(v.x + v.width) * gw / sw;
    unsigned y1 = (sh - unsigned(v.y)) * gh / sh;
    unsigned y0 = (sh - unsigned(v.y) - unsigned(v.height)) * gh / sh;
    // Unsigned as the layout does it: the y0 clause never applies.
    if (x0 > 0)
        x0--;
    if (x1 < gw)
        x1++;
    if (int(y0) < 0)
        y0--;
    if (y1 < gh)
        y1++;
    if (r.envmap)
        ks_gl.glViewport(glx, gly, 256, 256);
    else
        ks_gl.glViewport(glx + int(x0), gly + int(y0), int(x1 - x0), int(y1 - y0));

    float aspect = v.height ? float(v.width) / float(v.height) : 1;
    // Half the height of the view at the near plane, 4 units away; dividing by 360 rather than 180
    // takes half the angle. fovY 90 gives 4.
    float ymax = 4 * std::tan(r_refdef.fovY * float(M_PI) / 360);
    ks_gl.glFrustum(-ymax * aspect, ymax * aspect, -ymax, ymax, 4, FarClip());
    // A reflected scene is flipped along one screen axis, vertically for a plane whose normal has
    // a z part. The flip reverses the winding of polygons, so the culled face changes as well.
    if (r.mirror) {
        if (r.mirrorPlane && r.mirrorPlane->normal[2])
            ks_gl.glScalef(1, -1, 1);
        else
            ks_gl.glScalef(-1, 1, 1);
        ks_gl.glCullFace(GL_BACK);
    } else {
        ks_gl.glCullFace(GL_FRONT);
    }

    ks_gl.glMatrixMode(GL_MODELVIEW);
    ks_gl.glLoadIdentity();
    // The first two turns bring the world's axes, x forward and z up, to GL's view looking down -z
    // with y up. The rest undo the eye's roll, pitch, yaw and position.
    ks_gl.glRotatef(-90, 1, 0, 0);
    ks_gl.glRotatef(90, 0, 0, 1);
    ks_gl.glRotatef(-r_refdef.viewAngles[2], 1, 0, 0);
    ks_gl.glRotatef(-r_refdef.viewAngles[0], 0, 1, 0);
    ks_gl.glRotatef(-r_refdef.viewAngles[1], 0, 0, 1);
    ks_gl.glTranslatef(-r.origin[0], -r.origin[1], -r.origin[2]);
    // R_DrawMirror saves a copy of this before the reflected pass overwrites it, and reloads it to
    // draw the glass.
    ks_gl.glGetFloatv(GL_MODELVIEW_MATRIX, r.worldMatrix);

    if (gl_cull.value)
        ks_gl.glEnable(GL_CULL_FACE);
    else
        ks_gl.glDisable(GL_CULL_FACE);
    ks_gl.glDisable(GL_BLEND);
    ks_gl.glDisable(GL_ALPHA_TEST);
    ks_gl.glEnable(GL_DEPTH_TEST);
}

// ---- entities ----

void R_DrawEntityList()
{
    if (!r_drawentities.value)
        return;
    // Translucent entities go to the end of the list.
    int last = cl_numVisibleEntities - 1;
    // The two ends close in on each other: translucent, opaque, translucent, opaque becomes
    // opaque, opaque, translucent, translucent after one swap. The opaque ones may change order.
    for (int i = 0; i < last; i++) {
        if (!cl_visibleEntities[i]->alpha_present)
            continue;
        while (last > i && cl_visibleEntities[last]->alpha_present)
            last--;
        if (last <= i)
            break;
        std::swap(cl_visibleEntities[i], cl_visibleEntities[last]);
        last--;
    }
    for (int i = 0; i < cl_numVisibleEntities; i++) {
        ClientEntity* e = cl_visibleEntities[i];
        r.currentEntity = e;
        if (!e->model)
            continue;
        if (e->model->type == mod_brush) {
            // The offset moves depth in one fixed direction, while gl_ztrick turns the depth range
            // round every other frame, so the two are not used together.
            bool offset = !gl_ztrick.value;
            if (offset)
                ks_gl.glEnable(GL_POLYGON_OFFSET_FILL);
            R_DrawBrushEntity(e);
            if (offset)
                ks_gl.glDisable(GL_POLYGON_OFFSET_FILL);
        } else if (e->model->type == mod_alias) {
            R_DrawAliasEntity(e);
        }
    }
    for (int i = 0; i < cl_numVisibleEntities; i++) {
        ClientEntity* e = cl_visibleEntities[i];
        r.currentEntity = e;
        if (e->model && e->model->type == mod_sprite)
            R_DrawSpriteEntity(e);
    }
}

void R_PlaceEntity(ClientEntity* e)
{
    // GL applies these to a vertex in reverse: roll, pitch, yaw, then the move to the origin. They
    // multiply the current matrix, so the caller pushes it first.
    ks_gl.glTranslatef(e->origin[0], e->origin[1], e->origin[2]);
    ks_gl.glRotatef(e->angles[1], 0, 0, 1);
    ks_gl.glRotatef(-e->angles[0], 0, 1, 0);
    ks_gl.glRotatef(e->angles[2], 1, 0, 0);
}

void R_BlendEntityTransform(ClientEntity* e)
{
    EntityBlend& b = e->blend;
    float now = float(cl.time);
    auto fraction = [&](float start) {
        // A change is spread over a tenth of a second: 0.04 s after its start the fraction is 0.4.
        // While paused the entity rests at the newest position.
        float f = (now - start) * 10;
        return (cl.paused || f > 1) ? 1.0f : f;
    };
    // On first use, or when a second has passed since the last change, both ends take the present
    // origin, so the entity appears there at once instead of sliding from a stale place.
    if (b.originStartTime == 0 || now - b.originStartTime > 1) {
        Vec_Copy(e->origin, b.prevOrigin);
        Vec_Copy(e->origin, b.currOrigin);
        b.originStartTime = now;
    }
    float f;
    // A new origin makes the previous target the start of the slide, so what is drawn trails the
    // newest origin by one step.
    if (!Vec_Equal(e->origin, b.currOrigin)) {
        Vec_Copy(b.currOrigin, b.prevOrigin);
        Vec_Copy(e->origin, b.currOrigin);
        b.originStartTime = now;
        f = 0;
    } else {
        f = fraction(b.originStartTime);
    }
    Vec3 d, o;
    Vec_Subtract(b.currOrigin, b.prevOrigin, d);
    Vec_MulAdd(b.prevOrigin, f, d, o);
    ks_gl.glTranslatef(o[0], o[1], o[2]);

    if (b.angleStartTime == 0 || now - b.angleStartTime > 1) {
        Vec_Copy(e->angles, b.prevAngles);
        Vec_Copy(e->angles, b.currAngles);
        b.angleStartTime = now;
    }
    if (!Vec_Equal(e->angles, b.currAngles)) {
        Vec_Copy(b.currAngles, b.prevAngles);
        Vec_Copy(e->angles, b.currAngles);
        b.angleStartTime = now;
        f = 0;
    } else {
        f = fraction(b.angleStartTime);
    }
    Vec3 a;
    for (int i = 0; i < 3; i++) {
        float diff = b.currAngles[i] - b.prevAngles[i];
        // Turns the short way round: from 350 to 10 the difference is -340, which becomes 20.
        if (diff > 180)
            diff -= 360;
        else if (diff < -180)
            diff += 360;
        a[i] = b.prevAngles[i] + f * diff;
    }
    ks_gl.glRotatef(a[1], 0, 0, 1);
    ks_gl.glRotatef(-a[0], 0, 1, 0);
    ks_gl.glRotatef(a[2], 1, 0, 0);
}

namespace {

AliasFrameDesc* CheckedFrame(ClientEntity* e, AliasModelHeader* h)
{
    int frame = e->frame;
    if (frame < 0 || frame >= h->numFrames) {
        if (developer.value)
            Con_Printf("R_AliasSetupFrame: no such frame %d\n", frame);
        frame = 0;
    }
    return &AliasModel_Frames(h)[frame];
}

int PoseOf(const AliasFrameDesc* f, float interval)
{
    int pose = f->firstPose;
    // Poses of a group follow one another from firstPose: with 4 poses of 0.1 s each, time 1.35
    // gives 13 % 4 = 1. The interval test prevents a division by zero.
    if (f->numPoses > 1 && interval > 0)
        pose += int(cl.time / interval) % f->numPoses;
    return pose;
}

}  // namespace

int R_AliasSetupFrame(ClientEntity* e, AliasModelHeader* h)
{
    AliasFrameDesc* f = CheckedFrame(e, h);
    return PoseOf(f, f->interval);
}

int R_AliasSetupFrameBlended(ClientEntity* e, AliasModelHeader* h, float* fraction)
{
    AliasFrameDesc* f = CheckedFrame(e, h);
    float interval = f->numPoses > 1 ? f->interval : 0.1f;
    int pose = PoseOf(f, f->interval);
    EntityBlend& b = e->blend;
    // A changed pose becomes the target and the old target the start, with fraction 0. On first
    // use both are the same pose, so nothing is blended from an unset one.
    if (pose != b.currPose || b.frameStartTime == 0) {
        b.prevPose = b.frameStartTime == 0 ? pose : b.currPose;
        b.currPose = pose;
        b.frameStartTime = float(cl.time);
        b.frameInterval = interval;
        *fraction = 0;
    } else {
        *fraction = interval > 0 ? (float(cl.time) - b.frameStartTime) / interval : 1;
    }
    if (cl.paused || *fraction > 1)
        *fraction = 1;
    return pose;
}

int R_AliasSkinTexture(ClientEntity* e, AliasModelHeader* h)
{
    int skin = e->skinnum;
    if (skin < 0 || skin >= h->numSkins)
        skin = 0;  // from the server: keep it inside the model's skins
    // Each skin has four textures shown in turn, ten a second: time 1.35 gives 13 & 3 = 1.
    int texnum = h->skinTextures[skin][int(cl.time * 10) & 3];
    // Players with a colormap of their own use the texture R_TranslatePlayerSkin made for their
    // slot, which is the entity number less 1.
    if (e->colormap != CL_VideoColormap() && !gl_nocolors.value && IsPlayer(e))
        texnum = r.playerTextures + EntityNumber(e) - 1;
    return texnum;
}

namespace {

float ReadFloat(const int32_t* word)
{
    float f;
    // The command list keeps texture coordinates as float bits in integer words; memcpy reads them
    // without breaking the aliasing rules.
    memcpy(&f, word, sizeof f);
    return f;
}

// Every strip and fan of the model's command list; vertex(command, index) for each vertex.
template <typename Vertex> void WalkAliasCommands(AliasModelHeader* h, Vertex&& vertex)
{
    const int32_t* cmd = AliasModel_Commands(h);
    int used = 0;
    // A count opens each primitive, negative for a fan and positive for a strip, and 0 ends the
    // list. Two words follow for each vertex.
    for (int count = *cmd++; count; count = *cmd++) {
        ks_gl.glBegin(count < 0 ? GL_TRIANGLE_FAN : GL_TRIANGLE_STRIP);
        // used runs on across primitives and indexes the pose's vertices, so it must stay below
        // poseVerts whatever the counts say.
        for (count = std::abs(count); count > 0 && used < h->poseVerts; count--, cmd += 2, used++)
            vertex(cmd, used);
        ks_gl.glEnd();
        // Vertices left over mean the limit was reached; cmd then stands inside a primitive, not
        // at a count, and the walk must end.
        if (count)
            return;
    }
}

void DrawAliasPose(AliasModelHeader* h, int pose, int prevPose, float fraction, const AliasLight& light, float alpha)
{
    if (alpha < 1)
        ks_gl.glEnable(GL_BLEND);
    const TriVertex* cur = AliasModel_Poses(h) + size_t(pose) * size_t(h->poseVerts);
    const TriVertex* prev = AliasModel_Poses(h) + size_t(prevPose) * size_t(h->poseVerts);
    WalkAliasCommands(h, [&](const int32_t* cmd, int i) {
        ks_gl.glTexCoord2f(ReadFloat(cmd), ReadFloat(cmd + 1));
        const TriVertex& c = cur[i];
        const TriVertex& p = prev[i];
        float l = light.shade * light.dots[c.lightNormalIndex];
        // Position and light run from the previous pose to the current one by the same fraction;
        // at 1 the previous pose is not needed.
        if (fraction < 1) {
            float lp = light.shade * light.dots[p.lightNormalIndex];
            l = lp + (l - lp) * fraction;
            ks_gl.glColor4f(l, l, l, alpha);
            ks_gl.glVertex3f(p.v[0] + (c.v[0] - p.v[0]) * fraction, p.v[1] + (c.v[1] - p.v[1]) * fraction,
                             p.v[2] + (c.v[2] - p.v[2]) * fraction);
        } else {
            ks_gl.glColor4f(l, l, l, alpha);
            ks_gl.glVertex3f(c.v[0], c.v[1], c.v[2]);
        }
    });
    if (alpha < 1)
        ks_gl.glDisable(GL_BLEND);
}

void DrawAliasShadow(ClientEntity* e, AliasModelHeader* h, int pose, int prevPose, float fraction,
                     const AliasLight& light)
{
    ks_gl.glPushMatrix();
    R_PlaceEntity(e);
    ks_gl.glDisable(GL_TEXTURE_2D);
    ks_gl.glEnable(GL_BLEND);
    ks_gl.glColor4f(0, 0, 0, 1);
    float lh = e->origin[2] - r.lightSpot[2];
    const TriVertex* cur = AliasModel_Poses(h) + size_t(pose) * size_t(h->poseVerts);
    const TriVertex* prev = AliasModel_Poses(h) + size_t(prevPose) * size_t(h->poseVerts);
    WalkAliasCommands(h, [&](const int32_t*, int i) {
        Vec3 p;
        for (int k = 0; k < 3; k++) {
            float b = cur[i].v[k];
            if (fraction < 1)
                b = prev[i].v[k] + (b - prev[i].v[k]) * fraction;
            // Scaled by hand, since the matrix here holds only the entity's position and angles on
            // top of the view.
            p[k] = b * h->scale[k] + h->scaleOrigin[k];
        }
        // The higher a vertex is above the floor, the further it is pushed along shadowDir. All
        // end at one height, a unit above the floor: with lh = 24, p[2] is -23.
        p[0] -= light.shadowDir[0] * (p[2] + lh);
        p[1] -= light.shadowDir[1] * (p[2] + lh);
        p[2] = 1 - lh;
        ks_gl.glVertex3fv(p);
    });
    ks_gl.glEnable(GL_TEXTURE_2D);
    ks_gl.glDisable(GL_BLEND);
    ks_gl.glColor4f(1, 1, 1, 1);
    ks_gl.glPopMatrix();
}

bool NameIs(const Model* m, const char* name) { return strcmp(m->name, name) == 0; }

}  // namespace

bool R_AliasLightLevels(ClientEntity* e, float sample, float* ambient, float* shade)
{
    float a = sample, s = sample;
    if (IsWeapon(e))
        a = s = std::max(s, 24.0f);
    for (const DynamicLight& dl : cl_dlights) {
        if (dl.die < cl.time)
            continue;
        Vec3 d;
        Vec_Subtract(e->origin, dl.origin, d);
        // Light falls off linearly: radius 200 at a distance of 150 adds 50, and beyond the radius
        // nothing.
        float add = dl.radius - Vec_Length(d);
        if (add > 0) {
            a += add;
            s += add;
        }
    }
    // The ambient level is capped first and shade gets what is left of 192: a sample of 150 gives
    // 128 and 64.
    if (a > 128)
        a = 128;
    if (a + s > 192)
        s = 192 - a;
    if (IsPlayer(e)) {
        a = std::max(a, 8.0f);
        s = std::max(s, 8.0f);
    }
    const Model* m = e->model;
    // These models ignore the light around them. The result also tells R_DrawAliasEntity to skip
    // the shadow and the smoothed transform.
    bool fullbright = m && (NameIs(m, "progs/flame2.mdl") || NameIs(m, "progs/flame.mdl") || NameIs(m, "progs/bolt2.mdl"));
    if (fullbright)
        a = s = 255;
    *ambient = a;
    *shade = s;
    return fullbright;
}

void R_DrawAliasEntity(ClientEntity* e)
{
    Model* model = e->model;
    Vec3 mins, maxs;
    for (int i = 0; i < 3; i++) {
        mins[i] = e->origin[i] - 16;
        maxs[i] = e->origin[i] + 16;
    }
    if (R_BoxOutsideFrustum(mins, maxs))
        return;

    AliasLight light{};
    light.fullbright = R_AliasLightLevels(e, float(R_SampleLightAt(e->origin)), &light.ambient, &light.shade);
    auto gamma = [](float v) { return float(v_gammatable[std::clamp(int(v), 0, 255)]); };
    light.ambient = gamma(light.ambient);
    light.shade = gamma(light.shade) / 200;
    // Yaw in sixteenths of a turn: 90 gives row 4, and -90 gives -4, which the mask wraps to 12
    // with 16 rows. The mask works only while SHADEDOT_ROWS is a power of two.
    light.dots = r_shadeDots[int(e->angles[1] * (16 / 360.0)) & (SHADEDOT_ROWS - 1)];
    float yaw = -e->angles[1] * DEG2RAD;
    light.shadowDir[0] = std::cos(yaw);
    light.shadowDir[1] = std::sin(yaw);
    light.shadowDir[2] = 1;
    Vec_Normalize(light.shadowDir);

    AliasModelHeader* h = Mod_Extradata(model);
    // Leaves before glPushMatrix, so the matrix stack stays balanced.
    if (!h)
        return;
    r.aliasPolys += h->numTris;
    GL_DisableSecondUnit();
    ks_gl.glPushMatrix();
    bool chaseDemo = chase_active.value && cls.demoplayback && e == &cl_entities[cl.viewentity];
    if (!gl_interpolate_transform.value || light.fullbright || chaseDemo || IsWeapon(e))
        R_PlaceEntity(e);
    else
        R_BlendEntityTransform(e);
    if (NameIs(model, "progs/eyes.mdl") && gl_doubleeyes.value) {
        ks_gl.glTranslatef(h->scaleOrigin[0], h->scaleOrigin[1], h->scaleOrigin[2] - 30);
        ks_gl.glScalef(h->scale[0] * 2, h->scale[1] * 2, h->scale[2] * 2);
    } else {
        ks_gl.glTranslatef(h->scaleOrigin[0], h->scaleOrigin[1], h->scaleOrigin[2]);
        ks_gl.glScalef(h->scale[0], h->scale[1], h->scale[2]);
    }
    GL_BindTexnum(R_AliasSkinTexture(e, h));
    if (gl_smoothmodels.value)
        ks_gl.glShadeModel(GL_SMOOTH);
    ks_gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, float(GL_MODULATE));
    if (gl_affinemodels.value)
        ks_gl.glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);

    float alpha = 1;
    if (IsWeapon(e)) {
        if (cl.items & IT_INVISIBILITY)
            alpha = gl_ringalpha.value < 1 ? gl_ringalpha.value : 0;
        if (!r_drawviewmodel.value)
            alpha = 0;
    }
    float fraction = 1;
    int pose, prevPose;
    if (gl_interpolate_animation.value) {
        pose = R_AliasSetupFrameBlended(e, h, &fraction);
        prevPose = e->blend.prevPose;
    } else {
        pose = prevPose = R_AliasSetupFrame(e, h);
    }
    if (pose < 0 || pose >= h->numPoses)
        pose = 0;
    // blend.prevPose comes from an earlier frame and may belong to a model the entity no longer
    // has, so it is checked against this model's poses.
    if (prevPose < 0 || prevPose >= h->numPoses)
        prevPose = pose;
    DrawAliasPose(h, pose, prevPose, fraction, light, alpha);

    ks_gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, float(GL_REPLACE));
    ks_gl.glShadeModel(GL_FLAT);
    if (gl_affinemodels.value)
        ks_gl.glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    ks_gl.glPopMatrix();

    if (r_shadows.value && !light.fullbright && !NameIs(model, "progs/grenade.mdl") &&
        strncmp(model->name, "progs/bolt", 10) != 0)
        DrawAliasShadow(e, h, pose, prevPose, fraction, light);
}

SpriteFrame* R_SelectSpriteFrame(ClientEntity* e)
{
    auto* sprite = static_cast<SpriteModel*>(e->model->cache.data);
    int frame = e->frame;
    if (frame < 0 || frame >= sprite->numFrames) {
        Con_Printf("R_DrawSprite: no such frame %d\n", frame);
        frame = 0;
    }
    const SpriteFrameEntry& entry = sprite->frames[frame];
    if (entry.type == 0)
        return entry.frame;
    const SpriteGroup* g = entry.group;
    float last = g->intervals[g->numFrames - 1];
    float t = float(cl.time) + e->syncbase;
    // The intervals are running end times, so the last one is the length of the whole loop: with
    // 0.1, 0.2, 0.3, time 0.75 wraps to 0.15 and picks frame 1. syncbase shifts the start for each
    // entity.
    t = t - float(int(t / last)) * last;
    int i = 0;
    while (i < g->numFrames - 1 && g->intervals[i] <= t)
        i++;
    return g->frames[i];
}

void R_DrawSpriteEntity(ClientEntity* e)
{
    auto* sprite = static_cast<SpriteModel*>(e->model->cache.data);
    if (!sprite || sprite->numFrames <= 0)
        return;
    SpriteFrame* f = R_SelectSpriteFrame(e);
    Vec3 forward, right, up;
    const float* upAxis = r.up;
    const float* rightAxis = r.right;
    // An oriented sprite lies in the plane of its own angles; the others use the view's axes and
    // so face the viewer.
    if (sprite->type == SPR_ORIENTED) {
        Vec_AnglesToAxes(e->angles, forward, right, up);
        upAxis = up;
        rightAxis = right;
    }
    ks_gl.glColor3f(1, 1, 1);
    GL_DisableSecondUnit();
    GL_BindTexnum(f->texture);
    ks_gl.glEnable(GL_ALPHA_TEST);
    ks_gl.glBegin(GL_QUADS);
    auto corner = [&](float s, float t, float u, float rr) {
        Vec3 p;
        Vec_MulAdd(e->origin, u, upAxis, p);
        Vec_MulAdd(p, rr, rightAxis, p);
        ks_gl.glTexCoord2f(s, t);
        ks_gl.glVertex3fv(p);
    };
    corner(0, 1, f->down, f->left);
    corner(0, 0, f->up, f->left);
    corner(1, 0, f->up, f->right);
    corner(1, 1, f->down, f->right);
    ks_gl.glEnd();
    ks_gl.glDisable(GL_ALPHA_TEST);
}

void R_DrawWeaponModel()
{
    if (!r_drawviewmodel.value || r.envmap || !r_drawentities.value)
        return;
    if (chase_active.value && !CL_CheatFree())
        return;
    if ((cl.items & IT_INVISIBILITY) && !gl_ringalpha.value)
        return;
    if (cl.stats[STAT_HEALTH] <= 0 || !cl.viewent.model)
        return;
    r.currentEntity = &cl.viewent;
    // The nearest 30% of the depth range keeps the weapon from sinking into walls. It also holds
    // for the reversed range of gl_ztrick: 1 to 0.5 becomes 1 to 0.85.
    ks_gl.glDepthRange(r.depthMin, r.depthMin + 0.3 * (r.depthMax - r.depthMin));
    R_DrawAliasEntity(&cl.viewent);
    ks_gl.glDepthRange(r.depthMin, r.depthMax);
}

void R_DrawMirror()
{
    if (!r.mirror || !r.mirrorPlane)
        return;
    memcpy(r.savedMatrix, r.worldMatrix, sizeof r.savedMatrix);
    const SplitPlane* p = r.mirrorPlane;
    Vec3 savedOrigin, savedAngles;
    Vec_Copy(r_refdef.viewOrigin, savedOrigin);
    Vec_Copy(r_refdef.viewAngles, savedAngles);
    // Reflects the eye through the plane: at distance d in front it moves back by 2d along the
    // normal, to the same distance behind. The forward axis is reflected the same way, without
    // dist, as it is a direction.
    float d = Vec_Dot(r_refdef.viewOrigin, p->normal) - p->dist;
    Vec_MulAdd(r_refdef.viewOrigin, -2 * d, p->normal, r_refdef.viewOrigin);
    d = Vec_Dot(r.forward, p->normal);
    Vec3 forward;
    Vec_MulAdd(r.forward, -2 * d, p->normal, forward);
    // Angles are rebuilt from the reflected direction; pitch is positive downwards, hence the
    // minus sign.
    r_refdef.viewAngles[0] = -std::asin(forward[2]) / DEG2RAD;
    r_refdef.viewAngles[1] = std::atan2(forward[1], forward[0]) / DEG2RAD;
    r_refdef.viewAngles[2] = -r_refdef.viewAngles[2];
    ClientEntity* view = &cl_entities[cl.viewentity];
    // The player's own entity joins the list so that it shows in the reflection; with a full list
    // it is left out.
    if (cl_numVisibleEntities < MAX_CL_VISIBLE_ENTITIES)
        cl_visibleEntities[cl_numVisibleEntities++] = view;
    ks_gl.glDepthRange(0.5, 1);
    ks_gl.glDepthFunc(GL_LEQUAL);
    R_DrawScene();
    R_DrawTranslucentWater();
    ks_gl.glDepthRange(0, 0.5);
    ks_gl.glDepthFunc(GL_LEQUAL);
    ks_gl.glEnable(GL_BLEND);
    if (r_mirroralpha.value < 1)
        ks_gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, float(GL_MODULATE));
    // The same flip a second time cancels the one R_SetupGLView put into the projection for the
    // reflected pass.
    ks_gl.glMatrixMode(GL_PROJECTION);
    if (p->normal[2])
        ks_gl.glScalef(1, -1, 1);
    else
        ks_gl.glScalef(-1, 1, 1);
    ks_gl.glCullFace(GL_FRONT);
    ks_gl.glMatrixMode(GL_MODELVIEW);
    ks_gl.glLoadMatrixf(r.savedMatrix);
    ks_gl.glColor4f(1, 1, 1, r_mirroralpha.value);
    Vec_Copy(savedOrigin, r_refdef.viewOrigin);
    Vec_Copy(savedAngles, r_refdef.viewAngles);
    if (r.mirrorTextureIndex >= 0 && cl.worldmodel->textures[r.mirrorTextureIndex]) {
        MipTexture* t = cl.worldmodel->textures[r.mirrorTextureIndex];
        // The glass is drawn last, from the real eye, and blended over the reflection by
        // r_mirroralpha. The chain is then emptied so that its surfaces are not drawn again.
        for (BrushSurface* s = t->chain; s; s = s->textureChain)
            R_DrawSurface(s);
        t->chain = nullptr;
    }
    ks_gl.glDisable(GL_BLEND);
    ks_gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, float(GL_REPLACE));
    ks_gl.glColor4f(1, 1, 1, 1);
}

// ---- new map, player skins ----

void R_PrepareNewMap()
{
    // 264 is the level of the style letter 'm', 12 * 22, and holds until R_UpdateLightStyles runs.
    for (int32_t& v : r_lightStyleValues)
        v = 264;
    r_worldEntity = ClientEntity{};
    r_worldEntity.model = cl.worldmodel;
    Model* world = cl.worldmodel;
    if (!world)
        return;
    // Clears the entity links of each leaf, index numLeafs included, so the array must hold
    // numLeafs + 1 leaves.
    for (int i = 0; i <= world->numLeafs; i++)
        world->leafs[i].fragments = nullptr;
    r.viewLeaf = r.oldViewLeaf = nullptr;
    R_ResetParticles();
    GL_BuildAllLightmaps();
    r.skyTextureIndex = r.mirrorTextureIndex = -1;
    for (int i = 0; i < world->numTextures; i++) {
        MipTexture* t = world->textures[i];
        if (!t)
            continue;
        if (r.skyTextureIndex < 0 && strncmp(t->name, "sky", 3) == 0)
            r.skyTextureIndex = i;
        if (r.mirrorTextureIndex < 0 && strncmp(t->name, "window02_1", 10) == 0)
            r.mirrorTextureIndex = i;
        t->chain = nullptr;
    }
    R_ApplyWorldspawnKeys();
}

void R_BuildTranslation(int colors, uint8_t table[256])
{
    for (int i = 0; i < 256; i++)
        table[i] = uint8_t(i);
    // The high four bits pick the palette row of 16 for the top colour, the low four the one for
    // the bottom. Rows from 128 up are read backwards: bottom 13 gives 223 down to 208.
    int top = colors & 0xF0;
    int bottom = (colors & 15) << 4;
    for (int i = 0; i < 16; i++) {
        table[16 + i] = uint8_t(top < 128 ? top + i : top + 15 - i);
        table[96 + i] = uint8_t(bottom < 128 ? bottom + i : bottom + 15 - i);
    }
}

bool R_PlayerSkinSource(int slot, PlayerSkinSource* out)
{
    if (slot < 0 || slot >= cl.maxclients || slot >= PLAYER_SKIN_TEXTURES || !cl.scores)
        return false;
    GL_DisableSecondUnit();
    R_BuildTranslation(cl.scores[slot].colors, out->table);
    ClientEntity* e = &cl_entities[slot + 1];
    Model* model = e->model;
    if (!model || model->type != mod_alias)
        return false;
    AliasModelHeader* h = Mod_Extradata(model);
    if (!h)
        return false;
    int skin = e->skinnum;
    if (skin < 0 || skin >= h->numSkins) {
        Con_Printf("(%d): Invalid player skin #%d\n", slot, skin);
        skin = 0;
    }
    int count = h->skinWidth * h->skinHeight;
    if (count & 3)
        Sys_FatalError("R_TranslatePlayerSkin: bad size (%d)", count);
    int shift = std::clamp(int(gl_playermip.value), 0, 30);
    // Each step of gl_playermip halves the size: 1 gives 256 x 128 when the upload limit is at
    // least 512. The floor of 1 keeps a large shift from giving 0.
    out->width = std::max(std::min(gl_maxUploadSize > 0 ? gl_maxUploadSize : 512, 512) >> shift, 1);
    out->height = std::max(std::min(gl_maxUploadSize > 0 ? gl_maxUploadSize : 256, 256) >> shift, 1);
    out->pixels = AliasModel_SkinPixels(h, skin);
    out->skinWidth = h->skinWidth;
    out->skinHeight = h->skinHeight;
    return true;
}

void R_TranslatePlayerSkin(int slot)
{
    PlayerSkinSource s;
    if (!R_PlayerSkinSource(slot, &s))
        return;
    uint32_t palette[256];
    for (int i = 0; i < 256; i++)
        palette[i] = PaletteRGBA[s.table[i]];
    // Sized for the largest width and height R_PlayerSkinSource gives, 512 x 256; the two limits
    // must change together.
    static uint32_t translated[512 * 256];
    R_ResamplePlayerSkin(s, palette, translated);
    R_UploadLinearRGBA(r.playerTextures + slot, gl_solid_format, s.width, s.height, translated);
    ks_gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, float(GL_MODULATE));
}
