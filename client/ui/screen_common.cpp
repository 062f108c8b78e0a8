// The screen pieces the GL and software screen updates share.
#include "client/ui/screen_common.h"

#include <array>
#include <cstring>
#include <vector>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "client/audio/snd_out.h"
#include "client/client.h"
#include "client/ui/draw2d.h"
#include "client/ui/keys.h"
#include "client/ui/menu.h"
#include "client/ui/sbar.h"
#include "core/random.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/sys.h"

// Draws the screen overlays and keeps their state between frames: the centre message, the
// read-outs, the console slide and a column-based character effect. Setters such as
// Screen_SetCenterMessage and Screen_StartMatrixEffect fill file-level state, and the matching
// draw calls advance it once per call, so calling one twice in a frame runs it too fast. Timing
// comes from host_clock, except that the message's typing follows cl.time. Console movement works
// on the caller's height, which Screen_TellInterface then passes to the status bar and menu.
CenterPrint scr_centerPrint;

namespace {

double fpsTime;
int fpsFrames, fpsShown;
// speedShown is negative until the first sampling window closes, which keeps the read-out blank
// until there is a value.
float speedPeak, speedShown = -1;
double speedWindowStart;
int turtleFrames;

}  // namespace

void Screen_SetCenterMessage(const char* text, float centerTime)
{
    CenterPrint& c = scr_centerPrint;
    // A null text becomes an empty message. Lines are counted from the bounded copy, so the count
    // matches what is drawn even when the text was cut.
    COM_CopyBounded(c.text, text ? text : "", sizeof c.text);
    c.lines = 1;
    for (const char* s = c.text; *s; s++)
        if (*s == '\n')
            c.lines++;
    c.timeLeft = centerTime;
    c.start = cl.time;
}

void Screen_DrawCenterMessage(int width, int height, float printSpeed)
{
    CenterPrint& c = scr_centerPrint;
    c.eraseLines = std::max(c.eraseLines, c.lines);
    // The time runs down even while keys go elsewhere, so a message can expire behind the console
    // or menu. During intermission the expiry is ignored.
    c.timeLeft -= float(host_clock.frametime);
    if ((c.timeLeft <= 0 && !cl.intermission) || key_dest != key_game)
        return;
    if (cl_scoreboard_clean.value && Hud_ScoresShown())
        return;
    c.eraseCount = 0;
    // In intermission the text types itself out: at a printSpeed of 8, 2.5 seconds after the start
    // gives 20 characters. 9999 exceeds the text buffer, so otherwise the whole message shows.
    int remaining = cl.intermission ? int(printSpeed * (cl.time - c.start)) : 9999;
    Screen_DrawCenteredLines(c.text, width, c.lines <= 4 ? int(height * 0.35) : 48, remaining);
}

void Screen_DrawCenteredLines(const char* text, int width, int y, int remaining)
{
    for (const char* start = text;;) {
        int length = 0;
        while (length < 40 && start[length] && start[length] != '\n')
            length++;
        // Centring uses the full line length, not the part revealed so far, so a line being typed
        // does not shift. Ten characters on a 320 screen start at x = 120.
        int x = (width - 8 * length) / 2;
        for (int j = 0; j < length; j++, x += 8) {
            if (remaining-- <= 0)
                return;
            Draw2D_Character(x, y, (unsigned char)start[j]);
        }
        y += 8;
        // Skips to the newline, dropping whatever a line has beyond 40 characters. Dropped
        // characters and newlines do not use up `remaining`.
        while (*start && *start != '\n')
            start++;
        if (!*start)
            return;
        start++;
    }
}

void Screen_AltString(int x, int y, const char* text)
{
    char alt[64];
    size_t i = 0;
    // Stops at 63 characters to leave room for the terminator; longer text is cut.
    for (; text[i] && i + 1 < sizeof alt; i++)
        alt[i] = char(text[i] | 0x80);
    alt[i] = 0;
    Draw2D_String(x, y, alt);
}

void Screen_DrawFrameRate(int width, bool shown, bool belowSpeed)
{
    double now = host_clock.realtime;
    // Frames are counted even while the read-out is hidden, so it has a current figure when
    // switched on. 61 frames in 1.02 seconds show as 60.
    fpsFrames++;
    if (now - fpsTime > 1.0) {
        fpsShown = int(fpsFrames / (now - fpsTime) + 0.5);
        fpsFrames = 0;
        fpsTime = now;
    }
    if (!shown)
        return;
    char text[16];
    snprintf(text, sizeof text, "%3d", fpsShown);
    Draw2D_String(width - 48, belowSpeed ? 16 : 8, text);
}

