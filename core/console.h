// Console output. Every print of the engine goes through here.
#pragma once

void Con_Init();
void Con_Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Con_DevPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Con_SafePrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
