// Movie capture: the files it writes are read back as RIFF (headers, stream lists, the
// movie chunks and the index), and its clock, skipping, pausing and failures are checked
// through its commands.
#include "tests/support/program_layers.h"
#include "client/audio/capture.h"
#include "core/variant.h"
#include "platform/capture/audio_codec.h"
#include "platform/capture/avi.h"
#include "tests/client/test_cl_fixture.h"
#include "tests/support/once.h"

#include <optional>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace cltest;

namespace {

// Little-endian read. The top byte is cast before the shift because p[3] << 24 on a plain int
// would overflow from 0x80 up.
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

struct Chunk {
    std::string id;
    std::string list;  // the type of a RIFF or LIST
    size_t offset;     // of the chunk's data in the file
    uint32_t size;
    std::vector<Chunk> kids;
    // Searches direct children only, by chunk id or by list type. nth drops only on a match,
    // because && skips the decrement otherwise, so Find("strl", 1) gives the second stream list.
    // Returns nullptr when there are too few.
    const Chunk* Find(const std::string& name, int nth = 0) const
    {
        for (const Chunk& k : kids)
            if ((k.id == name || k.list == name) && nth-- == 0)
                return &k;
        return nullptr;
    }
};

// Reads the chunks in [at, end) and calls itself for the contents of each RIFF or LIST. Fewer than
// 8 bytes left cannot hold a chunk header and end the loop.
std::vector<Chunk> ParseRiff(const std::vector<uint8_t>& f, size_t at, size_t end)
{
    std::vector<Chunk> out;
    while (at + 8 <= end) {
        Chunk c{std::string(f.begin() + long(at), f.begin() + long(at) + 4), "", at + 8, U32(&f[at + 4]), {}};
        // A chunk longer than its parent is reported and dropped. The siblings read before it are
        // kept, and nothing is read beyond end.
        if (c.offset + c.size > end) {
            ADD_FAILURE() << c.id << " at " << at << " runs past its parent";
            break;
        }
        // The first four data bytes of a list are its type, so its children start at offset + 4.
        if (c.id == "RIFF" || c.id == "LIST") {
            c.list.assign(f.begin() + long(c.offset), f.begin() + long(c.offset) + 4);
            c.kids = ParseRiff(f, c.offset + 4, c.offset + c.size);
        }
        // RIFF pads odd chunks to an even length without counting the pad byte in size: data at 8
        // with size 5 puts the next chunk at 14.
        at = c.offset + c.size + (c.size & 1);
        out.push_back(std::move(c));
    }
    return out;
}

// A written movie, read back and checked for the structure every AVI must have.
struct Movie {
    std::vector<uint8_t> bytes;
    // Owns the whole chunk tree. The pointers in the members below lead into it, so they last only
    // as long as this Movie, and a copied Movie would still point into the first one.
    Chunk riff;
    const Chunk* avih = nullptr;
    // Both vectors use the stream number as index: in these tests 0 is the video and 1 the sound.
    std::vector<const Chunk*> strh, strf;
    const Chunk* movi = nullptr;
    std::vector<const Chunk*> chunks;

