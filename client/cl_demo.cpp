// The single source of server messages (the network, or a demo being played), demo
// recording with the sign-on kept for recordings started in the middle of a game, and
// playback in real time, as a time demo, and backward over a stack of block positions.
#include "client/cl_demo.h"

#include "client/client.h"
#include "client/audio/capture.h"
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/version.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

constexpr int kDemoPathSize = 128;
constexpr int kBlockHeaderSize = 16;  // length and three view angles

// The last message of sign-on stages 0 and 1, written first by a recording that starts
// in the middle of a game.
struct StoredMessage {
    std::array<uint8_t, DEMO_MAX_BLOCK> data;
    int size;
};
StoredMessage signonMessages[2];

// One position per block read forward at stage 4; rewinding walks back over them.
std::vector<long> rewindStack;
bool rewindAtStart;

// Where the demo's data ends in its file: a demo inside a pack is followed by other files.
long demoEnd;

bool LocalCommand() { return cmd_source == src_command; }

// A command typed here with exactly one argument; otherwise the usage line is printed.
bool LocalCommandWithOneArgument(const char* usage)
{
    if (!LocalCommand())
        return false;
    if (Cmd_Argc() == 2)
        return true;
    Con_Printf("%s", usage);
    return false;
}

bool RefuseUnsafeName(const char* name)
{
    if (COM_IsSafeGamePath(name))
        return false;
    Con_Printf("Relative pathnames are not allowed.\n");
    return true;
}

void WriteDemoBlock(const uint8_t* data, int size)
{
    static uint8_t filtered[NET_MAXMESSAGE];
    if (!cls.demofile)
        return;
    size = std::clamp(size, 0, int(sizeof filtered));
    memcpy(filtered, data, size_t(size));
    CL_FilterDemoMessage(filtered, size);

    int32_t length = LittleLong(size);
    fwrite(&length, 4, 1, cls.demofile);
    for (int i = 0; i < 3; i++) {
        float angle = LittleFloat(cl.viewangles[i]);
        fwrite(&angle, 4, 1, cls.demofile);
    }
    fwrite(filtered, 1, size_t(size), cls.demofile);
    fflush(cls.demofile);
}

// The stored stage-0 message shows the demo's version where a server of ours put its own,
// or gains a framed demo version line of its own.
void MarkDemoVersion(StoredMessage& m)
{
    char line[VERSION_LINE_WIDTH + 1];
    snprintf(line, sizeof line, "Kestrane \217Demo\217 Version %4.2f", KS_VERSION_NUMBER);

    char* text = static_cast<char*>(memchr(m.data.data(), 0, size_t(m.size)));
    if (text) {
        text++;
        char* end = reinterpret_cast<char*>(m.data.data()) + m.size;
        std::string_view rest(text, strnlen(text, size_t(end - text)));
        size_t at = rest.find("Kestrane Server Version");
        if (at != std::string_view::npos) {
            // Never over the string's end: the next item starts there.
            memcpy(text + at, line, std::min(strlen(line), rest.size() - at));
            return;
        }
    }

    uint8_t frame[256];
    SizeBuffer sb{0, 0, frame, sizeof frame, 0};
    Proto_WriteVersionFrame(&sb, line);
    if (m.size + sb.curSize <= DEMO_MAX_BLOCK) {
        memcpy(m.data.data() + m.size, frame, size_t(sb.curSize));
        m.size += sb.curSize;
    }
}

void KeepSignonMessage()
{
    if (cls.signon < 0 || cls.signon > 1)
        return;
    StoredMessage& m = signonMessages[cls.signon];
    if (net_message.curSize > DEMO_MAX_BLOCK) {
        m.size = 0;
        return;
    }
    m.size = net_message.curSize;
    memcpy(m.data.data(), net_message.data, size_t(m.size));
    if (cls.signon == 0)
        MarkDemoVersion(m);
}