void Screen_DrawSpeedometer(int width, bool shown)
{
    if (!shown)
        return;
    double now = host_clock.realtime;
    // A window start later than now means the clock went back; without this reset the window would
    // not close until the clock caught up.
    if (speedWindowStart > now) {
        speedWindowStart = 0;
        speedShown = -1;
        speedPeak = 0;
    }
    // Keeps the highest horizontal speed of the current 0.1 second window; vertical movement is
    // left out. The peak is published when the window closes and is first drawn on the next call.
    speedPeak = std::max(speedPeak, std::hypot(cl.velocity[0], cl.velocity[1]));
    if (speedShown >= 0) {
        char text[16];
        snprintf(text, sizeof text, "%3d", int(speedShown));
        Screen_AltString(width - 48, 8, text);
    }
    if (now - speedWindowStart >= 0.1) {
        speedWindowStart = now;
        speedShown = speedPeak;
        speedPeak = 0;
    }
}

void Screen_DrawDownloadProgress(int width)
{
    double fraction = std::clamp(cls.webdl_progress, 0.0, 1.0);
    Draw2D_Fill(0, 20, width, 2, 0);
    Draw2D_Fill(0, 0, width, 20, 98);
    // The 144 pixels held back keep the bar clear of the label, which starts at width - 128. Half
    // done on a 320 screen gives 88 pixels.
    Draw2D_Fill(0, 8, int((width - 144) * fraction), 8, 8);
    char text[32];
    snprintf(text, sizeof text, "download: %2.1f%%", fraction * 100);
    Screen_AltString(width - 128, 8, text);
}

float SCR_ConvertFov(float fov, float fromExtent, float toExtent)
{
    if (fov < 1 || fov > 179)
        Sys_FatalError("Bad fov: %f", fov);
    // Dividing by 360 rather than 180 gives the half angle in radians. 90 degrees across 320
    // becomes about 64 degrees across 200.
    double half = std::tan(fov * M_PI / 360.0);
    return float(2.0 * std::atan(toExtent * half / fromExtent) * 180.0 / M_PI);
}

bool Screen_WaitYesNo(float timeout)
{
    S_ClearBuffer();
    // Only a key pressed while the question is up answers it.
    key_lastpress = 0;
    double deadline = Sys_Seconds() + timeout;
    double now = 0;
    do {
        key_count = -1;
        Sys_PumpMessages();
        // With no time-out `now` stays 0, so the deadline never passes and only a key ends the
        // loop.
        if (timeout)
            now = Sys_Seconds();
    } while (key_lastpress != 'y' && key_lastpress != 'n' && key_lastpress != K_ESCAPE && now <= deadline);
    // A wait that timed out must not swallow the next key.
    key_count = 0;
    // A 'y' that arrives in the pass that overran the deadline still counts as no.
    return now <= deadline && key_lastpress == 'y';
}

float Screen_SlideConsole(float current, float target, float step)
{
    // The clamp to the target prevents overshoot: from 100 toward 0 by 30 goes 70, 40, 10, 0.
    if (target < current)
        return std::max(current - step, target);
    if (target > current)
        return std::min(current + step, target);
    return current;
}

void Screen_MoveConsole(float& current, float& target, int screenHeight, float speed)
{
    if (cl.worldmodel && cls.signon == 4) {
        con.forcedUp = 0;
        target = key_dest == key_console ? float(screenHeight / 2) : 0;
    } else {
        con.forcedUp = 1;
        // Setting both values makes the console cover the screen at once; the slide below then
        // finds nothing to move.
        target = current = float(screenHeight);
    }
    float timescale = Cvar_VariableValue("host_timescale");
    // Dividing takes the time scale back out of the frame time, so the console slides at the same
    // real speed in slow motion. Zero or negative scales count as 1.
    float step = float(speed * host_clock.frametime / (timescale > 0 ? timescale : 1));
    current = Screen_SlideConsole(current, target, step);
}

void Screen_TellInterface(int width, int height, int lines, int pages, float conCurrent)
{
    // copyEverything is left alone here because the bar sets that one itself.
    hud_screen.width = width;
    hud_screen.height = height;
    hud_screen.lines = lines;
    hud_screen.pages = pages;
    hud_screen.consoleFull = conCurrent >= height;
    menu_screen.width = width;
    menu_screen.height = height;
    menu_screen.consoleVisible = conCurrent > 0;
}

bool Screen_DrawConsoleOrNotify(float conCurrent)
{
    // A console less than one pixel down still counts as down: it is drawn with 0 lines and the
    // notify lines are skipped.
    if (conCurrent > 0) {
        Con_DrawConsole(int(conCurrent), true);
        return true;
    }
    if (key_dest == key_game || key_dest == key_message)
        Con_DrawNotify();
    return false;
}

