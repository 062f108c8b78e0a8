// The client tests' common set-up: one memory block, the generated game on the search
// path, the client started once per program, and a test connection in place of network
// driver 0 that hands the client what a test server says and keeps what the client sends.
#pragma once
#include "client/client.h"
#include "client/client.h"
#include "client/ui/keys.h"
#include "client/web_download.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/msg.h"
#include "model/model.h"
#include "server/net/net.h"
#include "server/protocol.h"
#include "tests/support/fatal.h"
#include "tests/support/print_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace cltest {

using Bytes = std::vector<uint8_t>;

// A server message under construction.
class Msg {
public:
    Msg() : sb_{0, 0, buf_, sizeof buf_, 0} {}
    Msg(const Msg& o) : Msg() { SZ_Write(&sb_, o.buf_, o.sb_.curSize); }
    Msg& operator=(const Msg& o)
    {
        SZ_Clear(&sb_);
        SZ_Write(&sb_, o.buf_, o.sb_.curSize);
        return *this;
    }
    Msg& Byte(int v) { Msg_WriteByte(&sb_, v); return *this; }
    Msg& Char(int v) { Msg_WriteChar(&sb_, v); return *this; }
    Msg& Short(int v) { Msg_WriteShort(&sb_, v); return *this; }
    Msg& Long(int v) { Msg_WriteLong(&sb_, v); return *this; }
    Msg& Float(float v) { Msg_WriteFloat(&sb_, v); return *this; }
    Msg& Coord(float v) { Msg_WriteCoord(&sb_, v); return *this; }
    Msg& Angle(float v) { Msg_WriteAngle(&sb_, v); return *this; }
    Msg& String(const std::string& s)
    {
        SZ_Write(&sb_, s.data(), int(s.size()));
        return Byte(0);
    }
    Msg& Raw(const Bytes& b)
    {
        SZ_Write(&sb_, b.data(), int(b.size()));
        return *this;
    }
    SizeBuffer* Buffer() { return &sb_; }
    Bytes ToBytes() const { return Bytes(buf_, buf_ + sb_.curSize); }
    int Size() const { return sb_.curSize; }

private:
    uint8_t buf_[NET_MAXMESSAGE];
    SizeBuffer sb_;
};

// The client's one connection through the test driver.
struct TestServer {
    static inline DVSocket sock;
    static inline std::deque<std::pair<int, Bytes>> toClient;  // (1 reliable / 2 unreliable, bytes)
    static inline std::vector<Bytes> reliable;                 // what the client sent
    static inline std::vector<Bytes> unreliable;
    static inline bool refuseConnect = false;
    static inline bool canSend = true;
    static inline int sendResult = 1;
    static inline int readResult = 0;  // answered when nothing is queued
    static inline bool closed = false;
    static inline uint8_t kind = CLIENT_KIND_KESTRANE;
    static inline std::function<void()> onRead;  // runs before each read

    static void Install()
    {
        toClient.clear();
        reliable.clear();
        unreliable.clear();
        refuseConnect = false;
        canSend = true;
        sendResult = 1;
        readResult = 0;
        closed = false;
        kind = CLIENT_KIND_KESTRANE;
        onRead = nullptr;
        net_activeSockets = net_freeSockets = nullptr;

        NetDriver& d = net_drivers[0];
        d = NetDriver{};
        d.name = "Test";
        d.initialized = 1;
        d.Connect = [](const char*) -> DVSocket* {
            if (refuseConnect)
                return nullptr;
            memset(&sock, 0, sizeof sock);
            sock.clientKind = kind;
            sock.canSend = 1;
            sock.next = net_activeSockets;
            net_activeSockets = &sock;
            closed = false;
            return &sock;
        };
        d.GetMessage = [](DVSocket*) {
            if (onRead)
                onRead();
            if (toClient.empty())
                return readResult;
            auto [k, bytes] = toClient.front();
            toClient.pop_front();
            SZ_Clear(&net_message);
            SZ_Write(&net_message, bytes.data(), int(bytes.size()));
            return k;
        };
        d.SendMessage = [](DVSocket*, const SizeBuffer* m) {
            reliable.emplace_back(m->data, m->data + m->curSize);
            return sendResult;
        };
        d.SendUnreliableMessage = [](DVSocket*, const SizeBuffer* m) {
            unreliable.emplace_back(m->data, m->data + m->curSize);
            return 1;
        };
        d.CanSendMessage = [](DVSocket*) { return canSend; };
        d.CanSendUnreliableMessage = [](DVSocket*) { return true; };
        d.Close = [](DVSocket*) { closed = true; };
        net_numdrivers = 1;
    }

