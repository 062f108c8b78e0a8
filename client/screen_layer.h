// The screen update as the host and the client reach it: the frame, the loading plaque, the
// modal question, and the pixels that movie capture records. Filled by each program's
// screen (builds/).
#pragma once

struct ScreenLayer {
    void (*SCR_Init)();
    void (*SCR_DrawFrame)();  // one screen update
    void (*SCR_ShowLoadingPlaque)();
    void (*SCR_HideLoadingPlaque)();
    void (*SCR_RecalcViewLayout)();  // the view is laid out again before the next frame
    void (*SCR_ShowCenterMessage)(const char* text);
    void (*SCR_DisableUpdates)();  // at shutdown
    bool (*SCR_AskYesNo)(const char* text, float timeout);  // the modal question; 0: no timeout
    bool (*SCR_DrawingLoadingPlaque)();  // true during the one frame drawn for the loading plaque
    void (*Capture_ScreenSize)(int* width, int* height);  // the area movie capture records
    bool (*Capture_ReadScreen)(unsigned char* rgb, int width, int height);  // RGB rows, bottom row first
};

extern ScreenLayer ks_screen;
