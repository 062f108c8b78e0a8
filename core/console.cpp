/*
 * Keeps the console's text as a ring of fixed-width rows in one block, and prints, draws, logs and
 * dumps it. Con_Printf formats a message, offers it to the capture buffer, the system print and
 * the optional log, then hands it to Con_Print, which wraps it into rows. The drawing and dumping
 * code reads those rows back through the shared con state. There con.current is a row number that
 * keeps growing as rows are added and is reduced to a ring index only on access. Keys, sound,
 * match data and the screen are reached through hooks that may be null. Con_Init has to allocate
 * the text before anything can be printed to it.
 */
#include "core/console.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/msg.h"
#include "core/sys.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

ConsoleState con;
ConsoleDrawHooks con_drawHooks;
ConsoleHooks con_hooks;
// Null turns capture off; otherwise Con_Printf messages are appended here as long as there is
// room.
SizeBuffer* con_printCapture;

// Seconds a row stays in the notify area after it was started.
ConsoleVariable con_notifytime{"con_notifytime", "3"};
ConsoleVariable con_notifylines{"con_notifylines", "4"};
// 0 keeps centre prints out of the console, 2 logs them even in deathmatch, other values log them
// only outside deathmatch.
ConsoleVariable con_logcenterprint{"con_logcenterprint", "1"};
ConsoleVariable con_nocenterprint{"con_nocenterprint", "0"};
ConsoleVariable ks_confilter{"ks_confilter", "0"};
// 0 is off, 1 stamps chat with minutes and seconds, other values with seconds only.
ConsoleVariable ks_timestamp{"ks_timestamp", "0"};
// Non-zero prints a carriage return as a glyph; 0 lets it restart the row, so that the next text
// overwrites it.
ConsoleVariable ks_removecr{"ks_removecr", "1"};