// What a recording started during a game needs that the server sent before it: names,
// frags, colours, light styles, the view entity and the last sign-on stage.
void WriteGameStateBlock()
{
    static uint8_t bytes[DEMO_MAX_BLOCK];
    SizeBuffer m{0, 0, bytes, sizeof bytes, 0};
    for (int i = 0; cl.scores && i < cl.maxclients; i++) {
        Msg_WriteByte(&m, svc_updatename);
        Msg_WriteByte(&m, i);
        Msg_WriteString(&m, cl.scores[i].name);
        Msg_WriteByte(&m, svc_updatefrags);
        Msg_WriteByte(&m, i);
        Msg_WriteShort(&m, cl.scores[i].frags);
        Msg_WriteByte(&m, svc_updatecolors);
        Msg_WriteByte(&m, i);
        Msg_WriteByte(&m, cl.scores[i].colors);
    }
    for (int i = 0; i < MAX_CL_LIGHTSTYLES; i++) {
        Msg_WriteByte(&m, svc_lightstyle);
        Msg_WriteByte(&m, i);
        Msg_WriteString(&m, cl_lightstyles[i].map);
    }
    Msg_WriteByte(&m, svc_setview);
    Msg_WriteShort(&m, cl.viewentity);
    Msg_WriteByte(&m, svc_signonnum);
    Msg_WriteByte(&m, 3);
    WriteDemoBlock(bytes, m.curSize);
}

// Reads from the demo, never past its end.
bool ReadDemo(void* dest, long size)
{
    long pos = ftell(cls.demofile);
    if (pos < 0 || size > demoEnd - pos)
        return false;
    return fread(dest, 1, size_t(size), cls.demofile) == size_t(size);
}

// The header line: the forced track, a '-' anywhere making it negative.
int ReadDemoHeader()
{
    uint32_t track = 0;
    bool negative = false;
    for (long pos = ftell(cls.demofile); pos >= 0 && pos < demoEnd; pos++) {
        int c = getc(cls.demofile);
        if (c == EOF || c == '\n')
            break;
        if (c == '-')
            negative = true;
        else
            track = track * 10 + uint32_t(c - '0');
    }
    return int32_t(negative ? 0u - track : track);
}

void PushRewindPosition(long pos)
{
    if (rewindStack.empty())
        rewindAtStart = false;
    rewindStack.push_back(pos);
}

void ResetRewind()
{
    rewindStack.clear();
    rewindAtStart = false;
}

// A block is due at stage 4 when the demo's clock has passed the last message time (or
// fallen behind it, rewinding); a time demo takes one block per host frame.
bool DemoBlockDue(bool rewinding)
{
    if (cls.timedemo) {
        if (host_clock.framecount == cls.td_lastframe)
            return false;
        cls.td_lastframe = host_clock.framecount;
        // The first frame may have been long (loading): the timing starts after it.
        if (host_clock.framecount == cls.td_startframe + 1)
            cls.td_starttime = float(host_clock.realtime);
        return true;
    }
    return rewinding ? cl.ctime < cl.mtime[0] : cl.ctime > cl.mtime[0];
}

}  // namespace

void CL_FilterDemoMessage(uint8_t* data, int size)
{
    static constexpr char kFrom[] = "coop 0";
    static constexpr char kTo[] = "cmd xs";
    constexpr int kLength = 6;
    int pos = 0;
    while (pos < size && data[pos] == svc_stufftext) {
        pos++;
        int matched = 0;
        for (; pos < size && data[pos]; pos++) {
            if (data[pos] != uint8_t(kFrom[matched])) {
                matched = 0;
                continue;
            }
            if (++matched == kLength) {
                memcpy(data + pos - (kLength - 1), kTo, kLength);
                matched = 0;
            }
        }
        pos++;  // the string's end
    }
}

int CL_GetMessage()
{
    // The local pause (value 2 of paused, toggled by `pause`) holds everything back.
    if (cl.paused & 2)
        return 0;

    if (cls.demoplayback)
        return CL_ReadDemoMessage();

    int r;
    for (;;) {
        r = NET_GetMessage(cls.netcon);
        if (r != 1 && r != 2)
            return r;
        // A lone nop only keeps the connection alive.
        if (net_message.curSize == 1 && net_message.data[0] == svc_nop)
            Con_Printf("<-- server to client keepalive\n");
        else
            break;
    }

    if (cls.demorecording)
        CL_WriteDemoMessage();
    if (cls.signon < 2)
        KeepSignonMessage();
    return r;
}

