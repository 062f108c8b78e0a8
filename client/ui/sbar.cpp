// The status bar and the scoreboards. Everything here reads the client state; the only
// writes are the deathmatch overlay's automatic ping and status requests.
#include "client/ui/sbar.h"

#include "client/client.h"
#include "client/ui/draw2d.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/hoststate.h"
#include "core/iplog.h"
#include "core/msg.h"
#include "core/variant.h"
#include "server/protocol.h"
#include "client/screen_layer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>

// The drawing code here takes the screen size, the height of the bar area and the page count from
// this structure, and writes only copyEverything.
HudScreen hud_screen;

ConsoleVariable ks_teamscores{"ks_teamscores", "1"};
ConsoleVariable ks_timer{"ks_timer", "1"};
ConsoleVariable ks_scoreboard_pings{"ks_scoreboard_pings", "1"};
// Both a switch and an opacity. At 0 the backgrounds disappear once viewsize reaches 100; outside
// the software build, a fraction blends them and makes Hud_Draw repaint on every frame that it
// draws.
ConsoleVariable cl_sbar{"cl_sbar", "1", 1};
ConsoleVariable cl_scoreboard_clean{"cl_scoreboard_clean", "0", 1};

namespace {

constexpr int kBarHeight = 24;
constexpr int kMaxScoreboard = 16;
constexpr int kDeathmatch = 1;
constexpr int kMinus = 10;  // the minus sign's place among the digit pictures
constexpr int kWeaponStates = 7;

// Item bits of the game logic.
constexpr uint32_t IT_SHOTGUN = 1;
constexpr uint32_t IT_GRENADE_LAUNCHER = 1u << 4;
// The base game's ammunition and armor bits. The -ostrel game uses different bits for the same
// things, so DrawMainLine has to choose its table by game before testing any of them.
constexpr uint32_t IT_SHELLS = 0x100, IT_NAILS = 0x200, IT_ROCKETS = 0x400, IT_CELLS = 0x800;
constexpr uint32_t IT_ARMOR1 = 0x2000, IT_ARMOR2 = 0x4000, IT_ARMOR3 = 0x8000;
constexpr uint32_t IT_KEY1 = 0x20000, IT_KEY2 = 0x40000;
constexpr uint32_t IT_INVISIBILITY = 0x80000, IT_INVULNERABILITY = 0x100000, IT_QUAD = 0x400000;
// -corvane: laser cannon, hammer, (grenade launcher), proximity gun.
constexpr int kCorvaneWeaponBits[4] = {23, 7, 4, 16};
// The same bit as the last entry of kCorvaneWeaponBits.
constexpr uint32_t HIT_PROXIMITY_GUN = 1u << 16;
// -ostrel
constexpr uint32_t RIT_SHELLS = 0x80, RIT_NAILS = 0x100, RIT_ROCKETS = 0x200, RIT_CELLS = 0x400;
constexpr uint32_t RIT_LAVA_NAILS = 0x4000000, RIT_MULTI_ROCKETS = 0x8000000, RIT_PLASMA_AMMO = 0x10000000;
constexpr uint32_t RIT_ARMOR1 = 0x800000, RIT_ARMOR2 = 0x1000000, RIT_ARMOR3 = 0x2000000;
// Bit 12, the first of five consecutive weapon bits; DrawOstrelWeapons reaches the others by
// shifting it.
constexpr int RIT_LAVA_NAILGUN = 4096;

const char* const kWeaponNames[7] = {"shotgun", "sshotgun", "nailgun", "snailgun", "rlaunch", "srlaunch", "lightng"};
const char* const kCorvaneWeaponNames[5] = {"laser", "mjolnir", "gren_prox", "prox_gren", "prox"};
// Indexes into kCorvaneWeaponNames and its pictures. Entries 0 and 1 have bar slots of their own,
// while these three are alternatives for the one grenade launcher slot.
enum { kCorvaneGrenProx = 2, kCorvaneProxGren = 3, kCorvaneProx = 4 };

// Pointers may be null when a picture or the drawing layer is not available, so the code that uses
// them has to allow for that.
struct Pictures {
    ScreenPic* nums[2][11];  // normal, alternate; 0..9 then minus
    ScreenPic* colon;
    ScreenPic* slash;
    // The second index is the result of FlashState, so the load order in LoadWeaponStates and the
    // numbers returned there must agree.
    ScreenPic* weapons[7][kWeaponStates];
    ScreenPic* ammo[4];
    ScreenPic* armor[3];
    ScreenPic* items[6];
    ScreenPic* sigils[4];
    ScreenPic* faces[5][2];  // [health / 20][pain]
    ScreenPic* faceInvis, *faceInvuln, *faceInvisInvuln, *faceQuad;
    ScreenPic* sbar, *ibar, *scorebar;
    ScreenPic* disc;
    ScreenPic* corvaneWeapons[5][kWeaponStates];
    ScreenPic* corvaneItems[2];
    ScreenPic* ostrelInvbar[2];
    ScreenPic* ostrelWeapons[5];
    ScreenPic* ostrelItems[2];
    ScreenPic* ostrelTeambord;
    ScreenPic* ostrelAmmo[3];
};
Pictures pics;

bool showScores;
// Setting this to 0 asks for a repaint. Hud_Draw counts it up to the number of pages, so that each
// page of the display receives the new picture before drawing stops.
int redraws;  // frames drawn since the last forced redraw

// The frag order: scoreboard slots, or team slots while the frag boxes show teams.
int sorted[kMaxScoreboard];
// Shared by the frag boxes and both overlays. Each of them sorts again before reading, because an
// earlier one in the same frame may have left team slots here instead of player slots.
int sortedCount;


bool IsSoft() { return ks_variant && Variant_IsSoft(); }

ScreenPic* WadPic(const char* name) { return ks_draw.Draw_PicFromWad ? ks_draw.Draw_PicFromWad(name) : nullptr; }
ScreenPic* CachePic(const char* path) { return ks_draw.Draw_CachePic ? ks_draw.Draw_CachePic(path) : nullptr; }

// ---- screen-coordinate drawing; a missing picture draws nothing ----

void Pic(int x, int y, ScreenPic* pic) { Draw2D_Pic(x, y, pic); }

void TransPic(int x, int y, ScreenPic* pic)
{
    if (pic && ks_draw.Draw_TransPic)
        ks_draw.Draw_TransPic(x, y, pic);
}

void Fill(int x, int y, int width, int height, int color) { Draw2D_Fill(x, y, width, height, color); }
void Character(int x, int y, int num) { Draw2D_Character(x, y, num); }
void String(int x, int y, const char* text) { Draw2D_String(x, y, text); }

// The alternate (high-bit) character set.
void SetHighBit(char* text)
{
    for (; *text; text++)
        *text = char(uint8_t(*text) | 0x80);
}

// ---- state ----

int BarX() { return cl.gametype == kDeathmatch ? 0 : (hud_screen.width - 320) >> 1; }
int BarY() { return hud_screen.height - kBarHeight; }

// True if at least one of the bits is set. The cast to unsigned matters because the sigil bits
// reach up to bit 31, the sign bit.
bool Has(uint32_t bits) { return (uint32_t(cl.items) & bits) != 0; }
bool ViewFull() { return Cvar_VariableValue("viewsize") >= 100; }
// The bar's backgrounds are drawn (otherwise the minimal layout, or none in the software build).
bool BackgroundShown() { return cl_sbar.value != 0 || !ViewFull(); }

// Gives 0 when there is no score table and never more than 16, the size of sorted. Loops over the
// scores rely on both.
int ScoreSlots() { return cl.scores ? std::clamp(cl.maxclients, 0, kMaxScoreboard) : 0; }

// The player's own scoreboard slot, or -1.
int OwnSlot()
{
    // Player entities count from 1 and scoreboard slots from 0. Other view entities fall outside
    // the range and give -1, which callers must test before indexing.
    int slot = cl.viewentity - 1;
    return slot >= 0 && slot < ScoreSlots() ? slot : -1;
}

// Each half of the colour byte picks a row of 16 palette entries, and 8 selects its middle. For
// 0x4D the top colour is 0x40 + 8 = 72 and the bottom colour is 0xD0 + 8 = 216.
int TopColor(int colors) { return (colors & 0xF0) + 8; }
int BottomColor(int colors) { return ((colors & 15) << 4) + 8; }

// Neighbour swaps, so that equal frags keep slot order.
template <typename FragsOf>
void SortByFrags(FragsOf frags)
{
    for (int i = 0; i < sortedCount; i++)
        for (int j = 0; j < sortedCount - 1 - i; j++)
            if (frags(sorted[j]) < frags(sorted[j + 1]))
                std::swap(sorted[j], sorted[j + 1]);
}

void SortFrags()
{
    sortedCount = 0;
    // Slots with an empty name are free and are left out, so sortedCount can be smaller than the
    // number of slots.
    for (int i = 0; i < ScoreSlots(); i++)
        if (cl.scores[i].name[0])
            sorted[sortedCount++] = i;
    SortByFrags([](int slot) { return cl.scores[slot].frags; });
}

void SortTeams()
{
    sortedCount = 0;
    if (cl.teamscores)
        for (int i = 0; i < MAX_TEAMSCORES; i++)
            if (cl.teamscores[i].colors)
                sorted[sortedCount++] = i;
    SortByFrags([](int slot) { return cl.teamscores[slot].frags; });
}

// 0 owned, 1 the active weapon, 2..6 the pick-up flash (which keeps the bar redrawing).
int FlashState(float pickupTime, bool active)
{
    // For the first second after a pick-up, the five flash frames change every tenth and run
    // through twice: 0.7 s gives 7 % 5 + 2 = 4. A pick-up time ahead of the clock is negative here
    // and counts as 0.
    double tenths = (cl.time - pickupTime) * 10;
    int state;
    if (tenths >= 10)
        state = active ? 1 : 0;
    else
        state = std::max(COM_FloatToInt(tenths), 0) % 5 + 2;
    if (state > 1)
        redraws = 0;
    return state;
}

void NoteItemPickup(int bit)
{
    // Keeps the bar repainting for two seconds after the pick-up. bit indexes item_gettime, which
    // runs parallel to the item bits.
    if (cl.item_gettime[bit] > cl.time - 2)
        redraws = 0;
}

// The three characters of a "%3i" field, step pixels apart. Small yellow digits sit 30
// codes below the ASCII digits in the font, and their blanks are skipped.
void DrawField(int x, int y, int value, int step, bool smallDigits, void (*draw)(int, int, int))
{
    char text[16];
    // The format pads to three characters but does not shorten, and the loop draws only the first
    // three, so 1234 appears as 123. DrawDigits keeps the last digits instead.
    snprintf(text, sizeof text, "%3i", value);
    for (int k = 0; k < 3; k++) {
        if (!smallDigits)
            draw(x + step * k, y, uint8_t(text[k]));
        else if (text[k] != ' ')
            draw(x + step * k, y, text[k] - 30);
    }
}

void DrawDigits(int x, int y, int value, int digits, int color)
{
    char text[16];
    int length = snprintf(text, sizeof text, "%d", value);
    digits = std::max(digits, 0);
    const char* p = text;
    // Right-aligns the number in a field of 24-pixel digits. With three digits, 7 moves right by
    // 48 pixels, and 1234 loses its front and shows 234.
    if (length > digits)
        p += length - digits;
    else
        x += (digits - length) * 24;
    ScreenPic* const* set = pics.nums[color == 1 ? 1 : 0];
    for (; *p; p++, x += 24)
        TransPic(x, y, set[*p == '-' ? kMinus : *p - '0']);
}

// ---- inventory ----

// A weapon picture: at bar x in the normal layout; the minimal layout stacks the slots at
// the right screen edge.
void DrawWeapon(bool minimal, int x, int slot, ScreenPic* pic)
{
    if (!minimal) {
        Hud_DrawPic(x, -16, pic);
        return;
    }
    // At a height of 200 the top slot would start at 176 - 180 = -4, above the screen, so it is
    // left out.
    if (slot == 0 && hud_screen.height <= 200)
        return;
    // Slots stack upward in 16-pixel steps. Slot 6 starts at -84 and ends at -68, just where the
    // ammunition counters begin; the extra 100 for -corvane moves the whole stack up.
    int y = (slot - 7) * 16 - 68 - (com_corvane ? 100 : 0);
    Hud_DrawSubPic(hud_screen.width - 24, y, pic, 0, 0, 24, 16);
}

void DrawCorvaneWeapons(bool minimal)
{
    // Carries a result from the grenade launcher (i = 2) to the proximity gun (i = 3), which share
    // one slot. It works only because the launcher comes first in kCorvaneWeaponBits.
    bool grenadeFlashing = false;
    for (int i = 0; i < 4; i++) {
        int bit = kCorvaneWeaponBits[i];
        if (!Has(1u << bit))
            continue;
        int state = FlashState(cl.item_gettime[bit], cl.stats[STAT_ACTIVEWEAPON] == int(1u << bit));
        // Stays null when the shared slot needs no new picture. A launcher without the proximity
        // gun is such a case, since DrawInventory has already drawn it as weapon 4.
        ScreenPic* const* states = nullptr;
        if (i == 2) {
            // The grenade launcher's own slot shows its proximity form while that gun is held.
            if (Has(HIT_PROXIMITY_GUN) && state) {
                // The launcher is active or flashing and has claimed the slot, so the proximity
                // gun's turn must not draw over it.
                grenadeFlashing = true;
                states = pics.corvaneWeapons[kCorvaneGrenProx];
            }
        } else if (i == 3) {
            if (!Has(IT_GRENADE_LAUNCHER))
                states = pics.corvaneWeapons[kCorvaneProx];
            else if (!grenadeFlashing)
                states = pics.corvaneWeapons[kCorvaneProxGren];
        } else {
            DrawWeapon(minimal, 176 + 24 * i, 7 + i, pics.corvaneWeapons[i][state]);
        }
        if (states)
            DrawWeapon(minimal, 96, 4, states[state]);
    }
}

void DrawOstrelWeapons(bool minimal)
{
    int active = cl.stats[STAT_ACTIVEWEAPON];
    for (int k = 0; k < 5; k++)
        if (active == RIT_LAVA_NAILGUN << k)
            DrawWeapon(minimal, (k + 2) * 24, k + 2, pics.ostrelWeapons[k]);
}

// The minimal layout's ammunition digits: screen x, bar y.
void MinimalAmmoDigit(int x, int y, int num) { Character(x, BarY() + y, num); }

void DrawInventory()
{
    bool minimal = !BackgroundShown();
    if (!minimal) {
        ScreenPic* bar = pics.ibar;
        // Weapon values from 4096 up are the five special ones, and they get the first of the two
        // bar pictures.
        if (com_ostrel)
            bar = cl.stats[STAT_ACTIVEWEAPON] < RIT_LAVA_NAILGUN ? pics.ostrelInvbar[1] : pics.ostrelInvbar[0];
        Hud_DrawPicAlpha(0, -24, bar);
    }

    for (int i = 0; i < 7; i++) {
        if (!Has(IT_SHOTGUN << i))
            continue;
        int state = FlashState(cl.item_gettime[i], cl.stats[STAT_ACTIVEWEAPON] == int(IT_SHOTGUN << i));
        DrawWeapon(minimal, 24 * i, i, pics.weapons[i][state]);
    }
    if (com_corvane)
        DrawCorvaneWeapons(minimal);
    if (com_ostrel)
        DrawOstrelWeapons(minimal);

    for (int i = 0; i < 4; i++) {
        int count = cl.stats[STAT_SHELLS + i];
        if (!minimal) {
            DrawField(48 * i + 6, -24, count, 8, true, Hud_DrawCharacter);
        } else {
            // Cuts the box of one ammunition type out of the bar picture, where the boxes are 48
            // pixels apart, and stacks the four at the right edge. The digits start 7 pixels
            // inside the box.
            Hud_DrawSubPic(hud_screen.width - 42, 11 * i - 68, pics.ibar, 48 * i + 3, 0, 42, 11);
            DrawField(hud_screen.width - 35, 11 * i - 68, count, 8, true, MinimalAmmoDigit);
        }
    }

    for (int i = 0; i < 6; i++) {
        if (!Has(1u << (17 + i)))
            continue;
        // DrawMainLine draws the two -corvane keys, but their pick-up is still noted below so that
        // the bar repaints.
        if (!com_corvane || i > 1)  // its keys sit on the main line
            Hud_DrawPic(192 + 16 * i, -16, pics.items[i]);
        NoteItemPickup(17 + i);
    }
    if (com_corvane || com_ostrel) {
        // Bits 24 and 25, or 29 and 30. The latter overlap the sigil bits 28 to 31 of the base
        // game, so the two branches must stay exclusive.
        int firstBit = com_corvane ? 24 : 29;
        ScreenPic* const* extras = com_corvane ? pics.corvaneItems : pics.ostrelItems;
        for (int i = 0; i < 2; i++) {
            if (!Has(1u << (firstBit + i)))
                continue;
            Hud_DrawPic(288 + 16 * i, -16, extras[i]);
            NoteItemPickup(firstBit + i);
        }
    } else {
        for (int i = 0; i < 4; i++) {
            if (!Has(1u << (28 + i)))
                continue;
            Hud_DrawPic(288 + 8 * i, -16, pics.sigils[i]);
            NoteItemPickup(28 + i);
        }
    }
}

// ---- frag boxes and the match timer ----

void DrawMatchTimer()
{
    char text[32];
    int mask = 0;
    // 254 is a marker, not a time, and so is 255, for which DrawFrags does not call this at all.
    // They have to be sorted out before the countdown uses the minutes.
    if (cl.minutes == 254) {
        snprintf(text, sizeof text, "    SD");
        mask = 0x80;
    } else if (cl.minutes == 0 && cl.seconds == 0) {
        int elapsed = std::max(COM_FloatToInt(cl.time), 0);
        // With both fields at 0, the time played counts upward. The mask limits the minutes to
        // 511, so the text always fits the six characters drawn below.
        snprintf(text, sizeof text, "%3d:%02d", (elapsed / 60) & 511, elapsed % 60);
    } else if (cl.seconds >= 128) {
        // Seconds from 128 up carry a negative clock: 138 is shown as -0:10.
        snprintf(text, sizeof text, " -0:%02d", cl.seconds - 128);
    } else {
        double now = cl.match_pause_start ? cl.match_pause_start : cl.time;
        // The server's clock value is counted down from the moment it arrived, or up to the start
        // of a pause. With 5:00 received at 100.0 and a time of 130.4, 269.6 is left, which rounds
        // up to 270 and shows 4:30.
        double left = std::ceil(cl.minutes * 60.0 + cl.seconds - (now - cl.match_clock_time));
        int remaining = std::max(COM_FloatToInt(left), 0);  // a late update never shows negative time
        snprintf(text, sizeof text, "%3d:%02d", remaining / 60, remaining % 60);
        if (remaining < 60)
            mask = 0x80;
    }
    for (int i = 0; i < 6 && text[i]; i++)
        Hud_DrawCharacter(256 + 8 * i, -24, uint8_t(text[i]) | mask);
}

void DrawFrags()
{
    bool teams = ks_teamscores.value && cl.teamgame && cl.teamscores;
    if (teams)
        SortTeams();
    else
        SortFrags();
    int boxes = std::min(sortedCount, 4);
    if (ks_timer.value && cl.minutes != 255) {
        // The timer starts at x 256, where the third box would be (192 + 2 * 32), so only two
        // boxes remain beside it.
        boxes = std::min(boxes, 2);
        DrawMatchTimer();
    }

    int own = OwnSlot();
    int y = BarY() - 23;
    for (int k = 0; k < boxes; k++) {
        int colors, frags;
        bool mine;
        if (teams) {
            const TeamScore& t = cl.teamscores[sorted[k]];
            colors = t.colors;
            frags = t.frags;
            // A team is recognized by the lower half of the colour byte alone, so the player's
            // shirt colour plays no part. own is tested first because it may be -1.
            mine = own >= 0 && (t.colors & 15) == (cl.scores[own].colors & 15);
        } else {
            const ScoreboardEntry& s = cl.scores[sorted[k]];
            colors = s.colors;
            frags = s.frags;
            mine = sorted[k] == own;
        }
        int x = 32 * k;
        Fill(BarX() + 194 + x, y, 28, 4, TopColor(colors));
        Fill(BarX() + 194 + x, y + 4, 28, 3, BottomColor(colors));
        DrawField(192 + x, -24, frags, 8, false, Hud_DrawCharacter);
        if (mine) {
            // Characters 16 and 17 stand on either side of the number and mark the player's own
            // box.
            Hud_DrawCharacter(186 + x, -24, 16);
            Hud_DrawCharacter(212 + x, -24, 17);
        }
    }
}

// ---- main line ----

void DrawFace()
{
    float teamplay = Cvar_VariableValue("teamplay");
    int own = OwnSlot();
    // The team shirt replaces the face only for teamplay values strictly between 3 and 7, and only
    // with a valid own slot, because its colours and frags are read below.
    if (com_ostrel && cl.maxclients > 1 && teamplay > 3 && teamplay < 7 && own >= 0) {
        const ScoreboardEntry& s = cl.scores[own];
        int top = TopColor(s.colors);
        Hud_DrawPic(112, 0, pics.ostrelTeambord);
        Fill(BarX() + 113, hud_screen.height - 21, 22, 9, top);
        Fill(BarX() + 113, hud_screen.height - 12, 22, 9, BottomColor(s.colors));
        // Steps of 7 keep the digits inside the team border; small digits on the plain shirt.
        DrawField(109, 3, s.frags, 7, top == 8, Hud_DrawCharacter);
        return;
    }

    ScreenPic* pic;
    // The combination must be tested before its parts, or either single face would hide it. Quad
    // in turn takes precedence over each of the two alone.
    if (Has(IT_INVISIBILITY) && Has(IT_INVULNERABILITY))
        pic = pics.faceInvisInvuln;
    else if (Has(IT_QUAD))
        pic = pics.faceQuad;
    else if (Has(IT_INVISIBILITY))
        pic = pics.faceInvis;
    else if (Has(IT_INVULNERABILITY))
        pic = pics.faceInvuln;
    else {
        // 55 gives face 2, while 100 and more would give 5 or higher and is held at 4. Negative
        // health after death is held at 0.
        int h = std::clamp(cl.stats[STAT_HEALTH] / 20, 0, 4);
        bool pain = cl.time <= cl.faceanimtime;
        if (pain)
            redraws = 0;
        pic = pics.faces[h][pain ? 1 : 0];
    }
    Hud_DrawPic(112, 0, pic);
}

void DrawMainLine()
{
    // The software build draws the picture opaque, so it has to be left out when backgrounds are
    // hidden. Elsewhere the value of cl_sbar is used as the opacity.
    if (!IsSoft() || BackgroundShown())
        Hud_DrawPicAlpha(0, 0, pics.sbar);
    if (com_corvane) {
        if (Has(IT_KEY1))
            Hud_DrawPic(209, 3, pics.items[0]);
        if (Has(IT_KEY2))
            Hud_DrawPic(209, 12, pics.items[1]);
    }

    if (Has(IT_INVULNERABILITY)) {
        Hud_DrawNumber(24, 0, 666, 3, 1);
        Hud_DrawPic(0, 0, pics.disc);
    } else {
        int armor = cl.stats[STAT_ARMOR];
        // The comparison is passed as the colour: 25 or less gives 1, which selects the alternate
        // digits.
        Hud_DrawNumber(24, 0, armor, 3, armor <= 25);
        static constexpr uint32_t kBase[3] = {IT_ARMOR1, IT_ARMOR2, IT_ARMOR3};
        static constexpr uint32_t kOstrel[3] = {RIT_ARMOR1, RIT_ARMOR2, RIT_ARMOR3};
        const uint32_t* bits = com_ostrel ? kOstrel : kBase;
        // Runs from the highest armor down and stops at the first match, so one picture at most is
        // drawn.
        for (int i = 2; i >= 0; i--)
            if (Has(bits[i])) {
                Hud_DrawPic(0, 0, pics.armor[i]);
                break;
            }
    }

    DrawFace();

    int health = cl.stats[STAT_HEALTH];
    Hud_DrawNumber(136, 0, health, 3, health <= 25);

    struct AmmoIcon {
        uint32_t bit;
        ScreenPic* pic;
    };
    // Built on each call and not static, so the icons follow when Hud_LoadPics replaces the
    // pictures.
    const AmmoIcon base[] = {{IT_SHELLS, pics.ammo[0]}, {IT_NAILS, pics.ammo[1]}, {IT_ROCKETS, pics.ammo[2]},
                             {IT_CELLS, pics.ammo[3]}};
    const AmmoIcon ostrel[] = {{RIT_SHELLS, pics.ammo[0]},         {RIT_NAILS, pics.ammo[1]},
                               {RIT_ROCKETS, pics.ammo[2]},        {RIT_CELLS, pics.ammo[3]},
                               {RIT_LAVA_NAILS, pics.ostrelAmmo[0]}, {RIT_MULTI_ROCKETS, pics.ostrelAmmo[1]},
                               {RIT_PLASMA_AMMO, pics.ostrelAmmo[2]}};
    // The tables hold 4 and 7 entries, and the span gives the two choices a common type. The first
    // matching bit wins.
    for (const AmmoIcon& a : com_ostrel ? std::span<const AmmoIcon>(ostrel) : std::span<const AmmoIcon>(base))
        if (Has(a.bit)) {
            Hud_DrawPic(224, 0, a.pic);
            break;
        }
    int ammo = cl.stats[STAT_AMMO];
    Hud_DrawNumber(248, 0, ammo, 3, ammo <= 10);
}

// ---- scoreboards ----

void DrawSoloScoreboard()
{
    char text[64];
    if (!cls.demoplayback && cl.gametype != kDeathmatch) {
        static const char* const kSkills[4] = {"easy", "normal", "hard", "nightmare"};
        // The clamp keeps the index inside the four names whatever the console has set.
        int skill = COM_FloatToInt(std::clamp(Cvar_VariableValue("skill"), 0.0f, 3.0f));
        snprintf(text, sizeof text, "skill: %s", kSkills[skill]);
        SetHighBit(text);
        // The line moves down by 8 pixels for each of the two other displays that is switched on.
        int y = 8 + (Cvar_VariableValue("ks_drawfps") ? 8 : 0) + (Cvar_VariableValue("show_speed") ? 8 : 0);
        String(hud_screen.width - 8 * int(strlen(text)) - 24, y, text);
    }

    snprintf(text, sizeof text, "Monsters:%3i /%3i", cl.stats[STAT_MONSTERS], cl.stats[STAT_TOTALMONSTERS]);
    Hud_DrawString(8, 4, text);
    snprintf(text, sizeof text, "Secrets :%3i /%3i", cl.stats[STAT_SECRETS], cl.stats[STAT_TOTALSECRETS]);
    Hud_DrawString(8, 12, text);
    int seconds = std::max(COM_FloatToInt(cl.time), 0);
    int minutes = seconds / 60;
    seconds -= 60 * minutes;
    // The seconds are printed as two single digits to keep the leading zero: 65 seconds read 1:05.
    snprintf(text, sizeof text, "Time :%3i:%i%i", minutes, seconds / 10, seconds % 10);
    Hud_DrawString(184, 4, text);
    // Centres the level name on bar position 232, since half of an 8-pixel character is 4.
    Hud_DrawString(232 - 4 * int(strlen(cl.levelname)), 12, cl.levelname);
}

void DrawScoreboard()
{
    DrawSoloScoreboard();
    if (cl.gametype == kDeathmatch)
        Hud_DeathmatchOverlay();
}

// One request to the server on the reliable stream, at most every 5 s of client time.
void RequestEvery5s(double& last, const char* command)
{
    // last is a reference to the caller's time stamp and changes only when a request is sent, so
    // calling this on every frame does not push the next request back.
    if (cl.time - last <= 5)
        return;
    Msg_WriteByte(&cls.message, clc_stringcmd);
    Msg_WriteString(&cls.message, command);
    last = cl.time;
}

void ShowScores_f()
{
    // A repeated press while the scores are up changes nothing and forces no repaint.
    if (showScores)
        return;
    showScores = true;
    redraws = 0;
}

void HideScores_f()
{
    showScores = false;
    redraws = 0;
}

void SbarChanged()
{
    // The layout is recalculated only once the host is running and the screen layer has supplied
    // the function; earlier changes to the variable pass without effect.
    if (host_initialized && ks_screen.SCR_RecalcViewLayout)
        ks_screen.SCR_RecalcViewLayout();
}

void LoadWeaponStates(const char* name, ScreenPic* (&states)[kWeaponStates])
{
    // For "shotgun" this loads inv_shotgun as state 0, inv2_shotgun as 1 and inva1_shotgun to
    // inva5_shotgun as 2 to 6, the numbering that FlashState returns.
    char lump[32];
    snprintf(lump, sizeof lump, "inv_%s", name);
    states[0] = WadPic(lump);
    snprintf(lump, sizeof lump, "inv2_%s", name);
    states[1] = WadPic(lump);
    for (int f = 1; f <= 5; f++) {
        snprintf(lump, sizeof lump, "inva%i_%s", f, name);
        states[f + 1] = WadPic(lump);
    }
}

// Both arrays share N, so a list with too many or too few names does not compile.
template <size_t N>
void LoadNamed(ScreenPic* (&out)[N], const char* const (&names)[N])
{
    for (size_t i = 0; i < N; i++)
        out[i] = WadPic(names[i]);
}

}  // namespace

