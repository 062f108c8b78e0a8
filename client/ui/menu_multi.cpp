// The multiplayer menus: player setup and the name maker, the transport, the LAN
// configuration, the game options of a new game, the server search and the server list.
// They reach the rest of the engine through queued commands, variables and the network
// layer's search results.
#include "client/client.h"
#include "client/ui/keys.h"
#include "client/ui/menu.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hoststate.h"
#include "client/ui/draw2d.h"
#include "core/variant.h"
#include "server/net/net.h"
#include "server/sv/server.h"
#include "client/screen_layer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <iterator>
#include <span>

namespace {

constexpr int kNameSize = 16;  // at most 15 characters

// Outlives its own menu: Starting() reads it in the LAN configuration, so the choice made here
// decides whether Enter there leads to the game options or to a search or connection.
int multiCursor;  // 0 join, 1 new game, 2 setup

int setupCursor;
// Drafts being edited. Nothing reaches the hostname variable or the command buffer until Accept
// Changes; setupName also carries the result back from the name maker.
char setupHostname[kNameSize];
char setupName[kNameSize];
int setupTop, setupBottom;

char makerName[kNameSize];
// Rows 0..15 and columns 0..15 address the character grid; row 16 is the OK button, where the
// column has no effect on the choice.
int makerRow, makerColumn;

constexpr int kNetRows = 4;
// Read by TcpipRow() in the LAN configuration after the transport menu has closed, so it also
// records the transport chosen.
int netCursor;

// -1 means no row has been chosen yet; Menu_LanConfig_f then picks the starting row. Later visits
// keep the remembered one.
int lanCursor = -1;
// The last accepted port, 0..65535 once edited. lanPortText is its editable form, with room for
// five digits and the terminator.
int lanPort;
char lanPortText[6];
char lanJoinText[22];

int gameCursor;
// 0 means not set yet; Menu_GameOptions_f then takes the server's current count.
int maxPlayers;
// startLevel counts from the episode's first level, not from the start of the level table.
int startEpisode, startLevel;
double playerLimitNoteTime;  // 0 while no note is raised

bool searchCompleted;
// Valid once searchCompleted is set; it times the three seconds for which the "no servers" text
// stays up.
double searchCompletedTime;

int slistCursor;
// Cleared to make the next draw of the list sort the network layer's results again.
bool slistSorted;

bool Starting() { return multiCursor == 1; }
bool TcpipRow() { return netCursor == 3; }
// Rows 0 and 1 have no transport, so Net_Step passes over them: 2 is IPX and 3 is TCP/IP.
bool TransportAvailable(int row) { return row == 2 ? net_ipxAvailable : row == 3 ? net_tcpipAvailable : false; }

// fmt must hold exactly one %s, which takes text. The command is queued, not run here, and the
// finished line is limited to 127 characters.
void AddCommand(const char* fmt, const char* text)
{
    char line[128];
    snprintf(line, sizeof line, fmt, text);
    Cbuf_AddText(line);
}

// size is that of the whole buffer. A full text drops the character: with size 16, the sixteenth
// one is ignored. A character code of 0 leaves the text as it was, since it just writes another
// terminator.
void AppendChar(char* text, int size, int c)
{
    int len = int(strlen(text));
    if (len < size - 1) {
        text[len] = char(c);
        text[len + 1] = 0;
    }
}

void RemoveLastChar(char* text)
{
    if (size_t len = strlen(text))
        text[len - 1] = 0;
}

// A value past one end lands exactly on the other end; the excess is not carried over. With
// 0..100, 95 + 10 = 105 gives 0, and 5 - 10 = -5 gives 100.
int Wrap(int value, int low, int high)
{
    if (value > high)
        return low;
    if (value < low)
        return high;
    return value;
}

void DrawMultiTitle(bool plaque) { Menu_DrawTitle("gfx/p_multi.lmp", plaque); }

} // namespace

// ---- multiplayer ----

void Menu_MultiPlayer_f() { Menu_Open(m_multiplayer); }

void Menu_MultiPlayer_Draw()
{
    Menu_DrawEntries("gfx/p_multi.lmp", "gfx/mp_menu.lmp", multiCursor);
    // Matches the test in Menu_MultiPlayer_Key: in this state the first two entries do not open,
    // while player setup still does.
    if (!net_ipxAvailable && !net_tcpipAvailable)
        Menu_PrintWhite(52, 148, "No Communications Available");
}

void Menu_MultiPlayer_Key(int key)
{
    switch (key) {
    case K_ESCAPE: Menu_Main_f(); break;
    case K_DOWNARROW: Menu_Step(&multiCursor, 1, 3); break;
    case K_UPARROW: Menu_Step(&multiCursor, -1, 3); break;
    case K_ENTER:
        menu_enterSound = true;
        // Setup needs no network, so it is tested before the transports are.
        if (multiCursor == 2)
            Menu_Setup_f();
        else if (net_ipxAvailable || net_tcpipAvailable)
            Menu_Net_f();
        break;
    }
}

