// The client's connection: connecting, the sign-on replies, reading and writing each
// frame, keep-alives, disconnecting, the demo loop, the map download and the small
// commands.
#include "tests/client/test_cl_fixture.h"

#include "server/sv/server.h"

#include <filesystem>
#include <fstream>

namespace {

using namespace cltest;

// Tests queue server messages with TestServer::Send, let the client read them, call
// CL_WriteToServer and then look at what reached the server. Replies to the sign-on wait in
// cls.message until that write, so checking before it would miss them.
struct Connection : ClientTest {
    static Msg SignOn(int stage) { return Msg().Byte(svc_signonnum).Byte(stage); }
    // Splits the last reliable message into its commands. At least one must have been sent,
    // because back() on an empty list is undefined.
    static std::vector<std::string> LastCommands() { return StringCommands(TestServer::reliable.back()); }
};

TEST_F(Connection, SignOnStagesAreAnswered)
{
    PrintCapture out;
    CL_EstablishConnection("local");
    // The literal is split after \x1d because a hexadecimal escape takes in as many digits as
    // follow, and the C of Connected is one.
    EXPECT_NE(out.Text().find("\x01\x1d"
                              "Connected to Kestrane server\x1f\n"),
              std::string::npos)
        << out.Text();
    EXPECT_EQ(cls.state, ca_connected);
    // Connecting takes the client out of the demo loop, so that no demo starts over the game.
    EXPECT_EQ(cls.demonum, -1);
    CL_WriteToServer();
    ASSERT_EQ(TestServer::reliable.size(), 1u);
    // The first thing sent on a new connection is a lone nop, before the server has said anything.
    EXPECT_EQ(TestServer::reliable[0], Bytes{clc_nop});

    Msg start = ServerInfo(2);
    // The stage travels in the same message as the server information, so the models are loaded by
    // the time it is answered.
    start.Byte(svc_signonnum).Byte(1);
    TestServer::Send(start);
    CL_ReadFromServer();
    ASSERT_NE(cl.worldmodel, nullptr);
    CL_WriteToServer();
    EXPECT_EQ(LastCommands(), std::vector<std::string>{"prespawn"});

    // A quote, semicolon or line end in the name would end or split the command.
    Cvar_Set("_cl_name", "bad\"na;me\n");
    // The two colours share one number, shirt * 16 + trousers: 77 = 4 * 16 + 13, hence color 4 13
    // below.
    Cvar_Set("_cl_color", "77");
    COM_CopyBounded(cls.spawnparms, "1 2 ", sizeof cls.spawnparms);
    TestServer::Send(SignOn(2));
    CL_ReadFromServer();
    CL_WriteToServer();
    EXPECT_EQ(LastCommands(), (std::vector<std::string>{"name \"badname\"\n", "color 4 13\n", "spawn 1 2 "}));
    // The variables and the spawn parameters are globals, so they are put back for the tests that
    // follow.
    Cvar_Set("_cl_name", "player");
    Cvar_Set("_cl_color", "0");
    cls.spawnparms[0] = 0;

    TestServer::Send(SignOn(3));
    CL_ReadFromServer();
    CL_WriteToServer();
    EXPECT_EQ(LastCommands(), std::vector<std::string>{"begin"});
    // The reply to stage 3 does not finish the sign-on; that takes the entity update below.
    EXPECT_EQ(cls.signon, 3);

    // The first entity update signs on; from then on every frame sends a move, but the
    // first two of a level are held back.
    TestServer::Send(Msg().Byte(svc_time).Float(1.5f).Byte(0x80).Byte(1), 2);
    // The byte 0x80 marks a quick entity update and the 1 after it is the entity number, so this
    // is the smallest update there is.
    CL_ReadFromServer();
    EXPECT_EQ(cls.signon, 4);
    for (int i = 0; i < 3; i++)
        CL_WriteToServer();
    // Of the three writes the first two are held back, which leaves one datagram.
    ASSERT_EQ(TestServer::unreliable.size(), 1u);
    EXPECT_EQ(TestServer::unreliable[0].size(), 19u);  // 16-bit angles to this family's servers
    EXPECT_EQ(TestServer::unreliable[0][0], clc_move);
}

TEST_F(Connection, FailedConnectEndsTheGame)
{
    TestServer::refuseConnect = true;
    int savedPort = net_hostport;
    // The hint about port 26000 is worth printing only when the client is set to another port, so
    // both cases are run.
    for (int port : {26000, 26001}) {
        net_hostport = port;
        PrintCapture out;
        // ErrorOf returns the text of the Host_Error that ended the call, or an empty string when
        // there was none.
        EXPECT_EQ(ErrorOf([] { CL_EstablishConnection("local"); }), "connect failed");
        std::string expected = "\nsyntax: connect server:port (port is optional)\n";
        if (port != 26000)
            expected += "\nTry using port 26000\n";
        EXPECT_EQ(out.Text(), expected);
    }
    net_hostport = savedPort;
    EXPECT_EQ(cls.state, ca_disconnected);
}

TEST_F(Connection, LostConnectionWhileReadingOrWriting)
{
    Connect();
    TestServer::readResult = -1;
    EXPECT_EQ(ErrorOf(CL_ReadFromServer), "CL_ReadFromServer: lost server connection");
    TestServer::readResult = 0;
    // Something must be waiting to go out, or CL_WriteToServer would not reach the failing send.
    Msg_WriteByte(&cls.message, clc_nop);
    TestServer::sendResult = -1;
    EXPECT_EQ(ErrorOf(CL_WriteToServer), "CL_WriteToServer: lost server connection");
}

TEST_F(Connection, BusyConnectionKeepsTheBytes)
{
    Connect();
    Msg_WriteByte(&cls.message, clc_nop);
    TestServer::canSend = false;
    // The notice about a busy connection is a developer message, so it is turned on for the
    // capture.
    developer.value = 1;
    {
        PrintCapture out;
        CL_WriteToServer();
        EXPECT_EQ(out.Text(), "CL_WriteToServer: can't send\n");
    }
    developer.value = 0;
    EXPECT_TRUE(TestServer::reliable.empty());
    TestServer::canSend = true;
    CL_WriteToServer();
    // The nop written before the refusal arrives once the connection is free, and the buffer is
    // emptied only then.
    ASSERT_EQ(TestServer::reliable.size(), 1u);
    EXPECT_EQ(TestServer::reliable[0], Bytes{clc_nop});
    EXPECT_EQ(cls.message.curSize, 0);
}

TEST_F(Connection, StuffedCommandsThatOverflowTheMessageAreDropped)
{
    Connect();
    Msg m;
    // Each command is filled with its own letter, so a failure message shows which one was cut.
    // Together they are more than the client's message can hold.
    for (int i = 0; i < 4; i++)
        m.Byte(svc_stufftext).String("cmd " + std::string(400, 'a' + i) + "\n");
    {
        PrintCapture quiet;
        ASSERT_EQ(Parse(m), "");
        // Parsing only puts the stuffed text in the command buffer; running it is what forwards
        // the commands to the server.
        Cbuf_Execute();
    }
    CL_WriteToServer();
    // Nothing torn went out, and the next command goes out whole.
    for (const Bytes& b : TestServer::reliable)
        for (const std::string& c : StringCommands(b))
            EXPECT_EQ(c.size(), 401u) << c.substr(0, 20);
    // An overflow must leave the message usable, so a short command is sent through it afterwards.
    Cmd_ExecuteString("cmd hello", src_command);
    CL_WriteToServer();
    EXPECT_EQ(LastCommands(), std::vector<std::string>{"hello"});
}

TEST_F(Connection, LoneNopsAreKeepalivesAndStopNothing)
{
    Connect();
    // A message holding nothing but a nop is reported as a keep-alive, and reading goes on. The
    // statistic queued behind it must arrive within the same CL_ReadFromServer call.
    TestServer::Send(Msg().Byte(svc_nop), 2);
    TestServer::Send(Msg().Byte(svc_updatestat).Byte(20).Long(5));
    PrintCapture out;
    CL_ReadFromServer();
    EXPECT_EQ(out.Text(), "<-- server to client keepalive\n");
    EXPECT_EQ(cl.stats[20], 5);
}

TEST_F(Connection, LocalPauseHoldsMessagesBack)
{
    Connect();
    // The value 2 is the client's own pause. The message is not lost while it lasts: it stays
    // queued and is applied by the first read after the pause is lifted.
    cl.paused = 2;
    TestServer::Send(Msg().Byte(svc_updatestat).Byte(20).Long(5));
    CL_ReadFromServer();
    EXPECT_EQ(cl.stats[20], 0);
    cl.paused = 0;
    CL_ReadFromServer();
    EXPECT_EQ(cl.stats[20], 5);
}

TEST_F(Connection, KeepaliveDrainsOnlyNopsAndKeepsTheMessage)
{
    Connect();
    Msg parsed;
    parsed.Byte(svc_print).String("held");
    Bytes held = parsed.ToBytes();
    // Puts the client in the middle of a message, with one byte already read. CL_KeepaliveMessage
    // is called from there and reads from the connection through the same net_message, so it has
    // to restore both the bytes and the read position.
    auto prepare = [&] {
        SZ_Clear(&net_message);
        SZ_Write(&net_message, held.data(), int(held.size()));
        Msg_BeginReading();
        Msg_ReadByte();
    };

    prepare();
    TestServer::Send(Msg().Byte(svc_nop).Byte(svc_nop), 2);
    EXPECT_EQ(ErrorOf(CL_KeepaliveMessage), "");
    EXPECT_TRUE(TestServer::toClient.empty());
    EXPECT_EQ(Bytes(net_message.data, net_message.data + net_message.curSize), held);
    EXPECT_EQ(msg_read.readCount, 1);

    struct Case {
        int kind;
        Msg message;
        int result;
        const char* error;
    };
    // A reliable message is refused even if it holds nops alone, an unreliable one is refused for
    // anything but nops, and a failed read ends the game. Kind 0 queues nothing, so the last case
    // meets the failing read at once.
    std::vector<Case> cases = {
        {1, Msg().Byte(svc_nop).Byte(svc_nop), 0, "CL_KeepaliveMessage: received a message"},
        {2, Msg().Byte(svc_time).Float(1), 0, "CL_KeepaliveMessage: datagram wasn't a nop"},
        {0, Msg(), -1, "CL_KeepaliveMessage: CL_GetMessage failed"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.error);
        prepare();
        // A message left over from the case before would be read first and give the wrong error.
        TestServer::toClient.clear();
        if (c.kind)
            TestServer::Send(c.message, c.kind);
        TestServer::readResult = c.result;
        EXPECT_EQ(ErrorOf(CL_KeepaliveMessage), c.error);
        TestServer::readResult = 0;
    }

    // A local server needs no keep-alives.
    sv.active = 1;
    // A read would now fail, so the missing error proves that the connection is not touched at
    // all.
    TestServer::readResult = -1;
    EXPECT_EQ(ErrorOf(CL_KeepaliveMessage), "");
    sv.active = 0;
    TestServer::readResult = 0;
}

TEST_F(Connection, DisconnectTellsTheServerAndCloses)
{
    Connect();
    {
        PrintCapture quiet;
        CL_Disconnect();
    }
    EXPECT_EQ(cls.state, ca_disconnected);
    EXPECT_EQ(cls.netcon, nullptr);
    EXPECT_TRUE(TestServer::closed);
    ASSERT_EQ(TestServer::unreliable.size(), 1u);
    // The farewell goes out as an unreliable message, so it does not wait for the server to
    // acknowledge anything.
    EXPECT_EQ(TestServer::unreliable[0], Bytes{clc_disconnect});
}

TEST_F(Connection, DisconnectDuringADownloadOnlyAsksItToStop)
{
    Connect();
    // While a download runs its caller is still using the connection, so the typed command just
    // raises the abort flag and leaves state and socket as they are.
    cls.webdl_running = 1;
    Cmd_ExecuteString("disconnect", src_command);
    EXPECT_EQ(cls.webdl_abort, 1);
    EXPECT_EQ(cls.state, ca_connected);
    EXPECT_FALSE(TestServer::closed);
    // The flag would outlive the test and keep later disconnects from closing the connection.
    cls.webdl_running = 0;
}

// ---- the demo loop ----

TEST_F(Connection, DemoLoopCyclesAndStopsWhenEmpty)
{
    COM_CopyBounded(cls.demos[0], "a", MAX_DEMONAME);
    COM_CopyBounded(cls.demos[1], "b;quit", MAX_DEMONAME);  // from a stuffed startdemos
    // One header line is enough for playback to start; the file has no messages after it.
    WriteGameFile("a.dem", "-1\n");
    WriteGameFile("bquit.dem", "-1\n");
    cls.demonum = 0;
    developer.value = 1;
    std::string played;
    for (int i = 0; i < 3; i++) {
        PrintCapture out;
        // CL_NextDemo only queues the playdemo command, and Cbuf_Execute runs it. The semicolon is
        // dropped from the name on the way, or quit would run as a command of its own.
        CL_NextDemo();
        Cbuf_Execute();
        played += out.Text();
    }
    EXPECT_EQ(played,
              "Playing demo from a.dem\n"
              "Playing demo from bquit.dem\n"
              "Playing demo from a.dem\n");
    // Slots 0 and 1 play, the empty slot 2 sends the loop back to 0, and after that demo the next
    // one is 1.
    EXPECT_EQ(cls.demonum, 1);

    memset(cls.demos, 0, sizeof cls.demos);
    // The client is connected first so that the empty list can be seen to disconnect it as well as
    // to end the loop.
    Connect();
    cls.demonum = 0;
    {
        PrintCapture out;
        CL_NextDemo();
        EXPECT_NE(out.Text().find("No demos listed with startdemos\n"), std::string::npos);
    }
    developer.value = 0;
    EXPECT_EQ(cls.demonum, -1);
    EXPECT_EQ(cls.state, ca_disconnected);
}

TEST_F(Connection, DemoNamesStayInsideTheGameDirectory)
{
    // These cover a leading parent directory, an absolute path, a parent directory further in and
    // a drive letter. Comparing the whole output shows that a refused name gets no further than
    // the message.
    for (const char* command : {"playdemo ../x", "record /etc/x", "timedemo a/../../b", "playdemo c:x"}) {
        PrintCapture out;
        Cmd_ExecuteString(command, src_command);
        EXPECT_EQ(out.Text(), "Relative pathnames are not allowed.\n") << command;
    }
}

// ---- small commands ----

TEST_F(Connection, FovCallbacksAndSavedValues)
{
    // The variables are static because the console keeps pointers to registered variables for as
    // long as the process runs.
    static ConsoleVariable fov{"fov", "90"}, defaultFov{"default_fov", "0"};
    if (!Cvar_FindVar("fov")) {
        Cvar_RegisterVariable(&fov, CL_ApplyDefaultFov);
        Cvar_RegisterVariable(&defaultFov, CL_CheckDefaultFov);
    }
    PrintCapture out;
    Cvar_Set("fov", "0");  // a saved 0, as at start-up, is no saved value
    Cmd_ExecuteString("savefov", src_command);
    Cmd_ExecuteString("restorefov", src_command);
    EXPECT_NE(out.Text().find("RestoreFOV: No saved FOV to restore\n"), std::string::npos);
    Cvar_Set("default_fov", "5");
    EXPECT_NE(out.Text().find("Default fov 5 is out-of-range; set to 0\n"), std::string::npos);
    EXPECT_STREQ(Cvar_VariableString("default_fov"), "0");
    Cvar_Set("default_fov", "110");
    Cvar_Set("fov", "100");
    // Going back to the standard 90 is what brings in default_fov: the callback puts 110 in its
    // place, while the 100 before it was left alone.
    Cvar_Set("fov", "90");
    EXPECT_STREQ(Cvar_VariableString("fov"), "110");
    EXPECT_NE(out.Text().find("fov set to default_fov 110\n"), std::string::npos);

    Cmd_ExecuteString("savefov", src_command);
    // With the default off, its callback cannot supply the 110, so the value checked below must
    // come from savefov.
    Cvar_Set("default_fov", "0");
    Cvar_Set("fov", "75");
    Cmd_ExecuteString("restorefov", src_command);
    EXPECT_STREQ(Cvar_VariableString("fov"), "110");
    Cmd_ExecuteString("savesensitivity", src_command);
    Cvar_Set("sensitivity", "9");
    Cmd_ExecuteString("restoresensitivity", src_command);
    EXPECT_STREQ(Cvar_VariableString("sensitivity"), "3");
}

TEST_F(Connection, ViewposAndTracepos)
{
    EnterLevel();
    // The player start of the map: a point in the open.
    const char* ents = cl.worldmodel->entities;
    const char* start = strstr(ents, "\"player_start\"");
    ASSERT_NE(start, nullptr);
    const char* block = start;
    // The origin may stand before the class name, so the search goes back to the opening brace of
    // the entity and reads forward from there.
    while (block > ents && *block != '{')
        block--;
    const char* o = strstr(block, "\"origin\"");
    ASSERT_NE(o, nullptr);
    float x, y, z;
    ASSERT_EQ(sscanf(o, "\"origin\" \"%f %f %f\"", &x, &y, &z), 3);

    cl.viewentity = 1;
    Vec3 org = {x, y, z};
    Vec_Copy(org, cl_entities[1].origin);
    // The command cuts the fractions off towards zero: 10.7 prints as 10 and -20.2 as -20.
    cl.viewangles[0] = 10.7f;
    cl.viewangles[1] = -20.2f;
    PrintCapture out;
    Cmd_ExecuteString("viewpos", src_command);
    char expected[128];
    snprintf(expected, sizeof expected, "You are at xyz = %d %d %d   angles: 10 -20 0\n", int(x), int(y), int(z));
    EXPECT_EQ(out.Text(), expected);

    // The trace runs from the eye along the view direction. Pointing it straight down from the
    // open start makes it hit the floor, so x is unchanged and z is lower.
    Vec_Copy(org, cl.vieworg);
    Vec3 down = {0, 0, -1};
    Vec_Copy(down, cl.vforward);
    Cmd_ExecuteString("tracepos", src_command);
    int hx, hy, hz;
    size_t at = out.Text().find("Tracepos: (");
    ASSERT_NE(at, std::string::npos) << out.Text();
    ASSERT_EQ(sscanf(out.Text().c_str() + at, "Tracepos: (%d %d %d)", &hx, &hy, &hz), 3);
    EXPECT_EQ(hx, int(x));
    EXPECT_LT(hz, int(z));

    // Without a world there is nothing to trace against, and the command must report a miss
    // instead of using the null model.
    cl.worldmodel = nullptr;
    Cmd_ExecuteString("tracepos", src_command);
    EXPECT_NE(out.Text().find("Tracepos: trace didn't hit anything\n"), std::string::npos);
}

TEST_F(Connection, EntitiesListsModelsInUse)
{
    EnterLevel();
    Msg m;
    // The first byte announces a second one with further flags, here the model. Then follow entity
    // 2, model 2, frame 3 and the x origin of 16, in the order in which the parser expects them.
    m.Byte(0x80 | UPDATE_MOREBITS | UPDATE_FRAME | UPDATE_ORIGIN1).Byte(UPDATE_MODEL >> 8).Byte(2).Byte(2).Byte(3).Coord(16);
    ASSERT_EQ(Parse(m), "");
    cl_entities[2].origin[0] = 16;
    PrintCapture out;
    Cmd_ExecuteString("entities", src_command);
    // Entity 1 has no model and gets a short line without a position; the frame follows the model
    // name in the others.
    EXPECT_EQ(out.Text(), "  0:maps/start.bsp: 0  (  0.0,  0.0,  0.0) [  0.0   0.0   0.0]\n"
                          "  1:EMPTY\n"
                          "  2:progs/player.mdl: 3  ( 16.0,  0.0,  0.0) [  0.0   0.0   0.0]\n");
}

// ---- the map download ----

struct Download : Connection {
    // These are static because the client takes the download as a plain function pointer, so Fake
    // has no fixture object to write to.
    static inline std::string url, file;
    static inline int calls;
    static inline int result;
    // Runs in the middle of the fake download and is handed the client's progress callback, so a
    // test can act while the client is still waiting.
    static inline std::function<void(int (*)(double))> during;
    ScratchGameDir gameDir;
    // This is initialised from gameDir and must stay declared after it, since members are built in
    // order of declaration.
    std::filesystem::path dir = gameDir.dir;

