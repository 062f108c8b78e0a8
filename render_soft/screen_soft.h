// The software screen update's state that the video layer reads and sets.
#pragma once

extern bool scr_disabledForLoading;  // the screen update draws nothing while set
extern bool scr_blockDrawing;        // likewise, during a task switch
extern int scr_fullUpdate;           // updates since the whole screen was last cleared
void SCR_UpdateWholeScreen();