// ---- player setup ----

void Menu_Setup_f()
{
    Menu_Open(m_setup);
    COM_CopyBounded(setupHostname, hostname.string, sizeof setupHostname);
    // An existing draft is kept, because the name maker stores its result in setupName and comes
    // back through this function. Loading cl_name unconditionally would lose the name just made.
    // An empty draft falls back to the current name.
    if (!setupName[0])
        COM_CopyBounded(setupName, cl_name.string, sizeof setupName);
    int color = int(cl_color.value);
    // The colour variable packs the shirt in bits 4 to 7 and the pants in the low four bits: 77 is
    // 4 * 16 + 13, so shirt 4 and pants 13.
    setupTop = (color >> 4) & 15;
    setupBottom = color & 15;
}

void Menu_Setup_Draw()
{
    // One y for each value of setupCursor, matching the labels drawn below. A new row needs an
    // entry here and new row counts in Menu_Setup_Key.
    static constexpr int kCursorY[] = {40, 56, 80, 104, 128, 152};
    DrawMultiTitle(true);
    Menu_PrintAlternate(64, 40, "Hostname");
    Menu_DrawTextBox(160, 32, 16, 1);
    Menu_PrintAlternate(168, 40, setupHostname);
    Menu_PrintAlternate(64, 56, "Your name");
    Menu_DrawTextBox(160, 48, 16, 1);
    Menu_PrintWhite(168, 56, setupName);
    Menu_PrintAlternate(64, 80, "Name Maker");
    Menu_PrintAlternate(64, 104, "Shirt color");
    Menu_PrintAlternate(64, 128, "Pants color");
    Menu_DrawTextBox(64, 144, 14, 1);
    Menu_PrintAlternate(72, 152, "Accept Changes");
    Menu_DrawTextBox(160, 64, 8, 8);
    // The table must be built before the picture is drawn through it. Colour numbers are scaled by
    // 16, so shirt 4 is passed as 64.
    Menu_BuildTranslation(setupTop * 16, setupBottom * 16);
    Menu_DrawTranslatedPic(176, 76, Menu_CachePic("gfx/menuplyr.lmp"));
    Menu_DrawCharacter(56, kCursorY[setupCursor], Menu_ListCursor());
    if (setupCursor == 0)
        Menu_DrawCharacter(168 + 8 * int(strlen(setupHostname)), 40, Menu_TextCursor());
    // Characters are 8 units wide, so the text cursor sits just after the last one: a five-letter
    // name puts it at 168 + 40 = 208.
    if (setupCursor == 1)
        Menu_DrawCharacter(168 + 8 * int(strlen(setupName)), 56, Menu_TextCursor());
}

void Menu_Setup_Key(int key)
{
    // Non-null just on the two text rows; the rest of the function uses it as the test for being
    // on one of them.
    char* text = setupCursor == 0 ? setupHostname : setupCursor == 1 ? setupName : nullptr;
    switch (key) {
    case K_ESCAPE:
        // Drops the edited name. Without this, Menu_Setup_f would find a non-empty draft and show
        // the abandoned edit next time.
        COM_CopyBounded(setupName, cl_name.string, sizeof setupName);
        Menu_MultiPlayer_f();
        return;
    case K_UPARROW: Menu_Step(&setupCursor, -1, 6); return;
    case K_DOWNARROW: Menu_Step(&setupCursor, 1, 6); return;
    case K_HOME: setupCursor = 0; return;
    case K_END: setupCursor = 5; return;
    case K_BACKSPACE:
        if (text)
            RemoveLastChar(text);
        return;
    case K_LEFTARROW:
    case K_RIGHTARROW:
    case K_ENTER:
    // Space shares the path of Enter and does not reach the default case, so it cannot be typed
    // into either text here.
    case K_SPACE:
        break;
    default:
        if (text && key >= 32 && key <= 127)
            AppendChar(text, kNameSize, key);
        return;
    }
    if (setupCursor == 3 || setupCursor == 4) {
        Menu_Sound("misc/menu3.wav");
        int& c = setupCursor == 3 ? setupTop : setupBottom;
        // Enter and Space count as a step to the right. Colours run 0..13, so 13 steps on to 0 and
        // 0 steps back to 13.
        c = Wrap(c + (key == K_LEFTARROW ? -1 : 1), 0, 13);
        return;
    }
    // What remains is Enter or Space on a button row; the arrows do nothing on the buttons, and
    // Enter does nothing in a text field.
    if (key == K_LEFTARROW || key == K_RIGHTARROW || text)
        return;
    if (setupCursor == 2) {
        Menu_NameMaker_f();
        return;
    }
    // Accept Changes
    AddCommand("name \"%s\"\n", setupName);
    // The host name is set at once, while the name and colour go through the command buffer and
    // take effect when it is run.
    Cvar_Set("hostname", setupHostname);
    char line[32];
    snprintf(line, sizeof line, "color %i %i\n", setupTop, setupBottom);
    Cbuf_AddText(line);
    Menu_MultiPlayer_f();
}