    static int Fake(const char* u, const char*, const char* f, int, int total, int connect, int (*progress)(double))
    {
        calls++;
        url = u;
        file = f;
        EXPECT_EQ(total, 600);
        EXPECT_EQ(connect, 30);
        // The file is written even when the result is a failure, so that a failed download has
        // something to clean up.
        std::ofstream(f, std::ios::binary) << "BSP";
        if (during)
            during(progress);
        return result;
    }

    void SetUp() override
    {
        Connection::SetUp();
        cl_webDownload = Fake;
        // The statics keep their values from the test before, so they are set anew here.
        calls = 0;
        result = 1;
        during = nullptr;
        // The server address carries a quote and a semicolon on purpose: the reconnect command is
        // built from it, and neither may reach the command buffer.
        EnableWebDownload("http://maps.test/", "10.0.0.5\";quit");
        Connect();
    }
    void TearDown() override
    {
        Cvar_Set("cl_web_download_url", "");
        Connection::TearDown();
    }
    static Msg Missing(const char* name) { return ServerInfo(1, {"maps/start.bsp", name}); }
};

TEST_F(Download, MissingMapIsFetchedRenamedAndReconnected)
{
    PrintCapture out;
    ASSERT_EQ(Parse(Missing("maps/fresh.bsp")), "");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(url, "http://maps.test/maps/fresh.bsp");
    // The download goes to a temporary name and is renamed when it is complete, so a map broken
    // off half way is not taken for a finished one.
    EXPECT_EQ(file, (dir / "maps/fresh.bsp.tmp").string());
    EXPECT_TRUE(std::filesystem::exists(dir / "maps/fresh.bsp"));
    EXPECT_FALSE(std::filesystem::exists(dir / "maps/fresh.bsp.tmp"));
    EXPECT_NE(out.Text().find("Web downloading: maps/fresh.bsp from http://maps.test/maps/fresh.bsp\n"),
              std::string::npos);
    EXPECT_NE(out.Text().find("Web download successful: " + file + "\n"), std::string::npos);
    EXPECT_EQ(cls.webdl_running, 0);
    Cbuf_Execute();
    // The client does not carry on with the old message but queues a connect to the same server.
    // The quote and semicolon are gone from the address, which leaves one command.
    EXPECT_EQ(executed, std::vector<std::string>{"connect 10.0.0.5quit:" + std::to_string(net_hostport)});
}

TEST_F(Download, FailedDownloadLeavesNothing)
{
    result = 0;
    PrintCapture out;
    ASSERT_EQ(Parse(Missing("maps/fresh.bsp")), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "maps/fresh.bsp.tmp"));
    EXPECT_FALSE(std::filesystem::exists(dir / "maps/fresh.bsp"));
    EXPECT_NE(out.Text().find("Web download of " + file + " failed\n"), std::string::npos);
    // With no map to load, a queued connect would only fetch it again, so nothing may be waiting
    // here.
    Cbuf_Execute();
    EXPECT_TRUE(executed.empty());
}

