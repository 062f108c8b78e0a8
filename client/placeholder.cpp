// Placeholder: the client modules that are not built yet. They do nothing; the readers of
// message fields read them and drop them.
#include "client/placeholder.h"

#include "core/common.h"
#include "core/console.h"
#include "core/cmd.h"
#include "core/files.h"

KeyDestination key_dest = key_game;

void Key_Init() {}
void Menu_Init() {}
void Menu_Quit_f() {}
void S_Init() {}
void CDAudio_Init() {}
void Input_Init() {}
void Input_JoystickButtons() {}
void S_Update(const float*, const float*, const float*, const float*) {}
void CDAudio_Update() {}
void Key_SaveHistory() {}
void Key_WriteBindings(FILE*) {}
void S_Shutdown() {}
void Input_Shutdown() {}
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

void CL_InitInput() {}
void CL_BaseMove(MoveCommand* cmd) { *cmd = MoveCommand{}; }
void Input_Move(MoveCommand*) {}

// Until the movement module with its delay queue lands: each move goes out at once, and
// the first two of a level are dropped as that module will drop them.
void CL_SendMoveMessage(MoveCommand* cmd)
{
    cl.cmd = *cmd;
    if (cls.demoplayback || cls.state != ca_connected || cls.signon != 4)
        return;
    if (++cl.movemessages <= 2)
        return;
    uint8_t bytes[128];
    SizeBuffer buf{0, 0, bytes, sizeof bytes, 0};
    MoveMessage m{};
    m.time = float(cl.mtime[0]);
    m.cmd = *cmd;
    Vec_Copy(cl.viewangles, m.cmd.viewangles);
    bool angle16 = cls.netcon && cls.netcon->clientKind == CLIENT_KIND_KESTRANE;
    Proto_WriteMove(&buf, m, angle16);
    if (NET_SendUnreliableMessage(cls.netcon, &buf) == -1) {
        Con_Printf("CL_SendMove: lost server connection\n");
        CL_Disconnect();
    }
}

void CL_SendMove() {}
int CL_AttackButtonState() { return 0; }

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

void Loc_LoadLocations() {}

int Web_Download(const char*, const char*, int, int, int (*)(double)) { return 0; }
