// Extension messages that ride inside svc_stufftext (team scores, match clock, pings), and
// the automatic chat reply to a version query.
#include "client/client.h"

#include "client/client.h"
#include "client/ui/sbar.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/hoststate.h"
#include "core/version.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr double kVersionReplyInterval = 20;
double lastVersionReply = -kVersionReplyInterval;

// The team slot of a raw team byte (16..29).
TeamScore* TeamSlot(int teamByte, const char* error)
{
    int team = teamByte - 16;
    if (team < 0 || team >= MAX_TEAMSCORES)
        Host_Error("%s", error);
    return cl.teamscores ? &cl.teamscores[team] : nullptr;  // none before a server information
}

}  // namespace

// Characters 0x10 + nibble, high nibble first, so that the text never holds 0x00 or 0xFF.
// The characters are not range-checked.
int CL_ReadCodedByte()
{
    int c1 = Msg_ReadByte();
    int c2 = Msg_ReadByte();
    return (c1 - 17) * 16 + c2;
}

int CL_ReadCodedShort()
{
    int high = CL_ReadCodedByte();
    int low = CL_ReadCodedByte();
    return high * 256 + low;
}

void CL_ParseKestraneMessage()
{
    Msg_ReadByte();  // the 0x01 marker
    int code = Msg_ReadByte();
    if (code < ksc_new_team || code > ksc_ping_times)
        return;
    if (code != ksc_ping_times)
        Hud_Changed();

    switch (code) {
    case ksc_new_team: {
        int teamByte = Msg_ReadByte();
        TeamScore* t = TeamSlot(teamByte, "CL_ParseKestraneMessage: ksc_new_team invalid team");
        int colour = Msg_ReadByte();
        if (t)
            t->colors = (colour - 16) * 16 + (teamByte - 16);
        cl.teamgame = 1;
        break;
    }
    case ksc_erase_team: {
        TeamScore* t = TeamSlot(Msg_ReadByte(), "CL_ParseKestraneMessage: ksc_erase_team invalid team");
        if (t)
            *t = TeamScore{};
        break;
    }
    case ksc_team_frags: {
        TeamScore* t = TeamSlot(Msg_ReadByte(), "CL_ParseKestraneMessage: ksc_team_frags invalid team");
        int frags = CL_ReadCodedShort();
        if (t)
            t->frags = int16_t(uint16_t(frags & 0xFFFF));
        break;
    }
    case ksc_match_time:
        cl.minutes = CL_ReadCodedByte();
        cl.seconds = CL_ReadCodedByte();
        cl.match_clock_time = cl.time;
        break;
    case ksc_match_reset:
        if (cl.teamscores)
            for (int i = 0; i < MAX_TEAMSCORES; i++)
                cl.teamscores[i] = TeamScore{};
        break;
    case ksc_ping_times:
        for (;;) {
            int v = CL_ReadCodedShort();
            if (msg_read.badRead || v == 0)
                break;
            int slot = v / 4096;
            if (slot < 0 || slot >= cl.maxclients || !cl.scores)
                Host_Error("CL_ParseKestraneMessage: ksc_ping_times > MAX_SCOREBOARD");
            cl.scores[slot].ping = v & 0xFFF;
        }
        cl.ping_list_time = cl.time;
        break;
    }
}

void CL_ResetVersionReply() { lastVersionReply = -kVersionReplyInterval; }

void CL_CheckVersionRequest(const char* text)
{
    static const char kQuery[] = ": dv_version";
    static const size_t kMatch = sizeof kQuery - 1 - 2;  // without its last two characters
    if (!text[0])
        return;
    const char* found = text + 1;
    for (; *found; found++)
        if (!strncmp(found, kQuery, kMatch))
            break;
    if (!*found)
        return;
    double now = host_clock.realtime;
    if (now - lastVersionReply < kVersionReplyInterval)
        return;
    lastVersionReply = now;

    // Only the reply runs now: commands queued earlier in the same message must not run in
    // the middle of the parse.
    char line[128];
    snprintf(line, sizeof line, "say %s version %s\n", KS_PROGRAM_NAME, Host_VersionString());
    Cmd_ExecuteString(line, src_command);
}