namespace {

constexpr int kCursorBlinkRate = 4;
constexpr int kMaxCommandLine = 256;

bool inRedraw;       // Con_Printf -> redraw -> Con_Printf must not redraw again
bool safePrinting;   // Con_SafePrintf: no screen refresh for this print

// Row index in the ring; negative row numbers wrap rather than index before the text.
int RingRow(int row)
{
    // totalLines can still be 0 before the first Con_CheckResize, and a remainder by zero is
    // undefined.
    int n = con.totalLines > 0 ? con.totalLines : 1;
    int r = row % n;
    // The remainder takes the sign of row, so with 100 rows, row -1 gives -1 and becomes 99.
    return r < 0 ? r + n : r;
}

char* RowText(int row) { return con.text + (size_t)RingRow(row) * con.lineWidth; }

int KeyDestination() { return con_hooks.keyDestination ? con_hooks.keyDestination() : CON_KEY_GAME; }

double Realtime() { return host_clock.realtime; }

// Alternates between glyphs 10 and 11, four changes a second: at 1.25 s the product is 5, which is
// odd, so 11.
int CursorGlyph() { return 10 + ((int)(Realtime() * kCursorBlinkRate) & 1); }

// "m:ss" or "mm:ss" anywhere in text within two seconds of stampTime.
bool HoldsNearbyTime(const char* text, int stampTime)
{
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Testing four characters in turn stops at the NUL, so the reads up to i + 3 stay inside the
    // text.
    for (size_t i = 0; text[i] && text[i + 1] && text[i + 2] && text[i + 3]; i++) {
        if (!digit(text[i]) || text[i + 1] != ':' || !digit(text[i + 2]) || !digit(text[i + 3]))
            continue;
        // The match is anchored on the digit before the colon; a second digit in front of it
        // supplies the tens. "12:34" gives 12 * 60 + 34 = 754 and so matches stamps from 752 to
        // 756.
        int minutes = text[i] - '0';
        if (i > 0 && digit(text[i - 1]))
            minutes += 10 * (text[i - 1] - '0');
        int seconds = minutes * 60 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
        if (std::abs(seconds - stampTime) <= 2)
            return true;
    }
    return false;
}

// The match-time stamp for a chat line starting a new row, or "" when none applies.
std::string ChatStamp(const char* chat)
{
    // A stamp belongs only at the start of a row, and without match data there is no clock to
    // show.
    if (!ks_timestamp.value || con.x != 0 || !con_hooks.matchInfo)
        return {};
    ConsoleMatchInfo m{};
    if (!con_hooks.matchInfo(&m) || m.demoPlayback)
        return {};
    if (m.connectedToOwnKind && chat[0] != '(')
        return {};
    if ((m.matchMinutes == 0 && m.matchSeconds == 0) || m.matchSeconds >= 128)
        return {};

    // A non-zero stop time freezes the clock; otherwise it runs with the client's time.
    double now = m.matchStopTime != 0 ? m.matchStopTime : m.clientTime;
    // Time left, rounded up to whole seconds: a 10:00 match with 90.5 s gone leaves 509.5, which
    // becomes 510 and is shown as 8:30.
    double left = m.matchMinutes * 60.0 + m.matchSeconds - (now - m.matchClockTime);
    int stampTime = COM_FloatToInt(std::ceil(left));
    // A chat line that already quotes about this time gets no second stamp. The length test keeps
    // chat + 2 inside the text.
    if (std::strlen(chat) > 2 && HoldsNearbyTime(chat + 2, stampTime))
        return {};

    char stamp[32];
    // Con_Print lowers each stamp character by 30, so 216 is stored as 186, which is ':' with the
    // high bit set.
    if (ks_timestamp.value == 1)
        snprintf(stamp, sizeof stamp, "%d%c%02d", stampTime / 60, 216, stampTime % 60);
    else
        snprintf(stamp, sizeof stamp, "%02d", stampTime % 60);
    return stamp;
}

// A row ends when the print passes the row's last column or a newline comes.
void StartRowIfNeeded()
{
    // Stepping back one row makes the line feed below land on the same row again and blank it,
    // which is how a row is overwritten.
    if (con.pendingOverwrite) {
        con.current--;
        con.pendingOverwrite = 0;
    }
    if (!con.x) {
        Con_Linefeed();
        if (con.current >= 0)
            con.notifyTimes[con.current % NUM_CON_TIMES] = (float)Realtime();
    }
}

// Stores at the current place without starting a row. Filling the last column sets con.x to 0, so
// the next StartRowIfNeeded moves on.
void PutChar(int c)
{
    RowText(con.current)[con.x] = (char)c;
    con.x++;
    if (con.x >= con.lineWidth)
        con.x = 0;
}

// Rows from the first non-blank one to the current one, trailing blanks cut, high bit off.
std::vector<std::string> DumpRows()
{
    std::vector<std::string> rows;
    if (!con.text || con.lineWidth < 1)
        return rows;
    // The oldest row still in the ring. If all rows are blank, the first loop runs past
    // con.current and the result is empty.
    int row = con.current - con.totalLines + 1;
    for (; row <= con.current; row++) {
        const char* text = RowText(row);
        int x = 0;
        while (x < con.lineWidth && text[x] == ' ')
            x++;
        if (x != con.lineWidth)
            break;
    }
    for (; row <= con.current; row++) {
        std::string line(RowText(row), (size_t)con.lineWidth);
        size_t end = line.find_last_not_of(' ');
        line.resize(end == std::string::npos ? 0 : end + 1);
        for (char& c : line)
            c = (char)(c & 0x7f);
        // A glyph that clears to 0 ends the row, as the text writer sees it.
        line.resize(std::strlen(line.c_str()));
        rows.push_back(line);
    }
    return rows;
}

// The path of a numbered log: the first "%d" replaced by the number, taken literally.
std::string NumberedLogName(const std::string& pattern, int number)
{
    std::string name = pattern;
    size_t at = name.find("%d");
    name.replace(at, 2, std::to_string(number));
    return name + ".log";
}

void ChooseLogName(const char* value)
{
    std::string name;
    // A missing argument, or one that looks like the next switch, selects the default name.
    if (!value || !value[0] || value[0] == '-' || value[0] == '+') {
        name = "dvconsole.log";
    } else if (std::strstr(value, "%d")) {
        for (int n = 1;; n++) {
            name = NumberedLogName(value, n);
            std::string path = std::string(com_gamedir) + "/" + name;
            // Mode "x" fails on an existing file, so the first free number is claimed in one step:
            // with 1 and 2 taken, the third try creates 3.
            if (FILE* f = std::fopen(path.c_str(), "wx")) {
                std::fclose(f);
                break;
            }
            // Not there yet could not be created either (no directory): stop trying.
            if (Sys_FileExists(path.c_str()) == -1)
                break;
        }
    } else {
        name = std::string(value) + ".log";
    }
    COM_CopyBounded(con.logName, name.c_str(), sizeof con.logName);
}

}  // namespace