void Hud_LoadPics()
{
    // Cleared first, so the pictures of a game that is not active are null and not left over from
    // an earlier load.
    pics = Pictures{};
    char name[32];
    for (int i = 0; i < 10; i++) {
        snprintf(name, sizeof name, "num_%i", i);
        pics.nums[0][i] = WadPic(name);
        snprintf(name, sizeof name, "anum_%i", i);
        pics.nums[1][i] = WadPic(name);
    }
    pics.nums[0][kMinus] = WadPic("num_minus");
    pics.nums[1][kMinus] = WadPic("anum_minus");
    pics.colon = WadPic("num_colon");
    pics.slash = WadPic("num_slash");

    for (int w = 0; w < 7; w++)
        LoadWeaponStates(kWeaponNames[w], pics.weapons[w]);
    LoadNamed(pics.ammo, {"sb_shells", "sb_nails", "sb_rocket", "sb_cells"});
    LoadNamed(pics.armor, {"sb_armor1", "sb_armor2", "sb_armor3"});
    LoadNamed(pics.items, {"sb_key1", "sb_key2", "sb_invis", "sb_invuln", "sb_suit", "sb_quad"});
    LoadNamed(pics.sigils, {"sb_sigil1", "sb_sigil2", "sb_sigil3", "sb_sigil4"});
    for (int i = 0; i < 5; i++) {
        // face1 is the healthiest: health / 20 of 4 and more.
        snprintf(name, sizeof name, "face%i", 5 - i);
        pics.faces[i][0] = WadPic(name);
        snprintf(name, sizeof name, "face_p%i", 5 - i);
        pics.faces[i][1] = WadPic(name);
    }
    pics.faceInvis = WadPic("face_invis");
    pics.faceInvuln = WadPic("face_invul2");
    pics.faceInvisInvuln = WadPic("face_inv2");
    pics.faceQuad = WadPic("face_quad");
    pics.sbar = WadPic("sbar");
    pics.ibar = WadPic("ibar");
    pics.scorebar = WadPic("scorebar");
    pics.disc = WadPic("disc");  // the 2-D layer's loading disc

    if (com_corvane) {
        for (int w = 0; w < 5; w++)
            LoadWeaponStates(kCorvaneWeaponNames[w], pics.corvaneWeapons[w]);
        LoadNamed(pics.corvaneItems, {"sb_wsuit", "sb_eshld"});
    }
    if (com_ostrel) {
        LoadNamed(pics.ostrelInvbar, {"r_invbar1", "r_invbar2"});
        LoadNamed(pics.ostrelWeapons, {"r_lava", "r_superlava", "r_gren", "r_multirock", "r_plasma"});
        LoadNamed(pics.ostrelItems, {"r_shield1", "r_agrav1"});
        pics.ostrelTeambord = WadPic("r_teambord");
        LoadNamed(pics.ostrelAmmo, {"r_ammolava", "r_ammomulti", "r_ammoplasma"});
    }
}