// ---- name maker ----

void Menu_NameMaker_f()
{
    Menu_Open(m_namemaker);
    // Works on a copy, so Escape can leave setupName untouched; OK copies it back.
    COM_CopyBounded(makerName, setupName, sizeof makerName);
}

void Menu_NameMaker_Draw()
{
    Menu_PrintAlternate(48, 16, "Your name");
    Menu_DrawTextBox(120, 8, 16, 1);
    Menu_PrintWhite(128, 16, makerName);
    // The cell at row r, column c shows character 16 * r + c, the same sum Menu_NameMaker_Key uses
    // to append it. Row 4, column 1 is 65, 'A', drawn at (48, 72) with the list cursor 8 units to
    // its left.
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 16; c++)
            Menu_DrawCharacter(32 + 16 * c, 40 + 8 * r, 16 * r + c);
    Menu_DrawTextBox(136, 176, 2, 1);
    Menu_PrintAlternate(144, 184, "OK");
    if (makerRow == 16)
        Menu_DrawCharacter(128, 184, Menu_ListCursor());
    else
        Menu_DrawCharacter(24 + 16 * makerColumn, 40 + 8 * makerRow, Menu_ListCursor());
}

void Menu_NameMaker_Key(int key)
{
    switch (key) {
    case K_ESCAPE: Menu_Setup_f(); return;
    // 17 rows: the sixteen of the grid and OK. Sideways there are 16 columns.
    case K_UPARROW: Menu_Step(&makerRow, -1, 17); return;
    case K_DOWNARROW: Menu_Step(&makerRow, 1, 17); return;
    case K_LEFTARROW: Menu_Step(&makerColumn, -1, 16); return;
    case K_RIGHTARROW: Menu_Step(&makerColumn, 1, 16); return;
    case K_PGUP: Menu_Sound("misc/menu1.wav"); makerRow = 0; return;
    case K_PGDN: Menu_Sound("misc/menu1.wav"); makerRow = 16; return;
    case K_HOME: Menu_Sound("misc/menu1.wav"); makerColumn = 0; return;
    case K_END: Menu_Sound("misc/menu1.wav"); makerColumn = 15; return;
    case K_BACKSPACE: RemoveLastChar(makerName); return;
    case K_ENTER:
    case K_SPACE:
        if (makerRow == 16) {
            // Must come before Menu_Setup_f, which keeps a non-empty setupName. If the made name
            // is empty, that function reloads the current player name instead.
            COM_CopyBounded(setupName, makerName, sizeof setupName);
            Menu_Setup_f();
        } else {
            // Space picks the cell under the cursor and does not type a blank; a blank is the cell
            // at row 2, column 0, code 32. Codes above 127, which the default case does not
            // accept, can be entered this way.
            AppendChar(makerName, kNameSize, 16 * makerRow + makerColumn);
        }
        return;
    default:
        if (key >= 32 && key <= 127)
            AppendChar(makerName, kNameSize, key);
        return;
    }
}

// ---- transport ----

namespace {

// Steps on to the next row that has a transport (no further when none has).
void Net_Step(int step)
{
    // The count of tries ends the loop when no transport is available; four steps then lead back
    // to the row it started from.
    for (int tries = 0; tries < kNetRows; tries++) {
        // kNetRows is added so that a step of -1 from row 0 gives 3 and not a negative remainder.
        netCursor = (netCursor + step + kNetRows) % kNetRows;
        if (TransportAvailable(netCursor))
            break;
    }
}

// Indexed by netCursor, so the two rows without a transport still need entries, left blank.
constexpr const char* kNetHelp[kNetRows][4] = {
    {"", "", "", ""},
    {"", "", "", ""},
    {" Novell network LANs    ", " or Windows 95 DOS-box. ", "                        ", "(LAN=Local Area Network)"},
    {" Commonly used to play  ", " over the Internet, but ", " also used on a Local   ", " Area Network.          "},
};

} // namespace

void Menu_Net_f()
{
    Menu_Open(m_net);
    // Backs up one row so that the step forward tests the remembered row first. A cursor of 3
    // becomes 2 and returns to 3 if TCP/IP is available; otherwise the search goes on from row 0.
    netCursor = netCursor >= 0 && netCursor < kNetRows ? netCursor - 1 : -1;
    Net_Step(1);
}

void Menu_Net_Draw()
{
    DrawMultiTitle(true);
    Menu_DrawTransPic(72, 70, Menu_CachePic(net_ipxAvailable ? "gfx/netmen3.lmp" : "gfx/dim_ipx.lmp"));
    Menu_DrawTransPic(72, 89, Menu_CachePic(net_tcpipAvailable ? "gfx/netmen4.lmp" : "gfx/dim_tcp.lmp"));
    Menu_DrawTextBox(56, 134, 24, 4);
    for (int i = 0; i < 4; i++)
        Menu_PrintAlternate(64, 142 + 8 * i, kNetHelp[netCursor][i]);
    // Rows are 20 units apart, counted from row 0 at y 32, which puts IPX at 72 and TCP/IP at 92.
    Menu_DrawSpinningCursor(54, 32 + 20 * netCursor);
}