// Adds the whole message or nothing, and keeps 64 bytes in reserve: with maxSize 1000, a text of
// 100 is taken only while curSize is below 836.
void Con_CaptureAppend(const char* text)
{
    SizeBuffer* buf = con_printCapture;
    if (!buf || !text)
        return;
    // Signed arithmetic: a long text must not wrap the room test around.
    int64_t length = (int64_t)std::strlen(text);
    if ((int64_t)buf->curSize >= (int64_t)buf->maxSize - length - 64)
        return;
    SZ_Print(buf, text);  // joins to the text already there
}

// Opens and closes the file for each message, so no text waits in a stdio buffer between calls. A
// file that can't be opened drops the message silently.
void Con_DebugLog(const char* text)
{
    char path[MAX_OSPATH + sizeof con.logName + 2];
    snprintf(path, sizeof path, "%s/%s", com_gamedir, con.logName);
    FILE* f = std::fopen(path, "a");
    if (!f)
        return;
    std::fputs(text, f);
    std::fclose(f);
}

void Con_Printf(const char* fmt, ...)
{
    char msg[CON_PRINT_SIZE];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);

    // These outputs come before the initialised test, so they also get messages printed before
    // Con_Init finishes and on a dedicated server.
    Con_CaptureAppend(msg);
    // The finished message goes through "%s", so a percent sign in it is not taken as a format
    // again.
    Sys_DedicatedPrint("%s", msg);
    if (con.debugLog)
        Con_DebugLog(msg);

    if (!con.initialised || isDedicated)
        return;
    Con_Print(msg);

    // While loading, show each message as it comes.
    int stage = con_hooks.signOnStage ? con_hooks.signOnStage() : 4;
    bool disabled = safePrinting || (con_hooks.screenUpdatesDisabled && con_hooks.screenUpdatesDisabled());
    if (stage != 4 && !disabled && !inRedraw && con_hooks.drawFrame) {
        // The destructor clears the flag however drawFrame is left, even by an exception; a flag
        // left set would stop these redraws for good.
        struct Guard {
            Guard() { inRedraw = true; }
            ~Guard() { inRedraw = false; }
        } guard;
        con_hooks.drawFrame();
    }
}

void Con_DevPrintf(const char* fmt, ...)
{
    if (!developer.value)
        return;
    char msg[CON_PRINT_SIZE];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    Con_Printf("%s", msg);
}

// Prints without triggering a redraw. Text beyond 1,023 characters is cut.
void Con_SafePrintf(const char* fmt, ...)
{
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);

    // The former value is put back rather than false, so a nested call does not switch redraws on
    // again for the outer one.
    bool previous = safePrinting;
    safePrinting = true;
    struct Restore {
        bool value;
        ~Restore() { safePrinting = value; }
    } restore{previous};
    Con_Printf("%s", msg);
}

// Needs allocated text and a positive row width; Con_Print checks both before it gets here.
void Con_Linefeed()
{
    con.x = 0;
    // A view that is scrolled back is counted from con.current, so it must grow by one to stay on
    // the same text.
    if (con.backscroll)
        con.backscroll++;
    con.current++;
    // The new row reuses the ring's oldest one, whose text must be cleared.
    std::memset(RowText(con.current), ' ', (size_t)con.lineWidth);
}

