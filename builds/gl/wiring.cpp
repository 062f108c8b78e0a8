#include "builds/gl_wiring.h"
#include "builds/wiring.h"
#include "core/files.h"
#include "core/variant.h"
#include "render_gl/gl_forms.h"
#include "render_gl/gl_subset.h"
#include "render_gl_system/gl_sys_textures.h"
#include "render_gl_system/gl_sys_view.h"
#include "render_gl_system/gl_sys_world.h"

static const VariantTable variant = {BuildKind::GL, "kestrane-gl", "GL"};

// What kestrane-gl does in forms of its own on the system OpenGL library.
static void ConnectSystemForms()
{
    GLFormHooks& f = gl_formHooks;
    f.checkTextureObjects = GL_CheckTextureObjects;
    f.checkMultitexture = GLS_CheckMultitexture;
    f.initTexturePath = VID_InitPalettedTextures;
    f.paletteChanged = GLS_PaletteChanged;
    f.upload8 = GLS_Upload8;
    f.initUploadLimit = GLS_InitUploadLimit;
    f.nodeSurface = GLS_NodeSurface;
    f.drawPolygon = GLS_DrawPolygon;
    f.polygonBuilt = GLS_PolygonBuilt;
    f.invertedLightmaps = true;
    f.envmap = R_Envmap_f;
    f.timeRefresh = R_TimeRefresh_f;
    f.collectNames = View_CollectAutoId;
    f.drawNames = View_DrawAutoIdNames;
    ks_render.R_TranslatePlayerSkin = GLS_TranslatePlayerSkin;
    com_fileHooks.discBegin = Draw_DiscBegin;
}

void Build_Connect()
{
    ks_variant = &variant;
    ks_wgl = gl_systemContextFunctions;
    GL_Connect();
    ConnectSystemForms();
    gl_formHooks.clearDefault = "0";
}
