// The 3-D view: the eye and its angles from the player's entity (bob, roll, damage kick,
// idle sway, stair smoothing), the weapon model's place, the screen tints turned into a
// blend, a gamma ramp or a shifted palette, pitch centring, the volume bar and the names
// over players during demo playback.
#pragma once
#include <cstdint>

#include "client/client.h"

// A rectangle of the screen in virtual-screen units.
struct ViewRect {
    int32_t x, y, width, height;
    ViewRect* next;
};

// Extents the software renderer derives from the view rectangle; the GL renderer ignores them.
struct SoftwareViewExtents {
    ViewRect aliasRect;
    int32_t rectRight, rectBottom;
    int32_t aliasRectRight, aliasRectBottom;
    float rectRightEdge;
    float fRectX, fRectY;
    float fRectXAdj, fRectYAdj;
    int32_t rectXAdjShift20, rectRightAdjShift20;
    float fRectRightAdj, fRectBottomAdj;
    float fRectRight, fRectBottom;
    float fovFactor;
    float xOrigin, yOrigin;
};

// What the renderer draws: the screen lays out the rectangle and the fields of view, the
// view code fills the origin and angles.
struct ViewDefinition {
    ViewRect viewRect;
    SoftwareViewExtents extents;
    Vec3 viewOrigin;
    Vec3 viewAngles;  // pitch, yaw, roll in degrees
    float fovX, fovY;
    int32_t ambientLight;  // software build
};
extern ViewDefinition r_refdef;

// Colour presets; the empty one is what `v_cshift` sets.
extern ColorShift cshift_empty;
inline constexpr ColorShift cshift_water{{130, 80, 50}, 128};
inline constexpr ColorShift cshift_slime{{0, 25, 5}, 150};
inline constexpr ColorShift cshift_lava{{255, 80, 0}, 150};

// The blend of the colour shifts: r, g, b 0..1 and alpha 0..1.
extern float v_blend[4];
extern uint8_t v_gammatable[256];
extern uint8_t v_ramps[3][256];         // palette path
extern uint16_t v_deviceRamp[3][256];   // hardware path

// Set by the sound volume commands; the volume bar shows and clears it.
extern bool v_volumeChanged;

extern ConsoleVariable v_gamma;      // "gamma"
extern ConsoleVariable v_contrast;   // "contrast" (GL builds with hardware gamma)
extern ConsoleVariable gl_hwblend;
extern ConsoleVariable crosshair;
extern ConsoleVariable cl_crossx;
extern ConsoleVariable cl_crossy;
extern ConsoleVariable cl_crosshaircentered;
extern ConsoleVariable scr_autoid;

// The view's steps that a program takes in a form of its own; builds/ fills them, a null
// entry keeps the shared form.
struct ViewForms {
    // "gamma" and its companions (shared form: `gl_hwblend`, "gamma", `contrast` where the
    // device ramp is used, "gamma" alone in the software build).
    void (*registerGamma)();
};
extern ViewForms view_forms;

void View_Init();
// "gamma" starting at 1, without the ramp's blend and contrast controls.
void View_RegisterGammaAlone();

float View_CalcRoll(const Vec3 angles, const Vec3 velocity);
float View_CalcBob();

void View_StartPitchDrift();
void View_StopPitchDrift();
void View_DriftPitch();

void View_BuildGammaTable(float g);
// True when `gamma` changed since it was last applied (and the table was rebuilt).
bool View_CheckGamma();

void View_ParseDamage();  // svc_damage
void View_CShift_f();
void View_BonusFlash_f();
void View_SetContentsColor(int contents);
void View_CalcPowerupCshift();
void View_CalcBlend();
void View_UpdateGammaRamp();
// Copies each colour shift that changed into its last-used value; true when any did.
bool View_NoteShiftChanges();
void View_UpdatePalette();
// The palette path of a program whose gamma goes to its GL layer: the gamma check in place
// of the blend (the 3-D view has just taken it).
void View_UpdateLayerPalette();

void View_CalcRefdef();
void View_CalcIntermissionRefdef();
void View_RenderView();

void View_DrawVolume();
void View_DrawAutoId();