void Con_Print(const char* text)
{
    if (!con.text || con.lineWidth < 1 || !text)
        return;

    // Texts are compared whole, so "You receive " matches only when printed as a piece of its own.
    // The hit is kept until the next newline, which marks the finished row to be overwritten by
    // the one after it.
    if (ks_confilter.value) {
        static const char* const kPickups[] = {"You got armor\n", "You receive ", "You got the ", "no weapon.\n",
                                               "not enough ammo.\n"};
        for (const char* p : kPickups)
            if (std::strcmp(text, p) == 0)
                con.filterHit = 1;
    }

    // A first byte of 1 or 2 is dropped and sets the high bit on the message's characters; 1 also
    // plays the talk sound and may add a time stamp.
    int mask = 0;
    if (text[0] == 1) {
        text++;
        mask = 128;
        if (con_hooks.localSound)
            con_hooks.localSound("misc/talk.wav");
        std::string stamp = ChatStamp(text);
        if (!stamp.empty()) {
            StartRowIfNeeded();
            // Stamp characters are stored 30 lower and without the mask: '8' (56) becomes 26.
            // Stopping one column early keeps PutChar from wrapping to a new row inside the stamp.
            for (char c : stamp)
                if (con.x < con.lineWidth - 1)
                    PutChar((unsigned char)c - 30);
            if (con.x < con.lineWidth - 1)
                PutChar(' ');
        }
    } else if (text[0] == 2) {
        text++;
        mask = 128;
    }

    for (; *text; text++) {
        // A word that fits on a row but not in what is left of this one moves on whole.
        int length = 0;
        // The signed comparison makes bytes from 128 up end a word, like blanks and control
        // characters do.
        while (length < con.lineWidth && (signed char)text[length] > ' ')
            length++;
        // With 38 columns, a word of 5 at column 35 would need 40, so it starts a new row. A word
        // of 38 or more fits on no row with room to spare, so it is split at the edge instead.
        if (length != con.lineWidth && con.x + length > con.lineWidth)
            con.x = 0;

        int c = (unsigned char)*text;
        StartRowIfNeeded();

        if (c == '\n') {
            con.x = 0;
            con.pendingOverwrite = con.filterHit;
            con.filterHit = 0;
        } else if (c == '\r' && !ks_removecr.value) {
            con.x = 0;
            con.pendingOverwrite = 1;
        } else {
            // 141 is 13 with the high bit set, so a carriage return shows as a glyph instead of
            // moving the print position.
            if (c == '\r')
                c = 141;
            PutChar(c | mask);
        }
    }
}

void Con_CheckResize()
{
    int pixels = con_drawHooks.consoleWidth ? con_drawHooks.consoleWidth() : 0;
    // One blank column is left at each side, matching the (x + 1) << 3 used for drawing: 320
    // pixels give 38 columns.
    int width = pixels < 24 ? CON_DEFAULT_LINEWIDTH : pixels / 8 - 2;
    if (width == con.lineWidth || !con.text)
        return;

    // There is no earlier layout worth keeping, as on the first call when lineWidth is -1, so the
    // text is only blanked.
    if (pixels < 24 || con.lineWidth < 1) {
        con.lineWidth = width;
        con.totalLines = CON_TEXTSIZE / width;
        std::memset(con.text, ' ', CON_TEXTSIZE);
    } else {
        int oldWidth = con.lineWidth;
        int oldTotal = con.totalLines;
        // Old and new rows share one block at different offsets, so the move has to work from a
        // copy.
        std::vector<char> old(con.text, con.text + CON_TEXTSIZE);
        int oldCurrent = con.current;

        con.lineWidth = width;
        con.totalLines = CON_TEXTSIZE / width;
        int rows = oldTotal < con.totalLines ? oldTotal : con.totalLines;
        int cols = oldWidth < width ? oldWidth : width;
        std::memset(con.text, ' ', CON_TEXTSIZE);

        // The newest row becomes the last row.
        for (int i = 0; i < rows; i++) {
            // Goes back from the newest row in the old ring: with 100 rows and oldCurrent 250, the
            // first row copied is 50. Columns that don't fit a narrower row are lost.
            int from = (oldCurrent - i) % oldTotal;
            if (from < 0)
                from += oldTotal;
            std::memcpy(con.text + (size_t)(con.totalLines - 1 - i) * width, old.data() + (size_t)from * oldWidth,
                        (size_t)cols);
        }
        // Notify times are stored by row number, and the rows are renumbered below, so old times
        // would belong to the wrong rows.
        Con_ClearNotify();
    }
    con.backscroll = 0;
    con.current = con.totalLines - 1;
}