    // Fatal gtest assertions cannot be used in a constructor, so broken structure is reported with
    // ADD_FAILURE and an early return. The members not reached by then stay null or empty.
    explicit Movie(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        // A file that cannot be opened gives no bytes and ends up as "not one RIFF AVI" below.
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        auto top = ParseRiff(bytes, 0, bytes.size());
        if (top.size() != 1 || top[0].id != "RIFF" || top[0].list != "AVI ") {
            ADD_FAILURE() << "not one RIFF AVI";
            return;
        }
        // Copied out of the local vector before any pointer is taken, since pointers into top
        // would dangle once the constructor returns.
        riff = top[0];
        EXPECT_EQ(riff.offset + riff.size, bytes.size());
        const Chunk* hdrl = riff.Find("hdrl");
        movi = riff.Find("movi");
        const Chunk* idx1 = riff.Find("idx1");
        if (!hdrl || !movi || !idx1) {
            ADD_FAILURE() << "hdrl, movi or idx1 missing";
            return;
        }
        avih = hdrl->Find("avih");
        EXPECT_EQ(avih->size, 56u);
        // The first strl that is not found ends the loop, so the number of streams comes from the
        // lists themselves and can be compared with the count in avih.
        for (int i = 0; const Chunk* strl = hdrl->Find("strl", i); i++) {
            strh.push_back(strl->Find("strh"));
            strf.push_back(strl->Find("strf"));
            EXPECT_EQ(strh.back()->size, 56u);
        }
        EXPECT_EQ(U32(At(avih, 24)), strh.size());
        for (const Chunk& c : movi->kids)
            chunks.push_back(&c);
        // Every index entry points at its chunk: offsets count from the "movi" type.
        EXPECT_EQ(idx1->size, chunks.size() * 16);
        // Bounded by both the chunks and the index size, so a mismatch in the count above is
        // reported without reading past the index.
        for (size_t i = 0; i < chunks.size() && i * 16 < idx1->size; i++) {
            const uint8_t* e = &bytes[idx1->offset + i * 16];
            EXPECT_EQ(std::string(e, e + 4), chunks[i]->id);
            EXPECT_EQ(U32(e + 4), AVI_KEYFRAME);
            // An entry gives the place of the chunk header, 8 bytes before its data. The first
            // chunk follows the 4-byte "movi" type: its data is at movi->offset + 12, so its entry
            // must say 4.
            EXPECT_EQ(movi->offset + U32(e + 8), chunks[i]->offset - 8);
            EXPECT_EQ(U32(e + 12), chunks[i]->size);
        }
    }
    const uint8_t* At(const Chunk* c, size_t at) const { return &bytes[c->offset + at]; }
    std::vector<const Chunk*> Chunks(const std::string& id) const
    {
        std::vector<const Chunk*> out;
        for (const Chunk* c : chunks)
            if (c->id == id)
                out.push_back(c);
        return out;
    }
};

// Read by the screen hooks below at each call, so a test can change the size in the middle of a
// capture. Width 8 makes rows of 24 bytes, a multiple of four, so an uncompressed frame needs no
// row padding and is 8 x 6 x 3 = 144 bytes.
int screenWidth = 8, screenHeight = 6;
bool drawingPlaque;

void ScreenSize(int* w, int* h)
{
    *w = screenWidth;
    *h = screenHeight;
}

// Pixel i is (i, 100, 200) in RGB.
bool ReadScreen(unsigned char* rgb, int w, int h)
{
    // An 8 x 6 screen has 48 pixels, so the index fits the red byte and every pixel differs from
    // the others.
    for (int i = 0; i < w * h; i++) {
        rgb[i * 3] = uint8_t(i);
        rgb[i * 3 + 1] = 100;
        rgb[i * 3 + 2] = 200;
    }
    return true;
}

const TestProgram kVariant = {.id = {BuildKind::GL, "test", "test"},
                              .screen = {.SCR_DrawingLoadingPlaque = [] { return drawingPlaque; },
                                         .Capture_ScreenSize = ScreenSize,
                                         .Capture_ReadScreen = ReadScreen}};
// Has no screen hooks at all, which makes a capture start fail at the video stream.
const TestProgram kNoScreen = {.id = {BuildKind::GL, "test", "test"}};

// Interleaved stereo with the same value on both sides, two samples per frame. start is the
// position in the sine, so successive blocks join without a jump when each passes the number of
// frames sent before it.
std::vector<int16_t> Tone(int frames, int start)
{
    std::vector<int16_t> s(size_t(frames) * 2);
    for (int i = 0; i < frames; i++)
        s[size_t(i) * 2] = s[size_t(i) * 2 + 1] = int16_t(8000 * std::sin((start + i) * 0.05));
    return s;
}

struct Capture : ::testing::Test {
    std::filesystem::path dir;
    std::optional<SavedLayers> saved;

    static void SetUpTestSuite()
    {
        OncePerProgram([] {
            StartClient();
            PrintCapture quiet;
            Capture_Init();
            host_initialized = true;  // later sets no longer change the defaults
        });
    }
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/ks_capture_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // Filled before UseProgram replaces the layers, and emptied again in TearDown.
        saved.emplace();
        UseProgram(kVariant);
        screenWidth = 8;
        screenHeight = 6;
        drawingPlaque = false;
        con.visLines = 0;
        // capture_dir is missing from this list because it gets the test's own directory below
        // instead of its default.
        for (const char* v : {"capture_codec", "capture_fps", "capture_console", "capture_hack", "capture_mp3",
                              "capture_mp3_kbps"})
            Cvar_Reset(v);
        Cvar_Set("capture_dir", dir.c_str());
        Capture_SetSoundSpeed(22050);
        // With the sound speed above, one update stands for 22050 / 30 = 735 sample frames.
        host_clock.frametime = 1.0 / 30;
    }
    // Also called by hand between the cases of the failed starts. The capture is stopped first
    // because a test that ends early may still have its movie open in the directory removed here.
    void TearDown() override
    {
        Capture_Stop();
        AviSys_SetFaults(nullptr);
        AudioCodec_SetFaults(nullptr);
        saved.reset();
        std::filesystem::remove_all(dir);
    }
    static std::string Run(const std::string& command)
    {
        PrintCapture out;
        Cmd_ExecuteString(command.c_str(), src_command);
        return out.Text();
    }
};