void Menu_Net_Key(int key)
{
    switch (key) {
    case K_ESCAPE: Menu_MultiPlayer_f(); break;
    case K_DOWNARROW:
        Menu_Sound("misc/menu1.wav");
        Net_Step(1);
        break;
    case K_UPARROW:
        Menu_Sound("misc/menu1.wav");
        Net_Step(-1);
        break;
    case K_ENTER:
        menu_enterSound = true;
        // Tested again here because Net_Step can leave the cursor on a row without a transport
        // when none is available.
        if (TransportAvailable(netCursor))
            Menu_LanConfig_f();
        break;
    }
}

// ---- LAN configuration ----

void Menu_LanConfig_f()
{
    Menu_Open(m_lanconfig);
    // Joining over TCP/IP starts on the address field; other cases start on row 1, which is OK for
    // a new game and the local search for a join.
    if (lanCursor == -1)
        lanCursor = !Starting() && TcpipRow() ? 2 : 1;
    // A new game has no address row. The cursor may remember it from an earlier join, so it is
    // moved to OK.
    if (Starting() && lanCursor == 2)
        lanCursor = 1;
    // Each opening returns the port to the default; an edited port is not remembered, though the
    // address text is.
    lanPort = net_defaulthostport;
    snprintf(lanPortText, sizeof lanPortText, "%u", unsigned(lanPort));
    // Opening the menu afresh forgets an earlier connection failure, so its reason is not drawn
    // again.
    menu_returnOnError = false;
    menu_returnReason[0] = 0;
}

void Menu_LanConfig_Draw()
{
    static constexpr int kCursorY[] = {72, 92, 124};
    ScreenPic* title = Menu_CachePic("gfx/p_multi.lmp");
    // Everything but the text positions in y hangs on the title's left edge: a title 200 wide
    // would give x0 = 60.
    int x0 = (320 - Menu_PicWidth(title)) / 2;
    Menu_DrawPic(x0, 4, title);
    char line[64];
    snprintf(line, sizeof line, "%s - %s", Starting() ? "New Game" : "Join Game", TcpipRow() ? "TCP/IP" : "IPX");
    Menu_PrintAlternate(x0, 32, line);
    Menu_PrintAlternate(x0 + 8, 52, "Address:");
    Menu_PrintAlternate(x0 + 80, 52, TcpipRow() ? net_myTcpipAddress : net_myIpxAddress);
    Menu_PrintAlternate(x0 + 8, 72, "Port");
    Menu_DrawTextBox(x0 + 72, 64, 6, 1);
    Menu_PrintAlternate(x0 + 80, 72, lanPortText);
    if (Starting()) {
        Menu_DrawTextBox(x0 + 8, 84, 2, 1);
        Menu_PrintAlternate(x0 + 16, 92, "OK");
    } else {
        Menu_PrintAlternate(x0 + 8, 92, "Search for local games...");
        Menu_PrintAlternate(x0 + 8, 108, "Join game at:");
        Menu_DrawTextBox(x0 + 16, 116, 22, 1);
        Menu_PrintAlternate(x0 + 24, 124, lanJoinText);
    }
    Menu_DrawCharacter(x0, kCursorY[lanCursor], Menu_ListCursor());
    if (lanCursor == 0)
        Menu_DrawCharacter(x0 + 80 + 8 * int(strlen(lanPortText)), 72, Menu_TextCursor());
    if (lanCursor == 2)
        Menu_DrawCharacter(x0 + 24 + 8 * int(strlen(lanJoinText)), 124, Menu_TextCursor());
    if (menu_returnReason[0])
        Menu_PrintWhite(x0 + 8, 148, menu_returnReason);
}