// A time of 0 marks a row as not to be shown by Con_DrawNotify; the text itself stays in the
// console.
void Con_ClearNotify()
{
    for (float& t : con.notifyTimes)
        t = 0;
}

void Con_PrintfCentered(int width, const char* fmt, ...)
{
    if (width > con.lineWidth)
        width = con.lineWidth;
    char msg[CON_PRINT_SIZE];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);

    // Each line is padded by itself: 10 characters in a width of 40 get 15 blanks in front. Lines
    // as wide as the width or wider go out unpadded, and a final newline adds no empty line.
    for (const char* s = msg; *s;) {
        const char* end = std::strchr(s, '\n');
        size_t length = end ? (size_t)(end - s) : std::strlen(s);
        std::string line(s, length);
        if ((int)length < width)
            Con_Printf("%s%s\n", std::string((size_t)(width - (int)length) / 2, ' ').c_str(), line.c_str());
        else
            Con_Printf("%s\n", line.c_str());
        s += length;
        if (*s == '\n')
            s++;
    }
}

// Returns a static buffer that the next call overwrites. It holds at most 40 glyphs, a newline and
// the NUL.
const char* Con_SeparatorLine(int width)
{
    static char line[40 + 2];
    if (width > 40)
        width = 40;
    if (width > con.lineWidth)
        width = con.lineWidth;
    if (width < 2)
        width = 2;
    int n = 0;
    line[n++] = 29;
    for (int i = 0; i < width - 2; i++)
        line[n++] = 30;
    line[n++] = 31;
    // A line that fills the row has already ended it, and a newline as well would leave an empty
    // row.
    if (width < con.lineWidth)
        line[n++] = '\n';
    line[n] = 0;
    return line;
}

void Con_LogCenterPrint(const char* text)
{
    // A centre print repeated with the same text is logged once.
    if (std::strcmp(text, con.lastCenterPrint) == 0)
        return;
    if (con_hooks.deathmatch && con_hooks.deathmatch() && con_logcenterprint.value != 2)
        return;

    COM_CopyBounded(con.lastCenterPrint, text, sizeof con.lastCenterPrint);
    if (con_logcenterprint.value) {
        Con_Printf("%s", Con_SeparatorLine(40));
        Con_PrintfCentered(40, "%s", text);
        Con_Printf("%s", Con_SeparatorLine(40));
        // The text is already on screen as a centre print, so it is kept out of the notify area.
        Con_ClearNotify();
    }
}

void Con_DrawInput()
{
    if (KeyDestination() != CON_KEY_CONSOLE && !con.forcedUp)
        return;
    if (!con_hooks.inputLine || !con_drawHooks.drawCharacter || con.lineWidth < 1)
        return;

    int cursor = 0;
    const char* typed = con_hooks.inputLine(&cursor);
    std::string line(typed ? typed : "");
    if (line.size() > kMaxCommandLine)
        line.resize(kMaxCommandLine);
    if (cursor < 0)
        cursor = 0;
    if (cursor > (int)line.size())
        cursor = (int)line.size();
    // Blanks to the end of the row, the cursor over the character at its place.
    size_t shown = (size_t)cursor + (size_t)con.lineWidth + 1;
    if (line.size() < shown)
        line.resize(shown, ' ');
    line[(size_t)cursor] = (char)CursorGlyph();

    // Scrolls sideways to keep the cursor in the last column: with 38 columns and the cursor at
    // 40, drawing starts at 3 and the cursor lands in column 37.
    size_t start = cursor >= con.lineWidth ? (size_t)(1 + cursor - con.lineWidth) : 0;
    for (int i = 0; i < con.lineWidth; i++)
        con_drawHooks.drawCharacter((i + 1) << 3, con.visLines - 16, (unsigned char)line[start + (size_t)i]);
}