TEST_F(Download, NamesOutsideTheGameTreeAndDisabledDownloadsAreNotFetched)
{
    // Such names are refused before the download function is called, and the model is then
    // reported missing as usual.
    for (const char* name : {"../evil.bsp", "maps/../../evil.bsp", "/etc/evil.bsp"}) {
        PrintCapture out;
        Parse(Missing(name));
        EXPECT_NE(out.Text().find(std::string("Model ") + name + " not found\n"), std::string::npos) << name;
    }
    Cvar_Set("cl_web_download", "0");
    {
        PrintCapture out;
        Parse(Missing("maps/fresh.bsp"));
        EXPECT_NE(out.Text().find("Model maps/fresh.bsp not found\n"), std::string::npos);
    }
    Cvar_Set("cl_web_download", "1");
    Cvar_Set("cl_web_download_url", "");
    {
        PrintCapture quiet;
        Parse(Missing("maps/fresh.bsp"));
    }
    // The count covers the three names and both ways of turning downloads off.
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(Download, DisconnectInTheNestedFrameEndsItAfterwards)
{
    static int frames, reads;
    frames = reads = 0;
    // The progress callback runs a host frame so that the game stays responsive. Anything in that
    // frame could pull the connection from under the download, so the disconnect is put off, and
    // the connect and the read must do nothing.
    cl_hooks.runHostFrame = [](double) {
        frames++;
        // What a frame would run: the typed disconnect, a connect, the client's read.
        Cmd_ExecuteString("disconnect", src_command);
        CL_EstablishConnection("local");
        // The counter is set just before the read and removed after it, so it counts reads made by
        // this call alone.
        TestServer::onRead = [] { reads++; };
        CL_ReadFromServer();
        TestServer::onRead = nullptr;
    };
    during = [](int (*progress)(double)) { EXPECT_EQ(progress(0.5), 1); };
    result = 0;
    PrintCapture quiet;
    Msg m = Missing("maps/fresh.bsp");
    // A sign-on stage follows in the same message. After the disconnect it must not be applied, or
    // a closed connection would be left with a stage set.
    m.Byte(svc_signonnum).Byte(1);
    ASSERT_EQ(Parse(m), "");
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(reads, 0);
    EXPECT_DOUBLE_EQ(cls.webdl_progress, 0.5);
    EXPECT_EQ(cls.state, ca_disconnected);
    EXPECT_EQ(cls.signon, 0);  // the rest of the message was not applied
    ASSERT_FALSE(TestServer::unreliable.empty());
    // The farewell is sent once the download has returned, when the connection is no longer in
    // use.
    EXPECT_EQ(TestServer::unreliable.back(), Bytes{clc_disconnect});
}

TEST_F(Download, ErrorDuringTheDownloadEndsTheFrameAfterIt)
{
    during = [](int (*progress)(double)) {
        TestServer::Send(Msg().Byte(svc_nop).Byte(svc_nop), 1);  // keep-alive fails on it
        // The callback reports success although the keep-alive has failed inside it. The error is
        // kept until the download function has returned, so it is not thrown through that
        // function.
        EXPECT_EQ(progress(0.1), 1);
    };
    result = 0;
    PrintCapture quiet;
    EXPECT_EQ(Parse(Missing("maps/fresh.bsp")), "CL_KeepaliveMessage: received a message");
    // The error path has to clear the flag too, or later disconnects would only ask a finished
    // download to stop.
    EXPECT_EQ(cls.webdl_running, 0);
}

}  // namespace