void Menu_LanConfig_Key(int key)
{
    switch (key) {
    case K_ESCAPE: Menu_Net_f(); return;
    case K_UPARROW:
        Menu_Step(&lanCursor, -1, 3);
        // Menu_Step runs over three rows, so for a new game the missing row 2 is corrected
        // afterwards: going up from 0 reaches 2 and becomes 1, and going down from 1 reaches 2 and
        // becomes 0.
        if (Starting() && lanCursor == 2)
            lanCursor = 1;
        break;
    case K_DOWNARROW:
        Menu_Step(&lanCursor, 1, 3);
        if (Starting() && lanCursor == 2)
            lanCursor = 0;
        break;
    case K_ENTER:
        if (lanCursor == 0)
            break;
        menu_enterSound = true;
        Cbuf_AddText("stopdemo\n");
        // The edited port reaches the network layer here, before the search, connection or new
        // game that follows; typing alone changes just this menu.
        net_hostport = lanPort;
        if (lanCursor == 1) {
            if (Starting())
                Menu_GameOptions_f();
            else
                Menu_Search_f();
        } else {
            // Must be saved before Menu_Close, which sets the state to none; otherwise a failed
            // connection would have no menu to return to.
            menu_returnState = menu_state;
            menu_returnOnError = true;
            Menu_Close();
            AddCommand("connect \"%s\"\n", lanJoinText);
        }
        break;
    case K_BACKSPACE:
        if (lanCursor == 0)
            RemoveLastChar(lanPortText);
        else if (lanCursor == 2)
            RemoveLastChar(lanJoinText);
        break;
    default:
        if (key < 32 || key > 127)
            break;
        // Letters in the address are stored in lower case, and the port field takes digits alone.
        // Other characters are dropped.
        if (lanCursor == 2)
            AppendChar(lanJoinText, sizeof lanJoinText, key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key);
        else if (lanCursor == 0 && key >= '0' && key <= '9')
            AppendChar(lanPortText, sizeof lanPortText, key);
        break;
    }
    // The text always shows the last valid port.
    long port = strtol(lanPortText, nullptr, 10);
    // Too large a number leaves lanPort as it was: typing 9 after "6553" gives 65539, which is
    // refused, and the text goes back to "6553".
    if (port <= 65535)
        lanPort = int(port);
    // Rewriting also tidies the text. Deleting the last digit leaves nothing, which reads as 0 and
    // shows "0"; typing 8 then gives "08", rewritten as "8".
    snprintf(lanPortText, sizeof lanPortText, "%u", unsigned(lanPort));
}

// ---- game options ----