void Hud_Init()
{
    Cvar_RegisterVariable(&ks_teamscores, nullptr);
    Cvar_RegisterVariable(&ks_timer, nullptr);
    Cvar_RegisterVariable(&ks_scoreboard_pings, nullptr);
    Cvar_RegisterVariable(&cl_sbar, SbarChanged);
    Cvar_RegisterVariable(&cl_scoreboard_clean, nullptr);
    Cmd_AddCommand("+showscores", ShowScores_f);
    Cmd_AddCommand("-showscores", HideScores_f);
    Hud_LoadPics();
}

void Hud_Changed() { redraws = 0; }
bool Hud_ScoresShown() { return showScores; }

// ---- bar-coordinate drawing ----

void Hud_DrawPic(int x, int y, ScreenPic* pic) { Pic(x + BarX(), y + BarY(), pic); }

void Hud_DrawPicAlpha(int x, int y, ScreenPic* pic)
{
    // cl_sbar has no effect as an opacity here, so callers in the software build decide themselves
    // whether to draw a background.
    if (IsSoft()) {
        Hud_DrawPic(x, y, pic);  // the software build draws the backgrounds opaque
        return;
    }
    if (pic && ks_draw.Draw_PicAlpha)
        ks_draw.Draw_PicAlpha(x + BarX(), y + BarY(), pic, cl_sbar.value);
}