TEST_F(Capture, RegistersItsVariablesWithTheirDefaults)
{
    struct Case {
        const char* name;
        const char* value;
    } cases[] = {{"capture_codec", "0"}, {"capture_fps", "30.0"}, {"capture_console", "1"},
                 {"capture_hack", "0"},  {"capture_mp3", "0"},    {"capture_mp3_kbps", "128"}};
    for (const Case& c : cases)
        EXPECT_STREQ(Cvar_VariableString(c.name), c.value) << c.name;
    EXPECT_TRUE(Cvar_FindVar("capture_codec")->archive);
    // SetUp pointed this variable at the temporary directory, so it must be reset before its
    // default can be seen.
    Cvar_Reset("capture_dir");
    EXPECT_EQ(std::string(Cvar_VariableString("capture_dir")), std::string(com_gamedir) + "/capture");
}

TEST_F(Capture, UncompressedFramesAndPcmSound)
{
    // The ".dem" ending is replaced, not kept: the movie read back below is clip.avi.
    EXPECT_EQ(Run("capture_start clip.dem"), "");
    ASSERT_TRUE(Capture_IsActive());
    // 735 sample frames per 1/30 s at 22050 Hz: the second and fourth blocks fill one.
    std::vector<int16_t> sent;
    for (int frame = 0; frame < 4; frame++) {
        std::vector<int16_t> block = Tone(500, int(sent.size() / 2));
        sent.insert(sent.end(), block.begin(), block.end());
        Capture_AddAudio(block);
        Capture_GrabFrame();
    }
    EXPECT_EQ(Run("capture_stop"), "Stopped capturing\n");
    EXPECT_FALSE(Capture_IsActive());

    Movie m(dir / "clip.avi");
    ASSERT_EQ(m.strh.size(), 2u);
    EXPECT_EQ(U32(m.At(m.avih, 12)) & 0x10, 0x10u);  // has an index
    EXPECT_EQ(U32(m.At(m.avih, 16)), 4u);            // frames
    EXPECT_EQ(U32(m.At(m.avih, 32)), 8u);
    EXPECT_EQ(U32(m.At(m.avih, 36)), 6u);

    const Chunk* vh = m.strh[0];
    EXPECT_EQ(std::string(m.At(vh, 0), m.At(vh, 4)), "vids");
    EXPECT_EQ(U32(m.At(vh, 4)), 0u);   // no codec
    // Rate over scale is the speed of a stream: 30 / 1 frames a second here, and 88200 / 4 = 22050
    // sample frames a second for the sound.
    EXPECT_EQ(U32(m.At(vh, 20)), 1u);  // scale
    EXPECT_EQ(U32(m.At(vh, 24)), 30u);
    EXPECT_EQ(U32(m.At(vh, 32)), 4u);  // length
    EXPECT_EQ(U32(m.At(vh, 36)), 8u * 6 * 3);
    EXPECT_EQ(U16(m.At(vh, 52)), 8);
    EXPECT_EQ(U16(m.At(vh, 54)), 6);
    const Chunk* vf = m.strf[0];
    ASSERT_EQ(vf->size, 40u);
    EXPECT_EQ(U32(m.At(vf, 0)), 40u);
    EXPECT_EQ(U32(m.At(vf, 4)), 8u);
    EXPECT_EQ(U32(m.At(vf, 8)), 6u);
    EXPECT_EQ(U16(m.At(vf, 12)), 1);
    EXPECT_EQ(U16(m.At(vf, 14)), 24);
    EXPECT_EQ(U32(m.At(vf, 16)), 0u);
    EXPECT_EQ(U32(m.At(vf, 20)), 144u);

    const Chunk* ah = m.strh[1];
    EXPECT_EQ(std::string(m.At(ah, 0), m.At(ah, 4)), "auds");
    EXPECT_EQ(U32(m.At(ah, 20)), 4u);
    EXPECT_EQ(U32(m.At(ah, 24)), 4u * 22050);
    EXPECT_EQ(U32(m.At(ah, 44)), 4u);
    const Chunk* af = m.strf[1];
    // The plain wave format: tag 1 for PCM, two channels, 22050 x 4 = 88200 bytes a second, 4
    // bytes per sample frame, 16 bits, and no extra bytes after it.
    ASSERT_EQ(af->size, 18u);
    const uint16_t pcm[] = {1, 2};
    EXPECT_EQ(U16(m.At(af, 0)), pcm[0]);
    EXPECT_EQ(U16(m.At(af, 2)), pcm[1]);
    EXPECT_EQ(U32(m.At(af, 4)), 22050u);
    EXPECT_EQ(U32(m.At(af, 8)), 88200u);
    EXPECT_EQ(U16(m.At(af, 12)), 4);
    EXPECT_EQ(U16(m.At(af, 14)), 16);
    EXPECT_EQ(U16(m.At(af, 16)), 0);

    auto video = m.Chunks("00db");
    ASSERT_EQ(video.size(), 4u);
    const uint8_t* px = m.At(video[0], 0);
    EXPECT_EQ(video[0]->size, 144u);
    // Pixel 0 is (0, 100, 200) and pixel 1 is (1, 100, 200), so the file starts with the first
    // pixels that ReadScreen delivered, their red and blue swapped.
    EXPECT_EQ(std::vector<int>(px, px + 6), (std::vector<int>{200, 100, 0, 200, 100, 1}));  // BGR
    auto sound = m.Chunks("01wb");
    ASSERT_EQ(sound.size(), 2u);
    std::vector<uint8_t> heard;
    for (const Chunk* c : sound) {
        // A full buffer is written whole and not cut at 735: 500 frames wait, the next 500 make
        // 1000, and 1000 x 4 bytes is 4000.
        EXPECT_EQ(c->size, 4000u);
        heard.insert(heard.end(), m.At(c, 0), m.At(c, c->size));
    }
    EXPECT_EQ(memcmp(heard.data(), sent.data(), heard.size()), 0);
}