    static void Send(const Msg& m, int k = 1) { toClient.emplace_back(k, m.ToBytes()); }
};

// The string commands of one client message, in order.
inline std::vector<std::string> StringCommands(const Bytes& b)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < b.size()) {
        if (b[i] != clc_stringcmd) {
            out.push_back("<" + std::to_string(b[i]) + ">");
            i++;
            continue;
        }
        i++;
        std::string s;
        while (i < b.size() && b[i])
            s += char(b[i++]);
        i++;
        out.push_back(s);
    }
    return out;
}

inline std::string GameDir()
{
    const char* bin = getenv("KS_BIN_DIR");
    return bin ? bin : "bin";
}

// A writable game directory of this test program's own, in front of the search path: what
// the client writes there (demos) it also finds there first. Made once per program.
inline const std::string& WritableGameDir()
{
    struct Dir {
        std::string path;
        ~Dir()
        {
            if (path != "/tmp")
                std::filesystem::remove_all(path);
        }
    };
    static const Dir dir{[] {
        char name[] = "/tmp/ks-client-XXXXXX";
        std::string path = mkdtemp(name) ? name : "/tmp";
        COM_AddGameDirectory(path.c_str());
        return path;
    }()};
    return dir.path;
}

inline void WriteGameFile(const std::string& name, const std::string& bytes)
{
    std::ofstream(WritableGameDir() + "/" + name, std::ios::binary) << bytes;
}

inline int levelMark;
inline std::string lastHostError;
inline std::vector<std::string> executed;  // lines run by the test commands "testcmd", "say" and "connect"

// As the host's level reset: models, level memory, and the sign-on starts over.
inline void ClearLevel()
{
    Mod_ResetAll();
    Hunk_FreeToLowMark(levelMark);
    cls.signon = 0;
}

inline void RecordCommand()
{
    std::string line = Cmd_Argv(0);
    if (Cmd_Argc() > 1)
        line += std::string(" ") + Cmd_Args();
    executed.push_back(line);
}

// A fresh game directory for what a test makes the client write; the old one is put back
// and the fresh one removed afterwards.
struct ScratchGameDir {
    std::string saved = com_gamedir;
    std::filesystem::path dir;
    ScratchGameDir()
    {
        char pattern[] = "/tmp/ks_cl_game_XXXXXX";
        if (mkdtemp(pattern))
            dir = pattern;
        EXPECT_FALSE(dir.empty());
        COM_CopyBounded(com_gamedir, pattern, sizeof com_gamedir);
    }
    ~ScratchGameDir()
    {
        COM_CopyBounded(com_gamedir, saved.c_str(), sizeof com_gamedir);
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }
};

// Map downloads on, from base, reconnecting to lastServer afterwards.
inline void EnableWebDownload(const char* base, const char* lastServer)
{
    Cvar_Set("cl_web_download_url", base);
    Cvar_Set("cl_web_download", "1");
    COM_CopyBounded(cls.lastserver, lastServer, sizeof cls.lastserver);
}

// The program's switches: "-basedir <the game>" and the extra ones.
inline void SetArgs(const std::vector<std::string>& extra)
{
    static std::vector<std::string> args;
    static std::vector<char*> argv;
    args = {"kestrane", "-basedir", GameDir()};
    args.insert(args.end(), extra.begin(), extra.end());
    argv.clear();
    for (std::string& a : args)
        argv.push_back(a.data());
    COM_InitArgv(int(argv.size()), argv.data());
}

// Memory, the switches, commands, variables, the game's files and the model loader.
inline void StartEngineBase(const std::vector<std::string>& extra = {})
{
    static std::vector<uint8_t> block(64 << 20);
    host_parms.membase = block.data();
    host_parms.memsize = int(block.size());
    Memory_Init(block.data(), int(block.size()));
    SetArgs(extra);
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    Cvar_RegisterVariable(&developer, nullptr);
    COM_InitFilesystem();
    Mod_Init();
}

