// The view and chase camera tests' set-up: the client over the generated game with the
// view's variables registered, the variables of the renderer, screen and sound that the
// view reads, and a variant table whose renderer and video calls are recorded.
#pragma once
#include "client/chase.h"
#include "client/view.h"
#include "core/variant.h"
#include "tests/support/program_layers.h"
#include "tests/client/test_cl_fixture.h"

#include <string>
#include <vector>

namespace viewtest {

// What the view handed to the renderer, the video layer and the 2-D layer.
struct Calls {
    static inline int renders;
    static inline std::vector<std::vector<float>> renderedViews;  // origin, then angles
    static inline int lightSpreads;
    static inline std::vector<int> interlace;
    static inline bool hwAllowed, hwActive;
    static inline float paletteGamma;
    static inline int ramps;
    static inline std::vector<uint16_t> ramp;
    static inline int palettes;
    static inline std::vector<uint8_t> palette;
    static inline std::vector<uint8_t> d3d7Table;
    static inline std::vector<std::vector<int>> fills;
    static inline std::vector<std::pair<int, int>> chars;  // (x, glyph)
    static inline std::vector<std::string> strings;
    static inline std::vector<std::pair<int, int>> stringAt;
    static inline int layouts;
    static inline uint8_t basePalette[768];

    static void Reset()
    {
        renders = lightSpreads = ramps = palettes = layouts = 0;
        renderedViews.clear();
        interlace.clear();
        hwAllowed = hwActive = false;
        paletteGamma = 1;
        ramp.clear();
        palette.clear();
        d3d7Table.clear();
        fills.clear();
        chars.clear();
        strings.clear();
        stringAt.clear();
    }
};

inline TestProgram TestVariant(BuildKind kind)
{
    TestProgram p{};
    p.id.kind = kind;
    VideoLayer& v = p.video;
    p.render.R_RenderView = [] {
        Calls::renders++;
        const ViewDefinition& d = r_refdef;
        Calls::renderedViews.push_back({d.viewOrigin[0], d.viewOrigin[1], d.viewOrigin[2], d.viewAngles[0],
                                        d.viewAngles[1], d.viewAngles[2]});
    };
    p.render.R_SpreadDynamicLights = [] { Calls::lightSpreads++; };
    v.VID_HardwareGammaAllowed = [] { return Calls::hwAllowed; };
    v.VID_HardwareGammaActive = [] { return Calls::hwActive; };
    v.VID_PaletteGamma = [] { return Calls::paletteGamma; };
    v.VID_SetGammaRamp = [](const unsigned short* r) {
        Calls::ramps++;
        Calls::ramp.assign(r, r + 768);
    };
    v.VID_ApplyShiftedPalette = [](const unsigned char* p) {
        Calls::palettes++;
        Calls::palette.assign(p, p + 768);
    };
    if (kind == BuildKind::D3D7) {
        // No device ramp: its gamma goes to the GL layer.
        v.VID_HardwareGammaAllowed = nullptr;
        v.VID_HardwareGammaActive = nullptr;
        v.VID_SetGammaRamp = nullptr;
        v.VID_SetLayerGamma = [](const unsigned char* t) { Calls::d3d7Table.assign(t, t + 256); };
    }
    v.VID_SetInterlace = [](int field) { Calls::interlace.push_back(field); };
    p.draw.Draw_FillColor = [](int x, int y, int w, int h, int c) { Calls::fills.push_back({x, y, w, h, c}); };
    return p;
}

inline TestProgram glVariant = TestVariant(BuildKind::GL);
inline TestProgram d3d7Variant = TestVariant(BuildKind::D3D7);
inline TestProgram softVariant = TestVariant(BuildKind::Soft);

// Variables other modules own.
inline ConsoleVariable gl_polyblend{"gl_polyblend", "1"};
inline ConsoleVariable viewsize{"viewsize", "100"};
inline ConsoleVariable r_truegunangle{"r_truegunangle", "0"};
inline ConsoleVariable volume{"volume", "0.7"};

// The variables a test may change; every test starts from their defaults.
inline constexpr const char* kReset[] = {
    "cl_bob", "cl_bobcycle", "cl_bobup", "cl_rollangle", "cl_rollspeed", "v_kicktime", "v_kickroll", "v_kickpitch",
    "v_idlescale", "scr_ofsx", "scr_ofsy", "scr_ofsz", "lcd_x", "lcd_yaw", "chase_active", "chase_back", "chase_up",
    "chase_right", "chase_yaw", "chase_pitch", "chase_roll", "gl_cshiftpercent", "gl_polyblend", "ks_waterblend",
    "ks_quadblend", "ks_ringblend", "gamma", "contrast", "gl_hwblend", "v_gunkick", "viewsize", "r_truegunangle",
    "r_viewmodeloffset", "scr_autoid", "cl_colorshow", "volume", "v_centerspeed", "v_centermove"};

struct ViewTest : cltest::ClientTest {
    static std::vector<std::pair<std::string, std::string>>& defaults()
    {
        static std::vector<std::pair<std::string, std::string>> d;
        return d;
    }
    static void SetUpTestSuite()
    {
        // As the host: the GL build's registrations.
        cltest::StartClientWith([] {
            UseProgram(glVariant);
            View_Init();
            Chase_Init();
            for (ConsoleVariable* v : {&gl_polyblend, &viewsize, &r_truegunangle, &volume})
                Cvar_RegisterVariable(v, nullptr);
            UseNoProgram();
            for (const char* name : kReset)
                defaults().emplace_back(name, Cvar_VariableString(name));
        });
    }

    void SetUp() override
    {
        cltest::ClientTest::SetUp();
        for (auto& [name, value] : defaults())
            Cvar_Set(name.c_str(), value.c_str());
        // The default gamma applied and its table, whatever a test applied or built.
        View_CheckGamma();
        View_BuildGammaTable(1);
        Calls::Reset();
        UseProgram(glVariant);
        con_drawHooks = ConsoleDrawHooks{};
        con.forcedUp = 0;
        ks_screen.SCR_RecalcViewLayout = [] { Calls::layouts++; };
        cl_hooks.basePalette = []() -> const uint8_t* { return Calls::basePalette; };
        for (int i = 0; i < 768; i++)
            Calls::basePalette[i] = uint8_t(i / 3);
        r_refdef = ViewDefinition{};
        v_volumeChanged = false;
    }
    void TearDown() override
    {
        UseNoProgram();
        ks_screen.SCR_RecalcViewLayout = nullptr;
        con_drawHooks = ConsoleDrawHooks{};
        cltest::ClientTest::TearDown();
    }

    static void Set(const char* name, const char* value) { Cvar_Set(name, value); }

    // The player as the view entity 1, standing at origin with the given angles.
    static ClientEntity* Player(float x, float y, float z, float pitch = 0, float yaw = 0)
    {
        cl.viewentity = 1;
        ClientEntity* ent = &cl_entities[1];
        ent->origin[0] = x;
        ent->origin[1] = y;
        ent->origin[2] = z;
        cl.smoothed_viewangles[0] = cl.viewangles[0] = pitch;
        cl.smoothed_viewangles[1] = cl.viewangles[1] = yaw;
        cl.smoothed_viewangles[2] = cl.viewangles[2] = 0;
        Vec_Copy(cl.smoothed_viewangles, ent->angles);
        cl.viewheight = 22;
        cl.stats[STAT_HEALTH] = 100;
        return ent;
    }
};

}  // namespace viewtest
