// Demos: the file a recording writes (header line, blocks, the stufftext swap, the sign-on
// of a recording started in a game), playback through CL_GetMessage with its clock, time
// demo and rewinding, the commands' refusals, and broken files.
#include "tests/client/test_cl_fixture.h"

#include "client/cl_demo.h"
#include "tests/support/archive_writers.h"

#include <sys/stat.h>

namespace {

using namespace cltest;

// Declared in the order in which a block stores the view angles.
struct Angles {
    float pitch, yaw, roll;
};

void PutFloat(Bytes& b, float v)
{
    // The bits are copied rather than converted, so the file gets the float's own representation
    // in little-endian order.
    int32_t bits;
    memcpy(&bits, &v, 4);
    AppendLE32(b, bits);
}

// One block as the file holds it.
Bytes Block(const Bytes& message, Angles a = {0, 0, 0})
{
    Bytes b;
    // The length counts the message alone, not the 12 bytes of angles after it: a one-byte message
    // has length 1 and takes 17 bytes in the file.
    AppendLE32(b, int32_t(message.size()));
    PutFloat(b, a.pitch);
    PutFloat(b, a.yaw);
    PutFloat(b, a.roll);
    b.insert(b.end(), message.begin(), message.end());
    return b;
}

// The header is written as given, so a caller supplies the newline itself or leaves it out on
// purpose.
Bytes DemoFile(const std::string& header, const std::vector<Bytes>& blocks)
{
    Bytes file(header.begin(), header.end());
    for (const Bytes& b : blocks)
        file.insert(file.end(), b.begin(), b.end());
    return file;
}

// A missing file reads as empty, which the test of remote commands uses to show that nothing was
// recorded. A recording has to be stopped before it is read.
Bytes ReadGameFile(const std::string& name)
{
    std::ifstream in(WritableGameDir() + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteGameFile(const std::string& name, const Bytes& bytes)
{
    // The prefix is needed: inside this namespace the function being defined hides the one from
    // cltest that takes a string.
    cltest::WriteGameFile(name, std::string(bytes.begin(), bytes.end()));
}

// A copy of the valid part of the buffer, so it can still be compared after the next message
// overwrites net_message.
Bytes NetMessage() { return Bytes(net_message.data, net_message.data + net_message.curSize); }

std::string Console(const std::string& line, CommandSource source = src_command)
{
    PrintCapture out;
    Cmd_ExecuteString(line.c_str(), source);
    return out.Text();
}

// Returns "" when the piece is there and a description otherwise, so comparing the result with ""
// makes a failure show both texts.
std::string Has(const std::string& text, const std::string& piece)
{
    return text.find(piece) != std::string::npos ? "" : "missing \"" + piece + "\" in \"" + text + "\"";
}

Msg VersionFrame(const char* line)
{
    Msg m;
    Proto_WriteVersionFrame(m.Buffer(), line);
    return m;
}

// The literal is split after \x8f because the D and e of "Demo" are hex digits and would be read
// as part of the escape.
constexpr const char* kDemoVersion = "Kestrane \x8f"
                                     "Demo\x8f Version 4.33";

struct Demos : ClientTest {
    static void SetUpTestSuite()
    {
        ClientTest::SetUpTestSuite();
        WritableGameDir();
        // The suite can be set up more than once when tests are repeated, so the flag keeps the
        // command from being registered again.
        static bool registered = false;
        if (!registered) {
            registered = true;
            // The host's map: here it only connects to the test server.
            Cmd_AddCommand("map", [] {
                RecordCommand();
                CL_EstablishConnection("local");
            });
            // Taken anew after the registration, so whatever that put on the hunk lies below the
            // mark.
            levelMark = Hunk_GetLowMark();
        }
    }

    // Puts back what demo commands and playback change. The angles matter because every recorded
    // block carries the current ones.
    void SetUp() override
    {
        ClientTest::SetUp();
        Cvar_Set("cl_demorewind", "0");
        cls.forcetrack = -1;
        host_clock.framecount = 0;
        SetAngles({0, 0, 0});
    }

    // Recording and playback end before the base fixture is torn down, and their messages are
    // swallowed.
    void TearDown() override
    {
        PrintCapture quiet;
        CL_StopRecording();
        CL_StopPlayback();
        cls.timedemo = 0;
        ClientTest::TearDown();
    }

    static void SetAngles(Angles a)
    {
        cl.viewangles[0] = a.pitch;
        cl.viewangles[1] = a.yaw;
        cl.viewangles[2] = a.roll;
    }

    // The next block is the demo's last: after it playback ends without a word.
    static void ExpectLastBlock(const Bytes& message)
    {
        // With cls.signon at 4 the clock holds blocks back, so such callers must first set
        // cl.ctime past the last message time.
        ASSERT_EQ(CL_GetMessage(), 1);
        EXPECT_EQ(NetMessage(), message);
        PrintCapture out;
        EXPECT_EQ(CL_GetMessage(), 0);
        // Running out of file exactly between two blocks is a normal end and prints no truncation
        // error.
        EXPECT_EQ(out.Text(), "");
        EXPECT_FALSE(cls.demoplayback);
        EXPECT_EQ(cls.state, ca_disconnected);
    }

    // Plays a demo file written by the test, already past its sign-on.
    static void PlaySignedOn(const std::string& name, const Bytes& file)
    {
        WriteGameFile(name + ".dem", file);
        PrintCapture quiet;
        Cmd_ExecuteString(("playdemo " + name).c_str(), src_command);
        ASSERT_TRUE(cls.demoplayback) << quiet.Text();
        // From here on blocks wait for the clock. Before the sign-on is complete they are handed
        // out at once, which is how the round-trip test reads its messages without setting
        // cl.ctime.
        cls.signon = 4;
    }
};

TEST_F(Demos, RecordingThatStartsAMapWritesTheTrackAndEveryMessage)
{
    std::string out = Console("record first start 5");
    EXPECT_EQ(Has(out, "Forcing CD track to 5\n"), "");
    EXPECT_EQ(Has(out, "recording to " + WritableGameDir() + "/first.dem.\n"), "");
    EXPECT_EQ(executed, std::vector<std::string>{"map start"});
    ASSERT_TRUE(cls.demorecording);
    EXPECT_EQ(cls.forcetrack, 5);

    // Leading stufftext items swap "coop 0" for the demo; the live message stays as sent.
    Msg stuffed;
    // "coop 0" and "cmd xs" are both six characters, so the swap leaves the message length alone.
    // It works on plain substrings ("xcoop 0" becomes "xcmd xs") and stops at the first item that
    // is no stufftext, so the printed "coop 0" stays.
    stuffed.Byte(svc_stufftext).String("coop 0\n").Byte(svc_stufftext).String("xcoop 0;coop 0;cmd xs");
    stuffed.Byte(svc_print).String("coop 0");
    Msg filtered;
    filtered.Byte(svc_stufftext).String("cmd xs\n").Byte(svc_stufftext).String("xcmd xs;cmd xs;cmd xs");
    filtered.Byte(svc_print).String("coop 0");
    Msg datagram = Msg().Byte(svc_time).Float(2.5f);

    // A block stores the angles in force when CL_GetMessage runs, so they are set before each
    // call. The values are exact as floats and compare bit for bit.
    SetAngles({10, -90.5f, 0});
    TestServer::Send(stuffed, 1);
    EXPECT_EQ(CL_GetMessage(), 1);
    EXPECT_EQ(NetMessage(), stuffed.ToBytes());
    SetAngles({-3.25f, 45, 2});
    // The second argument comes back as the result of CL_GetMessage. Both kinds of message are
    // recorded.
    TestServer::Send(datagram, 2);
    EXPECT_EQ(CL_GetMessage(), 2);

    EXPECT_EQ(Console("stop"), "Completed demo\n");
    EXPECT_FALSE(cls.demorecording);
    // Stopping adds a last block with svc_disconnect, which takes the angles of the moment, here
    // those of the second message.
    EXPECT_EQ(ReadGameFile("first.dem"),
              DemoFile("5\n", {Block(filtered.ToBytes(), {10, -90.5f, 0}), Block(datagram.ToBytes(), {-3.25f, 45, 2}),
                               Block({svc_disconnect}, {-3.25f, 45, 2})}));
}

TEST_F(Demos, RecordingInAGameStartsWithTheSignOnAndTheGameState)
{
    Msg ours = VersionFrame("Kestrane Server Version 4.33").Byte(svc_signonnum).Byte(1);
    Msg foreign = Msg().Byte(svc_print).String("hello").Byte(svc_signonnum).Byte(1);
    struct Case {
        const char* what;
        Msg stage0;
        Msg stored;
    };
    // A recording begun in a game needs the sign-on messages that arrived earlier. In the stored
    // copy our server's version line is replaced by the demo's; a message without one gets the
    // demo's line appended after its own content.
    const Case cases[] = {
        {"our server's version line becomes the demo's", ours, VersionFrame(kDemoVersion).Byte(svc_signonnum).Byte(1)},
        {"another server's gets one of its own", foreign, Msg(foreign).Raw(VersionFrame(kDemoVersion).ToBytes())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EnterLevel(2);
        Msg stage1 = Msg().Byte(svc_signonnum).Byte(2);
        TestServer::Send(c.stage0);
        ASSERT_EQ(CL_GetMessage(), 1);
        // The sign-on stage is moved on by hand because nothing here parses the messages.
        cls.signon = 1;
        TestServer::Send(stage1);
        ASSERT_EQ(CL_GetMessage(), 1);
        cls.signon = 3;

        COM_CopyBounded(cl.scores[0].name, "alice", sizeof cl.scores[0].name);
        cl.scores[0].frags = 7;
        cl.scores[0].colors = 0x4d;
        COM_CopyBounded(cl.scores[1].name, "bob", sizeof cl.scores[1].name);
        // A negative score checks that frags are written as a signed short.
        cl.scores[1].frags = -2;
        cl.scores[1].colors = 0;
        COM_CopyBounded(cl_lightstyles[0].map, "az", MAX_STYLESTRING);
        COM_CopyBounded(cl_lightstyles[63].map, "m", MAX_STYLESTRING);
        cl.viewentity = 1;
        SetAngles({1, 2, 3});

        std::string out = Console("record mid");
        ASSERT_EQ(out, "recording to " + WritableGameDir() + "/mid.dem.\n");
        Console("stop");

        // The third block rebuilds the present state: name, frags and colours of each player in
        // turn, then the light styles, the view entity and the final sign-on number.
        Msg state;
        state.Byte(svc_updatename).Byte(0).String("alice").Byte(svc_updatefrags).Byte(0).Short(7);
        state.Byte(svc_updatecolors).Byte(0).Byte(0x4d);
        state.Byte(svc_updatename).Byte(1).String("bob").Byte(svc_updatefrags).Byte(1).Short(-2);
        state.Byte(svc_updatecolors).Byte(1).Byte(0);
        // Every style gets an entry, the unset ones with an empty string.
        for (int i = 0; i < MAX_CL_LIGHTSTYLES; i++)
            state.Byte(svc_lightstyle).Byte(i).String(i == 0 ? "az" : i == 63 ? "m" : "");
        state.Byte(svc_setview).Short(1).Byte(svc_signonnum).Byte(3);
        // All blocks carry {1, 2, 3}, even the messages received before those angles were set,
        // because they are written only when the recording starts.
        EXPECT_EQ(ReadGameFile("mid.dem"),
                  DemoFile("-1\n", {Block(c.stored.ToBytes(), {1, 2, 3}), Block(stage1.ToBytes(), {1, 2, 3}),
                                    Block(state.ToBytes(), {1, 2, 3}), Block({svc_disconnect}, {1, 2, 3})}));
        PrintCapture quiet;
        CL_Disconnect();
    }
}

TEST_F(Demos, PlaybackGivesBackTheRecordedMessagesAndAngles)
{
    // Started before connecting: every message of the connection goes in.
    EXPECT_EQ(Console("record trip"), "recording to " + WritableGameDir() + "/trip.dem.\n");
    Connect();
    const std::vector<std::pair<Msg, Angles>> sent = {
        {ServerInfo(1), {0, 90, 0}},
        {Msg().Byte(svc_signonnum).Byte(1), {5, 90, 0}},
        {Msg().Byte(svc_time).Float(1).Byte(svc_nop), {5, 180, -1}},
    };
    for (auto& [m, a] : sent) {
        SetAngles(a);
        TestServer::Send(m);
        ASSERT_EQ(CL_GetMessage(), 1);
    }
    {
        PrintCapture quiet;
        // Ends the recording as well, so the file gets its svc_disconnect block, which is expected
        // last below.
        CL_Disconnect();  // stops the recording
    }
    ASSERT_FALSE(cls.demorecording);

    EXPECT_EQ(Console("playdemo trip"), "Playing demo from trip.dem\n");
    EXPECT_TRUE(cls.demoplayback);
    EXPECT_EQ(cls.state, ca_connected);
    EXPECT_EQ(cls.forcetrack, -1);
    for (size_t i = 0; i < sent.size(); i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(CL_GetMessage(), 1);
        EXPECT_EQ(NetMessage(), sent[i].first.ToBytes());
        const Angles& a = sent[i].second;
        EXPECT_EQ(cl.mviewangles[0][0], a.pitch);
        EXPECT_EQ(cl.mviewangles[0][1], a.yaw);
        EXPECT_EQ(cl.mviewangles[0][2], a.roll);
        // Slot 0 holds the angles of the newest block and slot 1 those of the block before, so the
        // first block has nothing to compare with.
        if (i > 0) {
            EXPECT_EQ(cl.mviewangles[1][1], sent[i - 1].second.yaw);
        }
    }
    ExpectLastBlock({svc_disconnect});
    EXPECT_EQ(cls.demofile, nullptr);
}

TEST_F(Demos, PlayingEndsARecordingStartedBeforeConnecting)
{
    Console("record early");
    WriteGameFile("other.dem", DemoFile("-1\n", {Block({svc_nop})}));
    // The order of the two lines shows that the old recording is completed before the new demo
    // opens.
    EXPECT_EQ(Console("playdemo other"), "Completed demo\nPlaying demo from other.dem\n");
    EXPECT_FALSE(cls.demorecording);
    EXPECT_EQ(ReadGameFile("early.dem"), DemoFile("-1\n", {Block({svc_disconnect})}));
    ExpectLastBlock({svc_nop});
}

TEST_F(Demos, HeaderLineGivesTheForcedTrack)
{
    // Digits add up until the newline or the end of the file, and a minus anywhere makes the
    // result negative: "1-2" reads 1, then 1 x 10 + 2 = 12, and gives -12.
    const std::pair<const char*, int> cases[] = {{"-1\n", -1}, {"12\n", 12}, {"1-2\n", -12}, {"7", 7}};
    for (auto [header, track] : cases) {
        SCOPED_TRACE(header);
        PlaySignedOn("track", DemoFile(header, {}));
        EXPECT_EQ(cls.forcetrack, track);
    }
}

TEST_F(Demos, ClockGatesBlocksAndRewindReplaysThemBackward)
{
    std::vector<Bytes> blocks;
    for (uint8_t b : {10, 11, 12, 13})
        blocks.push_back(Block({b}));
    PlaySignedOn("clock", DemoFile("-1\n", blocks));

    // The blocks hold 10 to 13, never 0, so 0 can stand for "no message".
    auto Next = [] { return CL_GetMessage() ? int(net_message.data[0]) : 0; };
    // Nothing parses the messages, so this time stays at 5 and a single change of cl.ctime opens
    // or closes the way for all blocks. Playing forward needs a time above 5, rewinding one below
    // it.
    cl.mtime[0] = 5;
    cl.ctime = 5;
    EXPECT_EQ(Next(), 0) << "not past the last message time";
    cl.ctime = 6;
    EXPECT_EQ(Next(), 10);
    EXPECT_EQ(Next(), 11);

    // Backward, one behind: the block after the last one, then the ones before it; the
    // first block is the end.
    Cvar_Set("cl_demorewind", "1");
    EXPECT_EQ(Next(), 0) << "not before the last message time";
    cl.ctime = 4;
    // 10 and 11 have been read, so rewinding first gives 12, then 11. Block 10 is reported as no
    // message however often it is asked for, and playback stays open.
    EXPECT_EQ(Next(), 12);
    EXPECT_EQ(Next(), 11);
    EXPECT_EQ(Next(), 0);
    EXPECT_EQ(Next(), 0);
    EXPECT_TRUE(cls.demoplayback);

    Cvar_Set("cl_demorewind", "0");
    cl.ctime = 6;
    std::vector<int> forward;
    while (int b = Next())
        forward.push_back(b);
    // Rewinding went back to the first block, so all four come again. The 0 that ends the loop is
    // the end of the file, which closes playback.
    EXPECT_EQ(forward, (std::vector<int>{10, 11, 12, 13}));
    EXPECT_FALSE(cls.demoplayback);
}

TEST_F(Demos, TimeDemoTakesOneBlockAFrameAndReportsTheRate)
{
    constexpr int kBlocks = 20;
    std::vector<Bytes> blocks(kBlocks, Block({svc_nop}));
    WriteGameFile("timed.dem", DemoFile("-1\n", blocks));
    host_clock.framecount = 50;
    EXPECT_EQ(Console("timedemo timed"), "Playing demo from timed.dem\n");
    ASSERT_TRUE(cls.timedemo);
    cls.signon = 4;
    cl.ctime = -100;  // a time demo does not wait for the clock

    PrintCapture out;
    std::vector<int> perFrame;
    // The limit of 100 frames keeps a playback that does not end from hanging the test.
    while (cls.demoplayback && perFrame.size() < 100) {
        host_clock.framecount++;
        // The demo starts at frame 50, its clock at frame 51, and the end is met at frame 71: 71 -
        // 50 - 1 = 20 frames in 20 x 0.05 = 1.0 second.
        host_clock.realtime += 0.05;
        int n = 0;
        // The second call in a frame must give 0; otherwise the first frame would take all 20
        // blocks.
        while (CL_GetMessage())
            n++;
        perFrame.push_back(n);
    }
    std::vector<int> expected(kBlocks, 1);
    expected.push_back(0);  // the end of the file
    EXPECT_EQ(perFrame, expected);
    EXPECT_FALSE(cls.timedemo);
    // Counted from the second frame, which also starts the clock.
    EXPECT_EQ(out.Text(), "20 frames   1.0 seconds  20.0 fps\n");

    EXPECT_EQ(Console("timedemo nosuch"), "ERROR: couldn't open nosuch.dem\n");
    EXPECT_FALSE(cls.timedemo);
}

TEST_F(Demos, CommandsRefuseWhatTheyCannotDo)
{
    struct Case {
        const char* command;
        const char* printed;
        std::function<void()> before;
    };
    // The order of the rows matters: "playdemo during" finds the file that the "record during" row
    // wrote. Setting demonum to 3 first makes the change to -1 visible.
    const Case cases[] = {
        {"record", "record <demoname> [<map> [cd track]]\n", nullptr},
        {"record a b 1 2", "record <demoname> [<map> [cd track]]\n", nullptr},
        {"record early", "Can't record - try again when connected\n",
         [this] {
             Connect();
             // Connected, but with the sign-on only begun, which is too early to record.
             cls.signon = 1;
         }},
        {"record during", "Can't record during demo playback\n", [] { PlaySignedOn("during", DemoFile("-1\n", {})); }},
        {"stop", "Not recording a demo\n", nullptr},
        {"playdemo", "playdemo <demoname> : plays a demo\n", nullptr},
        {"playdemo a b", "playdemo <demoname> : plays a demo\n", nullptr},
        {"timedemo", "timedemo <demoname> : gets demo speeds\n", nullptr},
        {"playdemo nosuch", "ERROR: couldn't open nosuch.dem\n", [] { cls.demonum = 3; }},
        {"playdemo during", "ERROR: rewind is on\n",
         [] {
             cls.demonum = 3;
             Cvar_Set("cl_demorewind", "1");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        if (c.before)
            c.before();
        EXPECT_EQ(Console(c.command), c.printed);
        EXPECT_FALSE(cls.demorecording);
        // The trailing space leaves out the bare "playdemo", which only prints its usage.
        if (std::string(c.command).starts_with("playdemo ")) {
            EXPECT_EQ(cls.demonum, -1) << "the demo loop stops";
        }
        Cvar_Set("cl_demorewind", "0");
        PrintCapture quiet;
        CL_Disconnect();
    }

    // Typed by nobody here: a client's command does nothing.
    for (const char* command : {"record remote", "playdemo remote", "timedemo remote", "stop"})
        EXPECT_EQ(Console(command, src_client), "") << command;
    EXPECT_TRUE(ReadGameFile("remote.dem").empty());
}

TEST_F(Demos, BrokenFilesEndPlaybackWithAClearMessage)
{
    // Two of the four length bytes, so the file ends inside a block header.
    Bytes cutHeader = DemoFile("-1\n", {Bytes{4, 0}});
    Bytes cutMessage = DemoFile("-1\n", {Block(Bytes(100, svc_nop))});
    // The header still promises 100 bytes, but only 10 of them remain.
    cutMessage.resize(cutMessage.size() - 90);
    Bytes tooLong = DemoFile("-1\n", {Block({})});
    // The length field follows the three header characters "-1\n". One above the limit is the
    // smallest length refused as too large.
    PutLE32(tooLong, 3, DEMO_MAX_BLOCK + 1);
    Bytes negative = DemoFile("-1\n", {Block({})});
    PutLE32(negative, 3, -5);
    struct Case {
        const char* what;
        Bytes file;
        std::string printed;
        std::string error;
    };
    const Case cases[] = {
        {"ends in a block header", cutHeader, "ERROR: demo file is truncated\n", ""},
        {"ends in a message", cutMessage, "ERROR: demo file is truncated\n", ""},
        {"ends after a block", DemoFile("-1\n", {}), "", ""},
        {"longer than a message", tooLong, "", "Demo message > MAX_MSGLEN"},
        {"negative length", negative, "", "Demo message > MAX_MSGLEN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlaySignedOn("broken", c.file);
        // Past the last message time, so that the block is really read. Otherwise the clock would
        // return 0 and the broken bytes would not be looked at.
        cl.ctime = 1;
        PrintCapture out;
        // A value the checks do not expect: it stays when the error leaves CL_GetMessage before it
        // returns.
        int got = -2;
        EXPECT_EQ(ErrorOf([&] { got = CL_GetMessage(); }), c.error);
        EXPECT_EQ(out.Text(), c.printed);
        if (c.error.empty()) {
            EXPECT_EQ(got, 0);
            EXPECT_FALSE(cls.demoplayback);
            EXPECT_EQ(cls.state, ca_disconnected);
        }
        CL_Disconnect();  // as the host does after the error
        EXPECT_FALSE(cls.demoplayback);
    }
}

TEST_F(Demos, DemoInsideAPackEndsWhereItsEntryEnds)
{
    // The file after it in the pack would read as one more block.
    Bytes demo = DemoFile("-1\n", {Block({svc_nop})});
    std::string dir = WritableGameDir() + "/packed";
    mkdir(dir.c_str(), 0755);
    std::ofstream(dir + "/pak0.pak", std::ios::binary) << [&] {
        // The second entry is a well-formed block. A reader that ignored the size of the demo's
        // entry would return it as another message instead of ending.
        Bytes pack = BuildPack({{"packed.dem", demo}, {"after.bin", Block({svc_disconnect})}});
        return std::string(pack.begin(), pack.end());
    }();
    COM_AddGameDirectory(dir.c_str());
    // Points the game directory at the writable folder again after the pack's folder was added.
    COM_CopyBounded(com_gamedir, WritableGameDir().c_str(), sizeof com_gamedir);

    EXPECT_EQ(Console("playdemo packed"), "Playing demo from packed.dem\n");
    cls.signon = 4;
    cl.ctime = 1;
    ExpectLastBlock({svc_nop});
}

}  // namespace