TEST_F(Capture, CodecHandlerAndMp3Sound)
{
    Cvar_Set("capture_codec", "XVID");
    Cvar_Set("capture_mp3", "1");
    Capture_SetSoundSpeed(44100);
    EXPECT_EQ(Run("capture_start clip"), "");
    ASSERT_TRUE(Capture_IsActive());
    for (int frame = 0; frame < 20; frame++) {
        // 44100 / 30 = 1470, so every block fills exactly one update.
        Capture_AddAudio(Tone(1470, frame * 1470));
        Capture_GrabFrame();
    }
    Run("capture_stop");

    Movie m(dir / "clip.avi");
    ASSERT_EQ(m.strh.size(), 2u);
    EXPECT_EQ(std::string(m.At(m.strh[0], 4), m.At(m.strh[0], 8)), "XVID");
    // Compressed frames are stored as "00dc", uncompressed ones as "00db".
    EXPECT_EQ(m.Chunks("00dc").size(), 20u);
    // The stream header keeps the PCM rate although the format that follows it describes MP3.
    EXPECT_EQ(U32(m.At(m.strh[1], 24)), 4u * 44100);
    const Chunk* af = m.strf[1];
    // The 18 bytes of the wave format and 12 more for MP3, which is also the count expected at
    // offset 16. The 16000 bytes a second at offset 8 are 128000 bits / 8.
    ASSERT_EQ(af->size, 30u);
    struct Field {
        size_t at;
        int bytes;
        uint32_t value;
    } fields[] = {{0, 2, 85},     {2, 2, 2},  {4, 4, 44100}, {8, 4, 16000}, {12, 2, 1}, {14, 2, 0}, {16, 2, 12},
                  {18, 2, 1},     {20, 4, 2}, {24, 2, 533},  {26, 2, 1},    {28, 2, 1393}};
    for (const Field& f : fields)
        EXPECT_EQ(f.bytes == 2 ? U16(m.At(af, f.at)) : U32(m.At(af, f.at)), f.value) << "at " << f.at;
    auto sound = m.Chunks("01wb");
    ASSERT_FALSE(sound.empty());
    size_t bytes = 0;
    for (const Chunk* c : sound)
        bytes += c->size;
    // 20 frames of 1/30 s at 128 kbit/s, less what the encoder still holds.
    EXPECT_GT(bytes, 8000u);
    // 20 / 30 s at 16000 bytes a second is about 10667 bytes. The lower bound leaves room for what
    // has not come out of the encoder.
    EXPECT_LE(bytes, 11000u);
    const uint8_t* first = m.At(sound[0], 0);
    // An MPEG audio frame begins with eleven set bits: the whole first byte and the top three bits
    // of the second.
    EXPECT_TRUE(first[0] == 0xFF && (first[1] & 0xE0) == 0xE0) << "no MP3 frame sync";
}