void Hud_DrawTransPic(int x, int y, ScreenPic* pic) { TransPic(x + BarX(), y + BarY(), pic); }

// Only y is relative to the bar; x is a screen position, because the minimal layout hangs on the
// right screen edge and ignores BarX.
void Hud_DrawSubPic(int x, int y, ScreenPic* pic, int srcx, int srcy, int width, int height)
{
    if (pic && ks_draw.Draw_PicRegion)
        ks_draw.Draw_PicRegion(x, y + BarY(), pic, srcx, srcy, width, height);
}

// Characters are shifted 4 pixels right of the given x, so positions passed here are not directly
// comparable with those for Hud_DrawPic.
void Hud_DrawCharacter(int x, int y, int num) { Character(x + BarX() + 4, y + BarY(), num); }

void Hud_DrawString(int x, int y, const char* text) { String(x + BarX(), y + BarY(), text); }

void Hud_DrawNumber(int x, int y, int value, int digits, int color)
{
    DrawDigits(x + BarX(), y + BarY(), value, digits, color);
}

void Hud_DrawIntermissionNumber(int x, int y, int value, int digits, int color)
{
    DrawDigits(x, y, value, digits, color);
}

// ---- the frame ----

void Hud_Draw()
{
    if (hud_screen.consoleFull)
        return;
    bool settled = redraws >= hud_screen.pages;
    // Decides whether the bar already on screen can stay. Outside the software build it must be
    // opaque, since blending needs a fresh view beneath it, and gl_clear must be off, as clearing
    // would erase it.
    if (IsSoft() ? cl_sbar.value != 0 && settled : cl_sbar.value >= 1 && settled && !Cvar_VariableValue("gl_clear"))
        return;
    redraws++;
    hud_screen.copyEverything = true;

    int lines = hud_screen.lines;
    if ((cl_sbar.value >= 1 || !ViewFull()) && lines && hud_screen.width > 320 &&
        ks_draw.Draw_TileBackground)
        ks_draw.Draw_TileBackground(0, hud_screen.height - lines, hud_screen.width, lines);

    // The main line takes the first 24 pixels, so the inventory and frag boxes appear only when
    // the bar area is taller.
    if (lines > 24) {
        DrawInventory();
        if (cl.maxclients > 1)
            DrawFrags();
    }

    if (showScores || cl.stats[STAT_HEALTH] <= 0) {
        Hud_DrawPicAlpha(0, 0, pics.scorebar);
        DrawScoreboard();
        // Keeps the scoreboard repainting while it is shown, so its times and scores stay current.
        redraws = 0;
    } else if (lines) {
        DrawMainLine();
    }

    if (cl.gametype == kDeathmatch && hud_screen.width > 320)
        Hud_MiniDeathmatchOverlay();
}

