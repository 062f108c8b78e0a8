// The forms of the GL renderer that kestrane-gl and kestrane-d3d7 share: texture objects and
// the SGIS multitexture check, the paletted path, gl_max_size, the inverted one-byte
// lightmaps, the water warp and the direct world path, envmap, timerefresh and the disc.
#pragma once
#include "client/renderer.h"
#include "core/files.h"
#include "render_gl/gl_forms.h"
#include "render_gl_system/gl_sys_textures.h"
#include "render_gl_system/gl_sys_view.h"
#include "render_gl_system/gl_sys_world.h"

inline void GL_ConnectSystemForms()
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
    ks_render.R_TranslatePlayerSkin = GLS_TranslatePlayerSkin;
    com_fileHooks.discBegin = Draw_DiscBegin;
}