namespace {

struct Level {
    const char* map;
    const char* title;
};

// A run of consecutive entries in the level table of the same game: firstLevel is the index of the
// first and levels is how many follow, itself included.
struct Episode {
    const char* title;
    int firstLevel;
    int levels;
};

// The order matters, because the episodes refer to it by index. Inserting a map shifts firstLevel
// of every later episode and needs its own episode's count raised.
constexpr Level kLevels[] = {
    {"start", "Entrance"},
    {"quarry1", "Quarry Gate"}, {"quarry2", "Cutting Floor"}, {"quarry3", "Flooded Pit"},
    {"quarry4", "Crane Yard"}, {"quarry5", "Slate Halls"}, {"quarry6", "Overseer's Lodge"},
    {"quarry7", "Deep Seam"}, {"quarry8", "Rockfall"},
    {"marsh1", "Reed Causeway"}, {"marsh2", "Sunken Mill"}, {"marsh3", "Peat Cellars"},
    {"marsh4", "Heron Tower"}, {"marsh5", "Drowned Chapel"}, {"marsh6", "Willow Locks"},
    {"marsh7", "Fen Keep"},
    {"forge1", "Ash Gate"}, {"forge2", "Bellows Hall"}, {"forge3", "Slag Run"},
    {"forge4", "Anvil Court"}, {"forge5", "Cinder Vaults"}, {"forge6", "Smelter"},
    {"forge7", "Hearth"},
    {"spire1", "Lower Stair"}, {"spire2", "Bell Loft"}, {"spire3", "Gallery"},
    {"spire4", "Archive"}, {"spire5", "Wind Bridge"}, {"spire6", "Clock Room"},
    {"spire7", "Crown"}, {"spire8", "Summit"},
    {"finale", "The Last Door"},
    {"arena", "Arena"}, {"dm2", "Cistern"}, {"dm3", "Yards"},
    {"dm4", "Foundry"}, {"dm5", "Cloister"}, {"dm6", "Long Hall"},
};
// Catches a changed number of maps, but not a changed order or an episode table that no longer
// agrees.
static_assert(std::size(kLevels) == 38);

// Each firstLevel is the previous one plus its levels: The Marsh starts at 9 and has 7, so The
// Forge starts at 16. The last run, 32 + 6, ends at the table's 38.
constexpr Episode kEpisodes[] = {
    {"Welcome", 0, 1},     {"The Quarry", 1, 8}, {"The Marsh", 9, 7}, {"The Forge", 16, 7},
    {"The Spire", 23, 8},  {"The End", 31, 1},   {"Deathmatch Arenas", 32, 6},
};

constexpr Level kCorvaneLevels[] = {
    {"start", "Entrance"},
    {"cv1m1", "Salt Road"}, {"cv1m2", "Brine Works"}, {"cv1m3", "Tidal Gate"}, {"cv1m4", "Lighthouse"},
    {"cv1m5", "Wreck"},
    {"cv2m1", "Kiln Street"}, {"cv2m2", "Glassworks"}, {"cv2m3", "Furnace Row"}, {"cv2m4", "Ember Hall"},
    {"cv2m5", "Pot House"}, {"cv2m6", "Chimney"},
    {"cv3m1", "Orchard"}, {"cv3m2", "Cider Press"}, {"cv3m3", "Granary"}, {"cv3m4", "Barn Loft"},
    {"cv4end", "Harvest"},
    {"cvdm1", "Threshing Floor"},
};
static_assert(std::size(kCorvaneLevels) == 18);

constexpr Episode kCorvaneEpisodes[] = {
    {"Welcome", 0, 1},   {"The Coast", 1, 5}, {"The Kilns", 6, 6}, {"The Orchards", 12, 4},
    {"The Harvest", 16, 1}, {"Deathmatch Arena", 17, 1},
};

constexpr Level kOstrelLevels[] = {
    {"start", "Entrance"},
    {"os1m1", "Frost Gate"}, {"os1m2", "Ice Mill"}, {"os1m3", "Glacier Road"}, {"os1m4", "Snow Keep"},
    {"os1m5", "Frozen Lake"}, {"os1m6", "Hoarfrost Hall"}, {"os1m7", "Rime Tower"},
    {"os2m1", "Thaw"}, {"os2m2", "Meltwater"}, {"os2m3", "Floodgates"}, {"os2m4", "Rapids"},
    {"os2m5", "Dam"}, {"os2m6", "Spillway"}, {"os2m7", "Reservoir"}, {"os2m8", "Turbine Hall"},
    {"osctf1", "Twin Bastions"},
};
static_assert(std::size(kOstrelLevels) == 17);

constexpr Episode kOstrelEpisodes[] = {
    {"Welcome", 0, 1}, {"The Frost", 1, 7}, {"The Thaw", 8, 8}, {"Capture the Flag", 16, 1},
};

// Must choose by the same flags in the same order as Episodes(), since the indices of one table
// are meaningless in another. com_corvane wins if both flags are set.
std::span<const Level> Levels()
{
    return com_corvane ? std::span<const Level>(kCorvaneLevels)
                       : com_ostrel ? std::span<const Level>(kOstrelLevels) : std::span<const Level>(kLevels);
}

std::span<const Episode> Episodes()
{
    return com_corvane ? std::span<const Episode>(kCorvaneEpisodes)
                       : com_ostrel ? std::span<const Episode>(kOstrelEpisodes) : std::span<const Episode>(kEpisodes);
}

// Episode 2, level 3 of the base tables is 9 + 3 = 12, "marsh4". The reference stays valid after
// the temporary span is gone, because it refers to a static table. Both choices must be in range,
// which Menu_GameOptions_f and GameOptions_Change see to.
const Level& ChosenLevel() { return Levels()[Episodes()[startEpisode].firstLevel + startLevel]; }

const char* TeamplayText(int t)
{
    switch (t) {
    case 1: return "No Friendly Fire";
    case 2: return "Friendly Fire";
    }
    // Modes 3 to 6 have names just with com_ostrel, matching the upper limit in
    // GameOptions_Change; elsewhere they read as "Off", as does 0.
    if (com_ostrel) {
        switch (t) {
        case 3: return "Tag";
        case 4: return "Capture the Flag";
        case 5: return "One Flag CTF";
        case 6: return "Three Team CTF";
        }
    }
    return "Off";
}

const char* SkillText(int s)
{
    switch (s) {
    case 0: return "Easy difficulty";
    case 1: return "Normal difficulty";
    case 2: return "Hard difficulty";
    }
    return "Nightmare difficulty";
}

float Value(const char* name) { return Cvar_VariableValue(name); }

// d is -1 or 1. Each case number is a row of Menu_GameOptions_Draw; row 0, the begin button, is
// handled by the caller. Apart from the player count, the values wrap at their ends.
void GameOptions_Change(int d)
{
    switch (gameCursor) {
    case 1:
        maxPlayers += d;
        if (maxPlayers > svs.maxclientslimit) {
            maxPlayers = svs.maxclientslimit;
            // Raises the note that Menu_GameOptions_Draw shows: stepping past a limit of 8 gives
            // 9, which is set back to 8 and starts the five seconds.
            playerLimitNoteTime = host_clock.realtime;
        }
        if (maxPlayers < 2)
            maxPlayers = 2;
        break;
    // A two-way switch, so both directions do the same.
    case 2: Cvar_SetValue("coop", Value("coop") ? 0 : 1); break;
    case 3: Cvar_SetValue("teamplay", float(Wrap(int(Value("teamplay")) + d, 0, com_ostrel ? 6 : 2))); break;
    case 4: Cvar_SetValue("skill", float(Wrap(int(Value("skill")) + d, 0, 3))); break;
    case 5: Cvar_SetValue("fraglimit", float(Wrap(int(Value("fraglimit")) + 10 * d, 0, 100))); break;
    case 6: Cvar_SetValue("timelimit", float(Wrap(int(Value("timelimit")) + 5 * d, 0, 60))); break;
    case 7:
        startEpisode = Wrap(startEpisode + d, 0, int(Episodes().size()) - 1);
        // The new episode may have fewer levels, so keeping the old level could point beyond its
        // run.
        startLevel = 0;
        break;
    case 8: startLevel = Wrap(startLevel + d, 0, Episodes()[startEpisode].levels - 1); break;
    }
}

void BeginGame()
{
    // The queue keeps this order: a running game is ended, listening turned off and the player
    // count set before the map command starts the new game.
    if (sv.active)
        Cbuf_AddText("disconnect\n");
    Cbuf_AddText("listen 0\n");
    char line[64];
    snprintf(line, sizeof line, "maxplayers %u\n", unsigned(maxPlayers));
    Cbuf_AddText(line);
    // Called at once, while the commands above still wait in the buffer. The hook is optional,
    // hence the test.
    if (ks_screen.SCR_ShowLoadingPlaque)
        ks_screen.SCR_ShowLoadingPlaque();
    AddCommand("map %s\n", ChosenLevel().map);
}

} // namespace

