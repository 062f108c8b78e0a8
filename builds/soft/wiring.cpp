/*
 * Connects the software renderer to the layer records through which the rest of the program calls
 * it. Build_Connect publishes the variant table, then fills the video, screen, drawing and
 * renderer records in turn; hooks for the model loader, the sound mixer and the video layer's own
 * upward calls are set on the way. These steps only store pointers, so they can run before the
 * host has started anything. An entry that is not assigned keeps the value its record began with.
 */
#include "builds/wiring.h"
#include "client/audio/cd_audio.h"
#include "client/input/in_win.h"
#include "client/ui/menu.h"
#include "client/video_layer.h"
#include "core/hoststate.h"
#include "core/sys.h"
#include "core/variant.h"
#include "host/host.h"
#include "client/renderer.h"
#include "client/screen_layer.h"
#include "client/ui/draw2d.h"
#include "model/model.h"
#include "render_soft/d_sky.h"
#include "render_soft/d_surf.h"
#include "render_soft/draw_soft.h"
#include "render_soft/r_alias.h"
#include "render_soft/r_edge.h"
#include "render_soft/r_main.h"
#include "render_soft/screen_soft.h"
#include "render_soft/snd_loops_soft.h"
#include "client/audio/snd_mix.h"
#include "client/entity_fragments.h"
#include "client/particles.h"
#include "render_soft/sys_fpu.h"
#include "render_soft/vid_soft.h"
#include "render_soft/view_soft.h"

// Holds only the kind and the names; the functions go into the layer records instead.
static const VariantTable variant = {BuildKind::Soft, "kestrane-soft", "Soft"};

static void ConnectVideo()
{
    VideoLayer& v = ks_video;
    // The video layer also takes the colour map the host has just loaded.
    v.VID_Init = [](unsigned char* palette) {
        // The colour map has to be in vid before VID_Init, which receives only the palette.
        vid.colormap = host_colormap;
        VID_Init(palette);
    };
    v.VID_Shutdown = VID_Shutdown;
    v.VID_AppActive = SWVid_AppActive;
    v.VID_Minimised = SWVid_Minimised;
    // Reads the flag at each call, so a change to scr_blockDrawing takes effect at once.
    v.VID_DrawingBlocked = [] { return scr_blockDrawing; };
    // The same function answers VID_IsFullscreen below: for this renderer, being fullscreen and
    // having a fullscreen frame buffer are one question.
    v.VID_FullscreenFrameBuffer = SWVid_IsFullscreen;
    v.VID_WindowRect = SWVid_WindowRect;
    v.VID_IsFullscreen = SWVid_IsFullscreen;
    v.VID_NotifyPause = VID_NotifyPause;
    v.VID_ApplyShiftedPalette = VID_ApplyShiftedPalette;
    v.VID_AcquireFrameBuffer = VID_AcquireFrameBuffer;
    v.VID_SetInterlace = VID_SetInterlace;
    v.VID_ReleaseFrameBuffer = VID_ReleaseFrameBuffer;
    // No enter hook: the menu enters the video menu's state itself.
    v.VID_MenuDraw = SWVid_MenuDraw;
    v.VID_MenuKey = SWVid_MenuKey;

    // What the video layer reaches above it: the mouse, the music and the menus' drawing.
    SoftVideoHooks& h = swvid_hooks;
    // These calls go upwards, from the video layer to input and menus, and pass through hooks so
    // that the layer needs no direct reference to them.
    h.activateMouse = Input_ActivateMouse;
    h.deactivateMouse = Input_DeactivateMouse;
    h.mouseActive = Input_MouseActive;
    h.mouseButtons = Input_MouseButtons;
    // Compares with 1 because the result is not a plain yes or no; other values count as no music.
    h.musicEnabled = [] { return CDAudio_IsEnabled() == 1; };
    // Fetched when asked for, so the video layer sees the value the host holds at that moment, not
    // the one from before start-up.
    h.hostMinimumMemory = [] { return host_minmemory; };
    h.cachePic = Menu_CachePic;
    h.drawPic = Menu_DrawPic;
    h.printWhite = Menu_PrintWhite;
    h.printAlternate = Menu_PrintAlternate;
    h.drawCharacter = Menu_DrawCharacter;
    h.optionsMenu = Menu_Options_f;
}