int CL_ReadDemoMessage()
{
    bool rewinding = cl_demorewind.value != 0;
    if (rewindAtStart && rewinding)
        return 0;

    if (cls.signon < 4) {
        rewindStack.clear();
    } else {
        if (!DemoBlockDue(rewinding))
            return 0;
        if (!rewinding)
            PushRewindPosition(ftell(cls.demofile));
    }

    bool atEnd = ftell(cls.demofile) >= demoEnd;
    uint8_t header[kBlockHeaderSize];
    if (!ReadDemo(header, kBlockHeaderSize)) {
        if (!atEnd)
            Con_Printf("ERROR: demo file is truncated\n");
        CL_StopPlayback();
        return 0;
    }
    int32_t length;
    memcpy(&length, header, 4);
    length = LittleLong(length);
    // Negative lengths are lies as big as the others.
    if (uint32_t(length) > uint32_t(DEMO_MAX_BLOCK) || length > net_message.maxSize)
        Host_Error("Demo message > MAX_MSGLEN");

    Vec_Copy(cl.mviewangles[0], cl.mviewangles[1]);
    for (int i = 0; i < 3; i++) {
        float angle;
        memcpy(&angle, header + 4 + 4 * i, 4);
        cl.mviewangles[0][i] = LittleFloat(angle);
    }

    SZ_Clear(&net_message);
    if (!ReadDemo(net_message.data, length)) {
        Con_Printf("ERROR: demo file is truncated\n");
        CL_StopPlayback();
        return 0;
    }
    net_message.curSize = length;

    if (rewinding) {
        // Back to the block before the one just read: blocks replay backward, one behind.
        if (!rewindStack.empty()) {
            fseek(cls.demofile, rewindStack.back(), SEEK_SET);
            rewindStack.pop_back();
        }
        if (rewindStack.empty())
            rewindAtStart = true;
    }
    return 1;
}

void CL_WriteDemoMessage() { WriteDemoBlock(net_message.data, net_message.curSize); }

void CL_StopPlayback()
{
    if (!cls.demoplayback)
        return;
    if (cls.demofile) {
        fclose(cls.demofile);
        cls.demofile = nullptr;
    }
    cls.demoplayback = 0;
    cls.state = ca_disconnected;
    ResetRewind();
    if (cls.timedemo)
        CL_FinishTimeDemo();
    Capture_DemoEnded();
}

void CL_StopRecording()
{
    if (!cls.demorecording)
        return;
    // Written from a byte of its own: the network message may still be being parsed.
    const uint8_t end = svc_disconnect;
    WriteDemoBlock(&end, 1);
    fclose(cls.demofile);
    cls.demofile = nullptr;
    cls.demorecording = 0;
    Con_Printf("Completed demo\n");
}

void CL_Stop_f()
{
    if (!LocalCommand())
        return;
    if (!cls.demorecording) {
        Con_Printf("Not recording a demo\n");
        return;
    }
    CL_StopRecording();
}

