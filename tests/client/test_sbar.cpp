// The status bar and scoreboards, judged by what they draw: a variant table whose 2-D entries
// record each call (picture by name, place, characters, strings and fills) over a client
// state set by hand.
#include "tests/support/program_layers.h"
#include "client/ui/sbar.h"
#include "core/variant.h"
#include "core/wad.h"
#include "tests/client/test_cl_fixture.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <memory>
#include <set>

namespace {

using cltest::ClientTest;

// One recorded draw call. What a to d hold depends on kind: opacity in hundredths for alpha;
// source x, y, width and height for region; width and height for tile; width, height and colour
// for fill; the character number for char. Fields a kind doesn't use stay 0.
struct Call {
    std::string kind;  // pic, alpha, trans, region, tile, fill, char, string
    std::string name;  // picture name or string text
    int x, y;
    int a = 0, b = 0, c = 0, d = 0;
};
std::vector<Call> calls;

// A recorded picture knows its name; the ScreenPic comes first so the two convert.
struct NamedPic {
    ScreenPic pic;
    std::string name;
};
// Filled on first request and not cleared between tests, so a picture pointer the bar got from
// Hud_LoadPics keeps pointing at a live NamedPic, and the same name gives the same pointer again.
std::map<std::string, std::unique_ptr<NamedPic>> picsByName;
std::set<std::string> missing;
// While set, Named gives null for each name. It takes effect on the next Hud_LoadPics, so a test
// sets it before that call.
bool allMissing;

// Stands in for both picture loaders. Pictures are 24 x 24 except the two titles whose width the
// centring checks depend on: 160 puts the ranking title at (320 - 160) / 2 = 80, and 96 puts the
// finale at (640 - 96) / 2 = 272 on a 640-wide screen.
ScreenPic* Named(const char* name)
{
    if (allMissing || missing.count(name))
        return nullptr;
    auto& slot = picsByName[name];
    if (!slot) {
        slot = std::make_unique<NamedPic>();
        slot->name = name;
        slot->pic = {24, 24};
        if (!strcmp(name, "gfx/ranking.lmp"))
            slot->pic = {160, 24};
        if (!strcmp(name, "gfx/finale.lmp"))
            slot->pic = {96, 24};
    }
    return &slot->pic;
}

// Valid only for pictures made by Named: the cast reads the string that follows the ScreenPic
// inside a NamedPic. A picture from real data has no such string.
std::string NameOf(ScreenPic* p) { return reinterpret_cast<NamedPic*>(p)->name; }

// Builds a drawing table whose entries append to calls instead of drawing. The lambdas capture
// nothing, as they must to become plain function pointers, so they reach the record through the
// file-level vector. The kind is what lets the bar tell the GL table from the software one.
TestProgram Recording(BuildKind kind)
{
    TestProgram p{};
    p.id.kind = kind;
    Draw2DLayer& v = p.draw;
    v.Draw_PicFromWad = Named;
    v.Draw_CachePic = Named;
    v.Draw_Pic = [](int x, int y, ScreenPic* p) { calls.push_back({"pic", NameOf(p), x, y}); };
    v.Draw_PicAlpha = [](int x, int y, ScreenPic* p, float alpha) {
        // Opacity is kept as a rounded whole percentage, so tests compare integers: 0.5 is stored
        // as 50.
        calls.push_back({"alpha", NameOf(p), x, y, int(std::lround(alpha * 100))});
    };
    v.Draw_TransPic = [](int x, int y, ScreenPic* p) { calls.push_back({"trans", NameOf(p), x, y}); };
    v.Draw_PicRegion = [](int x, int y, ScreenPic* p, int sx, int sy, int w, int h) {
        calls.push_back({"region", NameOf(p), x, y, sx, sy, w, h});
    };
    v.Draw_TileBackground = [](int x, int y, int w, int h) { calls.push_back({"tile", "", x, y, w, h}); };
    v.Draw_FillColor = [](int x, int y, int w, int h, int c) { calls.push_back({"fill", "", x, y, w, h, c}); };
    return p;
}

TestProgram glTable = Recording(BuildKind::GL);
TestProgram softTable = Recording(BuildKind::Soft);

// These five variables are defined here and registered in SetUpTestSuite. Others that the tests
// set, such as cl_sbar and ks_timer, are not defined in this program.
ConsoleVariable viewsize{"viewsize", "100"};
ConsoleVariable gl_clear{"gl_clear", "0"};
ConsoleVariable skill{"skill", "1"};
ConsoleVariable teamplay{"teamplay", "0"};
ConsoleVariable ks_drawfps{"ks_drawfps", "0"};

// Storage behind cl.scores and cl.teamscores. Sixteen entries match the largest maxclients a test
// uses; a test with more clients would need a larger array.
ScoreboardEntry scores[16];
TeamScore teams[MAX_TEAMSCORES];

// Item bits. For the weapons the bit number is also the index in item_gettime and the cell on the
// inventory row: kNailgun is bit 2, so its time is item_gettime[2] and its icon sits at x = 2 * 24
// = 48.
constexpr int kShotgun = 1, kNailgun = 4, kRocketLauncher = 32, kLightning = 64;
constexpr int kNails = 0x200, kRockets = 0x400;
constexpr int kArmor1 = 0x2000, kArmor2 = 0x4000, kArmor3 = 0x8000;
constexpr int kKey1 = 0x20000, kInvis = 0x80000, kInvuln = 0x100000, kQuad = 0x400000;

bool IsPicture(const Call& c) { return c.kind == "pic" || c.kind == "alpha" || c.kind == "trans" || c.kind == "region"; }

// The names of the pictures drawn with their top left at (x, y).
std::string PicAt(int x, int y)
{
    // Names at the same point are joined by commas in call order, so a picture laid over another
    // comes after it, as in "sbar,sb_armor2". An empty text means no picture starts there.
    std::string out;
    for (const Call& c : calls)
        if (IsPicture(c) && c.x == x && c.y == y)
            out += (out.empty() ? "" : ",") + c.name;
    return out;
}

// Gives the first matching call, or null. The pointer goes into the calls vector, so use it before
// the next draw or clear.
const Call* Find(const std::string& kind, const std::string& name)
{
    for (const Call& c : calls)
        if (c.kind == kind && c.name == name)
            return &c;
    return nullptr;
}

int Count(const std::string& kind)
{
    return int(std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.kind == kind; }));
}