void Menu_GameOptions_f()
{
    Menu_Open(m_gameoptions);
    if (maxPlayers == 0)
        maxPlayers = svs.maxclients;
    // A count below 2, as in a single-player game, is no use here and is replaced by the server's
    // limit.
    if (maxPlayers < 2)
        maxPlayers = svs.maxclientslimit;
    // The game may have changed since the last visit (another -game directory).
    if (startEpisode >= int(Episodes().size()) || startLevel >= Episodes()[startEpisode].levels)
        startEpisode = startLevel = 0;
}

void Menu_GameOptions_Draw()
{
    // One y for each value of gameCursor; the gaps set off the begin button and the episode and
    // level rows.
    static constexpr int kCursorY[] = {40, 56, 64, 72, 80, 88, 96, 112, 120};
    char text[32];
    DrawMultiTitle(true);
    Menu_DrawTextBox(152, 32, 10, 1);
    Menu_PrintAlternate(160, 40, "begin game");
    Menu_PrintAlternate(0, 56, "      Max players");
    snprintf(text, sizeof text, "%i", maxPlayers);
    Menu_PrintAlternate(160, 56, text);
    Menu_PrintAlternate(0, 64, "        Game Type");
    Menu_PrintAlternate(160, 64, Value("coop") ? "Cooperative" : "Deathmatch");
    Menu_PrintAlternate(0, 72, "        Teamplay");
    Menu_PrintAlternate(160, 72, TeamplayText(int(Value("teamplay"))));
    Menu_PrintAlternate(0, 80, "            Skill");
    Menu_PrintAlternate(160, 80, SkillText(int(Value("skill"))));
    Menu_PrintAlternate(0, 88, "       Frag Limit");
    int frags = int(Value("fraglimit"));
    snprintf(text, sizeof text, "%i frags", frags);
    Menu_PrintAlternate(160, 88, frags ? text : "none");
    Menu_PrintAlternate(0, 96, "       Time Limit");
    int minutes = int(Value("timelimit"));
    snprintf(text, sizeof text, "%i minutes", minutes);
    Menu_PrintAlternate(160, 96, minutes ? text : "none");
    Menu_PrintAlternate(0, 112, "         Episode");
    Menu_PrintAlternate(160, 112, Episodes()[startEpisode].title);
    Menu_PrintAlternate(0, 120, "           Level");
    Menu_PrintAlternate(160, 120, ChosenLevel().title);
    Menu_PrintAlternate(160, 128, ChosenLevel().map);
    Menu_DrawCharacter(144, kCursorY[gameCursor], Menu_ListCursor());
    // The time doubles as the flag. Drawing clears it after five seconds, so the note goes away
    // without a key being pressed.
    if (playerLimitNoteTime) {
        if (host_clock.realtime - playerLimitNoteTime < 5) {
            static constexpr const char* kNote[] = {"  More than 4 players   ", " requires using command ",
                                                    "line parameters; please ", "   see techinfo.txt.    "};
            Menu_DrawTextBox(56, 138, 24, 4);
            for (int i = 0; i < 4; i++)
                Menu_PrintAlternate(64, 146 + 8 * i, kNote[i]);
        } else {
            playerLimitNoteTime = 0;
        }
    }
}

void Menu_GameOptions_Key(int key)
{
    switch (key) {
    case K_ESCAPE: Menu_Net_f(); break;
    case K_UPARROW: Menu_Step(&gameCursor, -1, 9); break;
    case K_DOWNARROW: Menu_Step(&gameCursor, 1, 9); break;
    case K_LEFTARROW:
    case K_RIGHTARROW:
        if (gameCursor == 0)
            break;
        Menu_Sound("misc/menu3.wav");
        GameOptions_Change(key == K_LEFTARROW ? -1 : 1);
        break;
    case K_ENTER:
        Menu_Sound("misc/menu2.wav");
        if (gameCursor == 0)
            BeginGame();
        else
            GameOptions_Change(1);
        break;
    }
}

// ---- server search and list ----

void Menu_Search_f()
{
    // Opened without the enter sound.
    Menu_Open(m_search, false);
    // The two flags are set before NET_Slist_f starts the search they apply to.
    net_slistSilent = true;
    net_slistLocal = false;
    searchCompleted = false;
    NET_Slist_f();
}