void Screen_ClampViewVariables()
{
    if (Cvar_VariableValue("viewsize") < 30)
        Cvar_Set("viewsize", "30");
    else if (Cvar_VariableValue("viewsize") > 120)
        Cvar_Set("viewsize", "120");
    if (Cvar_VariableValue("fov") < 10)
        Cvar_Set("fov", "10");
    else if (Cvar_VariableValue("fov") > 170)
        Cvar_Set("fov", "170");
}

void Screen_PlaquePic(const char* path, int width, int height)
{
    ScreenPic* pic = ks_draw.Draw_CachePic ? ks_draw.Draw_CachePic(path) : nullptr;
    if (!pic)
        return;
    int x = (width - pic->width) / 2, y = (height - 48 - pic->height) / 2;
    // Only where it fits: the 2-D layers refuse pictures off the screen.
    if (x >= 0 && y >= 0 && x + pic->width <= width && y + pic->height <= height)
        Draw2D_Pic(x, y, pic);
}

void Screen_DrawIcons(int x, int y, int width, int height, ScreenPic* net, ScreenPic* turtle, bool showTurtle,
                      bool showPause)
{
    if (host_clock.realtime - cl.last_received_message >= 0.3 && !cls.demoplayback)
        Draw2D_Pic(x + 64, y, net);
    if (showTurtle) {
        // The turtle needs three slow frames in a row; one frame under 0.1 seconds restarts the
        // count, so a single hitch shows nothing.
        if (host_clock.frametime < 0.1)
            turtleFrames = 0;
        else if (++turtleFrames >= 3)
            Draw2D_Pic(x, y, turtle);
    }
    if (showPause && cl.paused)
        Screen_PlaquePic("gfx/pause.lmp", width, height);
}

bool Screen_FreeShotName(const char* extension, char* name, int size)
{
    for (int i = 0; i < 10000; i++) {
        char path[MAX_OSPATH];
        snprintf(name, size_t(size), "drevo%04i.%s", i, extension);
        if (COM_FormatChecked("SCR_ScreenShot_f", path, sizeof path, "%s/%s", com_gamedir, name) < 0)
            return false;
        if (Sys_FileExists(path) == -1)
            return true;
    }
    return false;
}

// ---- the matrix effect ----

namespace {

constexpr int kGridColumns = 200, kGridRows = 150;
constexpr int kModulus = 8191;
constexpr char kMatrixText[] = "KESTRANE";  // the centred line's glyphs

constexpr int Fold(int s)
{
    // 8192 leaves remainder 1 modulo 8191, so the high bits can simply be added to the low ones:
    // 20000 gives 3616 + 2 = 3618. For the products formed here the sum stays below twice the
    // modulus, so one subtraction finishes the job.
    s = (s & 0x1FFF) + (s >> 13);
    return s >= kModulus ? s - kModulus : s;
}
constexpr int StepForward(int s) { return Fold(s * 2187); }
constexpr int StepBack(int s) { return Fold(s * 5794); }  // 5794 x 2187 = 1 (mod 8191)

// The text records' seeds: each row steps once before it is shown, so the last row of a
// record (stepped back length - 1 times) shows the table entry stepped forward once.
constexpr std::array<int, 8> kTextSeeds = [] {
    std::array<int, 8> seeds{};
    // 'K' is 75, so 27 is stepped back to 809; one step forward returns 27, and drawing adds 48
    // again. Characters below 48 would not survive this, and the array size must match the text
    // length.
    for (size_t i = 0; i < seeds.size(); i++)
        seeds[i] = StepBack(kMatrixText[i] - 48);
    return seeds;
}();

// x and start are grid cells, length is in rows and delay in effect frames. The seed generates the
// column's glyphs from the top down.
struct MatrixColumn {
    int x, start, length, delay, seed;
};

struct MatrixEffect {
    std::vector<MatrixColumn> columns;
    size_t normal;  // the columns before these are falling digits, the rest the text line
    int rows;
    int frame;      // 0: not running
    int updates;
    char savedCrosshair[64];
};
MatrixEffect matrix;
uint16_t matrixGrid[kGridColumns][kGridRows];

void EndMatrixEffect()
{
    matrix.frame = 0;
    Cvar_Set("crosshair", matrix.savedCrosshair);
}

void MatrixPut(int column, int row, int glyph)
{
    // Zero leaves the cell as it was, so a blank row does not erase an overlapping column. Later
    // columns overwrite earlier ones, which puts the text line on top.
    if (glyph && column >= 0 && column < kGridColumns && row >= 0 && row < kGridRows)
        matrixGrid[column][row] = uint16_t(glyph);
}

int MatrixDigit(int seed, int frame)
{
    // Bits 8 to 11 choose which cells flicker: 15 changes every 4 frames, 14 every 3, and the rest
    // hold still. Seed 3845 shows 5 in frames 0 to 3, then 2 from frame 4.
    int bits = (seed >> 8) & 0xF;
    if (bits == 0xF)
        seed += (frame / 4) * 7;
    else if (bits == 0xE)
        seed += (frame / 3) * 7;
    return seed % 10;
}

}  // namespace