void Hud_DeathmatchOverlay()
{
    if (ks_scoreboard_pings.value)
        RequestEvery5s(cl.ping_list_time, "ping\n");
    if (IPLog_Enabled())
        RequestEvery5s(cl.last_status_request, "status\n");

    hud_screen.copyEverything = true;
    int x = (hud_screen.width - 320) >> 1;
    if (ScreenPic* ranking = CachePic("gfx/ranking.lmp"))
        Pic(x + (320 - ranking->width) / 2, 8, ranking);

    SortFrags();
    int own = OwnSlot();
    int y = 40;
    bool pinged = false;
    for (int i = 0; i < sortedCount; i++, y += 10) {
        const ScoreboardEntry& s = cl.scores[sorted[i]];
        Fill(x + 80, y, 40, 4, TopColor(s.colors));
        Fill(x + 80, y + 4, 40, 4, BottomColor(s.colors));
        // A ping of 0 leaves the column empty, and the heading below appears only if at least one
        // value was drawn.
        if (ks_scoreboard_pings.value && s.ping) {
            char text[16];
            snprintf(text, sizeof text, "%4d", s.ping);
            String(x + 24, y, text);
            pinged = true;
        }
        DrawField(x + 88, y, s.frags, 8, false, Character);
        if (sorted[i] == own) {
            Character(x + 80, y, 16);
            Character(x + 112, y, 17);
        }
        String(x + 144, y, s.name);
    }
    if (pinged) {
        char heading[] = "ping";
        SetHighBit(heading);
        String(x + 24, 30, heading);
    }
}

