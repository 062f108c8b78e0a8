#include "render_soft/screen_soft.h"

bool scr_disabledForLoading = false;
bool scr_blockDrawing = false;
int scr_fullUpdate = 0;
void SCR_UpdateWholeScreen() {}