void Con_DrawNotify()
{
    int maxLines = (int)con_notifylines.value;
    if (maxLines < 0)
        maxLines = 0;
    // notifyTimes has only this many entries, so a larger value would read one entry for two rows.
    if (maxLines > NUM_CON_TIMES)
        maxLines = NUM_CON_TIMES;

    int v = 0;
    if (con.text && con.lineWidth > 0) {
        for (int i = con.current - maxLines + 1; i <= con.current; i++) {
            if (i < 0)
                continue;
            float started = con.notifyTimes[i % NUM_CON_TIMES];
            if (started == 0 || Realtime() - started > con_notifytime.value)
                continue;
            const char* text = RowText(i);
            if (con_drawHooks.drawCharacter)
                for (int x = 0; x < con.lineWidth; x++)
                    con_drawHooks.drawCharacter((x + 1) << 3, v, (unsigned char)text[x]);
            // Only rows that are shown advance v, so expired rows leave no gap.
            v += 8;
        }
    }

    if (KeyDestination() == CON_KEY_MESSAGE && con_hooks.chatLine) {
        bool team = false;
        const char* chat = con_hooks.chatLine(&team);
        // The first column after the prompt, which itself starts in column 1: 1 + 11 for "(say
        // team):" and 1 + 4 for "say:".
        int skip = team ? 12 : 5;
        if (con_drawHooks.drawString)
            con_drawHooks.drawString(8, v, team ? "(say team):" : "say:");
        // Long chat text wraps back to the column after the prompt.
        int perRow = con.lineWidth + 1 - skip;
        if (perRow < 1)
            perRow = 1;
        int column = 0;
        for (const char* s = chat ? chat : ""; *s; s++) {
            if (column == perRow) {
                column = 0;
                v += 8;
            }
            if (con_drawHooks.drawCharacter)
                con_drawHooks.drawCharacter((column + skip) << 3, v, (unsigned char)*s);
            column++;
        }
        if (con_drawHooks.drawCharacter)
            con_drawHooks.drawCharacter((column + skip) << 3, v, CursorGlyph());
        v += 8;
    }

    // Only ever raised here, so it keeps the greatest height drawn and not just this frame's.
    if (v > con.notifyHeight)
        con.notifyHeight = v;
}

void Con_DrawConsole(int lines, bool drawInput)
{
    if (lines <= 0)
        return;
    if (con_drawHooks.drawBackground)
        con_drawHooks.drawBackground(lines);
    // Con_DrawInput places the input line from this, so it has to be set before that call.
    con.visLines = lines;

    if (con.text && con.lineWidth > 0 && con_drawHooks.drawCharacter) {
        // The lowest 16 pixels are left to the input line. For 205 lines that gives 23 rows
        // starting at y = 5, the last ending at 189, exactly 16 above the bottom.
        int rows = (lines - 16) / 8;
        int y = lines % 8;
        int backscroll = con.backscroll;
        // Scrolling further back than the ring holds would wrap round and show the newest rows
        // again.
        if (backscroll > con.totalLines - rows)
            backscroll = con.totalLines - rows > 0 ? con.totalLines - rows : 0;
        for (int i = con.current - rows + 1; i <= con.current; i++, y += 8) {
            int row = i - backscroll;
            if (row < 0)
                row = 0;
            const char* text = RowText(row);
            for (int x = 0; x < con.lineWidth; x++)
                con_drawHooks.drawCharacter((x + 1) << 3, y, (unsigned char)text[x]);
        }
    }

    if (drawInput)
        Con_DrawInput();
}

// Opens the console from any other key destination. When it is already open, a connected client
// goes back to the game, and without a connection the main menu opens instead.
void Con_ToggleConsole_f()
{
    if (KeyDestination() != CON_KEY_CONSOLE) {
        if (con_hooks.setKeyDestination)
            con_hooks.setKeyDestination(CON_KEY_CONSOLE);
        con.toggled = 1;
        con.backscroll = 0;
    } else if (con_hooks.connected && con_hooks.connected()) {
        if (con_hooks.setKeyDestination)
            con_hooks.setKeyDestination(CON_KEY_GAME);
        con.toggled = 0;
        if (con_hooks.clearInputLine)
            con_hooks.clearInputLine();
    } else {
        if (con_hooks.openMainMenu)
            con_hooks.openMainMenu();
        con.toggled = 0;
    }
    if (con_hooks.hideLoadingPlaque)
        con_hooks.hideLoadingPlaque();
    Con_ClearNotify();
}

void Con_MessageMode_f()
{
    if (con_hooks.beginChat)
        con_hooks.beginChat(false);
}

void Con_MessageMode2_f()
{
    if (con_hooks.beginChat)
        con_hooks.beginChat(true);
}

