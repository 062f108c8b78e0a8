// libFuzzer target: a save game loaded into a running single-player game; a damaged file
// must be refused with the game left as it was. Seeds: a save of the start map and small
// fixtures.
#include "client/client.h"
#include "host/host.h"
#include "host/host_save.h"
#include "tests/fuzz/server_fuzz.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool registered = [] {
        svfuzz::StartLevel();
        Cmd_AddCommand("save", Host_Savegame_f);
        Cmd_AddCommand("load", Host_Loadgame_f);
        svtest::levelMark = Hunk_GetLowMark();  // the commands live on the hunk
        cl_hooks.shutdownServer = Host_ShutdownServer;
        isDedicated = true;  // no client of our own to connect after a load
        COM_CopyBounded(com_gamedir, (fuzz::Base() + "/zu1").c_str(), sizeof com_gamedir);
        return true;
    }();
    (void)registered;
    fuzz::WriteGameFile("fuzz.sav", data, size);
    fuzz::Guarded([&] {
        svfuzz::StartLevel();
        COM_CopyBounded(com_gamedir, (fuzz::Base() + "/zu1").c_str(), sizeof com_gamedir);
        int count = pr_numEdicts;
        PrintCapture capture;
        Cmd_ExecuteString("load fuzz", src_command);
        if (getenv("KS_FUZZ_VERBOSE"))  // what the load said, for checking what an input reaches
            fprintf(stderr, "%s", capture.Text().c_str());
        if (capture.Text().find("Savegame is damaged") != std::string::npos) {
            fuzz::Check(sv.active && !sv.paused && pr_numEdicts == count, "a damaged save changed the game");
        }
        fuzz::Check(pr_numEdicts >= 0 && pr_numEdicts <= MAX_EDICTS, "entity count");
    });
    svfuzz::EndLevel();
    return 0;
}