void Screen_DrawMatrixEffect()
{
    if (!matrix.frame)
        return;
    int count = int(matrix.columns.size());
    // The falling digits are all gone by count / 4 + rows + 139, so the text line stands alone for
    // the final stretch.
    if (matrix.frame > count / 4 + matrix.rows + 204) {
        EndMatrixEffect();
        return;
    }
    // The effect advances one frame for every three draws.
    if (++matrix.updates % 3 == 0)
        matrix.frame++;
    int frame = matrix.frame;

    std::memset(matrixGrid, 0, sizeof matrixGrid);
    for (size_t k = 0; k < matrix.columns.size(); k++) {
        const MatrixColumn& c = matrix.columns[k];
        bool text = k >= matrix.normal;
        if (frame < c.delay || (!text && frame > c.length + c.delay + 40))
            continue;
        int age = frame - c.delay;
        int seed = c.seed;
        for (int i = 0; i < c.length && i <= age; i++) {
            // The seed is replayed from the column's start on each draw, so a row keeps its value
            // over time without any cell being stored.
            seed = StepForward(seed);
            int n = age - i;
            int glyph = 0;
            // The last row of a text column holds the letter. It does not go blank: after 40
            // frames it switches to the high-bit glyphs, 176 being 48 + 128.
            if (text && i == c.length - 1) {
                glyph = (seed & 0xFF) + (n < 40 ? 48 : 176);
            } else if (n < 40) {
                int d = MatrixDigit(seed, frame);
                // n is the row's age in frames: the newest row uses plain digits, ages 1 to 14 a
                // second set, 15 to 39 the high-bit digits, and then it goes blank.
                glyph = n == 0 ? '0' + d : n <= 14 ? 18 + d : 176 + d;
            }
            MatrixPut(c.x, c.start + i, glyph);
        }
    }
    for (int j = 0; j < kGridColumns; j++)
        for (int i = 0; i < kGridRows; i++)
            if (matrixGrid[j][i])
                Draw2D_Character(8 + 8 * j, 8 * i, matrixGrid[j][i]);
}

void Screen_StartMatrixEffect(int width, int height)
{
    if (cls.state != ca_connected)
        return;
    int columns = std::min(width / 8 - 2, kGridColumns);
    int rows = std::min(height / 8 - 5, kGridRows);
    // At least 16 rows keep the random ranges below positive and the text columns' start rows from
    // going negative.
    if (columns < 1 || rows < 16)
        return;
    if (key_dest == key_console)
        Con_ToggleConsole_f();
    // A restart during a running effect must not save the "0" set here as the user's crosshair.
    if (!matrix.frame) {
        COM_CopyBounded(matrix.savedCrosshair, Cvar_VariableString("crosshair"), sizeof matrix.savedCrosshair);
        Cvar_Set("crosshair", "0");
    }
    matrix.frame = 1;
    matrix.updates = 0;
    matrix.rows = rows;
    // Five digit columns per 16 pixels plus eight for the text: width 320 gives 100 + 8 = 108.
    int count = (5 * width + 128) / 16;
    matrix.columns.assign(size_t(count), MatrixColumn{});
    matrix.normal = 0;
    for (int i = 0; i < count; i++) {
        MatrixColumn& c = matrix.columns[size_t(i)];
        if (16 * i / 5 < width) {
            c.x = ks_rand() % columns;
            c.start = ks_rand() % (rows / 2);
            c.length = ks_rand() % (rows - c.start - 6) + 6;
            c.delay = ks_rand() % 100 + i / 4;
            // The seed runs from 1 to 8190; zero would stay zero at every step.
            c.seed = ks_rand() % (kModulus - 1) + 1;
            matrix.normal = size_t(i) + 1;
        } else {
            // Letters sit three cells apart. At width 320 they occupy columns 8, 11 and so on up
            // to 29, centred in 38.
            c.x = 3 * i + columns / 2 - 3 * count + 13;
            c.start = ks_rand() % (rows / 4) + rows / 4 - 4;
            // Start plus length is the same for each text column, so the letters all land on row
            // rows / 2 - 1 however their starts differ.
            c.length = rows / 2 - c.start;
            c.delay = 100 + ks_rand() % 32;
            c.seed = kTextSeeds[(size_t(i) - matrix.normal) % kTextSeeds.size()];
            for (int k = 1; k < c.length; k++)
                c.seed = StepBack(c.seed);
        }
    }
}

bool Screen_MatrixEffectRunning() { return matrix.frame != 0; }