static void ConnectScreen()
{
    ScreenLayer& s = ks_screen;
    s.SCR_Init = SCR_Init;
    s.SCR_DrawFrame = SCR_DrawFrame;
    s.SCR_HideLoadingPlaque = SCR_HideLoadingPlaque;
    s.SCR_DisableUpdates = SCR_DisableUpdates;
    s.SCR_AskYesNo = SCR_AskYesNo;
    s.SCR_DrawingLoadingPlaque = SCR_DrawingLoadingPlaque;
    s.Capture_ScreenSize = SCR_CaptureScreenSize;
    s.Capture_ReadScreen = SCR_CaptureReadScreen;
    SCR_ConnectHooks();
}

static void ConnectDrawing()
{
    // Draw_PicAlpha, which the GL wiring fills, has no function here and its entry is left alone.
    Draw2DLayer& d = ks_draw;
    d.Draw_Init = Draw_Init;
    d.Draw_FillColor = Draw_FillColor;
    d.Draw_PicFromWad = Draw_PicFromWad;
    d.Draw_CachePic = Draw_CachePic;
    d.Draw_Pic = Draw_Pic;
    d.Draw_TransPic = Draw_TransPic;
    d.Draw_PicRegion = Draw_PicRegion;
    d.Draw_TranslatedPlayerPic = Draw_TranslatedPlayerPic;
    d.Draw_TileBackground = Draw_TileBackground;
    d.Draw_FadeScreen = Draw_FadeScreen;
    Draw_ConnectConsoleHooks();
}

static void ConnectRenderer()
{
    RendererLayer& r = ks_render;
    r.R_Init = R_Init;
    r.R_PrepareNewMap = R_PrepareNewMap;
    r.R_RenderView = R_RenderView;
    r.R_SpreadDynamicLights = R_SpreadDynamicLights;
    // The GL wiring has no such entry: this renderer keeps a cache of surfaces that can be
    // flushed.
    r.R_FlushSurfaceCache = R_FlushSurfaceCache;
    r.R_SpawnEntityParticles = R_SpawnEntityParticles;
    r.R_SpawnTrail = R_SpawnTrail;
    r.R_SpawnParticleEffect = R_SpawnParticleEffect;
    r.R_SpawnExplosion = R_SpawnExplosion;
    r.R_SpawnBlobExplosion = R_SpawnBlobExplosion;
    r.R_SpawnColorExplosion = R_SpawnColorExplosion;
    r.R_SpawnLavaSplash = R_SpawnLavaSplash;
    r.R_SpawnTeleportSplash = R_SpawnTeleportSplash;
    r.R_ParseParticleEffect = R_ParseParticleMessage;
    r.R_LinkEntityFragments = R_LinkEntityFragments;
    r.R_UnlinkEntityFragments = R_UnlinkEntityFragments;
    // The entry and the function differ in name; this and the next two serve entity interpolation
    // and are not filled by the GL wiring.
    r.R_ResetEntityBlend = R_ResetEntityLerp;
    r.R_LerpEntityOrigin = R_LerpEntityOrigin;
    r.R_LerpEntityAngles = R_LerpEntityAngles;
    mod_drawHooks.R_BuildSkyLayers = R_BuildSkyLayers;
    mod_drawHooks.R_NoteAliasVertexCount = R_NoteAliasVertexCount;
    // Two of the sound mixer's loops are supplied from the renderer's side, so changing this
    // build's wiring can also change how it sounds.
    snd_mixLoops.mix8 = S_MixChannel8Bit;
    snd_mixLoops.writeStereo16 = S_WriteStereo16Clamped;
}

void Build_Connect()
{
    ks_variant = &variant;
    // Set before main calls Sys_Main, so the hook is in place when the system layer starts.
    sys_hooks.initFpu = Sys_InitSoftwareFpu;
    ConnectVideo();
    ConnectScreen();
    ConnectDrawing();
    ConnectRenderer();
}