void Hud_MiniDeathmatchOverlay()
{
    int lines = hud_screen.lines / 8;
    if (cl.gametype != kDeathmatch || hud_screen.width < 512 || !hud_screen.lines || lines < 3)
        return;

    SortFrags();
    int own = OwnSlot();
    int first = 0;
    for (int i = 0; i < sortedCount; i++)
        if (sorted[i] == own) {
            // Puts the player's own row in the middle. With 12 players, 6 rows and the player at
            // index 7, the list starts at 7 - 3 = 4.
            first = i - lines / 2;
            break;
        }
    // Stops the list from running past its end: index 11 would start at 8 but is held at 12 - 6 =
    // 6. With fewer players than rows the difference is negative, and the outer limit makes it 0.
    first = std::max(std::min(first, sortedCount - lines), 0);

    int y = hud_screen.height - hud_screen.lines;
    for (int i = first; i < sortedCount && y < hud_screen.height - 8; i++, y += 8) {
        const ScoreboardEntry& s = cl.scores[sorted[i]];
        Fill(324, y + 1, 40, 3, TopColor(s.colors));
        Fill(324, y + 4, 40, 4, BottomColor(s.colors));
        DrawField(332, y, s.frags, 8, false, Character);
        if (sorted[i] == own) {
            Character(324, y, 16);
            Character(356, y, 17);
        }
        String(372, y, s.name);
    }
}

