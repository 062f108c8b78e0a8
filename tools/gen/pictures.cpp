// The 2-D pictures: gfx.wad (console font, status bar, icons) and the .lmp pictures of the
// menus, screens and intermission. Simple shapes, gradients and the console font.
#include "tools/common/palette.h"
#include "tools/common/wad.h"
#include "tools/gen/canvas.h"
#include "tools/gen/font.h"
#include "tools/gen/gendata.h"

#include <array>
#include <cctype>
#include <cmath>
#include <string>

namespace gen {

namespace {

using tools::Gen_RowShade;
using namespace tools; // palette rows

// One palette index for each of the eight rows of a glyph cell; Canvas::Text is handed the bare
// array.
struct Shades {
    uint8_t c[8];
};

// Eight glyph-row colours shading one palette row from step top to step bottom.
Shades Ramp(int row, int top, int bottom)
{
    Shades s{};
    // Multiplying before dividing makes both ends exact. Ramp(row, 15, 7) gives steps 15, 14, 13,
    // 12, 11, 10, 9, 7: the division truncates, so the uneven step falls at the end.
    for (int i = 0; i < 8; i++)
        s.c[i] = Gen_RowShade(row, top + (bottom - top) * i / 7);
    return s;
}

std::string Upper(std::string s)
{
    // The cast to unsigned char matters because std::toupper is undefined for negative values,
    // which a plain char can hold.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A title banner: big shaded capitals with a dark shadow on a transparent ground.
Canvas Banner(const std::string& text, int row)
{
    std::string t = Upper(text);
    int w = Canvas::TextWidth(t, 2) + 8;
    // Rounds the width up to a multiple of 8: a text width of 100 plus the margin is 108, which
    // becomes 112. The text is then centred in the final width, so the added columns are shared
    // between both sides.
    w = (w + 7) & ~7;
    Canvas c(w, 24);
    Shades s = Ramp(row, 15, 7);
    c.Text((w - Canvas::TextWidth(t, 2)) / 2, 3, t, 2, s.c, Gen_RowShade(kRowGrey, 1));
    // A rule under the text ties the banner together.
    c.HGradient(2, 21, w - 4, 1, row, 4, 10);
    return c;
}

// Menu entries, 20 pixels apart, for the cursor rows of the menus.
Canvas MenuItems(const std::vector<std::string>& items, int width, int row, bool dim = false)
{
    // Five entries make a canvas 100 rows high. Scale 2 text takes 16 rows and starts 2 rows down,
    // so it stays inside its 20-row slot.
    Canvas c(width, static_cast<int>(items.size()) * 20);
    for (size_t i = 0; i < items.size(); i++) {
        // A dimmed entry ignores the row argument and takes greys from step 7 to 4, so it differs
        // from an enabled one in hue as well as in brightness.
        Shades s = dim ? Ramp(kRowGrey, 7, 4) : Ramp(row, 15, 8);
        c.Text(4, static_cast<int>(i) * 20 + 2, items[i], 2, s.c, Gen_RowShade(kRowGrey, 0 + (dim ? 1 : 2)));
    }
    return c;
}

// Turns the canvas into its lump form and leaves the placement argument at its default, so these
// pictures are not marked loose as the music is.
void Add(DataSet& out, const std::string& name, const Canvas& c, const std::string& purpose)
{
    out.Add(name, c.Lump(), purpose);
}

// ---- menus ----

Canvas Plaque()
{
    Canvas c(32, 144);
    c.Noise(0, 0, 32, 144, kRowSlate, 3, 7, 17);
    c.Bevel(0, 0, 32, 144, kRowSlate, 2, true);
    Shades s = Ramp(kRowGold, 15, 9);
    const char* word = "KESTRANE";
    // The count must match the length of word. The last letter starts at row 6 + 7 * 17 = 125 and
    // its 16 rows end at 140, just inside the 144-row plaque.
    for (int i = 0; i < 8; i++) {
        char ch[2] = {word[i], 0};
        c.Text(8, 6 + i * 17, ch, 2, s.c, Gen_RowShade(kRowSlate, 1));
    }
    return c;
}

// Takes frames 0 to 5. Frame 6 would be a full turn and equal frame 0, so the cycle closes without
// a jump.
Canvas MenuDot(int frame)
{
    // A spinning rotor: a ring with one bright blade that steps around in six frames.
    Canvas c(16, 16);
    c.Ring(8, 8, 7, 2, Gen_RowShade(kRowGold, 8));
    // Each frame turns the rotor by 60 degrees while the blades stand 120 degrees apart. The
    // outline therefore repeats every second frame, and the bright blade is what makes the six
    // frames distinct.
    double a = frame * 3.14159265358979 / 3.0;
    for (int k = 0; k < 3; k++) {
        double b = a + k * 2.0943951;
        int x = 8 + static_cast<int>(std::lround(std::cos(b) * 5.0));
        int y = 8 + static_cast<int>(std::lround(std::sin(b) * 5.0));
        c.Line(8, 8, x, y, Gen_RowShade(kRowGold, k == 0 ? 15 : 11));
    }
    // Drawn after the blades so that the hub covers the point where they meet.
    c.Disc(8, 8, 1, Gen_RowShade(kRowFire, 15));
    return c;
}

// The player figure of the setup menu: shirt in 16..31 and pants in 96..111, so the
// menu's colour translation recolours it.
Canvas MenuPlayer()
{
    Canvas c(48, 56);
    uint8_t skin = Gen_RowShade(kRowPeach, 11), skinDark = Gen_RowShade(kRowPeach, 7);
    c.Disc(24, 8, 6, skin);
    c.Rect(21, 6, 2, 2, Gen_RowShade(kRowGrey, 1));
    c.Rect(26, 6, 2, 2, Gen_RowShade(kRowGrey, 1));
    c.Rect(22, 14, 4, 3, skinDark);
    for (int y = 17; y < 34; y++) {
        // The shoulders widen from 9 to 11 over rows 17 to 19, then the torso keeps a half width
        // of 12.
        int half = y < 20 ? 9 + (y - 17) : 12;
        // The dither adds 0 to 2, so the indices are 26..28 above row 24 and 22..24 below it. A
        // larger offset could leave 16..31, and those pixels would then miss the shirt's
        // recolouring.
        for (int x = 24 - half; x < 24 + half; x++)
            c.Set(x, y, static_cast<uint8_t>(16 + 4 + (x + y) % 3 + (y < 24 ? 6 : 2)));
    }
    // At full width the torso covers columns 12 to 35, so the arms at 8..11 and 36..39 touch it
    // without overlapping.
    c.Rect(8, 19, 4, 15, static_cast<uint8_t>(16 + 9));   // arms in the shirt colour
    c.Rect(36, 19, 4, 15, static_cast<uint8_t>(16 + 9));
    c.Rect(8, 34, 4, 4, skin);
    c.Rect(36, 34, 4, 4, skin);
    // Stripes of four shades give indices 102..105, inside the pants range. The second leg runs
    // two rows out of phase with the first.
    for (int y = 34; y < 52; y++) {
        c.Rect(14, y, 8, 1, static_cast<uint8_t>(96 + 6 + (y % 4)));
        c.Rect(26, y, 8, 1, static_cast<uint8_t>(96 + 6 + ((y + 2) % 4)));
    }
    c.Rect(13, 52, 10, 4, Gen_RowShade(kRowGrey, 3));
    c.Rect(25, 52, 10, 4, Gen_RowShade(kRowGrey, 3));
    return c;
}

// The text-box pieces: corners and edges 8 wide, the middle columns 16 wide.
Canvas BoxPiece(char col, char row, bool second = false)
{
    // The letters are l, m, r for the column and t, m, b for the row. An m matches none of the
    // edge tests below, so the centre piece is plain noise.
    int w = col == 'm' ? 16 : 8;
    Canvas c(w, 8);
    // The second middle piece differs from the first just in its noise seed, which gives a wide
    // box two textures to work with.
    c.Noise(0, 0, w, 8, kRowSlate, 2, 4, second ? 71u : 70u);
    uint8_t light = Gen_RowShade(kRowSand, 12), dark = Gen_RowShade(kRowSand, 4);
    if (row == 't')
        c.Rect(0, 0, w, 2, light);
    if (row == 'b')
        c.Rect(0, 6, w, 2, dark);
    if (col == 'l')
        c.Rect(0, 0, 2, 8, light);
    if (col == 'r')
        c.Rect(6, 0, 2, 8, dark);
    // Here a light edge meets a dark one, and whichever was drawn last has taken the corner. A
    // middle shade replaces that 2x2 block, so this must follow the edges. The top left and bottom
    // right corners join edges of equal shade and need nothing.
    if (col == 'l' && row == 'b')
        c.Rect(0, 6, 2, 2, Gen_RowShade(kRowSand, 8));
    if (col == 'r' && row == 't')
        c.Rect(6, 0, 2, 2, Gen_RowShade(kRowSand, 8));
    return c;
}

Canvas ConsoleBackground()
{
    Canvas c(320, 200);
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++) {
            // Halving the coordinates gives each 2x2 block a single hash value, so the grain is
            // two pixels wide.
            uint32_t h = Hash32(static_cast<uint32_t>(x / 2), static_cast<uint32_t>(y / 2), 9);
            // The vertical part grows from 0 to 3 down the picture and the hash adds 0 to 2. Row 0
            // uses steps 1 to 3 and row 199 uses steps 4 to 6.
            int step = 1 + (y * 4) / 200 + static_cast<int>(h % 3);
            c.Set(x, y, Gen_RowShade(kRowAzure, step));
        }
    // Faint diagonal bands and a large engraved name.
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++)
            if (((x + y) / 6) % 9 == 0)
                c.Set(x, y, Gen_RowShade(kRowAzure, 6));
    // The letters cover rows 80 to 111, where the speckled ground uses steps 2 to 5. A ramp from 9
    // to 6 stays above that, so the name remains readable.
    Shades s = Ramp(kRowAzure, 9, 6);
    c.Text(32, 80, "KESTRANE", 4, s.c, Gen_RowShade(kRowAzure, 1));
    c.Rect(0, 196, 320, 4, Gen_RowShade(kRowGold, 8));
    return c;
}

// Page is 0 to 5 and indexes the table unchecked; the footer prints it counted from 1.
Canvas HelpPage(int page)
{
    // The first string is the heading and the other nine are body lines. Short pages are padded
    // with "" because an entry left out would be a null pointer, not an empty string.
    static const char* const kPages[6][10] = {
        {"MOVING", "", "W S      forward, back", "A D      step left, right", "ARROWS   turn", "SPACE    jump",
         "SHIFT    run", "MOUSE    look around", "", ""},
        {"FIGHTING", "", "MOUSE1   fire", "CTRL     fire", "1 .. 8   choose weapon", "/        next weapon",
         "", "Ammunition lies about;", "walk over it to take it.", ""},
        {"THE CONSOLE", "", "~        open and close", "TAB      complete a name", "UP DOWN  earlier lines",
         "PGUP     scroll back", "", "Type help for this page.", "", ""},
        {"PLAYING TOGETHER", "", "T        talk to all", "Y        talk to the team", "TAB      scores",
         "", "Join a game from the", "Multiplayer menu, or type", "connect <address>", ""},
        {"SAVING", "", "F6       quick save", "F9       quick load", "", "The menus keep twelve",
         "saved games.", "", "", ""},
        {"ABOUT", "", "A small game made by", "the engine's own tools:", "every picture, sound",
         "and model is generated.", "", "", "", ""},
    };
    Canvas c(320, 200);
    c.Noise(0, 0, 320, 200, kRowUmber, 2, 4, 300u + static_cast<uint32_t>(page));
    c.Bevel(8, 8, 304, 184, kRowUmber, 3, true);
    Shades title = Ramp(kRowGold, 15, 9);
    Shades text = Ramp(kRowSand, 15, 11);
    std::string heading = kPages[page][0];
    c.Text((320 - Canvas::TextWidth(heading, 2)) / 2, 20, heading, 2, title.c, Gen_RowShade(kRowGrey, 1));
    // Body lines start at rows 60 to 156, 12 apart, so the last one ends above the footer at row
    // 176. Empty strings still use up their line.
    for (int i = 1; i < 10; i++)
        c.Text(32, 48 + i * 12, kPages[page][i], 1, text.c, Gen_RowShade(kRowGrey, 1));
    std::string foot = "page " + std::to_string(page + 1) + " of 6";
    // The text ends 24 pixels short of the right edge. The temporary ramp lives until the end of
    // this statement, so its array stays valid during the call.
    c.Text(320 - 24 - Canvas::TextWidth(foot, 1), 176, foot, 1, Ramp(kRowUmber, 13, 10).c);
    return c;
}

// The intermission labels line up with the numbers the status bar draws beside them.
Canvas Intermission()
{
    // The labels sit at a fixed pitch of 40 rows: 10, 50 and 90. Moving one here parts it from its
    // number, which is placed elsewhere.
    Canvas c(160, 120);
    Shades s = Ramp(kRowGold, 15, 8);
    c.Text(8, 10, "TIME", 2, s.c, Gen_RowShade(kRowGrey, 1));
    c.Text(8, 50, "SECRETS", 2, s.c, Gen_RowShade(kRowGrey, 1));
    c.Text(8, 90, "KILLS", 2, s.c, Gen_RowShade(kRowGrey, 1));
    return c;
}

// ---- status bar ----

Canvas BigDigit(char ch, int row)
{
    Canvas c(24, 24);
    Shades s = Ramp(row, 15, 8);
    char t[2] = {ch, 0};
    // 5x7 glyph at column 1 of its cell; scale 3 makes it 15x21 (24 rows with descenders).
    c.Text(1, 1, t, 3, s.c, Gen_RowShade(kRowGrey, 1));
    return c;
}

// Weapon icons: a dark slot with a gun silhouette whose barrel grows with the weapon.
Canvas WeaponIcon(int weapon, int state)
{
    // State 0 is the plain slate slot, 1 the gold one, and 2 to 6 are fire-coloured steps that
    // grow brighter.
    Canvas c(24, 16);
    int bgRow = kRowSlate, lo = 2, hi = 4;
    if (state == 1) {
        bgRow = kRowGold;
        lo = 5;
        hi = 7;
    } else if (state >= 2) {
        bgRow = kRowFire;
        // State 2 gives a noise range of 4 to 6 and each further state raises it by 2, so state 6
        // reaches 12 to 14.
        lo = 4 + (state - 2) * 2;
        hi = lo + 2;
    }
    // The seed depends on the weapon and not on the state, so the variants of one icon share a
    // noise seed and differ in their colours.
    c.Noise(0, 0, 24, 16, bgRow, lo, hi, 40u + static_cast<uint32_t>(weapon));
    c.Frame(0, 0, 24, 16, Gen_RowShade(bgRow, hi + 3));
    uint8_t metal = Gen_RowShade(kRowGrey, 12), dark = Gen_RowShade(kRowGrey, 6);
    // Lengths repeat after four weapons: 8, 11, 14, 17, then 8 again for weapon 4.
    int barrel = 8 + (weapon % 4) * 3;
    // Weapons 1, 3 and 5 are the sshotgun, snailgun and srlaunch entries of kWeaponNames;
    // reordering that table means changing these numbers too.
    int barrels = weapon == 1 || weapon == 3 || weapon == 5 ? 2 : 1;
    for (int b = 0; b < barrels; b++)
        c.Rect(3, 5 + b * 3, barrel, 2, metal);
    c.Rect(3 + barrel - 2, 4, 6, 7, dark);
    c.Rect(3 + barrel + 2, 10, 3, 4, dark);
    // Weapon 0 is marked 1. The sum stays a digit up to weapon 8, and BuildWad goes no higher than
    // 6.
    char mark[2] = {static_cast<char>('1' + weapon), 0};
    c.Text(15, 0, mark, 1, Ramp(kRowSand, 14, 10).c);
    return c;
}

// The common ground of the ammo and letter icons: noise under a raised bevel, where BarBackground
// uses a sunken one. Callers draw on top of it.
Canvas Framed(int w, int h, int row, uint32_t seed)
{
    Canvas c(w, h);
    c.Noise(0, 0, w, h, row, 2, 4, seed);
    c.Bevel(0, 0, w, h, row, 1, true);
    return c;
}

// Kind follows the order of the ammo names in BuildWad. Anything other than 0 to 2 falls to the
// battery.
Canvas AmmoIcon(int kind)
{
    Canvas c = Framed(24, 24, kRowSlate, 60u + static_cast<uint32_t>(kind));
    switch (kind) {
    case 0: // shells: three upright cylinders
        for (int i = 0; i < 3; i++) {
            c.Rect(4 + i * 6, 6, 4, 12, Gen_RowShade(kRowBlood, 10));
            c.Rect(4 + i * 6, 15, 4, 3, Gen_RowShade(kRowGold, 12));
        }
        break;
    case 1: // nails: slanted spikes
        for (int i = 0; i < 4; i++)
            c.Line(4 + i * 4, 18, 8 + i * 4, 5, Gen_RowShade(kRowGrey, 13));
        break;
    case 2: // rocket
        c.Rect(9, 6, 6, 12, Gen_RowShade(kRowMoss, 9));
        c.Triangle(9, 6, 14, 6, 12, 2, Gen_RowShade(kRowBlood, 11));
        c.Triangle(6, 18, 9, 13, 9, 18, Gen_RowShade(kRowGrey, 9));
        c.Triangle(15, 13, 18, 18, 15, 18, Gen_RowShade(kRowGrey, 9));
        break;
    default: // cells: a battery
        c.Rect(6, 6, 12, 13, Gen_RowShade(kRowAzure, 8));
        c.Rect(9, 4, 6, 2, Gen_RowShade(kRowGrey, 12));
        // Two crossing bars form a plus sign. Index 236 lies in the 224..255 range that the colour
        // map's description calls fullbright.
        c.Rect(8, 10, 8, 2, 236);
        c.Rect(11, 8, 2, 6, 236);
        break;
    }
    return c;
}

// Level is 0 to 2 and indexes the row table without a check.
Canvas ArmorIcon(int level)
{
    static const int rows[3] = {kRowMoss, kRowGold, kRowBlood};
    Canvas c(24, 24);
    int row = rows[level];
    for (int y = 2; y < 22; y++) {
        // Below row 12 the shield loses one pixel on each side per row: half is 9 at row 12, 1 at
        // row 20 and 0 at row 21, where the test below skips the empty row.
        int half = y < 12 ? 9 : 9 - (y - 12);
        if (half > 0)
            c.Rect(12 - half, y, half * 2, 1, Gen_RowShade(row, 13 - y / 3));
    }
    c.Rect(11, 4, 2, 14, Gen_RowShade(row, 15));
    c.Rect(5, 8, 14, 2, Gen_RowShade(row, 15));
    return c;
}

Canvas ItemIcon(int item)
{
    Canvas c(16, 16);
    switch (item) {
    case 0: // silver key
    // The braces give row its own scope; without them the later case labels would jump past its
    // initialisation, which C++ rejects.
    case 1: { // gold key
        int row = item == 0 ? kRowGrey : kRowGold;
        c.Ring(5, 5, 4, 2, Gen_RowShade(row, 13));
        c.Rect(7, 7, 7, 2, Gen_RowShade(row, 12));
        c.Rect(11, 9, 2, 3, Gen_RowShade(row, 12));
        c.Rect(13, 9, 2, 2, Gen_RowShade(row, 10));
        break;
    }
    case 2: // invisibility: an eye
        c.Disc(8, 8, 6, Gen_RowShade(kRowGrey, 13));
        c.Disc(8, 8, 3, Gen_RowShade(kRowViolet, 6));
        c.Disc(8, 8, 1, 0);
        break;
    case 3: // invulnerability: a red star
        // One triangle points up and the other down. The second is painted over the first in its
        // own shade, which makes the six points.
        c.Triangle(8, 1, 14, 12, 2, 12, 246);
        c.Triangle(8, 15, 2, 5, 14, 5, 244);
        break;
    case 4: // suit: a green vest
        c.Rect(3, 3, 10, 11, Gen_RowShade(kRowMoss, 10));
        // Index 255 is transparent, so this cuts the neckline out of the vest already drawn.
        c.Rect(6, 3, 4, 3, 255);
        c.Rect(3, 6, 10, 1, Gen_RowShade(kRowMoss, 14));
        break;
    default: { // damage boost: a blue letter in a ring
        c.Ring(8, 8, 7, 2, 234);
        // These are fixed indices and not steps of a palette row, so the eight glyph-row colours
        // are written out where other text uses Ramp.
        const uint8_t blue[8] = {232, 232, 233, 233, 234, 234, 235, 235};
        c.Text(3, 4, "D", 1, blue);
        break;
    }
    }
    return c;
}

Canvas Sigil(int n)
{
    Canvas c(8, 16);
    uint8_t col = Gen_RowShade(kRowFire, 14);
    c.Rect(3, 1, 2, 14, col);
    // Draws n + 1 studs, left and right of the stem in turn. For n = 3 they start at rows 3, 6, 9
    // and 12, still beside the stem, which ends at row 14.
    for (int i = 0; i <= n; i++)
        c.Rect(i % 2 ? 5 : 1, 3 + i * 3, 2, 2, col);
    return c;
}

// Faces: 1 healthy .. 5 nearly dead; pain variants flash red; powerup variants tint.
Canvas Face(int damage, bool pain, int powerup)
{
    // Damage counts from 0 to 4 here, while the lump names built from it count from 1.
    Canvas c(24, 24);
    int skinRow = kRowPeach;
    if (powerup == 1)
        skinRow = kRowViolet; // invisible
    else if (powerup == 2)
        skinRow = kRowGold; // invulnerable
    else if (powerup == 3)
        skinRow = kRowRose; // both
    else if (powerup == 4)
        skinRow = kRowAzure; // damage boost
    // Skin falls from step 12 unhurt to step 8 at damage 4. Rows below 16 are 2 steps darker, so
    // the lowest step used is 6.
    int bright = 12 - damage;
    for (int y = 2; y < 23; y++) {
        // The jaw narrows by one pixel on each side every two rows and is still 4 at row 22, so no
        // guard against an empty row is needed.
        int half = y < 12 ? 9 : 9 - (y - 12) / 2;
        c.Rect(12 - half, y, half * 2, 1, Gen_RowShade(skinRow, bright - (y > 16 ? 2 : 0)));
    }
    uint8_t eye = Gen_RowShade(kRowGrey, 1);
    c.Rect(7, 9, 3, 2 + (damage > 2 ? 1 : 0), eye);
    c.Rect(14, 9, 3, 2 + (damage > 2 ? 1 : 0), eye);
    c.Rect(8, 17, 8, 1, eye);
    // The comma operator keeps both mouth corners under the one if; split into two statements, the
    // second would be drawn at every damage level.
    if (damage < 2)
        c.Rect(7, 16, 1, 1, eye), c.Rect(16, 16, 1, 1, eye); // a smile
    for (int k = 0; k < damage; k++) // scratches
        c.Line(4 + k * 4, 4, 7 + k * 4, 8 + k, Gen_RowShade(kRowBlood, 8));
    // Runs last so the flash also covers eyes and scratches. It recolours about a third of the
    // pixels in a diagonal pattern and skips index 255, which keeps the area around the head
    // transparent.
    if (pain)
        for (int y = 0; y < 24; y++)
            for (int x = 0; x < 24; x++)
                if (c.At(x, y) != 255 && (x + y) % 3 == 0)
                    c.Set(x, y, Gen_RowShade(kRowBlood, 10));
    return c;
}

// The bar backgrounds: a panel with sunken wells where the bar draws its pictures.
Canvas BarBackground(const std::vector<std::array<int, 2>>& wells, int row, uint32_t seed)
{
    Canvas c(320, 24);
    c.Noise(0, 0, 320, 24, row, 3, 5, seed);
    c.Rect(0, 0, 320, 1, Gen_RowShade(row, 9));
    // Each well is a left edge and a width, and fills the bar's full height. Being drawn last, the
    // wells cover the highlight line wherever they lie.
    for (const auto& w : wells)
        c.Bevel(w[0], 0, w[1], 24, row, 1, false);
    return c;
}

Canvas SmallIcon(int w, int h, const std::string& letters, int row, uint32_t seed)
{
    Canvas c = Framed(w, h, row, seed);
    Shades s = Ramp(kRowSand, 15, 11);
    // Centres the letters across the icon and sets the 8-row glyph cell one row below the middle:
    // row 5 in a 16-pixel icon, row 9 in a 24-pixel one. No shadow colour is passed.
    c.Text((w - Canvas::TextWidth(letters, 1)) / 2, (h - 8) / 2 + 1, letters, 1, s.c);
    return c;
}

Canvas LoadingDisc()
{
    Canvas c(24, 24);
    c.Disc(12, 12, 11, Gen_RowShade(kRowGrey, 11));
    c.Ring(12, 12, 11, 1, Gen_RowShade(kRowGrey, 5));
    // Punches a transparent hole in the disc. The wedge that follows starts at the centre, so it
    // crosses both the hole and the rim.
    c.Disc(12, 12, 3, 255);
    c.Triangle(12, 12, 23, 6, 23, 18, Gen_RowShade(kRowAzure, 11));
    return c;
}

Canvas BackTile()
{
    // Bricks of 16x8 that tile seamlessly at 64x64.
    Canvas c(64, 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            // Odd courses shift by half a brick, and the wrap at 64 joins the two edges. There x =
            // 56..63 gives bx 0..7 and x = 0..7 gives 8..15, so both halves belong to brick 0 and
            // share its shade.
            int bx = (x + ((y / 8) % 2) * 8) % 64;
            bool mortar = (y % 8) == 7 || (bx % 16) == 15;
            uint32_t h = Hash32(static_cast<uint32_t>(bx / 16), static_cast<uint32_t>(y / 8), 5);
            uint32_t g = Hash32(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 6);
            // Mortar is step 1. Bricks use 4 to 7: the first hash picks a shade per brick, the
            // second adds a grain of 0 or 1 per pixel.
            int step = mortar ? 1 : 4 + static_cast<int>(h % 3) + static_cast<int>(g % 2);
            c.Set(x, y, Gen_RowShade(kRowUmber, step));
        }
    return c;
}

Canvas Turtle()
{
    Canvas c(24, 24);
    c.Disc(12, 13, 8, Gen_RowShade(kRowMoss, 8));
    c.Ring(12, 13, 8, 1, Gen_RowShade(kRowMoss, 12));
    c.Line(8, 9, 16, 17, Gen_RowShade(kRowMoss, 12));
    c.Line(16, 9, 8, 17, Gen_RowShade(kRowMoss, 12));
    c.Disc(21, 13, 2, Gen_RowShade(kRowMoss, 11));
    // The two tests on k pick the corners: k below 2 is the left side, odd k the lower row.
    for (int k = 0; k < 4; k++)
        c.Rect(k < 2 ? 5 : 16, k % 2 ? 19 : 5, 3, 3, Gen_RowShade(kRowMoss, 10));
    return c;
}

Canvas NetIcon()
{
    Canvas c(24, 24);
    c.Rect(4, 4, 16, 10, Gen_RowShade(kRowGrey, 8));
    c.Rect(6, 6, 12, 6, Gen_RowShade(kRowAzure, 4));
    c.Rect(10, 14, 4, 4, Gen_RowShade(kRowGrey, 8));
    c.Rect(3, 18, 18, 2, Gen_RowShade(kRowGrey, 10));
    // Two lines one pixel apart make a thicker red stroke, drawn last so that it crosses the whole
    // machine.
    c.Line(4, 4, 20, 20, 246);
    c.Line(5, 4, 21, 20, 246);
    return c;
}

Canvas RamIcon()
{
    Canvas c(24, 24);
    c.Rect(2, 7, 20, 10, Gen_RowShade(kRowMoss, 5));
    for (int i = 0; i < 4; i++)
        c.Rect(4 + i * 5, 9, 3, 5, Gen_RowShade(kRowGrey, 2));
    // Nine contacts at columns 3 to 19 hang from row 17, the first row below the board.
    for (int i = 0; i < 9; i++)
        c.Rect(3 + i * 2, 17, 1, 2, Gen_RowShade(kRowGold, 12));
    return c;
}

// A name's position is the weapon number given to WeaponIcon, so the order decides barrel count,
// barrel length and the printed digit.
const char* const kWeaponNames[7] = {"shotgun", "sshotgun", "nailgun", "snailgun", "rlaunch", "srlaunch", "lightng"};
const char* const kExtraWeapons[5] = {"laser", "mjolnir", "gren_prox", "prox_gren", "prox"};

// Gathers the lumps in a vector and packs them at the end. The font goes in as a raw lump; the
// others pass through pic, which marks them as pictures.
std::vector<uint8_t> BuildWad()
{
    std::vector<tools::WadLump> lumps;
    auto pic = [&](const std::string& name, const Canvas& c) {
        lumps.push_back({name, tools::kWadTypePic, c.Lump()});
    };
    lumps.push_back({"conchars", tools::kWadTypeRaw, Font_Conchars()});

    for (int i = 0; i < 10; i++) {
        pic("num_" + std::to_string(i), BigDigit(static_cast<char>('0' + i), kRowFire));
        pic("anum_" + std::to_string(i), BigDigit(static_cast<char>('0' + i), kRowBlood));
    }
    pic("num_minus", BigDigit('-', kRowFire));
    pic("anum_minus", BigDigit('-', kRowBlood));
    pic("num_colon", BigDigit(':', kRowFire));
    pic("num_slash", BigDigit('/', kRowFire));

    for (int w = 0; w < 7; w++) {
        pic(std::string("inv_") + kWeaponNames[w], WeaponIcon(w, 0));
        pic(std::string("inv2_") + kWeaponNames[w], WeaponIcon(w, 1));
        // Frames 1 to 5 map to WeaponIcon states 2 to 6, because states 0 and 1 are already taken
        // by the inv_ and inv2_ pictures.
        for (int f = 1; f <= 5; f++)
            pic("inva" + std::to_string(f) + "_" + kWeaponNames[w], WeaponIcon(w, f + 1));
    }
    static const char* const ammo[4] = {"sb_shells", "sb_nails", "sb_rocket", "sb_cells"};
    for (int i = 0; i < 4; i++)
        pic(ammo[i], AmmoIcon(i));
    for (int i = 0; i < 3; i++)
        pic("sb_armor" + std::to_string(i + 1), ArmorIcon(i));
    static const char* const items[6] = {"sb_key1", "sb_key2", "sb_invis", "sb_invuln", "sb_suit", "sb_quad"};
    // The order of the names must match the cases of ItemIcon.
    for (int i = 0; i < 6; i++)
        pic(items[i], ItemIcon(i));
    for (int i = 0; i < 4; i++)
        pic("sb_sigil" + std::to_string(i + 1), Sigil(i));
    for (int i = 0; i < 5; i++) {
        pic("face" + std::to_string(i + 1), Face(i, false, 0));
        pic("face_p" + std::to_string(i + 1), Face(i, true, 0));
    }
    pic("face_invis", Face(0, false, 1));
    pic("face_invul2", Face(0, false, 2));
    pic("face_inv2", Face(0, false, 3));
    pic("face_quad", Face(0, false, 4));

    // Three groups of a 24-pixel icon well and a 72-pixel well, which holds three 24-pixel digits.
    // Columns 96..111 and 208..223 stay as bare panel.
    pic("sbar", BarBackground({{0, 24}, {24, 72}, {112, 24}, {136, 72}, {224, 24}, {248, 72}}, kRowSlate, 80));
    std::vector<std::array<int, 2>> slots;
    // Seven weapon wells end at column 168, six 16-pixel item wells fill 192 to 287, and the last
    // 32 pixels hold four sigils of 8. The same list serves r_invbar1 and r_invbar2 below.
    for (int i = 0; i < 7; i++)
        slots.push_back({24 * i, 24});
    for (int i = 0; i < 6; i++)
        slots.push_back({192 + 16 * i, 16});
    slots.push_back({288, 32});
    pic("ibar", BarBackground(slots, kRowSlate, 81));
    pic("scorebar", BarBackground({{0, 320}}, kRowAzure, 82));

    // The two mission packs' pictures, loaded only with their switches.
    for (int w = 0; w < 5; w++) {
        // The offset of 2 reuses weapon drawings 2 to 6, so these icons carry the digits 3 to 7.
        pic(std::string("inv_") + kExtraWeapons[w], WeaponIcon(w + 2, 0));
        pic(std::string("inv2_") + kExtraWeapons[w], WeaponIcon(w + 2, 1));
        for (int f = 1; f <= 5; f++)
            pic("inva" + std::to_string(f) + "_" + kExtraWeapons[w], WeaponIcon(w + 2, f + 1));
    }
    pic("sb_wsuit", SmallIcon(16, 16, "W", kRowTeal, 90));
    pic("sb_eshld", SmallIcon(16, 16, "E", kRowTeal, 91));
    pic("r_invbar1", BarBackground(slots, kRowViolet, 92));
    pic("r_invbar2", BarBackground(slots, kRowRose, 93));
    static const char* const ostrelWeapons[5] = {"r_lava", "r_superlava", "r_gren", "r_multirock", "r_plasma"};
    // The five icons take states 2 to 6, one each, so their fire backgrounds get brighter along
    // the list.
    for (int i = 0; i < 5; i++)
        pic(ostrelWeapons[i], WeaponIcon(i, 2 + i % 5));
    pic("r_shield1", SmallIcon(16, 16, "S", kRowViolet, 94));
    pic("r_agrav1", SmallIcon(16, 16, "G", kRowViolet, 95));
    pic("r_teambord", Framed(24, 24, kRowRose, 96));
    pic("r_ammolava", SmallIcon(24, 24, "L", kRowBlood, 97));
    pic("r_ammomulti", SmallIcon(24, 24, "M", kRowBlood, 98));
    pic("r_ammoplasma", SmallIcon(24, 24, "P", kRowBlood, 99));

    pic("disc", LoadingDisc());
    pic("backtile", BackTile());
    pic("ram", RamIcon());
    pic("net", NetIcon());
    pic("turtle", Turtle());
    return tools::Wad_Build("WAD2", lumps);
}

} // namespace