// Only blanks the text; the current row and the scroll position stay as they are.
void Con_Clear_f()
{
    if (con.text)
        std::memset(con.text, ' ', CON_TEXTSIZE);
}

void Con_Dump_f()
{
    char name[MAX_OSPATH];
    // A path that was cut would name a different file, so the dump is given up.
    if (COM_FormatChecked("Con_Dump_f", name, sizeof name, "%s/condump.txt", com_gamedir) < 0)
        return;
    COM_CreatePath(name);
    FILE* f = std::fopen(name, "w");
    if (!f) {
        Con_Printf("ERROR: couldn't open file.\n");
        return;
    }
    for (const std::string& row : DumpRows())
        std::fprintf(f, "%s\n", row.c_str());
    std::fclose(f);
    Con_Printf("Dumped console text to %s.\n", name);
}

void Con_Copy_f()
{
    std::string all;
    for (const std::string& row : DumpRows()) {
        all += row;
        all += "\r\n";
    }
    // Limits the clipboard text to 65,535 bytes. The cut falls at the end, so the newest rows are
    // the ones lost.
    if (all.size() > 65535)
        all.resize(65535);
    Sys_SetClipboardText(all.c_str());
    Con_Printf("Copied console to clipboard\n");
}

void Con_Time_f()
{
    std::time_t now = std::time(nullptr);
    // Zeroed, so that a failed time conversion prints an empty line.
    char text[79] = {};
    if (const std::tm* local = std::localtime(&now))
        std::strftime(text, sizeof text, "%B %d, %Y - %I:%M:%S %p", local);
    Con_Printf("%s \n", text);
}

void Con_Init()
{
    // The log is set up first, and con.initialised is still unset, so the messages about it go to
    // the log and the system print but not to the console text.
    con.debugLog = 0;
    int i = COM_CheckParm("-condebug");
    if (i) {
        con.debugLog = 1;
        ChooseLogName(i + 1 < com_argc ? com_argv[i + 1] : nullptr);

        if (std::strlen(com_gamedir) + 1 + std::strlen(con.logName) <= 1000) {
            // Each run starts a new log.
            std::string path = std::string(com_gamedir) + "/" + con.logName;
            // This also removes the empty file that ChooseLogName may have created to claim a
            // number.
            std::remove(path.c_str());
            std::time_t now = std::time(nullptr);
            const char* when = std::ctime(&now);
            Con_Printf("Log file initialized.\n");
            Con_Printf("%s/%s\n", com_gamedir, con.logName);
            // ctime's text ends with its own newline, so none is added.
            Con_Printf("%s", when ? when : "\n");
        }
    }

    con.text = static_cast<char*>(Hunk_Alloc(CON_TEXTSIZE, "context"));
    std::memset(con.text, ' ', CON_TEXTSIZE);
    // Matches no real width, so Con_CheckResize can't return early and sets up the first layout.
    con.lineWidth = -1;
    con.x = 0;
    con.backscroll = 0;
    con.pendingOverwrite = 0;
    con.filterHit = 0;
    Con_CheckResize();

    Cvar_RegisterVariable(&con_notifytime, nullptr);
    Cvar_RegisterVariable(&con_notifylines, nullptr);
    Cvar_RegisterVariable(&con_logcenterprint, nullptr);
    Cvar_RegisterVariable(&con_nocenterprint, nullptr);
    Cvar_RegisterVariable(&ks_confilter, nullptr);
    Cvar_RegisterVariable(&ks_timestamp, nullptr);
    Cvar_RegisterVariable(&ks_removecr, nullptr);

    Cmd_AddCommand("toggleconsole", Con_ToggleConsole_f);
    Cmd_AddCommand("messagemode", Con_MessageMode_f);
    Cmd_AddCommand("messagemode2", Con_MessageMode2_f);
    Cmd_AddCommand("clear", Con_Clear_f);
    Cmd_AddCommand("condump", Con_Dump_f);
    Cmd_AddCommand("time", Con_Time_f);
    Cmd_AddCommand("copy", Con_Copy_f);

    // Set once the text and its layout exist, because from here on Con_Printf writes into them.
    con.initialised = 1;
    Con_Printf("Console initialized\n");
}