void CL_Record_f()
{
    if (!LocalCommand())
        return;
    if (cls.demoplayback) {
        Con_Printf("Can't record during demo playback\n");
        return;
    }
    int c = Cmd_Argc();
    if (c < 2 || c > 4) {
        Con_Printf("record <demoname> [<map> [cd track]]\n");
        return;
    }
    if (RefuseUnsafeName(Cmd_Argv(1)))
        return;

    // `map` below tokenizes a line of its own.
    char name[kDemoPathSize];
    COM_CopyBounded(name, Cmd_Argv(1), sizeof name);
    char map[MAX_QPATH];
    COM_CopyBounded(map, c > 2 ? Cmd_Argv(2) : "", sizeof map);

    if (cls.demorecording)
        CL_StopRecording();

    if (c == 2 && cls.state == ca_connected && cls.signon < 2) {
        Con_Printf("Can't record - try again when connected\n");
        return;
    }

    int track = -1;
    if (c == 4) {
        track = COM_StringToInt(Cmd_Argv(3));
        Con_Printf("Forcing CD track to %i\n", track);
    }

    char path[kDemoPathSize];
    if (COM_FormatLimited(path, sizeof path, "%s/%s", com_gamedir, name) < 0) {
        Con_Printf("ERROR: couldn't open demo for writing.\n");
        return;
    }

    if (c > 2) {
        char line[MAX_QPATH + 8];
        snprintf(line, sizeof line, "map %s", map);
        Cmd_ExecuteString(line, src_command);
        if (cls.state != ca_connected)
            return;
    }

    COM_ForceExtension(path, ".dem", sizeof path);
    if (strcmp(COM_FileExtension(path), "dem") != 0) {
        Con_Printf("ERROR: couldn't open demo for writing.\n");
        return;
    }
    Con_Printf("recording to %s.\n", path);
    FILE* f = fopen(path, "wb");
    if (!f) {
        Con_Printf("ERROR: couldn't open demo for writing.\n");
        return;
    }
    cls.demofile = f;
    cls.forcetrack = track;
    fprintf(f, "%i\n", track);
    cls.demorecording = 1;

    // A recording that starts a map, or starts before connecting, takes every message as
    // it comes. One started in a game begins with what the sign-on already brought.
    if (c > 2 || cls.state != ca_connected)
        return;
    for (const StoredMessage& m : signonMessages)
        WriteDemoBlock(m.data.data(), m.size);
    WriteGameStateBlock();
}

void CL_PlayDemo_f()
{
    if (!LocalCommandWithOneArgument("playdemo <demoname> : plays a demo\n"))
        return;
    const char* given = Cmd_Argv(1);
    // The demo the program was started with (the shell opens demo files that way) may lie
    // anywhere; every other name stays inside the game tree.
    bool fromCommandLine = com_argc > 1 && strcmp(given, com_argv[1]) == 0 &&
                           COM_CompareNoCase(COM_FileExtension(given), "dem") == 0;
    if (!fromCommandLine && RefuseUnsafeName(given))
        return;
    char name[256];
    COM_CopyBounded(name, given, sizeof name);

    CL_Disconnect();
    // A recording started before connecting outlives the disconnect; the file is needed.
    CL_StopRecording();

    if (cl_demorewind.value) {
        Con_Printf("ERROR: rewind is on\n");
        cls.demonum = -1;
        return;
    }

    COM_DefaultExtension(name, ".dem", sizeof name);
    FILE* f = nullptr;
    long length = COM_FOpenFile(name, &f);
    if (!f && fromCommandLine) {
        f = fopen(name, "rb");
        if (f && fseek(f, 0, SEEK_END) == 0) {
            length = ftell(f);
            fseek(f, 0, SEEK_SET);
        }
    }
    if (!f || length < 0) {
        if (f)
            fclose(f);
        Con_Printf("ERROR: couldn't open %s\n", name);
        cls.demonum = -1;
        return;
    }

    Con_Printf("Playing demo from %s\n", COM_SkipPath(name));
    cls.demofile = f;
    demoEnd = ftell(f) + length;
    ResetRewind();
    cls.demoplayback = 1;
    cls.state = ca_connected;
    cls.forcetrack = ReadDemoHeader();
}

void CL_TimeDemo_f()
{
    if (!LocalCommandWithOneArgument("timedemo <demoname> : gets demo speeds\n"))
        return;
    CL_PlayDemo_f();
    // Nothing to time when the demo did not open.
    if (!cls.demoplayback)
        return;
    cls.timedemo = 1;
    cls.td_startframe = host_clock.framecount;
    cls.td_lastframe = -1;
    cls.td_starttime = float(host_clock.realtime);
}

void CL_FinishTimeDemo()
{
    cls.timedemo = 0;
    int frames = host_clock.framecount - cls.td_startframe - 1;
    float seconds = float(host_clock.realtime) - cls.td_starttime;
    if (!seconds)
        seconds = 1;
    Con_Printf("%i frames %5.1f seconds %5.1f fps\n", frames, seconds, frames / seconds);
}
