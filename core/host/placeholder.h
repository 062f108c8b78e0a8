// Placeholder: the IP log is not built yet.
#pragma once
void IPLog_Init();
void IPLog_Save();
