// Start-up scripts, default settings, the location and point files of the start map,
// and the few files the engine opens outside the search path.
#include "tools/common/lewriter.h"
#include "tools/gen/gendata.h"

#include <cstdio>

namespace gen {

namespace {

const char kStartScript[] =
    "// Run at start-up, before the command line's +commands.\n"
    "exec default.cfg\n"
    "exec config.cfg\n"
    "exec autoexec.cfg\n"
    "stuffcmds\n";

std::string DefaultConfig(const char* heading)
{
    std::string s = std::string("// ") + heading + "\n";
    s += "// Key bindings and archived settings. The options menu's reset runs this file again.\n"
         "unbindall\n";
    static const char* const binds[][2] = {
        {"w", "+forward"},       {"s", "+back"},        {"a", "+moveleft"},        {"d", "+moveright"},
        {"UPARROW", "+forward"}, {"DOWNARROW", "+back"}, {"LEFTARROW", "+left"},   {"RIGHTARROW", "+right"},
        {"SPACE", "+jump"},      {"SHIFT", "+speed"},   {"CTRL", "+attack"},       {"MOUSE1", "+attack"},
        {"MOUSE2", "+jump"},     {"e", "+moveup"},      {"c", "+movedown"},        {"ALT", "+strafe"},
        {"PGUP", "+lookup"},     {"PGDN", "+lookdown"}, {"END", "centerview"},     {"\\", "+mlook"},
        {"INS", "+klook"},       {"1", "impulse 1"},    {"2", "impulse 2"},        {"3", "impulse 3"},
        {"4", "impulse 4"},      {"5", "impulse 5"},    {"6", "impulse 6"},        {"7", "impulse 7"},
        {"8", "impulse 8"},      {"/", "impulse 10"},   {"MWHEELUP", "impulse 10"}, {"TAB", "+showscores"},
        {"t", "messagemode"},    {"y", "messagemode2"}, {"`", "toggleconsole"},    {"~", "toggleconsole"},
        {"PAUSE", "pause"},      {"F1", "help"},        {"F2", "menu_save"},       {"F3", "menu_load"},
        {"F4", "menu_options"},  {"F5", "menu_multiplayer"}, {"F6", "save quick"}, {"F9", "load quick"},
        {"F10", "quit"},         {"F12", "screenshot"}, {"-", "sizedown"},         {"=", "sizeup"},
    };
    for (const auto& b : binds)
        s += std::string("bind \"") + b[0] + "\" \"" + b[1] + "\"\n";
    s += "\n"
         "volume \"0.7\"\n"
         "bgmvolume \"1\"\n"
         "sensitivity \"3\"\n"
         "viewsize \"100\"\n"
         "fov \"90\"\n"
         "crosshair \"1\"\n"
         "_cl_name \"player\"\n"
         "_cl_color \"0\"\n"
         "cl_forwardspeed \"400\"\n"
         "cl_backspeed \"400\"\n"
         "cl_sidespeed \"350\"\n"
         "lookspring \"0\"\n"
         "lookstrafe \"0\"\n"
         "freelook \"1\"\n"
         "m_pitch \"0.022\"\n";
    return s;
}

// Named places of the start map (its hall, pool, ledge, corridor and lower room). One
// line gives its corners maximum first and one name is quoted, as people write them; the
// comment line is skipped by the reader.
const char kStartLocations[] =
    "// x1, y1, z1, x2, y2, z2, name\n"
    "-512, -256, 0, -128, 256, 256, the hall\n"
    "-480, 96, -96, -288, 224, 0, the pool\n"
    "-256, -256, 128, -128, -96, 256, the ledge\n"
    "384, 64, 128, -128, -64, 0, east corridor\n"
    "384, -256, -128, 896, 256, 192,   \"lower room\"\n";

// A trail of points from the player start through the door and the corridor down into
// the lower room, as the leak finder writes them.
std::string PointFile()
{
    static const double path[4][3] = {{-448, 0, 24}, {-128, 0, 24}, {384, 0, 24}, {640, 0, -104}};
    std::string s;
    char line[96];
    for (int i = 0; i < 20; i++) {
        double t = i / 19.0 * 3.0;
        int seg = i == 19 ? 2 : static_cast<int>(t);
        double f = t - seg;
        double p[3];
        for (int k = 0; k < 3; k++)
            p[k] = path[seg][k] + (path[seg + 1][k] - path[seg][k]) * f;
        std::snprintf(line, sizeof line, "%.1f %.1f %.1f\n", p[0], p[1], p[2]);
        s += line;
    }
    return s;
}

// Lines for say_rand0: one empty (skipped) and one ending in a carriage return.
const char kRandomMessages[] =
    "Nice shot!\n"
    "Watch the stairs.\n"
    "\n"
    "Regroup in the hall.\r\n"
    "Who turned off the lights?\n";

// A few remembered names, 20-byte records: address of the first three octets, name.
std::vector<uint8_t> IpLog()
{
    struct Rec {
        uint32_t address;
        const char* name;
    };
    static const Rec recs[] = {{0x7F0000u, "player"}, {0x7F0000u, "visitor"}, {0x0A0001u, "ranger"}};
    tools::ByteWriter w;
    for (const Rec& r : recs) {
        w.U32(r.address);
        w.FixedString(r.name, 16);
    }
    return std::move(w.bytes);
}

} // namespace

void Gen_TextFiles(DataSet& out)
{
    out.AddText("drevo.rc", kStartScript, "start-up script");
    out.AddText("default.cfg", DefaultConfig("Kestrane default settings"),
                "key bindings and archived settings (overridden by pak1.pak)");
    out.AddText("default.cfg", DefaultConfig("Kestrane default settings, patch 1"),
                "key bindings and archived settings: the copy the search path finds first", Place::Patch);
    out.AddText("locs/start.loc", kStartLocations, "named places of maps/start.bsp");
    out.AddText("maps/start.pts", PointFile(), "point file of maps/start.bsp, 20 points");
    out.AddText("msgrand0.txt", kRandomMessages, "random messages of say_rand0 (read with a plain file open)",
                Place::Loose);
    out.Add("iplog.dat", IpLog(), "IP log: 3 records of address and name (read with a plain file open)",
            Place::Loose);
}

} // namespace gen