TEST_F(Capture, FrameTimeFollowsRateAndSkipping)
{
    // The time is 1 / (fps x (hack + 1)), kept within 0.001 and 1 second: 25 with 3 gives 1 / 100,
    // 5000 is held at 0.001 and 0.25 at 1. A rate of 0 or less gives 1 / 30 and ignores the
    // skipping, as -5 with 2 shows.
    struct Case {
        const char* fps;
        const char* hack;
        double frameTime;
    } cases[] = {{"30", "0", 1.0 / 30}, {"0", "0", 1.0 / 30},  {"-5", "2", 1.0 / 30}, {"30", "1", 1.0 / 60},
                 {"25", "3", 0.01},     {"5000", "0", 0.001}, {"0.25", "0", 1.0}};
    for (const Case& c : cases) {
        Cvar_Set("capture_fps", c.fps);
        Cvar_Set("capture_hack", c.hack);
        EXPECT_DOUBLE_EQ(Capture_FrameTime(), c.frameTime) << c.fps << " " << c.hack;
    }

    // With capture_hack 1 every second update is written, the first included.
    Cvar_Set("capture_fps", "30");
    Cvar_Set("capture_hack", "1");
    Run("capture_start skip");
    int32_t soundTime = 1000;
    EXPECT_TRUE(Capture_AdvanceSoundTime(&soundTime));
    EXPECT_EQ(soundTime, 1000 + 368);  // 22050 / 60 = 367.5, rounded away from zero
    for (int i = 0; i < 5; i++)
        Capture_GrabFrame();
    Run("capture_stop");
    Movie m(dir / "skip.avi");
    // Of the five updates the first, third and fifth are written.
    EXPECT_EQ(m.Chunks("00db").size(), 3u);

    // A rate of 0 still gives the file 30 frames per second.
    Cvar_Set("capture_fps", "0");
    Cvar_Set("capture_hack", "0");
    Run("capture_start zero");
    Capture_GrabFrame();
    Run("capture_stop");
    Movie z(dir / "zero.avi");
    EXPECT_EQ(U32(z.At(z.strh[0], 24)), 30u);
}

TEST_F(Capture, ConsoleAndLoadingPlaqueSuspendTheCapture)
{
    Run("capture_start pause");
    con.visLines = 100;
    EXPECT_TRUE(Capture_IsActive());  // capture_console 1 records the console too
    Cvar_Set("capture_console", "0");
    EXPECT_FALSE(Capture_IsActive());
    int32_t soundTime = 50;
    // A suspended capture refuses the call and leaves the caller's time as it was.
    EXPECT_FALSE(Capture_AdvanceSoundTime(&soundTime));
    EXPECT_EQ(soundTime, 50);
    Capture_GrabFrame();
    // 2000 frames are more than the 735 that trigger a write, so accepted sound would show up as a
    // chunk in the file. The check for no "01wb" at the end relies on this.
    Capture_AddAudio(Tone(2000, 0));
    // While suspended the command takes the capture for inactive and does not close it, so the
    // same movie goes on further down.
    EXPECT_EQ(Run("capture_stop"), "Not capturing\n");
    con.visLines = 0;
    drawingPlaque = true;
    EXPECT_FALSE(Capture_IsActive());
    Capture_GrabFrame();
    drawingPlaque = false;
    ASSERT_TRUE(Capture_IsActive());

    // rfind at position 0 tests the start of the text only; whatever the console prints after the
    // refusal is not compared.
    EXPECT_EQ(Run("capture_dir /tmp/elsewhere").rfind(
                  "Cannot change capture_dir whilst capturing. Use 'capture_stop' to cease capturing first.\n", 0),
              0u);
    EXPECT_EQ(std::string(capture_dir.string), dir.string());
    Capture_DemoEnded();  // not a captured demo: goes on
    EXPECT_TRUE(Capture_IsActive());
    Capture_GrabFrame();
    EXPECT_EQ(Run("capture_stop"), "Stopped capturing\n");
    Movie m(dir / "pause.avi");
    // Only the grab just before the stop counts; the two made while suspended left nothing.
    EXPECT_EQ(m.Chunks("00db").size(), 1u);
    EXPECT_TRUE(m.Chunks("01wb").empty());
}

