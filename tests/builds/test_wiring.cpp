// Each program puts its interface records together in builds/; an entry that a built part
// calls but nobody fills would do nothing, silently. This test is compiled once per program
// (KS_PROGRAM_GL, _D3D8, _D3D7, _SOFT) and lists, for every entry, what that program must
// do with it: fill it, leave it empty because it has no such thing, or wait for a part that
// is not built yet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builds/wiring.h"
#include "client/client.h"
#include "client/renderer.h"
#include "client/screen_layer.h"
#include "client/ui/draw2d.h"
#include "client/video_layer.h"
#include "core/console.h"
#include "core/files.h"
#include "core/sys.h"
#include "core/variant.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "host/host.h"
#include "server/net/net.h"
#include "server/sv/server.h"
#include "model/model.h"
#include "client/view.h"
#if defined(KS_PROGRAM_GL) || defined(KS_PROGRAM_D3D8) || defined(KS_PROGRAM_D3D7)
#include "render_gl/gl_forms.h"
#endif

namespace {

// Checks that the connected program has its hook records filled as expected. Entries() takes a
// snapshot of which pointers are set, next to one expectation per program, and For() picks the
// column of the program being compiled. The wiring tests call Build_Connect first, because the
// records are global and the snapshot is worthless before they are filled. In the Direct3D 7
// program a fixture also creates a small device, and two tests run the connected hooks and texture
// code on it to see what reaches the layer.
enum class Need { Filled, None, Pending };

// One row of the table. The bool is worked out when the row is built, so filling or clearing a
// hook afterwards does not show in it.
struct Entry {
    std::string name;
    bool filled;
    Need gl, d3d8, d3d7, soft;
};

#define E(record, field, gl, d3d8, d3d7, soft) \
    Entry { #record "." #field, record.field != nullptr, Need::gl, Need::d3d8, Need::d3d7, Need::soft }

// Builds the table afresh on each call, reading the records as they are at that moment, so call it
// after Build_Connect. A hook added to a record is not noticed here until it gets a row of its
// own.
std::vector<Entry> Entries()
{
    // Read a row across: VID_SetLayerGamma is None, None, Filled, None, so the Direct3D 7 program
    // must set it and the other three must leave it null. The gl_formHooks rows sit under the same
    // condition as the include of gl_forms.h, since the software program does not include that
    // header.
    return {
        // The video layer.
        E(ks_video, VID_Init, Filled, Filled, Filled, Filled),
        E(ks_video, VID_Shutdown, Filled, Filled, Filled, Filled),
        E(ks_video, VID_SyncModeCvars, Filled, Filled, None, None),
        E(ks_video, VID_GLString, Filled, Filled, Filled, None),
        E(ks_video, VID_AppActive, Filled, Filled, Filled, Filled),
        E(ks_video, VID_Minimised, Filled, Filled, Filled, Filled),
        E(ks_video, VID_DrawingBlocked, None, None, None, Filled),
        E(ks_video, VID_FullscreenFrameBuffer, None, None, None, Filled),
        E(ks_video, VID_WindowRect, Filled, Filled, Filled, Filled),
        E(ks_video, VID_IsFullscreen, Filled, Filled, Filled, Filled),
        E(ks_video, VID_CanToggleMode, Filled, Filled, None, None),
        E(ks_video, VID_Fullscreen, Filled, Filled, None, None),
        E(ks_video, VID_Windowed, Filled, Filled, None, None),
        E(ks_video, VID_NotifyPause, Filled, Filled, Filled, Filled),
        E(ks_video, VID_HardwareGammaAllowed, Filled, Filled, None, None),
        E(ks_video, VID_HardwareGammaActive, Filled, Filled, None, None),
        E(ks_video, VID_PaletteGamma, Filled, Filled, Filled, None),
        E(ks_video, VID_SetGammaRamp, Filled, Filled, None, None),
        E(ks_video, VID_ApplyShiftedPalette, Filled, Filled, Filled, Filled),
        E(ks_video, VID_SetLayerGamma, None, None, Filled, None),
        E(ks_video, VID_SetInterlace, None, None, None, Filled),
        E(ks_video, VID_AcquireFrameBuffer, None, None, None, Filled),
        E(ks_video, VID_ReleaseFrameBuffer, None, None, None, Filled),
        E(ks_video, VID_MenuEnter, Filled, Filled, None, None),
        E(ks_video, VID_MenuDraw, Filled, Filled, None, Filled),
        E(ks_video, VID_MenuKey, Filled, Filled, None, Filled),
        E(sys_hooks, rendererName, Filled, Filled, Filled, None),

        // The screen.
        E(ks_screen, SCR_Init, Filled, Filled, Filled, Filled),
        E(ks_screen, SCR_DrawFrame, Filled, Filled, Filled, Filled),
        E(ks_screen, SCR_ShowLoadingPlaque, Filled, Filled, Filled, Filled),
        E(ks_screen, SCR_HideLoadingPlaque, Filled, Filled, Filled, Filled),
        E(ks_screen, SCR_DisableUpdates, Filled, Filled, Filled, Filled),
        E(ks_screen, SCR_RecalcViewLayout, Filled, Filled, Filled, Filled),
        E(ks_screen, SCR_ShowCenterMessage, Filled, Filled, Filled, Filled),
        E(ks_screen, SCR_AskYesNo, Filled, Filled, Filled, Filled),
        E(ks_screen, SCR_DrawingLoadingPlaque, Filled, Filled, Filled, Filled),
        E(ks_screen, Capture_ScreenSize, Filled, Filled, Filled, Filled),
        E(ks_screen, Capture_ReadScreen, Filled, Filled, Filled, Filled),
        E(con_hooks, hideLoadingPlaque, Filled, Filled, Filled, Filled),
        E(con_hooks, screenUpdatesDisabled, Filled, Filled, Filled, Filled),
        E(con_hooks, drawFrame, Filled, Filled, Filled, Filled),

        // 2-D drawing.
        E(ks_draw, Draw_Init, Filled, Filled, Filled, Filled),
        E(ks_draw, Draw_FillColor, Filled, Filled, Filled, Filled),
        E(ks_draw, Draw_PicFromWad, Filled, Filled, Filled, Filled),
        E(ks_draw, Draw_CachePic, Filled, Filled, Filled, Filled),
        E(ks_draw, Draw_Pic, Filled, Filled, Filled, Filled),
        E(ks_draw, Draw_PicAlpha, Filled, Filled, Filled, None),
        E(ks_draw, Draw_TransPic, Filled, Filled, Filled, Filled),
        E(ks_draw, Draw_PicRegion, Filled, Filled, Filled, Filled),
        E(ks_draw, Draw_TranslatedPlayerPic, Filled, Filled, Filled, Filled),
        E(ks_draw, Draw_TileBackground, Filled, Filled, Filled, Filled),
        E(ks_draw, Draw_FadeScreen, Filled, Filled, Filled, Filled),
        E(con_drawHooks, drawCharacter, Filled, Filled, Filled, Filled),
        E(con_drawHooks, drawString, Filled, Filled, Filled, Filled),
        E(con_drawHooks, drawBackground, Filled, Filled, Filled, Filled),
        E(con_drawHooks, consoleWidth, Filled, Filled, Filled, Filled),

        // The 3-D renderer.
        E(ks_render, R_Init, Filled, Filled, Filled, Filled),
        E(ks_render, R_PrepareNewMap, Filled, Filled, Filled, Filled),
        E(ks_render, R_RenderView, Filled, Filled, Filled, Filled),
        E(ks_render, R_SpreadDynamicLights, Filled, Filled, Filled, Filled),
        E(ks_render, R_FlushSurfaceCache, None, None, None, Filled),
        E(ks_render, R_SpawnEntityParticles, Filled, Filled, Filled, Filled),
        E(ks_render, R_SpawnTrail, Filled, Filled, Filled, Filled),
        E(ks_render, R_SpawnParticleEffect, Filled, Filled, Filled, Filled),
        E(ks_render, R_SpawnExplosion, Filled, Filled, Filled, Filled),
        E(ks_render, R_SpawnBlobExplosion, Filled, Filled, Filled, Filled),
        E(ks_render, R_SpawnColorExplosion, Filled, Filled, Filled, Filled),
        E(ks_render, R_SpawnLavaSplash, Filled, Filled, Filled, Filled),
        E(ks_render, R_SpawnTeleportSplash, Filled, Filled, Filled, Filled),
        E(ks_render, R_ParseParticleEffect, Filled, Filled, Filled, Filled),
        E(ks_render, R_LoadSkyBox, Filled, Filled, Filled, None),
        E(ks_render, R_TranslatePlayerSkin, Filled, Filled, Filled, None),
        E(ks_render, R_LinkEntityFragments, Filled, Filled, Filled, Filled),
        E(ks_render, R_UnlinkEntityFragments, Filled, Filled, Filled, Filled),
        E(ks_render, R_ResetEntityBlend, None, None, None, Filled),
        E(ks_render, R_LerpEntityOrigin, None, None, None, Filled),
        E(ks_render, R_LerpEntityAngles, None, None, None, Filled),

        // The model loader's drawing side.
        E(mod_drawHooks, GL_LoadTexture, Filled, Filled, Filled, None),
        E(mod_drawHooks, GL_LoadTexture32, Filled, Filled, Filled, None),
        E(mod_drawHooks, GL_FreeTextures, Filled, Filled, None, None),
        E(mod_drawHooks, R_BuildSkyLayers, Filled, Filled, Filled, Filled),
        E(mod_drawHooks, R_SplitWarpFace, Filled, Filled, Filled, None),
        E(mod_drawHooks, R_NoteAliasVertexCount, None, None, None, Filled),
#if defined(KS_PROGRAM_GL) || defined(KS_PROGRAM_D3D8) || defined(KS_PROGRAM_D3D7)
        // The GL renderer's steps in forms of kestrane-gl's own, which kestrane-d3d7 shares but
        // for the name overlay; kestrane-d3d8 keeps the shared ones.
        E(gl_formHooks, checkTextureObjects, Filled, None, Filled, None),
        E(gl_formHooks, checkMultitexture, Filled, None, Filled, None),
        E(gl_formHooks, initTexturePath, Filled, None, Filled, None),
        E(gl_formHooks, paletteChanged, Filled, None, Filled, None),
        E(gl_formHooks, upload8, Filled, None, Filled, None),
        E(gl_formHooks, initUploadLimit, Filled, None, Filled, None),
        E(gl_formHooks, nodeSurface, Filled, None, Filled, None),
        E(gl_formHooks, drawPolygon, Filled, None, Filled, None),
        E(gl_formHooks, polygonBuilt, Filled, None, Filled, None),
        E(gl_formHooks, envmap, Filled, None, Filled, None),
        E(gl_formHooks, timeRefresh, Filled, None, Filled, None),
        E(gl_formHooks, collectNames, Filled, None, None, None),
        E(gl_formHooks, drawNames, Filled, None, None, None),
        E(com_fileHooks, discBegin, Filled, None, Filled, Filled),
        // The Direct3D 7 build's own forms of the GL renderer's steps.
        E(gl_formHooks, fog, None, None, Filled, None),
        E(gl_formHooks, drawViewBlend, None, None, Filled, None),
        E(gl_formHooks, updatePalette, None, None, Filled, None),
        E(gl_formHooks, crosshairColour, None, None, Filled, None),
        E(gl_formHooks, uploadSingleLevel, None, None, Filled, None),
        E(gl_formHooks, videoCommands, None, None, Filled, None),
        E(gl_formHooks, displayGammaAllowed, None, None, Filled, None),
        E(gl_formHooks, swapControl, None, None, Filled, None),
        E(gl_formHooks, lockModes, None, None, Filled, None),
        E(gl_formHooks, polygonOffset, None, None, Filled, None),
        E(gl_formHooks, clearDefault, Filled, None, Filled, None),
#endif
        E(view_forms, registerGamma, None, None, Filled, None),
    };
}

#undef E

#if defined(KS_PROGRAM_GL)
constexpr BuildKind kKind = BuildKind::GL;
constexpr const char* kTag = "GL";
// The one place where the program decides which column counts; the tests themselves are the same
// source in the four programs.
Need For(const Entry& e) { return e.gl; }
#elif defined(KS_PROGRAM_D3D8)
constexpr BuildKind kKind = BuildKind::D3D8;
constexpr const char* kTag = "DX8";
Need For(const Entry& e) { return e.d3d8; }
#elif defined(KS_PROGRAM_D3D7)
constexpr BuildKind kKind = BuildKind::D3D7;
constexpr const char* kTag = "D3D";
Need For(const Entry& e) { return e.d3d7; }
#elif defined(KS_PROGRAM_SOFT)
constexpr BuildKind kKind = BuildKind::Soft;
constexpr const char* kTag = nullptr;  // the software window's title has no tag
Need For(const Entry& e) { return e.soft; }
#else
#error "name the program: KS_PROGRAM_GL, KS_PROGRAM_D3D8, KS_PROGRAM_D3D7 or KS_PROGRAM_SOFT"
#endif

}  // namespace

// Works in both directions: a hook that should be set but is null fails, and so does one that is
// set where the table says None. The second half catches a program that picks up another's hook by
// mistake.
TEST(Wiring, EveryEntryTheProgramServesIsFilledAndNoOther)
{
    Build_Connect();
    // Fatal, because the next lines read through the pointer.
    ASSERT_NE(ks_variant, nullptr);
    EXPECT_EQ(ks_variant->kind, kKind);
    // With a null kTag the comparison is skipped, so the software program's rendererTag is not
    // checked at all.
    if (kTag) {
        EXPECT_STREQ(ks_variant->rendererTag, kTag);  // the window title's
    }
    // The checks inside are non-fatal, so a single run reports every mismatched row by name
    // instead of stopping at the first.
    for (const Entry& e : Entries()) {
        switch (For(e)) {
        case Need::Filled: EXPECT_TRUE(e.filled) << e.name << " is empty"; break;
        case Need::None: EXPECT_FALSE(e.filled) << e.name << " is filled, but this program has none"; break;
        // Passes whether the hook is set or not. No row uses it at present; it lets a row be
        // listed before its part exists.
        case Need::Pending: break;
        }
    }
}

// What the host and the client fill at start-up for the layers below them, whatever the
// program: an empty one silently drops a feature (an announcement, a redraw, a default).
TEST(Wiring, TheHostAndTheClientFillWhatTheLayersBelowReach)
{
    Build_Connect();
    // These two calls add the hooks that are installed at start-up, on top of what Build_Connect
    // has set. They must come before the list below, which tests the pointers while it is being
    // built.
    Host_InitServerHooks();
    CL_InstallCoreHooks();
    // Here an entry is just a name and a bool, with no column per program, because the expectation
    // is the same for the four. Three con_hooks entries (hideLoadingPlaque, screenUpdatesDisabled,
    // drawFrame) are also in the table above; repeating them shows they are still set after the
    // host and the client have installed theirs.
    const std::vector<std::pair<std::string, bool>> entries = {
#define H(record, field) {#record "." #field, record.field != nullptr}
        H(sv_hooks, clearLevelMemory), H(sv_hooks, clearCenterPrint), H(sv_hooks, keysToGame),
        H(cl_hooks, clearLevelMemory), H(cl_hooks, shutdownServer), H(cl_hooks, takeCommandLineDemo),
        H(cl_hooks, runHostFrame), H(cl_hooks, basePalette), H(cl_hooks, quit),
        H(cvar_hooks, serverActive), H(cvar_hooks, printToAllClients), H(cvar_hooks, keysToMenu),
        H(cmd_hooks, serverMessage), H(cmd_hooks, demoPlayback), H(cmd_hooks, clientState), H(cmd_hooks, location),
        H(cmd_hooks, deathLocation),
        H(con_hooks, connected), H(con_hooks, keyDestination), H(con_hooks, setKeyDestination),
        H(con_hooks, localSound), H(con_hooks, signOnStage), H(con_hooks, deathmatch), H(con_hooks, matchInfo),
        H(con_hooks, hideLoadingPlaque), H(con_hooks, screenUpdatesDisabled), H(con_hooks, drawFrame),
        H(net_clientHooks, updateScreen), H(net_clientHooks, connected), H(net_clientHooks, lastServer),
#undef H
    };
    for (const auto& [name, filled] : entries)
        EXPECT_TRUE(filled) << name << " is empty";
}

#if defined(KS_PROGRAM_D3D7)
#include "builds/d3d7/d3d7_forms.h"
#include "core/cmd.h"
#include "gl_d3d7/d3d7_layer.h"
#include "core/memory.h"
#include "render_gl/gl_texture.h"
#include <cstring>

// The program connected, on an 8 x 8 device of the layer made current.
class D3D7Forms : public ::testing::Test {
protected:
    // The order matters: the profile and the mode parameters are set before the context is
    // created, and the context is made current last, since the tests read d3d7_current and call GL
    // through it. If creation fails, the fatal check ends SetUp and the test body is not run,
    // though TearDown still is.
    void SetUp() override
    {
        Build_Connect();
        D7Profile profile;
        profile.desktopBits = 32;
        Plat_D7SetProfile(profile);
        GLD3D7_SetModeParams(false, 8, 8, 0, 16);
        context = gld3d7::wglCreateContext(nullptr);
        ASSERT_NE(context, nullptr);
        gld3d7::wglMakeCurrent(nullptr, context);
    }
    void TearDown() override
    {
        gld3d7::wglDeleteContext(context);
        // The profile outlives the fixture, so a default one is put back; otherwise the 32-bit
        // desktop set in SetUp would carry over into later tests.
        Plat_D7SetProfile(D7Profile{});
    }
    // Owned by the fixture: created in SetUp, deleted in TearDown.
    PlatGLContext* context = nullptr;
};

// The build's single-level upload turns the layer's mipmap chain off for that upload only.
TEST_F(D3D7Forms, SingleLevelUploadHasNoChainAndLeavesTheChainOn)
{
    // A copy of the whole function table, so that the replaced upload function can be undone in
    // one assignment.
    GLSubset saved = ks_gl;
    // Static because the lambda below has to convert to a plain function pointer and so may not
    // capture; a static local can be used without capturing. It is cleared next because its
    // contents would survive if the test ran again in the same process.
    static std::vector<bool> chainAtUpload;
    chainAtUpload.clear();
    // Takes the place of the real upload: it notes the state of the chain flag at the moment of
    // the call and sends no pixels on. Looking at the flag only after the hook returns would miss
    // a change that is undone before then.
    ks_gl.glTexImage2D = [](GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*) {
        chainAtUpload.push_back(d3d7_current->mipmapChain);
    };
    const unsigned char rgba[4 * 4 * 4] = {};
    ASSERT_NE(gl_formHooks.uploadSingleLevel, nullptr);
    gl_formHooks.uploadSingleLevel(4, 4, 4, rgba);
    ks_gl = saved;
    // Comparing whole vectors checks two things at once: exactly one upload took place, and the
    // chain was off during it. Two levels would give two elements and fail, as would no upload at
    // all.
    EXPECT_EQ(chainAtUpload, std::vector<bool>{false});
    // The other half of the rule: the flag must be on again, or later mipmapped textures would
    // lose their chain.
    EXPECT_TRUE(d3d7_current->mipmapChain);
}

// d3d_maxanisotropy 8 reaches the stage of every texture loaded before it.
TEST_F(D3D7Forms, MaxAnisotropyReachesEveryLoadedTexture)
{
    const char* missing = nullptr;
    ASSERT_TRUE(GL_LoadSubset(ks_wgl.getProcAddress, &missing)) << missing;
    // Static because 4 MiB is too much for many default stacks, and because the memory system goes
    // on holding the block after this function returns.
    alignas(16) static unsigned char memory[4 << 20];
    Memory_Init(memory, sizeof memory);
    GL_ClearTextureState();
    unsigned char pixels[16 * 16];
    std::vector<int> textures;
    for (int i = 0; i < 3; i++) {
        // Names t0 to t2 and fill values 10 to 12 differ, so the loader has no reason to take two
        // of them for the same texture and return one number twice.
        memset(pixels, 10 + i, sizeof pixels);
        textures.push_back(GL_LoadTexture(("t" + std::to_string(i)).c_str(), 16, 16, pixels, TEXF_MIPMAP));
    }
    // Sets up the arguments the command function reads, then calls it directly, so the command
    // need not be registered. This comes after the loads on purpose: the test is about textures
    // that already exist when the setting changes.
    Cmd_TokenizeString("d3d_maxanisotropy 8");
    GL_MaxAnisotropy_f();
    D7Device* device = Plat_D3DXGetD3DDevice(GLD3D7_DeviceContext());
    Plat_D7TestRecordDraws(device, true);
    ks_gl.glViewport(0, 0, 8, 8);
    ks_gl.glEnable(GL_TEXTURE_2D);
    // One triangle per texture, so that record i belongs to textures[i].
    for (int t : textures) {
        GL_BindTexnum(t);
        ks_gl.glBegin(GL_TRIANGLES);
        ks_gl.glVertex3f(-1, -1, 0.5f);
        ks_gl.glVertex3f(1, -1, 0.5f);
        ks_gl.glVertex3f(0, 1, 0.5f);
        ks_gl.glEnd();
    }
    GLD3D7_Present();
    // Fatal, because the loop below indexes the records by texture number: three textures must
    // have given three draws.
    ASSERT_EQ(Plat_D7DrawRecordCount(device), textures.size());
    for (size_t i = 0; i < textures.size(); i++) {
        // Both states are needed: Direct3D uses the maximum anisotropy only when a filter is set
        // to anisotropic, so a limit of 8 with a linear filter would change nothing on screen.
        EXPECT_EQ(Plat_D7DrawRecord(device, i).stage0[D3DTSS_MAXANISOTROPY], 8u) << i;
        EXPECT_EQ(Plat_D7DrawRecord(device, i).stage0[D3DTSS_MINFILTER], uint32_t(D3DTFN_ANISOTROPIC)) << i;
    }
    // The setting is global, so it goes back to 1 before the texture state is cleared, and later
    // tests do not start with 8.
    Cmd_TokenizeString("d3d_maxanisotropy 1");
    GL_MaxAnisotropy_f();
    GL_ClearTextureState();
}
#endif
