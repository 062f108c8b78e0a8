// Placeholder: the client modules that are not built yet. They do nothing; the readers of
// message fields read them and drop them.
#include "client/placeholder.h"

#include "core/common.h"
#include "core/console.h"
#include "core/cmd.h"
#include "core/files.h"
#include "core/hoststate.h"

void View_Init() {}
void Chase_Init() {}
void Menu_Init() {}
void Menu_Quit_f() {}
void Menu_Toggle_f() {}
void Menu_Keydown(int, int) {}
void S_Init() {}
void CDAudio_Init() {}
void Hud_Init() {}
void Input_Init() {}
void Input_JoystickButtons() {}
void S_Update(const float*, const float*, const float*, const float*) {}
void CDAudio_Update() {}
void S_Shutdown() {}
void Input_Shutdown() {}
void Input_ClearStates() {}
void CDAudio_Shutdown() {}
bool Capture_IsActive() { return false; }
double Capture_FrameTime() { return 0; }
void Capture_DemoEnded() {}
int CL_WaitMode() { return 0; }

sfx_t* S_PrecacheSound(const char*) { return nullptr; }
void S_TouchSound(const char*) {}
void S_StartSound(int, int, sfx_t*, const Vec3, float, float) {}
void S_StopSound(int, int) {}
void S_StaticSound(sfx_t*, const Vec3, float, float) {}
void S_StopAllSounds(bool) {}
void S_LocalSound(const char*) {}

void CDAudio_Play(int, bool) {}
void CDAudio_Pause() {}
void CDAudio_Resume() {}
void CDAudio_Stop() {}

void Hud_Changed() {}

void View_StartPitchDrift() {}
void View_StopPitchDrift() {}

void View_ParseDamage()
{
    Msg_ReadByte();  // armour
    Msg_ReadByte();  // blood
    for (int i = 0; i < 3; i++)
        Msg_ReadCoord();
}

void CL_InitTEnts() {}

void CL_ParseTEnt()
{
    int type = Msg_ReadByte();
    switch (Proto_TempEntityLayout(type)) {
    case TempEntityLayout::Beam:
        Msg_ReadShort();
        for (int i = 0; i < 6; i++)
            Msg_ReadCoord();
        break;
    case TempEntityLayout::ColorExplosion:
        for (int i = 0; i < 3; i++)
            Msg_ReadCoord();
        Msg_ReadByte();
        Msg_ReadByte();
        break;
    case TempEntityLayout::Position:
        for (int i = 0; i < 3; i++)
            Msg_ReadCoord();
        break;
    case TempEntityLayout::Invalid:
        // A bad byte from the server ends the game, not the process.
        Host_Error("CL_ParseTEnt: bad type");
    }
}

void CL_UpdateTEnts() {}
void CL_RelinkEntities() {}
void CL_DecayLights() {}

void Input_Move(MoveCommand*) {}

namespace {

// Demo names a server can stuff stay inside the game directory.
bool DemoNameAllowed(int argument)
{
    if (Cmd_Argc() <= argument)
        return true;
    if (COM_IsSafeGamePath(Cmd_Argv(argument)))
        return true;
    Con_Printf("Relative pathnames are not allowed.\n");
    return false;
}

}  // namespace

void CL_Record_f() { DemoNameAllowed(1); }
void CL_Stop_f() { cls.demorecording = 0; }

void CL_PlayDemo_f()
{
    if (DemoNameAllowed(1) && Cmd_Argc() > 1)
        Con_DevPrintf("playdemo %s: demo playback is not built yet\n", Cmd_Argv(1));
}

void CL_TimeDemo_f() { DemoNameAllowed(1); }
int CL_ReadDemoMessage() { return 0; }
void CL_WriteDemoMessage() {}
void CL_FinishTimeDemo() { cls.timedemo = 0; }

int Web_Download(const char*, const char*, int, int, int (*)(double)) { return 0; }
