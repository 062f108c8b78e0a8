// Save games on a dedicated server of the generated game: save, load and save again; a
// hand-written file; refusals that keep the game; a broken block that is refused.
#include "tests/e2e/run_program.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Runs kestrane-gl as a dedicated server on scripted console input and judges it by its exit
// status, its output and the .sav files it leaves. The fixture makes a fresh base folder for each
// test, Server runs one whole session to its end, and Save then reads a file from the game folder.
// Files that a session is to load must be written before Server is called. A save has 85 single
// lines (version, comment, 16 numbers, skill, map, time, 64 styles), then brace blocks for the
// globals and the entities.
bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

std::string ReadAll(const std::string& path)
{
    // A file that can't be opened gives an empty string, so a missing save shows up in the line
    // count checks of the tests.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Loading links every entity, which gives the ones the game never linked their box.
std::string WithoutAbsBox(const std::string& text)
{
    std::string out;
    // Only a key at the start of a line counts, and each kept line gets its newline back, so two
    // results can be compared as whole texts.
    for (const std::string& line : Lines(text))
        if (!line.starts_with("\"abs_min\" ") && !line.starts_with("\"abs_max\" "))
            out += line + "\n";
    return out;
}

// A base folder of its own: the generated game under "zu1" and the game folder "sg",
// where the saves go (the generated data is never written to).
struct SaveGames : ::testing::Test {
    std::string base, game;

    void SetUp() override
    {
        base = MakeTempDir();
        ASSERT_FALSE(base.empty());
        std::string data = BinDir() + "/zu1";
        // A relative link target is looked up from the folder that holds the link, here base, so a
        // relative BinDir is first made absolute with the working directory.
        if (data[0] != '/') {
            char cwd[4096];
            ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
            data = std::string(cwd) + "/" + data;
        }
        ASSERT_EQ(symlink(data.c_str(), (base + "/zu1").c_str()), 0);
        game = base + "/sg";
        ASSERT_EQ(mkdir(game.c_str(), 0755), 0);
    }
    // The link to the game data goes, not what it points to.
    void TearDown() override
    {
        // TearDown runs even after a failed assertion in SetUp, when base may still be empty.
        if (!base.empty())
            std::filesystem::remove_all(base);
    }

    ProgramResult Server(const std::string& players, const std::string& input)
    {
        return RunProgram("kestrane-gl", {"-dedicated", players, "-noassocdem", "-noiplog", "-nolan",
                                          "-basedir", base, "-game", "sg"},
                          input);
    }

    std::string Save(const std::string& name) { return ReadAll(game + "/" + name + ".sav"); }
};

TEST_F(SaveGames, SavedGameLoadsPausedAndSavesBackTheSame)
{
    ProgramResult r = Server("1", "map start\n" + Waits(20) + "save s1\nload s1\n" + Waits(10) +
                                      "save s2\nload s2\nsave s3\nquit\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "Saving game to " + game + "/s1.sav...\ndone.\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "Loading game from " + game + "/s1.sav...\n")) << r.output;
    for (const char* bad : {"ERROR", "Host_Error", "damaged", "is not a field", "is not a global"})
        EXPECT_FALSE(Has(r.output, bad)) << bad << "\n" << r.output;

    std::string s1 = Save("s1"), s2 = Save("s2"), s3 = Save("s3");
    std::vector<std::string> lines = Lines(s1);
    ASSERT_GT(lines.size(), 85u);
    EXPECT_EQ(lines[0], "5");
    EXPECT_EQ(lines[19], "start");
    EXPECT_GT(std::stod(lines[20]), 1.5) << "the level ran before the save";
    // The loaded level stays paused: the frames between load and save change nothing.
    EXPECT_EQ(WithoutAbsBox(s2), WithoutAbsBox(s1));
    // s2 was written from a loaded game and already has the linked boxes, so a further load adds
    // nothing and the match must be exact.
    EXPECT_EQ(s3, s2);
}

