// A headless server over the generated game, for the benches: memory, commands, the file
// system, the VM, the model loader and the server, with room for the given client slots.
#pragma once
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/msg.h"
#include "model/model.h"
#include "server/net/net.h"
#include "server/sv/server.h"
#include "server/vm/progs.h"

#include <string>
#include <vector>

namespace bench {

// Brings up a server without a display in one fixed order, each part before those that use it, and
// sets a low-hunk mark once the client slots are allocated. Whenever the server calls the hook,
// ClearLevel frees the hunk down to that mark, so a level's memory goes while everything allocated
// before it stays.
inline int levelMark;

inline void ClearLevel()
{
    Mod_ResetAll();
    Hunk_FreeToLowMark(levelMark);
}

inline void StartServer(const char* program, const std::string& base, const char* deathmatchValue, int slots)
{
    // Static, because the engine works inside this block long after the function returns.
    static std::vector<uint8_t> block(96 << 20);
    host_parms.membase = block.data();
    host_parms.memsize = int(block.size());
    Memory_Init(block.data(), int(block.size()));
    // Statics take their values on the first call only, so call this once per process.
    static std::string programArg = program, baseArg = base;
    static char* argv[] = {programArg.data(), const_cast<char*>("-basedir"), baseArg.data(),
                           const_cast<char*>("-dedicated")};
    COM_InitArgv(4, argv);
    isDedicated = true;
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    static ConsoleVariable skill{"skill", "1"}, deathmatch{"deathmatch", deathmatchValue}, coop{"coop", "0"},
        connectmute{"ks_connectmute", "0"};
    for (ConsoleVariable* v : {&skill, &deathmatch, &coop, &connectmute, &developer})
        Cvar_RegisterVariable(v, nullptr);
    COM_InitFilesystem();
    PR_Init();
    Mod_Init();
    SZ_Alloc(&net_message, NET_MAXMESSAGE);
    SV_Init();
    svs.maxclientslimit = slots;
    svs.clients = static_cast<ClientSlot*>(Hunk_Alloc(slots * int(sizeof(ClientSlot)), "clients"));
    // Must follow the client slots, or clearing a level would release them too.
    levelMark = Hunk_GetLowMark();
    sv_hooks.clearLevelMemory = ClearLevel;
}

}  // namespace bench