// Drives the search as well as showing it: each draw polls the network until the search ends. It
// then opens the server list if anything was found, or shows the failure for three seconds and
// returns to the LAN configuration.
void Menu_Search_Draw()
{
    DrawMultiTitle(false);
    Menu_DrawTextBox(108, 32, 12, 1);
    Menu_PrintAlternate(116, 40, "Searching...");
    if (net_slistInProgress) {
        NET_Poll();
        return;
    }
    // The end time is taken once, on the first draw after the search. Taking it on each draw would
    // keep the difference at zero and the menu would not move on.
    if (!searchCompleted) {
        searchCompleted = true;
        searchCompletedTime = host_clock.realtime;
    }
    if (net_hostcacheCount) {
        Menu_ServerList_f();
        return;
    }
    Menu_PrintWhite(72, 64, "No Drevo servers found");
    if (host_clock.realtime - searchCompletedTime < 3)
        return;
    Menu_LanConfig_f();
}

void Menu_ServerList_f()
{
    Menu_Open(m_slist);
    slistCursor = 0;
    menu_returnOnError = false;
    menu_returnReason[0] = 0;
    slistSorted = false;
}

void Menu_ServerList_Draw()
{
    // The cursor, the sorting and the drawing all use this bounded count, so none goes past the
    // cache array.
    int count = std::min(net_hostcacheCount, HOSTCACHESIZE);
    if (!slistSorted) {
        // Sorts the network layer's own array in place by byte order of the names, so row n on
        // screen is entry n, and the key handler can connect with slistCursor as the index.
        for (int i = 0; i < count; i++)
            for (int j = i + 1; j < count; j++)
                if (strcmp(net_hostcache[j].name, net_hostcache[i].name) < 0)
                    std::swap(net_hostcache[i], net_hostcache[j]);
        slistSorted = true;
    }
    DrawMultiTitle(false);
    for (int n = 0; n < count; n++) {
        const HostCacheEntry& e = net_hostcache[n];
        char line[64];
        // Without a known maximum the user counts are left out. Name and map are both cut and
        // padded to 15 characters, which keeps the columns in line.
        if (e.maxusers)
            snprintf(line, sizeof line, "%-15.15s %-15.15s %2u/%2u\n", e.name, e.map, unsigned(e.users),
                     unsigned(e.maxusers));
        else
            snprintf(line, sizeof line, "%-15.15s %-15.15s\n", e.name, e.map);
        // Cuts the line at the newline, which would otherwise be drawn as a character.
        line[strcspn(line, "\n")] = 0;
        Menu_PrintAlternate(16, 32 + 8 * n, line);
    }
    Menu_DrawCharacter(0, 32 + 8 * slistCursor, Menu_ListCursor());
    if (menu_returnReason[0])
        Menu_PrintWhite(16, 148, menu_returnReason);
}

void Menu_ServerList_Key(int key)
{
    int count = std::min(net_hostcacheCount, HOSTCACHESIZE);
    switch (key) {
    case K_SPACE: Menu_Search_f(); break;
    case K_ESCAPE: Menu_LanConfig_f(); break;
    case K_UPARROW:
    case K_LEFTARROW:
        // With an empty list there is no range to wrap over, so the cursor stays at 0.
        if (count)
            Menu_Step(&slistCursor, -1, count);
        break;
    case K_DOWNARROW:
    case K_RIGHTARROW:
        if (count)
            Menu_Step(&slistCursor, 1, count);
        break;
    case K_ENTER:
        // Also covers the empty list, where the cursor is 0 and so is the count.
        if (slistCursor >= count)
            break;
        Menu_Sound("misc/menu2.wav");
        // Saved before Menu_Close resets the state, so that a failed connection can reopen the
        // list.
        menu_returnState = menu_state;
        menu_returnOnError = true;
        slistSorted = false;
        Menu_Close();
        // Connects by cname, not by the name shown in the list.
        AddCommand("connect \"%s\"\n", net_hostcache[slistCursor].cname);
        break;
    }
}

// Some of these values mean "not set yet" to the functions that open the menus: an empty setupName
// loads the player's name, lanCursor -1 picks a starting row, and maxPlayers 0 takes the server's
// count. Other values would skip those defaults.
void Menu_Multi_ClearState()
{
    multiCursor = setupCursor = setupTop = setupBottom = 0;
    setupHostname[0] = setupName[0] = makerName[0] = 0;
    makerRow = makerColumn = 0;
    netCursor = 0;
    lanCursor = -1;
    lanPort = 0;
    lanPortText[0] = lanJoinText[0] = 0;
    gameCursor = maxPlayers = startEpisode = startLevel = 0;
    playerLimitNoteTime = 0;
    searchCompleted = false;
    searchCompletedTime = 0;
    slistCursor = 0;
    slistSorted = false;
}