// The wad holds the pictures found by lump name; the rest become files of their own, whose names
// here include directory and extension.
void Gen_Pictures(DataSet& out)
{
    out.Add("gfx.wad", BuildWad(),
            "WAD2 of 2-D pictures: conchars font, status bar, icons, disc, backtile, ram/net/turtle");

    Add(out, "gfx/conback.lmp", ConsoleBackground(), "console background, 320x200");
    Add(out, "gfx/dvplaque.lmp", Plaque(), "menu side plaque");
    Add(out, "gfx/ttl_main.lmp", Banner("main menu", kRowGold), "main menu title");
    Add(out, "gfx/mainmenu.lmp",
        MenuItems({"Single Player", "Multiplayer", "Options", "Help", "Quit"}, 240, kRowSand),
        "main menu entries");
    Add(out, "gfx/ttl_sgl.lmp", Banner("single player", kRowGold), "single player menu title");
    Add(out, "gfx/sp_menu.lmp", MenuItems({"New Game", "Load", "Save"}, 232, kRowSand), "single player entries");
    Add(out, "gfx/p_load.lmp", Banner("load game", kRowGold), "load menu title");
    Add(out, "gfx/p_save.lmp", Banner("save game", kRowGold), "save menu title");
    Add(out, "gfx/p_multi.lmp", Banner("multiplayer", kRowGold), "multiplayer menu title");
    Add(out, "gfx/mp_menu.lmp", MenuItems({"Join a Game", "New Game", "Setup"}, 232, kRowSand),
        "multiplayer entries");
    Add(out, "gfx/menuplyr.lmp", MenuPlayer(), "player figure of the setup menu, shirt and pants rows");
    Add(out, "gfx/netmen3.lmp", MenuItems({"IPX"}, 232, kRowSand), "network menu entry IPX");
    Add(out, "gfx/netmen4.lmp", MenuItems({"TCP/IP"}, 232, kRowSand), "network menu entry TCP/IP");
    Add(out, "gfx/dim_ipx.lmp", MenuItems({"IPX"}, 232, kRowSand, true), "network menu entry IPX, unavailable");
    Add(out, "gfx/dim_tcp.lmp", MenuItems({"TCP/IP"}, 232, kRowSand, true),
        "network menu entry TCP/IP, unavailable");
    Add(out, "gfx/p_option.lmp", Banner("options", kRowGold), "options menu title");
    Add(out, "gfx/ttl_cstm.lmp", Banner("controls", kRowGold), "key menu title");
    Add(out, "gfx/vidmodes.lmp", Banner("video modes", kRowGold), "video menu title");
    // File numbers run from 1 to 6 while MenuDot counts its frames from 0.
    for (int i = 1; i <= 6; i++)
        Add(out, "gfx/menudot" + std::to_string(i) + ".lmp", MenuDot(i - 1), "spinning menu cursor frame");
    for (int i = 0; i < 6; i++)
        Add(out, "gfx/help" + std::to_string(i) + ".lmp", HelpPage(i), "help page, 320x200");
    // Each entry is the file suffix, then the column and row letters, whose first characters go to
    // BoxPiece.
    const char* boxes[10][3] = {{"tl", "l", "t"}, {"ml", "l", "m"}, {"bl", "l", "b"}, {"tm", "m", "t"},
                                {"mm", "m", "m"}, {"mm2", "m", "m"}, {"bm", "m", "b"}, {"tr", "r", "t"},
                                {"mr", "r", "m"}, {"br", "r", "b"}};
    // Building a std::string makes the comparison look at the text; comparing the bare pointers
    // with == would not.
    for (const auto& b : boxes)
        Add(out, std::string("gfx/box_") + b[0] + ".lmp", BoxPiece(b[1][0], b[2][0], std::string(b[0]) == "mm2"),
            "text box piece");
    Add(out, "gfx/ranking.lmp", Banner("ranking", kRowGold), "deathmatch scoreboard title");
    Add(out, "gfx/complete.lmp", Banner("level complete", kRowGold), "intermission title");
    Add(out, "gfx/inter.lmp", Intermission(), "intermission labels");
    Add(out, "gfx/finale.lmp", Banner("the end", kRowGold), "finale title");
    Add(out, "gfx/pause.lmp", Banner("paused", kRowSand), "pause picture");
    Add(out, "gfx/loading.lmp", Banner("loading", kRowSand), "loading plaque");
}

} // namespace gen