TEST_F(SaveGames, HandWrittenFileAndRefusalsThatKeepTheGame)
{
    std::string hand = "5\nHand_made_____________kills:__0/__0____\n";
    for (int i = 0; i < 16; i++)
        hand += std::to_string(i) + ".250000\n";
    hand += "1.95\nstart\n5.500000\n";
    for (int i = 0; i < 64; i++)
        hand += i == 2 ? "abcdefz\n" : "m\n";
    // Entity 0 is the world, entity 1 is an empty block that must keep its place, and entity 2 has
    // braces inside a quoted value, which must not end the block. Its box is written as linking
    // leaves it, one unit around the origin (512 gives 511 to 513), so that it comes through the
    // load unchanged.
    std::string entities =
        "{\n\"model_index\" \"1.000000\"\n\"move_type\" \"7.000000\"\n\"solid\" \"4.000000\"\n"
        "\"class_name\" \"world_root\"\n\"model\" \"maps/start.bsp\"\n\"message\" \"Hand made\"\n}\n"
        "{\n}\n"
        "{\n\"abs_min\" \"511.000000 -1.000000 -65.000000\"\n\"abs_max\" \"513.000000 1.000000 -63.000000\"\n"
        "\"origin\" \"512.000000 0.000000 -64.000000\"\n\"class_name\" \"target_point\"\n"
        "\"target_name\" \"{odd}name\"\n}\n";
    WriteFile(game + "/hand.sav", hand + "{\n\"killed_monsters\" \"3.000000\"\n}\n" + entities);
    std::string v4 = hand;
    v4[0] = '4';
    WriteFile(game + "/v4.sav", v4);

    // hand.sav does exist at ../sg/hand, so it is the form of the path that gets refused. "save
    // after" follows the refused loads to show that the level is still running.
    ProgramResult r = Server("1", "save early\nload nosuch\nmap start\n" + Waits(5) +
                                      "load ../sg/hand\nload v4\nsave after\nload hand\nsave copy\nquit\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "Not playing a local game.\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "Loading game from " + game + "/nosuch.sav...\nERROR: couldn't open save file for reading.\n"))
        << r.output;
    EXPECT_TRUE(Has(r.output, "Relative pathnames are not allowed.\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "Savegame is version 4, not 5\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "Saving game to " + game + "/after.sav...\ndone.\n")) << r.output;
    EXPECT_FALSE(Has(r.output, "Saving game to " + game + "/early.sav")) << r.output;

    // What was read comes back out as written, the skill rounded as a saved integer.
    std::string copy = Save("copy");
    std::vector<std::string> expected = Lines(hand), got = Lines(copy);
    ASSERT_GT(got.size(), 85u) << copy;
    expected[18] = "2";
    EXPECT_EQ(std::vector<std::string>(got.begin() + 2, got.begin() + 85),
              std::vector<std::string>(expected.begin() + 2, expected.end()));
    EXPECT_TRUE(Has(copy, "\n\"killed_monsters\" \"3.000000\"\n")) << copy;
    EXPECT_TRUE(copy.ends_with("}\n" + entities)) << copy;
}

TEST_F(SaveGames, MultiplayerIsNotSavedAndABrokenBlockIsRefused)
{
    std::string bad = "5\nc\n";
    for (int i = 0; i < 16; i++)
        bad += "0.000000\n";
    bad += "1\nstart\n2.000000\n";
    for (int i = 0; i < 64; i++)
        bad += "m\n";
    // The empty first block is the globals, so the stray word stands where entity 0 should begin.
    WriteFile(game + "/bad.sav", bad + "{\n}\nnot_a_brace\n");

    ProgramResult r = Server("4", "map start\n" + Waits(3) + "save multi\nload bad\n" + Waits(3) + "quit\n");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "Can't save multiplayer games.\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "Savegame is damaged: entity 0 does not begin with a brace\n")) << r.output;
    EXPECT_FALSE(Has(r.output, "First token isn't a brace")) << r.output;
    EXPECT_EQ(access((game + "/multi.sav").c_str(), F_OK), -1);
}

}  // namespace
