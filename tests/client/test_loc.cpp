// Location names: the location file's lines, good and bad, and the nearest named box.
#include "tests/client/test_cl_fixture.h"

#include "client/loc.h"
#include "tests/support/archive_writers.h"

namespace {

using namespace cltest;

struct Locations : ClientTest {
    static inline TempDir* dir;
    static inline Model world;

    static void SetUpTestSuite()
    {
        ClientTest::SetUpTestSuite();
        static TempDir d;
        dir = &d;
        // A pack whose location file is followed by bytes that would parse as one more line.
        WriteFileBytes(d.path / "pak0.pak",
                       BuildPack({{"locs/packed.loc", BytesOf("0, 0, 0, 10, 10, 10, packed\n")},
                                  {"locs/after.txt", BytesOf("20, 20, 20, 30, 30, 30, beyond\n")}}));
        COM_AddGameDirectory(d.path.c_str());
    }

    // Loads the given text as the location file of the world "maps/<map>.bsp".
    static void Load(const std::string& text, const char* map = "test")
    {
        WriteFileBytes(dir->path / "locs" / (std::string(map) + ".loc"), BytesOf(text));
        LoadWorld((std::string("maps/") + map + ".bsp").c_str());
    }
    static void LoadWorld(const char* name)
    {
        COM_CopyBounded(world.name, name, sizeof world.name);
        cl.worldmodel = &world;
        Loc_LoadLocations();
    }
    static std::string At(float x, float y, float z)
    {
        Vec3 p = {x, y, z};
        return Loc_GetLocation(p);
    }
};

TEST_F(Locations, LinesAreReadAndBadOnesSkipped)
{
    Load("// x1, y1, z1, x2, y2, z2, name\n"
         "10, 20, 30, 0, -20, 0, reversed\n"
         "1 2 3 4 5 6 no commas\n"
         "1, 2, 3\n"
         "\n"
         "0, 0, 0, 1, 1, 1,   \"quoted \"name\" here\n"
         "0,0,0,1,1,1,\tan overlong name that does not fit in the entry\r\n"
         "0, 0, 0, 1, 1, 1 right after the numbers\n"
         "nan, 0, 0, inf, 1, 1, odd numbers\n"
         "0, 0, 0, 1, 1, 1, no line end");
    ASSERT_EQ(Loc_Count(), 6);

    const LocationEntry* e = Loc_Entry(0);
    EXPECT_EQ(std::string(e->name), "reversed");
    const float want[2][3] = {{0, -20, -32}, {10, 20, 62}};
    for (int axis = 0; axis < 3; axis++) {
        EXPECT_EQ(e->min[axis], want[0][axis]);
        EXPECT_EQ(e->max[axis], want[1][axis]);
    }
    EXPECT_EQ(e->sizeSum, 10 + 40 + 30);

    const char* names[] = {"reversed", "quoted \"name", "an overlong name that does not ", "right after the numbers",
                           "odd numbers", "no line end"};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(std::string(Loc_Entry(i)->name), names[i]) << i;
    EXPECT_EQ(Loc_Entry(6), nullptr);
}

TEST_F(Locations, NearestBoxNamesThePoint)
{
    Load("0, 0, 0, 100, 100, 100, first\n"
         "50, 50, 50, 150, 150, 150, second\n"
         "1000, 0, 0, 1100, 100, 100, far\n");
    EXPECT_EQ(At(75, 75, 75), "first");        // inside both: the earlier wins
    EXPECT_EQ(At(125, 125, 125), "second");
    EXPECT_EQ(At(1050, 50, 50 + 50 + 32 + 10), "far");  // d = 64 + 2 * 10 = 84 above the widened top
    EXPECT_EQ(At(1e7f, 0, 0), "somewhere");     // nothing within 999999

    Load("");
    EXPECT_EQ(Loc_Count(), 0);
    EXPECT_EQ(At(0, 0, 0), "somewhere");
}

TEST_F(Locations, AtMostSixtyFourEntries)
{
    std::string text;
    for (int i = 0; i < 70; i++)
        text += std::to_string(i) + ", 0, 0, " + std::to_string(i + 1) + ", 1, 1, box" + std::to_string(i) + "\n";
    Load(text);
    ASSERT_EQ(Loc_Count(), MAX_LOCATIONS);
    EXPECT_EQ(std::string(Loc_Entry(63)->name), "box63");
}

TEST_F(Locations, WhichFileIsRead)
{
    // Not a map under "maps/": no file. A missing file: an empty list, silently.
    Load("0, 0, 0, 1, 1, 1, here\n", "named");
    EXPECT_EQ(Loc_Count(), 1);
    LoadWorld("MAPS/named.bsp");
    EXPECT_EQ(Loc_Count(), 1);
    LoadWorld("progs/named.bsp");
    EXPECT_EQ(Loc_Count(), 0);
    PrintCapture out;
    LoadWorld("maps/nothing.bsp");
    EXPECT_EQ(Loc_Count(), 0);
    EXPECT_EQ(out.Text(), "");

    // A file in a pack is read to the end of its entry only.
    LoadWorld("maps/packed.bsp");
    ASSERT_EQ(Loc_Count(), 1);
    EXPECT_EQ(std::string(Loc_Entry(0)->name), "packed");
}

TEST_F(Locations, EachServerInformationLoadsTheMapsFile)
{
    EnterLevel();
    EXPECT_EQ(Loc_Count(), 5);
    EXPECT_EQ(At(-400, 0, 50), "the hall");
    EXPECT_EQ(At(600, 0, 0), "lower room");
    // The say macros ask where the player stands and where it last died.
    Vec3 hall = {-400, 0, 50};
    Vec_Copy(hall, cl_entities[cl.viewentity].origin);
    Vec3 room = {600, 0, 0};
    Vec_Copy(room, cl.death_location);
    EXPECT_STREQ(cmd_hooks.location(), "the hall");
    EXPECT_STREQ(cmd_hooks.deathLocation(), "lower room");
}

}  // namespace