// The base and the client, once per test program.
inline void StartClient()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    StartEngineBase();
    SZ_Alloc(&net_message, NET_MAXMESSAGE);
    Key_Init();
    CL_Init();
    Cmd_AddCommand("testcmd", RecordCommand);
    Cmd_AddCommand("say", RecordCommand);
    Cmd_AddCommand("connect", RecordCommand);
    // Commands live on the hunk: every test command is registered before the level mark.
    Hunk_Alloc(0, "-HOST_HUNKLEVEL-");
    levelMark = Hunk_GetLowMark();
    host_errorHooks.error = [](const char* text) { lastHostError = text; };
    host_errorHooks.endGame = [](const char* text) { lastHostError = std::string("EndGame: ") + text; };
}

// StartClient, then a suite's own registrations once per program, before the level mark
// (commands live on the hunk).
inline void StartClientWith(void (*registrations)())
{
    StartClient();
    static std::vector<void (*)()> done;
    if (std::find(done.begin(), done.end(), registrations) != done.end())
        return;
    done.push_back(registrations);
    registrations();
    levelMark = Hunk_GetLowMark();
}

struct ClientTest : ::testing::Test {
    static void SetUpTestSuite() { StartClient(); }

    void SetUp() override
    {
        host_frameDepth = 1;
        host_clock.realtime = 100;
        host_clock.frametime = 0.1;
        developer.value = 0;
        lastHostError.clear();
        executed.clear();
        cl_hooks = ClientHooks{};
        cl_hooks.clearLevelMemory = ClearLevel;
        cl_webDownload = Web_Download;
        TestServer::Install();
        cls.state = ca_disconnected;
        cls.demoplayback = cls.demorecording = cls.timedemo = 0;
        cls.webdl_running = cls.webdl_abort = 0;
        cls.netcon = nullptr;
        cls.signon = 0;
        cls.demonum = -1;
        memset(cls.demos, 0, sizeof cls.demos);
        SZ_Clear(&cls.message);
        cls.message.overflowed = 0;
        CL_ClearState();
        CL_ResetPrintParser();
        CL_ResetVersionReply();
        Cbuf_Execute();  // nothing left over from a test before
        executed.clear();
    }
    void TearDown() override { host_frameDepth = 0; }

    // Connected through the test driver, nothing queued for the server yet.
    void Connect()
    {
        PrintCapture quiet;
        CL_EstablishConnection("local");
        SZ_Clear(&cls.message);
    }

    // Runs code and returns the Host_Error text it ended in, or "" when it ran through.
    static std::string ErrorOf(const std::function<void()>& code)
    {
        lastHostError.clear();
        try {
            code();
        } catch (const HostAbort&) {
            return lastHostError.empty() ? "<abort>" : lastHostError;
        }
        return "";
    }

    // One message straight into the parser; the Host_Error text it ended in, or "".
    static std::string Parse(const Msg& m)
    {
        Bytes b = m.ToBytes();
        SZ_Clear(&net_message);
        SZ_Write(&net_message, b.data(), int(b.size()));
        return ErrorOf(CL_ParseServerMessage);
    }

    // A server information for the generated start map, with players slots.
    static Msg ServerInfo(int maxclients = 4, std::vector<std::string> models = {"maps/start.bsp", "progs/player.mdl"},
                          std::vector<std::string> sounds = {"misc/talk.wav"})
    {
        Msg m;
        m.Byte(svc_serverinfo).Long(GAME_PROTOCOL_VERSION).Byte(maxclients).Byte(1).String("The Start");
        for (auto& s : models)
            m.String(s);
        m.String("");
        for (auto& s : sounds)
            m.String(s);
        m.String("");
        return m;
    }

    // Connected and through a server information for the start map.
    void EnterLevel(int maxclients = 4)
    {
        Connect();
        PrintCapture quiet;
        ASSERT_EQ(Parse(ServerInfo(maxclients)), "") << quiet.Text();
        ASSERT_NE(cl.worldmodel, nullptr) << quiet.Text();
    }
};

}  // namespace cltest
