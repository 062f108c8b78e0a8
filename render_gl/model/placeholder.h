// Placeholder: the model loader is not built yet.
#pragma once
void Mod_Init();
void Mod_ResetAll();
