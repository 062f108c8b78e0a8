// Text a server stuffs into its client over the loopback connection of a local game:
// text that would run without end is stopped with one message, and the client's command
// buffer goes on working, `wait` included.
#include "tests/client/test_cl_fixture.h"

#include "server/net/net_loop.h"

namespace {

using namespace cltest;

int Count(const std::string& text, const std::string& piece)
{
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        n++;
    return n;
}

// The client in a level, then moved onto the real loopback driver with the server's side
// of it in `server`.
class StuffedOverLoopback : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        EnterLevel();
        testDriver = net_drivers[0];
        net_drivers[0] = NetDriver{"Loopback", 1, Loop_Init, Loop_Listen, Loop_SearchForHosts, Loop_Connect,
                                   Loop_CheckNewConnections, Loop_GetMessage, Loop_SendMessage,
                                   Loop_SendUnreliableMessage, Loop_CanSendMessage, Loop_CanSendUnreliableMessage,
                                   Loop_Close, Loop_Shutdown, 0};
        static DVSocket pool[2];
        net_activeSockets = net_freeSockets = nullptr;
        for (DVSocket& s : pool) {
            s = DVSocket{};
            s.disconnected = 1;
            s.next = net_freeSockets;
            net_freeSockets = &s;
        }
        Loop_Init();
        serverHooks = net_serverHooks;
        net_serverHooks.maxClients = [] { return 1; };  // the local game's one player
        net_activeconnections = 0;
        cls.netcon = NET_Connect("local");
        ASSERT_NE(cls.netcon, nullptr);
        server = NET_CheckNewConnections();
        ASSERT_NE(server, nullptr);
    }
    void TearDown() override
    {
        NET_Close(server);
        NET_Close(cls.netcon);
        cls.netcon = nullptr;
        cls.state = ca_disconnected;
        net_drivers[0] = testDriver;
        net_serverHooks = serverHooks;
        Cbuf_Execute();
        ClientTest::TearDown();
    }

    // The server stuffs the text; the client reads its messages and runs its buffer once.
    std::string Stuff(const std::string& text)
    {
        Msg m;
        m.Byte(svc_stufftext).String(text);
        Bytes bytes = m.ToBytes();
        SizeBuffer sb{0, 0, bytes.data(), int(bytes.size()), int(bytes.size())};
        EXPECT_EQ(NET_SendMessage(server, &sb), 1);
        PrintCapture capture;
        CL_ReadFromServer();
        Cbuf_Execute();
        return capture.Text();
    }
    static std::string NextFrame()
    {
        PrintCapture capture;
        Cbuf_Execute();
        return capture.Text();
    }

    NetDriver testDriver{};
    NetServerHooks serverHooks{};
    DVSocket* server = nullptr;
};

TEST_F(StuffedOverLoopback, RecursiveAliasesAreStoppedAndTheBufferGoesOn)
{
    const std::pair<const char*, const char*> cases[] = {
        {"alias zz zz\nzz\necho after\n", "(\"zz\")"},
        {"alias ping pong\nalias pong ping\nping\necho after\n", "(\"ping\")"},
        {"alias zz \"zz;zz\"\nzz\necho after\n", "(\"zz\")"},
    };
    for (const auto& [text, name] : cases) {
        std::string out = Stuff(text);
        EXPECT_EQ(Count(out, "Command text nested more than 256 deep"), 1) << text << out;
        EXPECT_NE(out.find(name), std::string::npos) << out;
        EXPECT_NE(out.find("after \n"), std::string::npos) << text << out;
        EXPECT_EQ(Stuff("echo still here\n"), "still here \n");
    }
}

TEST_F(StuffedOverLoopback, WaitStillDefersToTheNextFrame)
{
    EXPECT_EQ(Stuff("echo one;wait;echo two\n"), "one \n");
    EXPECT_EQ(NextFrame(), "two \n");
    // A loop that waits each round runs once a frame and stops nothing.
    EXPECT_EQ(Stuff("alias tick \"echo t;wait;tick\"\ntick\n"), "t \n");
    for (int frame = 0; frame < 300; frame++)
        ASSERT_EQ(NextFrame(), "t \n") << frame;
    Cmd_ExecuteString("alias tick \"\"", src_command);
    EXPECT_EQ(NextFrame(), "");
}

}  // namespace