TEST_F(Capture, FailedStartsLeaveNothingBehind)
{
    // A plain file used as the capture directory in one case: no movie can be created beneath it.
    std::ofstream(dir / "file") << "x";
    struct Case {
        const char* command;
        // Runs after SetUp and before the command; null where the fresh fixture is enough. The
        // case that needs dir captures this, so it reads the directory of the current round and
        // not the one present when the table was built.
        std::function<void()> arrange;
        std::string message;
    } cases[] = {
        {"capture_start", nullptr, "capture_start <filename> : Start capturing to named file\n"},
        {"capture_start a b", nullptr, "capture_start <filename> : Start capturing to named file\n"},
        {"capturedemo", nullptr, "Usage: capturedemo <demoname>\n"},
        {"capture_start ../clip", nullptr, "Relative pathnames are not allowed.\n"},
        {"capture_start clip", [] { Cvar_Set("capture_mp3", "1"); AudioCodecFaults f{}; f.noEncoder = true; AudioCodec_SetFaults(&f); },
         "ERROR: Couldn't find any MP3 encoder\n"},
        {"capture_start clip", [] { UseProgram(kNoScreen); }, "ERROR: Couldn't create video stream\n"},
        {"capture_start clip", [] { Cvar_Set("capture_codec", "XVID"); AviSysFaults f{}; f.compressFails = true; AviSys_SetFaults(&f); },
         "ERROR: Couldn't make compressed video stream\n"},
        {"capture_start clip", [] { AviSysFaults f{}; f.unavailable = true; AviSys_SetFaults(&f); },
         "ERROR: Couldn't open AVI file\n"},
        {"capture_start clip", [this] { Cvar_Set("capture_dir", (dir / "file").c_str()); }, "ERROR: Couldn't open clip.avi\n"},
        {"capture_stop", nullptr, "Not capturing\n"},
    };
    for (const Case& c : cases) {
        if (c.arrange)
            c.arrange();
        EXPECT_EQ(Run(c.command), c.message) << c.command;
        EXPECT_FALSE(Capture_IsActive()) << c.command;
        EXPECT_FALSE(std::filesystem::exists(dir / "clip.avi")) << c.message;
        // Each case gets a new directory, default variables, the usual program and no faults. The
        // plain file went with the old directory and is written again; after the last round
        // gtest's own TearDown cleans up.
        TearDown();
        SetUp();
        std::ofstream(dir / "file") << "x";
    }
}

TEST_F(Capture, BadFramesAndWritesAreRefusedWhileTheCaptureGoesOn)
{
    // The test makes no "sub" folder, so the start has to create it.
    Run("capture_start sub/clip");
    screenWidth = 10;
    {
        PrintCapture out;
        Capture_GrabFrame();
        EXPECT_EQ(out.Text(), "ERROR: Frame size changed\n");
    }
    screenWidth = 8;
    AviSysFaults f{};
    // One failure is used up by the video write and one by the sound write, so the next grab
    // succeeds without clearing the faults.
    f.writeFailures = 2;
    AviSys_SetFaults(&f);
    {
        PrintCapture out;
        Capture_GrabFrame();
        // 800 frames exceed the 735 of one update, so the block is written at once. A shorter one
        // would only be collected and would not meet the fault.
        Capture_AddAudio(Tone(800, 0));
        EXPECT_EQ(out.Text(), "ERROR: Couldn't write video stream\nERROR: Couldn't write audio stream\n");
    }
    Capture_GrabFrame();
    const std::vector<uint8_t> tooShort(10);
    {
        PrintCapture out;
        // 10 bytes where an 8 x 6 frame needs 144: the right dimensions alone are not enough.
        Capture_WriteVideoFrame(tooShort, 8, 6);
        EXPECT_EQ(out.Text(), "ERROR: Frame size changed\n");
    }
    // A block larger than the collection buffer is written in parts.
    host_clock.frametime = 1.0;
    Capture_SetSoundSpeed(22050);
    Capture_AddAudio(Tone(30000, 0));
    EXPECT_TRUE(Capture_IsActive());
    Run("capture_stop");
    Movie m(dir / "sub/clip.avi");
    EXPECT_EQ(m.Chunks("00db").size(), 1u);
    auto sound = m.Chunks("01wb");
    ASSERT_EQ(sound.size(), 1u);
    // One second at 22050 Hz fills the buffer once. The other 7950 of the 30000 frames do not fill
    // it again, and stopping does not write such a remainder.
    EXPECT_EQ(sound[0]->size, 22050u * 4);
}

}  // namespace