void Hud_IntermissionOverlay()
{
    if (cl.gametype == kDeathmatch) {
        Hud_DeathmatchOverlay();
        return;
    }
    Pic(64, 24, CachePic("gfx/complete.lmp"));
    TransPic(0, 56, CachePic("gfx/inter.lmp"));

    // A negative time is shown as 0, which also keeps the digit lookups below within range. 125
    // seconds appear as 2:05.
    int seconds = std::max(cl.completed_time, 0);
    int minutes = seconds / 60;
    seconds -= 60 * minutes;
    // These positions are screen coordinates. Three digits of 24 pixels from 160 end at 232, so
    // the separators follow directly after the field.
    Hud_DrawIntermissionNumber(160, 64, minutes, 3, 0);
    TransPic(234, 64, pics.colon);
    TransPic(246, 64, pics.nums[0][seconds / 10]);
    TransPic(266, 64, pics.nums[0][seconds % 10]);

    Hud_DrawIntermissionNumber(160, 104, cl.stats[STAT_SECRETS], 3, 0);
    TransPic(232, 104, pics.slash);
    Hud_DrawIntermissionNumber(240, 104, cl.stats[STAT_TOTALSECRETS], 3, 0);

    Hud_DrawIntermissionNumber(160, 144, cl.stats[STAT_MONSTERS], 3, 0);
    TransPic(232, 144, pics.slash);
    Hud_DrawIntermissionNumber(240, 144, cl.stats[STAT_TOTALMONSTERS], 3, 0);
}

void Hud_FinaleOverlay()
{
    // The picture is tested before its width is read for centring, so a missing one draws nothing.
    if (ScreenPic* pic = CachePic("gfx/finale.lmp"))
        TransPic((hud_screen.width - pic->width) / 2, 16, pic);
}