// The big number drawn in the three 24-pixel cells from x on row y: its text, with "a:"
// in front when drawn in the alternate set.
std::string Number(int x, int y)
{
    // Keyed by x, so cells come out left to right whatever the drawing order, and a later picture
    // in a cell replaces an earlier one. The digit is the part of the name after the underscore:
    // num_2 gives "2" and num_minus gives "-". Pictures off the 24-pixel grid, such as the colon
    // at 234 when x is 160, are skipped.
    std::map<int, std::string> cells;
    for (const Call& c : calls)
        if (IsPicture(c) && c.y == y && c.x >= x && c.x < x + 72 && (c.x - x) % 24 == 0)
            cells[c.x] = c.name;
    std::string text;
    bool alternate = false;
    for (auto& [cx, name] : cells) {
        std::string digit = name.substr(name.find('_') + 1);
        alternate = name[0] == 'a';
        text += digit == "minus" ? "-" : digit;
    }
    return (alternate ? "a:" : "") + text;
}

// The characters drawn on row y between x0 and x1, in x order; high is set when every one
// came from the alternate set.
std::string Chars(int y, int x0, int x1, bool* high = nullptr)
{
    // Keyed by x like the cells in Number. The 0x80 bit marks the alternate set and is stripped
    // from the text; x1 itself is outside the range. With no characters the text is empty and high
    // is false.
    std::map<int, int> at;
    for (const Call& c : calls)
        if (c.kind == "char" && c.y == y && c.x >= x0 && c.x < x1)
            at[c.x] = c.a;
    std::string text;
    bool all = !at.empty();
    for (auto& [x, num] : at) {
        text += char(num & 0x7F);
        all = all && (num & 0x80);
    }
    if (high)
        *high = all;
    return text;
}

std::string StringAt(int x, int y)
{
    for (const Call& c : calls)
        if (c.kind == "string" && c.x == x && c.y == y)
            return c.name;
    return "<none>";
}

// The font's small yellow digits for a text of digits.
std::string SmallDigits(std::string s)
{
    // '0' is 48 and becomes 18, '9' is 57 and becomes 27, and '-' is 45 and becomes 15. Chars
    // returns these codes unchanged because they have no 0x80 bit.
    for (char& c : s)
        c = char(c - 30);
    return s;
}

// Strips the alternate-set bit so that highlighted text can be compared with ordinary ASCII.
std::string Plain(std::string s)
{
    for (char& c : s)
        c = char(c & 0x7F);
    return s;
}

// The client is started once for the suite, and SetUp then puts back the state the tests change. A
// test that alters a mission pack flag, the picture set or the drawing table after SetUp has to
// call Hud_LoadPics or UseProgram itself.
struct SbarTest : ClientTest {
    static void SetUpTestSuite()
    {
        cltest::StartClientWith([] {
            Hud_Init();
            for (ConsoleVariable* v : {&viewsize, &gl_clear, &skill, &teamplay, &ks_drawfps})
                Cvar_RegisterVariable(v, nullptr);
        });
    }

    void SetUp() override
    {
        ClientTest::SetUp();
        calls.clear();
        missing.clear();
        allMissing = false;
        // The flags and allMissing go back to false and the GL table goes in before Hud_LoadPics,
        // since loading asks the current table for pictures and which ones it asks for depends on
        // the flags.
        com_corvane = com_ostrel = false;
        UseProgram(glTable);
        con_drawHooks = ConsoleDrawHooks{};
        // Characters and strings go through the console hooks, not the drawing table, so they need
        // their own recorders. The character number is kept whole, alternate bit included.
        con_drawHooks.drawCharacter = [](int x, int y, int num) { calls.push_back({"char", "", x, y, num}); };
        con_drawHooks.drawString = [](int x, int y, const char* t) { calls.push_back({"string", t, x, y}); };
        Hud_LoadPics();
        hud_screen = HudScreen{};
        hud_screen.lines = 48;
        // Before the host is up a set value is also the default, so reset by hand.
        for (auto [name, value] : {std::pair{"cl_sbar", "1"}, {"viewsize", "100"}, {"gl_clear", "0"}, {"skill", "1"},
                                   {"teamplay", "0"}, {"ks_drawfps", "0"}, {"ks_timer", "1"}, {"ks_teamscores", "1"},
                                   {"ks_scoreboard_pings", "1"}})
            Cvar_Set(name, value);
        // Releases the scoreboard button in case an earlier test stopped while it was held; a held
        // scoreboard hides the main line.
        Cmd_ExecuteString("-showscores", src_command);

        memset(scores, 0, sizeof scores);
        memset(teams, 0, sizeof teams);
        cl.scores = scores;
        cl.teamscores = teams;
        cl.maxclients = 1;
        // An entity number, one more than the scoreboard slot: 1 means the player is slot 0.
        cl.viewentity = 1;
        // Well above zero, so tests can set pick-up and clock times some seconds in the past and
        // still have positive values.
        cl.time = 100;
        cl.minutes = 255;  // no match timer
        // Health must be above 0, because a dead player gets the scoreboard in place of the main
        // line.
        cl.stats[STAT_HEALTH] = 100;
        Hud_Changed();
    }

    void TearDown() override
    {
        UseNoProgram();
        con_drawHooks = ConsoleDrawHooks{};
        com_corvane = com_ostrel = false;
        // The tables belong to this file, so the client state must not keep pointing at them once
        // the fixture is gone.
        cl.scores = nullptr;
        cl.teamscores = nullptr;
        ClientTest::TearDown();
    }

