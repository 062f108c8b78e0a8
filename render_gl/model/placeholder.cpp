// Placeholder: the model loader is not built yet; its entry points do nothing.
#include "render_gl/model/placeholder.h"
void Mod_Init() {}
void Mod_ResetAll() {}
