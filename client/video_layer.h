// The video layer as the host, the client and the menus reach it: start-up and modes, the
// window, gamma and palette, the frame-buffer lock and the video menu. Each program's video
// layer fills it (builds/); an entry a program has no such thing for stays empty, and the
// wiring test lists which entries each program must fill.
#pragma once

struct VideoLayer {
    void (*VID_Init)(unsigned char* palette);
    void (*VID_Shutdown)();
    void (*VID_SyncModeCvars)();             // the mode cvars from the current mode, before config.cfg is written
    const char* (*VID_GLString)(int which);  // GL driver strings: 0 vendor, 1 renderer, 2 version

    // The window.
    bool (*VID_AppActive)();   // active and not minimised; empty: it is
    bool (*VID_Minimised)();
    bool (*VID_DrawingBlocked)();  // drawing is blocked (a task switch away from full screen)
    bool (*VID_FullscreenFrameBuffer)();  // a full-screen mode of the software video layer is set
    void (*VID_WindowRect)(int* x, int* y, int* width, int* height);  // client area on the screen
    bool (*VID_IsFullscreen)();
    bool (*VID_CanToggleMode)();  // ALT+ENTER may switch between window and full screen now
    void (*VID_Fullscreen)();
    void (*VID_Windowed)();
    void (*VID_NotifyPause)(bool paused);

    // Gamma and palette.
    bool (*VID_HardwareGammaAllowed)();  // shifts and gamma may go through the device ramp
    bool (*VID_HardwareGammaActive)();   // the device ramp is on the display now
    float (*VID_PaletteGamma)();         // gamma baked into the palette; empty: 1
    void (*VID_SetGammaRamp)(const unsigned short* ramp);     // 3 x 256 words
    void (*VID_ApplyShiftedPalette)(const unsigned char* palette);  // 768 bytes
    void (*VID_SetLayerGamma)(const unsigned char* table);    // the 256-byte gamma table, to the GL layer's own ramp
    void (*VID_SetInterlace)(int field);  // stereo view: 1 even lines, 2 odd, 0 normal

    // The frame buffer is addressable only between these (software build).
    void (*VID_AcquireFrameBuffer)();
    void (*VID_ReleaseFrameBuffer)();

    // The video menu (menu state 9).
    void (*VID_MenuEnter)();  // empty: the menu enters the state itself
    void (*VID_MenuDraw)();
    void (*VID_MenuKey)(int key);
};

extern VideoLayer ks_video;