    // One bar frame from a forced redraw, with only its calls kept.
    static void Draw()
    {
        // A settled bar draws nothing, and an empty record would look like missing pictures.
        // Marking it changed first makes each call give a whole frame.
        Hud_Changed();
        calls.clear();
        Hud_Draw();
    }

    // Fills one scoreboard slot, counted from 0. The high four bits of colors are the upper colour
    // and the low four the lower: 0x34 is drawn as fills 0x38 and 0x48. A slot with an empty name
    // is left out of the deathmatch ranking.
    static void Player(int slot, const char* name, int frags, int colors = 0, int ping = 0)
    {
        snprintf(scores[slot].name, sizeof scores[slot].name, "%s", name);
        scores[slot].frags = frags;
        scores[slot].colors = colors;
        scores[slot].ping = ping;
    }
};

// 320 x 200 with a 48-line bar: the main line at y 176, the inventory icons at 160 and its
// text row at 152.

TEST_F(SbarTest, MainLineNumbersPickTheirDigitSetAndKeepTheLastDigits)
{
    // The rows sit on each side of the limits: armour and health switch to the alternate digits at
    // 25, ammo at 10. Numbers too long for three cells keep their last characters, so 1234 shows
    // 234 and INT_MIN, which ends in 648, shows 648.
    struct Case {
        int stat, value, x;
        const char* shown;
    } cases[] = {
        {STAT_ARMOR, 25, 24, "a:25"},    {STAT_ARMOR, 26, 24, "26"},     {STAT_ARMOR, -5, 24, "a:-5"},
        {STAT_ARMOR, INT_MIN, 24, "a:648"}, {STAT_HEALTH, 1234, 136, "234"}, {STAT_HEALTH, 25, 136, "a:25"},
        {STAT_AMMO, 10, 248, "a:10"},    {STAT_AMMO, 11, 248, "11"},     {STAT_AMMO, 0, 248, "a:0"},
    };
    for (const Case& c : cases) {
        // Set again on each pass because the end of the loop zeroes the stat just tested. Health
        // left at 0 would bring up the scoreboard and hide the armour and ammo numbers.
        cl.stats[STAT_HEALTH] = 100;
        cl.stats[c.stat] = c.value;
        Draw();
        EXPECT_EQ(Number(c.x, 176), c.shown) << "stat " << c.stat << " value " << c.value;
        // right-aligned: a two-character value starts one cell in
        if (strlen(c.shown) - (c.shown[0] == 'a' ? 2 : 0) == 2) {
            EXPECT_EQ(PicAt(c.x, 176), "") << c.value;
        }
        cl.stats[c.stat] = 0;
    }
    // Reads the record of the loop's last frame, which still holds the background.
    const Call* bar = Find("alpha", "sbar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->x, 0);
    EXPECT_EQ(bar->y, 176);
    EXPECT_EQ(bar->a, 100);  // cl_sbar as the opacity
}

TEST_F(SbarTest, MainLineShowsArmourFaceAndAmmoIcons)
{
    // Rows cover precedence as well as plain choice: the third armour wins over the first, nails
    // over rockets, the quad face over invisibility, and invisibility over pain. Health of 300
    // still gives face1, and invulnerability puts the disc where the armour icon goes.
    struct Case {
        int items, health;
        bool pain;
        const char* armor;
        const char* face;
        const char* ammo;
    } cases[] = {
        {kArmor1 | kArmor3 | kNails | kRockets, 100, false, "sb_armor3", "face1", "sb_nails"},
        {kArmor2, 45, false, "sb_armor2", "face3", ""},
        {kArmor1, 45, true, "sb_armor1", "face_p3", ""},
        {0, 300, false, "", "face1", ""},
        {0, 5, false, "", "face5", ""},
        {kInvuln, 50, false, "disc", "face_invul2", ""},
        {kInvis | kInvuln, 50, false, "disc", "face_inv2", ""},
        {kQuad | kInvis, 50, false, "", "face_quad", ""},
        {kInvis, 50, true, "", "face_invis", ""},
    };
    for (const Case& c : cases) {
        cl.items = c.items;
        cl.stats[STAT_HEALTH] = c.health;
        // The pain face shows while faceanimtime is later than the client time, so 0.2 s ahead
        // means in pain and 1 s behind means recovered.
        cl.faceanimtime = float(c.pain ? cl.time + 0.2 : cl.time - 1);
        Draw();
        std::string armor = PicAt(0, 176);
        // With no armour the text is just "sbar", shorter than the prefix, and the whole of it
        // goes, which leaves the empty text those rows expect.
        armor.erase(0, std::min(armor.size(), std::string("sbar,").size()));  // the background comes first
        EXPECT_EQ(armor, c.armor) << c.face;
        EXPECT_EQ(PicAt(112, 176), c.face) << c.face;
        EXPECT_EQ(PicAt(224, 176), c.ammo) << c.face;
    }
    cl.items = kInvuln;
    // The real armour value is 3, so the 666 can only come from invulnerability.
    cl.stats[STAT_ARMOR] = 3;
    Draw();
    EXPECT_EQ(Number(24, 176), "a:666");
}

TEST_F(SbarTest, WeaponsFlashAfterPickupThenShowTheActiveOne)
{
    cl.items = kShotgun | kNailgun | kLightning;
    // 0.35 s lies in the middle of a flash step, so rounding the time to float can't move it into
    // the next one. Step 3 shows as inva4, just as step 0 shows as inva1 at the end of this test.
    cl.item_gettime[0] = float(cl.time - 0.35);  // f = 3: state 5
    cl.item_gettime[2] = float(cl.time - 5);
    cl.item_gettime[6] = float(cl.time - 5);
    // The active weapon takes the inv2_ picture and a merely owned one inv_. The shotgun's flash
    // picture replaces both while it lasts.
    cl.stats[STAT_ACTIVEWEAPON] = kNailgun;
    Draw();
    EXPECT_EQ(PicAt(0, 160), "inva4_shotgun");
    EXPECT_EQ(PicAt(48, 160), "inv2_nailgun");
    EXPECT_EQ(PicAt(144, 160), "inv_lightng");
    EXPECT_NE(Find("alpha", "ibar"), nullptr);

    // The flash keeps the bar redrawing on a one-page screen.
    calls.clear();
    // Drawn without Hud_Changed on purpose: only the running flash can cause this redraw.
    Hud_Draw();
    EXPECT_EQ(PicAt(0, 160), "inva4_shotgun");

    // The shotgun's pick-up is now 1.35 s old, which is past the end of the flash, so it shows as
    // an ordinary active weapon.
    cl.time += 1;
    cl.stats[STAT_ACTIVEWEAPON] = kShotgun;
    Draw();
    EXPECT_EQ(PicAt(0, 160), "inv2_shotgun");
    EXPECT_EQ(PicAt(48, 160), "inv_nailgun");
    calls.clear();
    Hud_Draw();
    EXPECT_TRUE(calls.empty()) << "nothing flashes: the bar is settled";

    cl.item_gettime[0] = float(cl.time + 3);  // a pick-up time ahead of the clock counts as now
    Draw();
    EXPECT_EQ(PicAt(0, 160), "inva1_shotgun");
}

TEST_F(SbarTest, InventoryShowsAmmoCountsItemsAndSigils)
{
    cl.stats[STAT_SHELLS] = 5;
    cl.stats[STAT_NAILS] = 123;
    // Ammo counts are cut at the other end from the big numbers: 1000 keeps its first three
    // characters and shows 100.
    cl.stats[STAT_ROCKETS] = 1000;
    cl.stats[STAT_CELLS] = -7;
    // Bit 31 is the last sigil. The constant is unsigned because the value doesn't fit a positive
    // int.
    cl.items = kKey1 | kQuad | int(0x80000000u);
    Draw();
    // Small digits are the ASCII digits less 30, shifted 4 right, blanks left out.
    std::map<int, int> row;
    for (const Call& c : calls)
        if (c.kind == "char" && c.y == 152)
            row[c.x] = c.a;
    // Each count has three 8-pixel places, and the next count starts 48 pixels on. Nails fill 58,
    // 66 and 74; the single 5 of the shells lands in the last place, 26, since counts are
    // right-aligned.
    std::map<int, int> expected = {{26, '5' - 30},
                                   {58, '1' - 30}, {66, '2' - 30}, {74, '3' - 30},
                                   {106, '1' - 30}, {114, '0' - 30}, {122, '0' - 30},
                                   {162, '-' - 30}, {170, '7' - 30}};
    EXPECT_EQ(row, expected);
    EXPECT_EQ(PicAt(192, 160), "sb_key1");
    EXPECT_EQ(PicAt(272, 160), "sb_quad");
    EXPECT_EQ(PicAt(312, 160), "sb_sigil4");
}

TEST_F(SbarTest, MinimalLayoutMovesWeaponsAndAmmoToTheRightEdge)
{
    Cvar_Set("cl_sbar", "0");
    hud_screen.width = 400;
    hud_screen.height = 240;
    cl.items = kShotgun | kRocketLauncher;
    // Pick-up times of 1 against a clock of 100 keep the flash pictures out of this test.
    cl.item_gettime[0] = cl.item_gettime[5] = 1;
    cl.stats[STAT_NAILS] = 42;
    Draw();
    EXPECT_EQ(Find("alpha", "ibar"), nullptr);
    EXPECT_EQ(Count("tile"), 0) << "a transparent bar over a full view leaves the border alone";
    const int barY = 240 - 24;
    // Weapons are stacked 16 pixels apart with the shotgun on top. With barY at 216 the shotgun is
    // at 216 - 112 - 68 = 36 and the rocket launcher, bit 5, at 216 - 32 - 68 = 116.
    EXPECT_EQ(PicAt(376, barY - 7 * 16 - 68), "inv_shotgun");
    EXPECT_EQ(PicAt(376, barY - 2 * 16 - 68), "inv_srlaunch");
    // Each ammo box is a 42 x 11 piece cut from the inventory bar picture, one every 48 pixels
    // from x = 3, placed against the right edge at 400 - 42 = 358.
    for (int i = 0; i < 4; i++) {
        bool found = false;
        for (const Call& c : calls)
            if (c.kind == "region" && c.name == "ibar" && c.x == 358 && c.y == barY + 11 * i - 68)
                found = c.a == 48 * i + 3 && c.b == 0 && c.c == 42 && c.d == 11;
        EXPECT_TRUE(found) << "ammo piece " << i;
    }
    EXPECT_EQ(Chars(barY + 11 - 68, 360, 400), SmallDigits("42"));

    // With barY at 176 the shotgun would be at 176 - 112 - 68 = -4, above the screen, while the
    // rocket launcher still fits at 76.
    hud_screen.height = 200;  // no room for the shotgun
    Draw();
    EXPECT_EQ(PicAt(376, 176 - 7 * 16 - 68), "");
    EXPECT_EQ(PicAt(376, 176 - 2 * 16 - 68), "inv_srlaunch");
}

TEST_F(SbarTest, FragBoxesSortByFragsAndMarkThePlayer)
{
    cl.maxclients = 4;
    Player(0, "me", 3, 0x12);
    Player(1, "ann", 10, 0x34);
    Player(2, "bob", -2, 0x56);
    Player(3, "cat", 10, 0x78);
    cl.viewentity = 1;  // slot 0
    Draw();
    std::vector<std::vector<int>> fills;
    for (const Call& c : calls)
        if (c.kind == "fill")
            fills.push_back({c.x, c.y, c.a, c.b, c.c});
    // Boxes are 32 pixels apart, each with four rows of the upper colour over three of the lower.
    // The order is ann, cat, me, bob: ann and cat both have 10, and ann has the lower slot.
    std::vector<std::vector<int>> expected = {
        {194, 153, 28, 4, 0x38}, {194, 157, 28, 3, 0x48}, {226, 153, 28, 4, 0x78}, {226, 157, 28, 3, 0x88},
        {258, 153, 28, 4, 0x18}, {258, 157, 28, 3, 0x28}, {290, 153, 28, 4, 0x58}, {290, 157, 28, 3, 0x68}};
    EXPECT_EQ(fills, expected) << "equal frags keep slot order";
    // Characters 0x10 and 0x11 are the brackets around the player's own count, here the 3.
    EXPECT_EQ(Chars(152, 196, 320), " 10 10\x10  3\x11 -2");

    // A running match clock leaves room for two boxes.
    cl.minutes = 5;
    cl.seconds = 0;
    cl.match_clock_time = cl.time;
    Draw();
    EXPECT_EQ(Count("fill"), 4);
    EXPECT_EQ(Chars(152, 196, 256), " 10 10");

    // Team scores: the player's own team is the one with the player's pants colour.
    cl.minutes = 255;
    cl.teamgame = 1;
    // A team entry is its colours and then its frags. The player's colours are 0x12, so the pants
    // colour is 2, which matches the low digit of 0x92: the team with 20 is bracketed and, having
    // more frags, comes first.
    teams[1] = {0x41, 5};
    teams[2] = {0x92, 20};
    Draw();
    EXPECT_EQ(Count("fill"), 4);
    EXPECT_EQ(Chars(152, 186, 260), "\x10 20\x11  5");
    Cvar_Set("ks_teamscores", "0");
    Draw();
    // Back to four player boxes of two fills each, although teamgame is still set.
    EXPECT_EQ(Count("fill"), 8);
}

TEST_F(SbarTest, MatchTimerShowsTimeLeftRoundedUp)
{
    // Time left is rounded up: 60 - 0.8 = 59.2 shows as 1:00 and 60 - 1.5 = 58.5 as 0:59. Under a
    // minute the text turns to the alternate set. A clock that has run out stays at 0:00, and a
    // pause 10 s in keeps 0:50 although 30 s have gone by.
    struct Case {
        int minutes, seconds;
        double sinceClock;
        double pausedAfter;  // 0: running
        const char* shown;
        bool high;
    } cases[] = {
        {1, 0, 0.8, 0, "  1:00", false},
        {1, 0, 1.5, 0, "  0:59", true},
        {254, 0, 0, 0, "    SD", true},
        {0, 0, 0, 0, "  1:40", false},  // no match: the client time (100 s)
        {1, 130, 0, 0, " -0:02", false},
        {1, 0, 30, 10, "  0:50", true},
        {0, 5, 30, 0, "  0:00", true},
        {255, 0, 0, 0, "", false},
    };
    cl.maxclients = 2;
    Player(0, "me", 0);
    for (const Case& c : cases) {
        cl.minutes = c.minutes;
        cl.seconds = c.seconds;
        cl.match_clock_time = cl.time - c.sinceClock;
        // A pause start of 0 means the clock is running; otherwise time stops counting at that
        // moment.
        cl.match_pause_start = c.pausedAfter ? cl.match_clock_time + c.pausedAfter : 0;
        Draw();
        bool high = false;
        EXPECT_EQ(Chars(152, 260, 320, &high), c.shown) << c.minutes << ":" << c.seconds;
        if (c.shown[0]) {
            EXPECT_EQ(high, c.high) << c.shown;
        }
    }
    Cvar_Set("ks_timer", "0");
    // Three minutes would show a clock, so the empty row is due to ks_timer alone.
    cl.minutes = 3;
    Draw();
    EXPECT_EQ(Chars(152, 260, 320), "");
}

TEST_F(SbarTest, ShowScoresDrawsTheSoloScoreboard)
{
    strcpy(cl.levelname, "The Start");
    cl.stats[STAT_MONSTERS] = 3;
    cl.stats[STAT_TOTALMONSTERS] = 10;
    cl.stats[STAT_SECRETS] = 1;
    cl.stats[STAT_TOTALSECRETS] = 2;
    // The fraction is dropped here, unlike on the match timer, which rounds up: 65.5 s reads 1:05.
    cl.time = 65.5;
    // A skill outside the range is clamped for display: 7 reads as nightmare and -2, further down,
    // as easy.
    Cvar_Set("skill", "7");
    Cmd_ExecuteString("+showscores", src_command);
    Draw();
    EXPECT_NE(Find("alpha", "scorebar"), nullptr);
    EXPECT_EQ(PicAt(112, 176), "") << "no main line under the scoreboard";
    EXPECT_EQ(StringAt(8, 180), "Monsters:  3 / 10");
    EXPECT_EQ(StringAt(8, 188), "Secrets :  1 /  2");
    EXPECT_EQ(StringAt(184, 180), "Time :  1:05");
    EXPECT_EQ(StringAt(196, 188), "The Start");
    // The skill line ends 24 pixels from the right edge. "skill: nightmare" has 16 characters of 8
    // pixels, so it starts at 320 - 128 - 24 = 168.
    std::string level = StringAt(320 - 8 * 16 - 24, 8);
    EXPECT_EQ(Plain(level), "skill: nightmare");
    EXPECT_TRUE(std::all_of(level.begin(), level.end(), [](char c) { return c & 0x80; }));

    Cvar_Set("ks_drawfps", "1");
    Cvar_Set("skill", "-2");
    Draw();
    // With the frame rate display on, the skill line moves down from row 8 to row 16.
    EXPECT_EQ(Plain(StringAt(320 - 8 * 11 - 24, 16)), "skill: easy");
    cls.demoplayback = 1;
    Draw();
    // The four strings left are monsters, secrets, time and the level name.
    EXPECT_EQ(Count("string"), 4) << "no skill line in a demo";
    cls.demoplayback = 0;

    Cmd_ExecuteString("-showscores", src_command);
    Draw();
    EXPECT_EQ(Find("alpha", "scorebar"), nullptr);
    cl.stats[STAT_HEALTH] = 0;  // dead: the scoreboard shows by itself
    Draw();
    EXPECT_NE(Find("alpha", "scorebar"), nullptr);
}

TEST_F(SbarTest, DeathmatchOverlayRanksPlayersAndAsksForPings)
{
    cl.gametype = 1;
    cl.maxclients = 8;
    Player(0, "low", 1, 0x00);
    Player(2, "top", 7, 0x21, 50);
    Player(5, "mid", 3, 0x43);
    scores[3].frags = 99;  // no name: an empty slot
    cl.viewentity = 6;     // slot 5
    // No ping list has been asked for yet, so with the clock at 100 the first overlay sends a
    // request at once.
    cl.ping_list_time = 0;
    Hud_DeathmatchOverlay();
    EXPECT_TRUE(hud_screen.copyEverything);
    EXPECT_EQ(PicAt((320 - 160) / 2, 8), "gfx/ranking.lmp");
    // Rows are 10 pixels apart from y = 40. Slot 3 has the most frags but no name, so it takes no
    // row and "top" comes first.
    EXPECT_EQ(StringAt(144, 40), "top");
    EXPECT_EQ(StringAt(144, 50), "mid");
    EXPECT_EQ(StringAt(144, 60), "low");
    EXPECT_EQ(StringAt(144, 70), "<none>");
    EXPECT_EQ(Chars(40, 88, 112), "  7");
    EXPECT_EQ(Chars(50, 80, 120), "\x10  3\x11");
    EXPECT_EQ(StringAt(24, 40), "  50");
    EXPECT_EQ(StringAt(24, 50), "<none>") << "no ping known";
    EXPECT_EQ(Plain(StringAt(24, 30)), "ping");
    const Call* fill = Find("fill", "");
    ASSERT_NE(fill, nullptr);
    // The first fill belongs to the top row: colours 0x21 have 2 as the upper colour, which is
    // drawn as 0x28.
    EXPECT_EQ(std::vector<int>({fill->x, fill->y, fill->a, fill->b, fill->c}), std::vector<int>({80, 40, 40, 4, 0x28}));

    // Decodes the string commands waiting in the outgoing message. The message isn't cleared
    // between the overlays, so the count is a running total.
    auto requests = [] { return cltest::StringCommands(cltest::Bytes(cls.message.data, cls.message.data + cls.message.curSize)); };
    EXPECT_EQ(requests(), std::vector<std::string>{"ping\n"});
    // 4 s after the first request is too soon; the next step makes it 6 s, past the 5 s limit.
    cl.time += 4;
    Hud_DeathmatchOverlay();
    EXPECT_EQ(requests().size(), 1u) << "at most one request in 5 s";
    cl.time += 2;
    Hud_DeathmatchOverlay();
    EXPECT_EQ(requests().size(), 2u);

    Cvar_Set("ks_scoreboard_pings", "0");
    // Emptying the message and moving the clock 10 s on rules out both old requests and the time
    // limit, so only the variable can keep the message empty.
    SZ_Clear(&cls.message);
    cl.time += 10;
    calls.clear();
    Hud_DeathmatchOverlay();
    EXPECT_EQ(cls.message.curSize, 0);
    EXPECT_EQ(StringAt(24, 40), "<none>");
    EXPECT_EQ(StringAt(24, 30), "<none>");
}

TEST_F(SbarTest, MiniScoreboardFollowsThePlayerOnWideScreens)
{
    cl.gametype = 1;
    cl.maxclients = 16;
    const char* names[10] = {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9"};
    for (int i = 0; i < 10; i++)
        Player(i, names[i], 100 - i);  // sorted in slot order
    cl.viewentity = 9;  // slot 8, eighth of ten: the window is clamped to the last six
    hud_screen.width = 512;
    hud_screen.height = 480;
    Draw();
    EXPECT_EQ(PicAt(0, 456), "sbar") << "in deathmatch the bar sits at the left";
    std::vector<std::string> shown;
    for (const Call& c : calls)
        if (c.kind == "string" && c.x == 372)
            shown.push_back(c.name + "@" + std::to_string(c.y));
    // The list starts at p4, six from the end of ten, and goes down in 8-pixel rows from 432. The
    // row at 464 is the last one drawn, and it holds the player, p8, whose 92 frags are bracketed.
    EXPECT_EQ(shown, (std::vector<std::string>{"p4@432", "p5@440", "p6@448", "p7@456", "p8@464"}));
    EXPECT_EQ(Chars(464, 324, 364), "\x10 92\x11");

    // One pixel under the 512 at which the small scoreboard appeared.
    hud_screen.width = 511;
    Draw();
    EXPECT_EQ(StringAt(372, 432), "<none>");

    hud_screen.width = 640;
    cl.gametype = 0;
    Draw();
    EXPECT_EQ(StringAt(372, 432), "<none>");
    EXPECT_EQ(PicAt(160, 456), "sbar") << "outside deathmatch the bar is centred";
}

TEST_F(SbarTest, IntermissionAndFinaleScreens)
{
    // 125 s is 2:05. The minutes are right-aligned in three cells from 160, so the 2 lands at 208,
    // with the colon and the two second digits after it.
    cl.completed_time = 125;
    cl.stats[STAT_SECRETS] = 3;
    cl.stats[STAT_TOTALSECRETS] = 5;
    cl.stats[STAT_MONSTERS] = 12;
    cl.stats[STAT_TOTALMONSTERS] = 40;
    Hud_IntermissionOverlay();
    struct Expected {
        int x, y;
        const char* pic;
    } pictures[] = {{64, 24, "gfx/complete.lmp"}, {0, 56, "gfx/inter.lmp"}, {208, 64, "num_2"},
                    {234, 64, "num_colon"},        {246, 64, "num_0"},         {266, 64, "num_5"},
                    {232, 104, "num_slash"},       {232, 144, "num_slash"}};
    for (const Expected& e : pictures)
        EXPECT_EQ(PicAt(e.x, e.y), e.pic) << e.x << "," << e.y;
    EXPECT_EQ(Number(160, 64), "2");
    EXPECT_EQ(Number(160, 104), "3");
    EXPECT_EQ(Number(240, 104), "5");
    EXPECT_EQ(Number(160, 144), "12");
    EXPECT_EQ(Number(240, 144), "40");

    calls.clear();
    // In deathmatch the same call draws the ranking in place of the level statistics, so the
    // complete title must be absent.
    cl.gametype = 1;
    cl.maxclients = 2;
    Player(0, "me", 4);
    Hud_IntermissionOverlay();
    EXPECT_EQ(PicAt(80, 8), "gfx/ranking.lmp");
    EXPECT_EQ(PicAt(64, 24), "");
    EXPECT_EQ(StringAt(144, 40), "me");

    calls.clear();
    hud_screen.width = 640;
    Hud_FinaleOverlay();
    EXPECT_EQ(PicAt((640 - 96) / 2, 16), "gfx/finale.lmp");
}

TEST_F(SbarTest, MissionPackBars)
{
    com_corvane = true;
    // SetUp loaded the pictures with both flags off, so they have to be loaded again after a flag
    // changes.
    Hud_LoadPics();
    cl.items = kKey1 | (1 << 4) | (1 << 16) | (1 << 23) | (1 << 24);
    // Old pick-up times, so no weapon shows a flash picture.
    for (float& t : cl.item_gettime)
        t = 1;
    Draw();
    EXPECT_EQ(PicAt(209, 179), "sb_key1") << "the keys move to the main line";
    EXPECT_EQ(PicAt(192, 160), "");
    // Two pictures share the cell of bit 4, and both names are expected in drawing order.
    EXPECT_EQ(PicAt(96, 160), "inv_rlaunch,inv_prox_gren");
    EXPECT_EQ(PicAt(176, 160), "inv_laser");
    EXPECT_EQ(PicAt(288, 160), "sb_wsuit");

    cl.stats[STAT_ACTIVEWEAPON] = 1 << 4;  // the grenade launcher's proximity form
    Draw();
    EXPECT_EQ(PicAt(96, 160), "inv2_rlaunch,inv2_gren_prox");

    com_corvane = false;
    com_ostrel = true;
    Hud_LoadPics();
    // Bit 24 was also set for the first pack above; here it is read as armour, which shows why one
    // flag is cleared before the other is set.
    cl.items = 0x1000000 | 0x4000000;  // its second armour, lava nails
    cl.stats[STAT_ACTIVEWEAPON] = 4096 << 2;
    Draw();
    EXPECT_NE(Find("alpha", "r_invbar1"), nullptr);
    EXPECT_EQ(PicAt(96, 160), "r_gren");
    EXPECT_EQ(PicAt(0, 176), "sbar,sb_armor2");
    EXPECT_EQ(PicAt(224, 176), "r_ammolava");
    // The inventory background follows the active weapon: 4096 << 2 gave r_invbar1, and 1 gives
    // r_invbar2.
    cl.stats[STAT_ACTIVEWEAPON] = 1;
    Draw();
    EXPECT_NE(Find("alpha", "r_invbar2"), nullptr);

    // Team border face in team games.
    cl.maxclients = 4;
    Player(0, "me", 12, 0x03);
    Cvar_Set("teamplay", "4");
    Draw();
    EXPECT_EQ(PicAt(112, 176), "r_teambord");
    // The player's 12 frags are written over the face in the small digits.
    EXPECT_EQ(Chars(179, 100, 140), SmallDigits("12"));
}

TEST_F(SbarTest, RedrawsOnlyWhenChangedOnSettledScreens)
{
    hud_screen.width = 400;
    // With two pages a change has to be drawn on two frames before the bar settles, hence the
    // extra Hud_Draw before the record is cleared.
    hud_screen.pages = 2;
    Draw();
    EXPECT_TRUE(hud_screen.copyEverything);
    const Call* tile = Find("tile", "");
    ASSERT_NE(tile, nullptr);
    // On a screen wider than 320 the border tile covers the full width for the height of the bar:
    // 200 - 48 = 152.
    EXPECT_EQ(std::vector<int>({tile->x, tile->y, tile->a, tile->b}), std::vector<int>({0, 152, 400, 48}));
    Hud_Draw();  // the second page
    calls.clear();
    Hud_Draw();
    EXPECT_TRUE(calls.empty());
    Hud_Changed();
    Hud_Draw();
    EXPECT_FALSE(calls.empty());

    // GL redraws a settled bar when gl_clear is on or the bar is translucent. The software build
    // ignores both and redraws only at cl_sbar 0.
    struct Case {
        TestProgram* table;
        const char* sbar;
        const char* clear;
        bool drawnWhenSettled;
    } cases[] = {
        {&glTable, "1", "1", true},  {&glTable, "0.5", "0", true},  {&glTable, "1", "0", false},
        {&softTable, "1", "1", false}, {&softTable, "0.5", "0", false}, {&softTable, "0", "0", true},
    };
    for (const Case& c : cases) {
        UseProgram(*c.table);
        Cvar_Set("cl_sbar", c.sbar);
        Cvar_Set("gl_clear", c.clear);
        // Two frames use up the redraws owed to the two pages, so the third shows only what is
        // drawn without a change.
        Draw();
        Hud_Draw();
        calls.clear();
        Hud_Draw();
        EXPECT_EQ(!calls.empty(), c.drawnWhenSettled) << (c.table == &softTable ? "soft " : "gl ") << c.sbar << " " << c.clear;
    }

    // A full console suppresses the bar even when it is marked changed.
    hud_screen.consoleFull = true;
    Draw();
    EXPECT_TRUE(calls.empty());
}

TEST_F(SbarTest, SoftwareBuildDrawsBackgroundsOpaque)
{
    UseProgram(softTable);
    Cvar_Set("cl_sbar", "0.5");
    Draw();
    EXPECT_NE(Find("pic", "sbar"), nullptr);
    EXPECT_NE(Find("pic", "ibar"), nullptr);
    // The software build treats 0.5 as opaque and doesn't use the alpha entry at all.
    EXPECT_EQ(Count("alpha"), 0);

    Cvar_Set("cl_sbar", "0");
    Draw();
    EXPECT_EQ(Find("pic", "sbar"), nullptr) << "no background over a full view";
    // A view below full size brings the background back even at cl_sbar 0.
    Cvar_Set("viewsize", "90");
    Draw();
    EXPECT_NE(Find("pic", "sbar"), nullptr);
}

TEST_F(SbarTest, BarVariableAsksForANewLayoutOnceRunning)
{
    int layouts = 0;
    // The layout entry is a plain function pointer, so the lambda can't capture the local count;
    // it reaches it through this static pointer instead.
    static int* counter;
    counter = &layouts;
    ks_screen.SCR_RecalcViewLayout = [] { ++*counter; };
    Cvar_Set("cl_sbar", "0.5");
    EXPECT_EQ(layouts, 0) << "not before the host is up";
    host_initialized = true;
    Cvar_Set("cl_sbar", "0.7");
    // Put back at once, because SetUp in later tests sets variables as if the host were not up
    // yet.
    host_initialized = false;
    EXPECT_EQ(layouts, 1);
}

TEST_F(SbarTest, MissingPicturesAndOddStateNeverCrash)
{
    const HudScreen screens[] = {{100, 50, 48, 1, false, false}, {640, 480, 48, 1, false, false}};
    // The bits of k pick the combination: 1 and 2 are the two pack flags, 4 removes all pictures
    // and 8 picks the screen. For example, k = 13 is the first pack without pictures on the 640 x
    // 480 screen.
    for (int k = 0; k < 16; k++) {
        bool none = k & 4;
        com_corvane = k & 1;
        com_ostrel = k & 2;
        allMissing = none;
        Hud_LoadPics();
        cl.items = -1;
        for (int& s : cl.stats)
            s = INT_MIN;
        // Restored after the loop so the player counts as alive and the first Draw goes through
        // the main line; the second holds the scoreboard up.
        cl.stats[STAT_HEALTH] = INT_MAX;
        cl.stats[STAT_ACTIVEWEAPON] = 4096 << 4;
        for (float& t : cl.item_gettime)
            t = -1e30f;
        cl.item_gettime[3] = 1e30f;
        cl.faceanimtime = std::nanf("");
        cl.completed_time = INT_MIN;
        cl.minutes = -300;
        cl.seconds = 100000;
        cl.time = 1e12;
        cl.maxclients = 16;
        cl.gametype = 1;
        cl.teamgame = 1;
        // Far beyond maxclients, so no scoreboard slot belongs to the viewed entity.
        cl.viewentity = 4000;
        Player(0, "x", INT_MIN, 0xFF, 1 << 30);
        Cvar_Set("teamplay", "5");
        hud_screen = screens[k >> 3];
        Draw();
        Cmd_ExecuteString("+showscores", src_command);
        Draw();
        Cmd_ExecuteString("-showscores", src_command);
        Hud_IntermissionOverlay();
        Hud_FinaleOverlay();
        cl.gametype = 0;
        Hud_IntermissionOverlay();
        // No scoreboard or team table at all (before a server information).
        cl.scores = nullptr;
        cl.teamscores = nullptr;
        Draw();
        Hud_MiniDeathmatchOverlay();
        cl.scores = scores;
        cl.teamscores = teams;
        if (none) {
            // Draw clears the record first, so this covers the last Draw and the mini overlay
            // after it.
            EXPECT_EQ(std::count_if(calls.begin(), calls.end(), IsPicture), 0);
        }
        Hud_DrawNumber(0, 0, 7, -3, 1);
        Hud_DrawIntermissionNumber(0, 0, 7, 40, 9);
    }
}

TEST_F(SbarTest, GeneratedDataHasEveryPictureTheBarLoads)
{
    W_LoadWadFile("gfx.wad");
    // Static for the same reason as the counter above: the loaders below can't capture. It is
    // cleared because a static outlives a single run of the test.
    static std::vector<std::string> asked;
    asked.clear();
    TestProgram real = glTable;
    // A missing lump or file is fatal, and fatal errors throw in tests.
    real.draw.Draw_PicFromWad = [](const char* name) {
        asked.push_back(name);
        return reinterpret_cast<ScreenPic*>(W_GetLumpByName(name));
    };
    real.draw.Draw_CachePic = [](const char* path) {
        asked.push_back(path);
        void* data = COM_LoadHunkFile(path);
        EXPECT_NE(data, nullptr) << path;
        return static_cast<ScreenPic*>(data);
    };
    // These pictures are raw lump data, not NamedPic objects, so the recording versions, which
    // look up the name, must not be given them.
    real.draw.Draw_Pic = real.draw.Draw_TransPic = [](int, int, ScreenPic*) {};
    UseProgram(real);
    // Both packs on at once makes a single load ask for the pictures of each.
    com_corvane = com_ostrel = true;
    EXPECT_NO_THROW(Hud_LoadPics());
    // Guards against a pass with hardly anything loaded, for instance if the pack pictures were
    // skipped.
    EXPECT_GT(asked.size(), 150u);
    // The overlays fetch their titles when drawn, so each is run once: gametype 0 reaches the
    // level statistics, and the ranking title comes from the deathmatch overlay.
    cl.gametype = 0;
    Hud_IntermissionOverlay();
    Hud_FinaleOverlay();
    cl.gametype = 1;
    Hud_DeathmatchOverlay();
    for (const char* path : {"gfx/complete.lmp", "gfx/inter.lmp", "gfx/finale.lmp", "gfx/ranking.lmp"})
        EXPECT_NE(std::find(asked.begin(), asked.end(), path), asked.end()) << path;
    cltest::ClearLevel();
}

}  // namespace
