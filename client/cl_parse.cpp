// Reading one server message: every item of the protocol applied to the client state.
// Every index, count and length that comes from the server is checked before it is used.
#include "client/client.h"

#include "client/audio/cd_audio.h"
#include "client/cl_tent.h"
#include "client/loc.h"
#include "client/audio/snd_dma.h"
#include "client/client.h"
#include "client/ui/sbar.h"
#include "client/view.h"
#include "client/web_download.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/iplog.h"
#include "core/memory.h"
#include "core/random.h"
#include "core/variant.h"
#include "model/model.h"
#include "server/sv/server.h"
#include "client/video_layer.h"
#include "client/screen_layer.h"
#include "client/renderer.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

// Applies one server message to the client state: a loop takes a command byte, and the matching
// case reads that item's fields. Items carry no length, so a handler must consume an item's bytes
// even when it drops the values. Server information comes first, since it sizes the score tables
// and fills the model and sound precaches that later items index. If the map is missing it may be
// fetched by web, with host frames running nested inside the parse. Printed lines also pass
// through small parsers for ping lists and status replies, whose state lasts from one message to
// the next.
const char* cl_modelnames[CL_NUM_MODELNAMES];
// Position of the cl_modelnames entry with the same index in the server's model list, or -1 when
// the server information did not name it.
int cl_modelindex[CL_NUM_MODELNAMES];
// Called through a pointer so that the download can be replaced; DownloadModel treats null as a
// failed download.
WebDownloadFunction cl_webDownload = Web_Download;

namespace {

// The order matters: entry j here is entry j of cl_modelnames and cl_modelindex. A list shorter
// than CL_NUM_MODELNAMES would leave null entries, which CL_InitModelnames turns into a fatal
// error.
constexpr const char* kModelNames[CL_NUM_MODELNAMES] = {
    "progs/player.mdl",   "progs/player/upper.md3", "progs/player/head.md3", "progs/eyes.mdl",
    "progs/missile.mdl",  "progs/grenade.mdl",      "progs/flame0.mdl",      "progs/flame.md3",
    "progs/flame.mdl",    "progs/flame2.mdl",       "progs/s_explod.spr",    "progs/s_expl.spr",
    "progs/s_bubble.spr", "progs/fish.mdl",         "progs/dog.mdl",         "progs/soldier.mdl",
    "progs/enforcer.mdl", "progs/knight.mdl",       "progs/hknight.mdl",     "progs/wizard.mdl",
    "progs/ogre.mdl",     "progs/demon.mdl",        "progs/shalrath.mdl",    "progs/shambler.mdl",
    "progs/h_dog.mdl",    "progs/h_guard.mdl",      "progs/h_mega.mdl",      "progs/h_knight.mdl",
    "progs/h_hellkn.mdl", "progs/h_wizard.mdl",     "progs/h_ogre.mdl",      "progs/h_demon.mdl",
    "progs/h_shal.mdl",   "progs/h_shams.mdl",      "progs/h_zombie.mdl",    "progs/h_player.mdl",
    "progs/gib1.mdl",     "progs/gib2.mdl",         "progs/gib3.mdl",
};

// The precache names of the server information being read.
char modelNames[MAX_CL_PRECACHE][MAX_MODEL_NAME];
// Slot 0 is unused in both tables because the lists count from 1. The names are kept so that
// loading can start after both lists have been read.
char soundNames[MAX_CL_PRECACHE][MAX_MODEL_NAME];

bool IsSoftBuild() { return ks_variant && Variant_IsSoft(); }

bool MissionPackMode() { return com_ostrel || com_corvane; }

void ShowNet(const char* name)
{
    // The command byte has already been read, so its offset in the message is readCount - 1.
    if (cl_shownet.value == 2)
        Con_Printf("%3i:%s\n", msg_read.readCount - 1, name);
}

void RecalcViewLayout()
{
    if (ks_screen.SCR_RecalcViewLayout)
        ks_screen.SCR_RecalcViewLayout();
}

void ShowCenterMessage(const char* text)
{
    if (ks_screen.SCR_ShowCenterMessage)
        ks_screen.SCR_ShowCenterMessage(text);
}

// The score array has cl.maxclients entries, so this check must come before a slot from the wire
// is used as an index. It also catches the -1 that a byte read returns at the end of the message.
void CheckSlot(int slot, const char* text)
{
    if (slot < 0 || slot >= cl.maxclients)
        Host_Error("%s", text);
}

void TranslatePlayerSkin(int slot)
{
    if (!IsSoftBuild() && ks_render.R_TranslatePlayerSkin)
        ks_render.R_TranslatePlayerSkin(slot);
}

// ---- model availability ----

// A name the model loader may be asked for: a file that exists, or a submodel "*n" of the
// map. Anything else would only take a slot of the loader's fixed table, which a server
// sending fresh names with every server information could fill.
bool ModelAvailable(const char* name)
{
    // "*12" passes when 12 is below MAX_MAP_MODELS. A bare "*" fails because no character follows,
    // "*12x" because the number does not reach the end of the name, and "*-1" because it is
    // negative.
    if (name[0] == '*') {
        char* end;
        long n = strtol(name + 1, &end, 10);
        return name[1] && !*end && n >= 0 && n < MAX_MAP_MODELS;
    }
    // The file is opened just to learn that it exists, so the handle is closed again at once.
    FILE* f = nullptr;
    if (COM_FOpenFile(name, &f) < 0)
        return false;
    if (f)
        fclose(f);
    return true;
}

// ---- map download ----

bool downloadFailedInFrame;  // a nested frame ended in Host_Error during the download

// The webdl_running test keeps a nested frame from starting a second download while the first is
// still going on.
bool DownloadAllowed(const char* name)
{
    return !cls.demoplayback && cl_web_download.value && cl_web_download_url.string[0] &&
           Web_MapNameAllowed(name) && !cls.webdl_running;
}

// The data goes to a .tmp file that takes the real name after success, so a download that breaks
// off does not leave a partial file that ModelAvailable would accept. All paths are formatted
// before any state changes, so a name that does not fit simply ends in the "not found" line.
void DownloadModel(const char* name)
{
    char tempName[128];
    char finalName[MAX_OSPATH];
    char address[1024];
    if (COM_FormatLimited(tempName, sizeof tempName, "%s/%s.tmp", com_gamedir, name) < 0 ||
        COM_FormatLimited(finalName, sizeof finalName, "%s/%s", com_gamedir, name) < 0 ||
        Web_FormatAddress(address, sizeof address, cl_web_download_url.string, name) < 0) {
        Con_Printf("Model %s not found\n", name);
        return;
    }
    COM_CreatePath(tempName);

    Con_Printf("Web downloading: %s from %s%s\n", name, cl_web_download_url.string, name);
    // These are set before the transfer starts because the progress callback and its nested frames
    // work with them; an abort left over from an earlier download would end this one at once.
    cls.webdl_running = 1;
    cls.webdl_abort = 0;
    cls.webdl_progress = 0;
    if (ks_screen.SCR_HideLoadingPlaque)
        ks_screen.SCR_HideLoadingPlaque();

    // The nested frames may read the network: the message being parsed stays as it is.
    static uint8_t saved[NET_MAXMESSAGE];
    int savedSize = net_message.curSize;
    // A size outside the buffer is taken as an empty message, which keeps both copies within
    // saved.
    if (savedSize < 0 || savedSize > NET_MAXMESSAGE)
        savedSize = 0;
    memcpy(saved, net_message.data, size_t(savedSize));
    MessageReadState savedRead = msg_read;

    downloadFailedInFrame = false;
    int ok = cl_webDownload ? cl_webDownload(address, nullptr, tempName, 0, 600, 30, CL_WebDownloadProgress) : 0;
    // Cleared before the throw further down; otherwise DownloadAllowed would refuse later
    // downloads.
    cls.webdl_running = 0;

    // Restored after success and failure alike, because the caller goes on reading from msg_read
    // and net_message.
    memcpy(net_message.data, saved, size_t(savedSize));
    net_message.curSize = savedSize;
    msg_read = savedRead;

    if (ok) {
        Con_Printf("Web download successful: %s\n", tempName);
        // The new connection makes the server send its information again, and this time the model
        // is found on disk. The connect command is queued as text and does not run inside this
        // parse.
        rename(tempName, finalName);
        char server[64];
        CL_StripCommandText(server, cls.lastserver, sizeof server);
        char text[128];
        snprintf(text, sizeof text, "connect %s:%u\n", server, unsigned(net_hostport));
        Cbuf_AddText(text);
    } else {
        remove(tempName);
        Con_Printf("Web download of %s failed\n", tempName);
    }

    // Tested before webdl_abort, because the callback sets both flags when a nested frame fails,
    // and that case must leave by the exception and not by CL_Disconnect.
    if (downloadFailedInFrame)
        throw HostAbort{};  // reported already; the frame that parsed the message ends here
    // Here the download was called off without an error. CL_ParseServerMessage sees that the
    // client is no longer connected and stops reading.
    if (cls.webdl_abort)
        CL_Disconnect();
}

// ---- the print parser's state ----

int pingSlot = -1;  // the slot the next ping line belongs to; -1 no list
// True from a "host:" line until the reply is complete or a line that does not fit breaks it off.
bool statusOpen;
int statusHeaderLines;   // header lines still to hide before "players: "
bool statusPlayersSeen;
int statusExpected;      // player entries still to come
constexpr int kNoSlot = -1;       // no entry begun
constexpr int kUnknownSlot = -2;  // an entry for a slot this client does not have
// From 0 up it is the slot whose address line is expected next; the two negative values tell "no
// entry" from "an entry to be read and ignored".
int statusSlot = kNoSlot;

// Clearing the request matters for the next list: CL_ParsePrintMessage hides lists that nobody
// asked for.
void EndPingList()
{
    pingSlot = -1;
    cl.ping_requested = 0;
}

// Leaves cl.status_requested alone, because this also runs when a reply begins, and clearing it
// there would hide the rest of a reply the user asked for. The callers clear it when the last
// entry is done.
void EndStatusReply()
{
    statusOpen = false;
    statusSlot = kNoSlot;
    statusExpected = 0;
    statusPlayersSeen = false;
}

int CountNewlines(const char* s)
{
    int n = 0;
    for (; *s; s++)
        if (*s == '\n')
            n++;
    return n;
}

// One ping entry at text: spaces, a number, a blank, then the name of the current slot
// over as many lines as it holds. Returns the text after the entry, or null when the
// entry does not fit.
const char* ParsePingEntry(const char* text)
{
    const char* p = text;
    while (*p == ' ')
        p++;
    if (!isdigit((unsigned char)*p))
        return nullptr;
    long value = 0;
    while (isdigit((unsigned char)*p)) {
        // Digits go on being consumed, but the value stops growing at six digits, so a long number
        // cannot overflow: "1234567" gives 123456, which is later stored as 9999.
        if (value < 100000)
            value = value * 10 + (*p - '0');
        p++;
    }
    if (*p != ' ')
        return nullptr;
    p++;

    const ScoreboardEntry& slot = cl.scores[pingSlot];
    // A player name may itself contain newlines. A name with one newline covers two lines, so the
    // entry ends at the second newline after the name begins.
    int lines = CountNewlines(slot.name) + 1;
    const char* nameStart = p;
    const char* end = p;
    for (int i = 0; i < lines; i++) {
        end = strchr(end, '\n');
        if (!end)
            return nullptr;
        end++;
    }
    char name[sizeof slot.name];
    // The loop leaves end just behind the last newline, so end - 1 is where the name stops. Longer
    // names are cut to fit the local copy.
    size_t length = size_t(end - 1 - nameStart);
    if (length >= sizeof name)
        length = sizeof name - 1;
    memcpy(name, nameStart, length);
    name[length] = 0;
    // When the name does not match, the line still counts as part of the list, but pingSlot stays,
    // and the next entry is tried against the same slot.
    if (!strncmp(name, slot.name, 15)) {
        cl.scores[pingSlot].ping = value > 9999 ? 9999 : int(value);
        // Slots without a name are passed over, as the list has no line for them. The result may
        // equal cl.maxclients, which ParsePingLines takes as the end of the list.
        do
            pingSlot++;
        while (pingSlot < cl.maxclients && !cl.scores[pingSlot].name[0]);
    }
    return end;
}

// Ping lines: true when the whole text was list entries (and may be hidden).
bool ParsePingLines(const char* text)
{
    const char* p = text;
    while (*p) {
        // This also catches text left over after the last entry: EndPingList has set pingSlot to
        // -1 by then, so the function returns false and the text stays visible.
        if (pingSlot < 0 || pingSlot >= cl.maxclients || !cl.scores) {
            EndPingList();
            return false;
        }
        const char* next = ParsePingEntry(p);
        if (!next) {
            EndPingList();
            return false;
        }
        p = next;
        if (pingSlot >= cl.maxclients)
            EndPingList();
    }
    return true;
}

void ParseMatchTexts(const char* text)
{
    // "Match ends in 5 minutes" sets the clock to 5:00, counted from the current cl.time. The
    // prefix is 14 characters long, so text + 14 is where the number starts.
    if (!strncmp(text, "Match ends in ", 14) && text[14] != 'T' && strchr(text + 14, 'm')) {
        cl.minutes = COM_StringToInt(text + 14);
        cl.seconds = 0;
        cl.match_clock_time = cl.time;
    } else if (!strcmp(text, "Match paused\n")) {
        cl.match_pause_start = cl.time;
    } else if (!strcmp(text, "Match unpaused\n")) {
        // Moves the start of the clock by the length of the pause: paused at 100 and resumed at
        // 130, it moves 30 seconds later, so the pause does not count as played time.
        cl.match_clock_time += cl.time - cl.match_pause_start;
        cl.match_pause_start = 0;
    } else if (!strcmp(text, "The match is over\n") || !strncmp(text, "Match begins in", 15)) {
        // Skipped while a ping list is open, since ping entries can begin with a digit too. The
        // text after the number must match in full, as in "10 minutes remaining".
        cl.minutes = 255;
    } else if (pingSlot < 0 && isdigit((unsigned char)text[0])) {
        char* end;
        long n = strtol(text, &end, 10);
        if (!strcmp(end, " minutes remaining\n")) {
            cl.minutes = n > INT_MAX ? INT_MAX : int(n);
            cl.seconds = 0;
            cl.match_clock_time = cl.time;
        }
    }
}

// The status reply: true when the line belongs to it (and may be hidden).
bool ParseStatusLine(const char* text)
{
    // A new "host:" line starts afresh even if the previous reply was not finished.
    if (!strncmp(text, "host:    ", 9)) {
        EndStatusReply();
        statusOpen = true;
        statusHeaderLines = 5;  // version, tcp/ip, ipx, map, players
        return true;
    }
    if (!statusOpen)
        return false;

    if (!statusPlayersSeen) {
        if (!strncmp(text, "players: ", 9)) {
            statusPlayersSeen = true;
            statusExpected = COM_StringToInt(text + 9);
            // With no players there are no entries to wait for, so the reply is complete here and
            // the request is answered.
            if (statusExpected <= 0) {
                EndStatusReply();
                cl.status_requested = 0;
            }
            return true;
        }
        // Up to five lines other than "players: " are accepted after the "host:" line; a sixth
        // ends the reply and is shown.
        if (statusHeaderLines-- > 0)
            return true;
        EndStatusReply();
        return false;
    }

    // An entry takes two lines, "#n ..." and then the address. This second line is used up
    // whatever it holds, so an address that cannot be read does not upset the count.
    if (statusSlot != kNoSlot) {
        int a, b, c;
        if (statusSlot >= 0 && sscanf(text, "   %d.%d.%d", &a, &b, &c) == 3) {
            // Packs the first three parts into 24 bits: 1.2.3 becomes 0x010203, or 66051. The
            // masks keep an oversized part out of its neighbours.
            int32_t address = ((a & 255) << 16) | ((b & 255) << 8) | (c & 255);
            if (statusSlot < cl.maxclients && cl.scores) {
                cl.scores[statusSlot].address = address;
                IPLog_Record(address, cl.scores[statusSlot].name);
            }
        }
        statusSlot = kNoSlot;
        if (--statusExpected <= 0) {
            EndStatusReply();
            cl.status_requested = 0;
        }
        return true;
    }
    if (text[0] == '#' && isdigit((unsigned char)text[1]) && statusExpected > 0) {
        int n = COM_StringToInt(text + 1);
        // The reply counts from 1, so "#3" is slot 2. A number out of range becomes kUnknownSlot,
        // so that its address line is still consumed and counted.
        statusSlot = n >= 1 && n <= cl.maxclients ? n - 1 : kUnknownSlot;
        return true;
    }
    // Something else: the reply is over.
    EndStatusReply();
    return false;
}

// Stands in for the renderer's particle reader: three coordinates, three chars and two bytes must
// be consumed, or the next command would be read from the middle of this item.
void SkipParticleMessage()
{
    for (int i = 0; i < 3; i++)
        Msg_ReadCoord();
    for (int i = 0; i < 3; i++)
        Msg_ReadChar();
    Msg_ReadByte();
    Msg_ReadByte();
}

void ParseFog()
{
    int enable = Msg_ReadByte();
    float density = 0;
    int rgb[3] = {0, 0, 0};
    // Density and colour are on the wire just when the first byte is not zero.
    if (enable) {
        density = Msg_ReadFloat();
        for (int& c : rgb)
            c = Msg_ReadByte();
    }
    // Builds without fog variables read the same bytes and drop them.
    if (IsSoftBuild() || !Cvar_FindVar("gl_fogenable"))
        return;
    if (enable) {
        Cvar_SetValue("gl_fogdensity", density);
        // Colours arrive as bytes and are stored as fractions, so 255 becomes 1.0.
        Cvar_SetValue("gl_fogred", rgb[0] / 255.0f);
        Cvar_SetValue("gl_foggreen", rgb[1] / 255.0f);
        Cvar_SetValue("gl_fogblue", rgb[2] / 255.0f);
        Cvar_SetValue("gl_fogenable", 1);
    } else {
        Cvar_SetValue("gl_fogenable", 0);
        Cvar_SetValue("gl_fogdensity", 0);
    }
}

void ParseCdTrack()
{
    cl.cdtrack = Msg_ReadByte();
    cl.looptrack = Msg_ReadByte();
    // A forced track replaces the server's choice during demo playback or recording; -1 means that
    // none is forced.
    if ((cls.demoplayback || cls.demorecording) && cls.forcetrack != -1)
        CDAudio_Play(cls.forcetrack, true);
    else
        CDAudio_Play(cl.cdtrack, true);
}

void ParseSetAngle()
{
    Vec3 angles;
    for (float& a : angles)
        a = Msg_ReadAngle();
    Vec_Copy(angles, cl.viewangles);
    if (cls.demoplayback)
        return;
    // Slot 0 holds the newest angles and slot 1 those before, so the shift has to come first.
    Vec_Copy(cl.mviewangles[0], cl.mviewangles[1]);
    Vec_Copy(angles, cl.mviewangles[0]);
    double& deadline = cl_angleturn_deadline;
    double now = host_clock.realtime;
    // The closer turns follow each other, the later the deadline. At time 10, an old deadline of
    // 9.8 gives 10.3, one of 9.5 gives 10, and one of 9.2 gives 9.7.
    if (deadline > now - 0.3)
        deadline = now + 0.3;
    else if (deadline <= now - 0.6)
        deadline = now - 0.3;
    else
        deadline = now;
}

void ParseSetPause()
{
    int paused = Msg_ReadByte();
    // Only the server's bit: the local demo pause (value 2) stays as it is.
    cl.paused = (cl.paused & ~1) | (paused ? 1 : 0);
    // Music and video follow the server's byte and not the combined value: with a demo pause on,
    // cl.paused goes from 2 to 3 and back to 2, yet the music resumes on the way back.
    if (paused) {
        CDAudio_Pause();
        if (ks_video.VID_NotifyPause)
            ks_video.VID_NotifyPause(true);
    } else {
        CDAudio_Resume();
        if (ks_video.VID_NotifyPause)
            ks_video.VID_NotifyPause(false);
    }
}

// kind is 2 for svc_finale and 3 for svc_cutscene. The svc_intermission case sets 1 itself and
// carries no text.
void ParseIntermissionText(int kind)
{
    cl.intermission = kind;
    cl.completed_time = COM_FloatToInt(cl.time);
    RecalcViewLayout();
    char text[2048];
    COM_CopyBounded(text, Msg_ReadString(), sizeof text);
    ShowCenterMessage(text);
    Con_LogCenterPrint(text);
}

}  // namespace

// Must run before the first server information, because CL_ParseServerInfo compares against
// cl_modelnames without testing for null.
void CL_InitModelnames()
{
    for (int i = 0; i < CL_NUM_MODELNAMES; i++) {
        cl_modelnames[i] = kModelNames[i];
        if (!cl_modelnames[i] || !cl_modelnames[i][0])
            Sys_FatalError("cl_modelnames[%d] not initialized", i);
    }
}

// Print lines are matched against state kept between messages, so a list or reply left half read
// has to be forgotten here, or later lines would be taken for its continuation.
void CL_ResetPrintParser()
{
    pingSlot = -1;
    EndStatusReply();
}

// Entities come into use by being named. With num_entities at 5, asking for 8 gives entities 5 to
// 8 the default colormap and raises the count to 9. Numbers outside the array end in Host_Error,
// so callers need no null test.
ClientEntity* CL_EntityNum(int num)
{
    if (num >= cl.num_entities || num < 0) {
        if (num < 0 || num >= MAX_CL_ENTITIES)
            Host_Error("CL_EntityNum: %i is an invalid number", num);
        while (cl.num_entities <= num) {
            cl_entities[cl.num_entities].colormap = CL_VideoColormap();
            cl.num_entities++;
        }
    }
    return &cl_entities[num];
}

void CL_ParseStartSoundPacket()
{
    int fieldMask = Msg_ReadByte();
    // Volume and attenuation are sent only if their mask bits are set; otherwise no byte is read
    // and the default applies. Attenuation comes in steps of 1/64, so a byte of 128 means 2.0.
    int volume = (fieldMask & SND_VOLUME) ? Msg_ReadByte() : DEFAULT_SOUND_VOLUME;
    float attenuation = (fieldMask & SND_ATTENUATION) ? Msg_ReadByte() / 64.0f : DEFAULT_SOUND_ATTENUATION;
    int channel = Msg_ReadShort();
    int soundNum = Msg_ReadByte();
    // One short carries both numbers: 43 is 5 * 8 + 3, so entity 5 and channel 3.
    int ent = channel >> 3;
    channel &= 7;
    if (ent > MAX_CL_ENTITIES)
        Host_Error("CL_ParseStartSoundPacket: ent = %i", ent);
    Vec3 pos;
    for (float& c : pos)
        c = Msg_ReadCoord();
    if (soundNum < 0 || soundNum >= MAX_CL_PRECACHE)
        return;  // the message ended; the parser reports it
    S_StartSound(ent, channel, cl.sound_precache[soundNum], pos, volume / 255.0f, attenuation);
}

// Works in two passes: the complete model and sound lists are read first, then the files are
// loaded in list order. The old state is cleared before anything is stored.
void CL_ParseServerInfo()
{
    Con_DevPrintf("Serverinfo packet received.\n");
    CL_ClearState();

    int protocol = Msg_ReadLong();
    if (protocol != GAME_PROTOCOL_VERSION) {
        Con_Printf("Server returned version %i, not %i", protocol, GAME_PROTOCOL_VERSION);
        return;
    }

    int maxclients = Msg_ReadByte();
    if (maxclients < 1 || maxclients > MAX_SCOREBOARD) {
        Con_Printf("Bad maxclients (%u) from server\n", unsigned(maxclients));
        return;
    }
    // Stored after the range check because it sizes the score array and is the limit that
    // CheckSlot and the other slot tests rely on.
    cl.maxclients = maxclients;
    cl.scores = static_cast<ScoreboardEntry*>(Hunk_Alloc(maxclients * int(sizeof(ScoreboardEntry)), "scores"));
    cl.teamscores = static_cast<TeamScore*>(Hunk_Alloc(MAX_TEAMSCORES * int(sizeof(TeamScore)), "teamscor"));

    cl.gametype = Msg_ReadByte();

    const char* title = Msg_ReadString();
    COM_CopyBounded(cl.levelname, title, sizeof cl.levelname);
    Con_Printf("\n\n\35\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36"
               "\36\36\36\37\n\n");
    Con_Printf("%c%s\n", 2, title);

    for (int& index : cl_modelindex)
        index = -1;

    int numModels;
    for (numModels = 1;; numModels++) {
        const char* name = Msg_ReadString();
        if (!name[0])
            break;
        // Tested after the empty name that ends the list, so a list that fills the table exactly
        // is accepted.
        if (numModels == MAX_CL_PRECACHE) {
            Con_Printf("Server sent too many model precaches\n");
            return;
        }
        COM_CopyBounded(modelNames[numModels], name, sizeof modelNames[numModels]);
        if (ModelAvailable(modelNames[numModels]))
            Mod_MarkUsed(modelNames[numModels]);
        // There is no early exit, so if the server repeats a name, the later position wins.
        for (int j = 0; j < CL_NUM_MODELNAMES; j++)
            if (!strcmp(cl_modelnames[j], modelNames[numModels]))
                cl_modelindex[j] = numModels;
    }

    int numSounds;
    for (numSounds = 1;; numSounds++) {
        const char* name = Msg_ReadString();
        if (!name[0])
            break;
        if (numSounds == MAX_CL_PRECACHE) {
            Con_Printf("Server sent too many sound precaches\n");
            return;
        }
        COM_CopyBounded(soundNames[numSounds], name, sizeof soundNames[numSounds]);
        S_TouchSound(soundNames[numSounds]);
    }

    if (numModels > 1) {
        char base[MAX_MODEL_NAME];
        COM_FileBase(modelNames[1], base, sizeof base);
        COM_SetMapName(base);
    }

    for (int i = 1; i < numModels; i++) {
        const char* name = modelNames[i];
        // Loading stops at the first model that is missing. After a successful download the queued
        // connect repeats the whole exchange, so there is no point in loading the rest now.
        Model* model = ModelAvailable(name) ? Mod_LoadByName(name, false) : nullptr;
        cl.model_precache[i] = model;
        if (!model) {
            if (DownloadAllowed(name))
                DownloadModel(name);
            else
                Con_Printf("Model %s not found\n", name);
            return;
        }
        // Loading can take long, so the connection is kept alive between files.
        CL_KeepaliveMessage();
    }

    for (int i = 1; i < numSounds; i++) {
        cl.sound_precache[i] = S_PrecacheSound(soundNames[i]);
        CL_KeepaliveMessage();
    }

    // Everything below draws and traces model 1 as the map.
    Model* world = cl.model_precache[1];
    if (!world || world->type != mod_brush)
        Host_Error("CL_ParseServerInfo: the first model is not a map");
    cl.worldmodel = world;
    cl_entities[0].model = world;

    Loc_LoadLocations();
    if (ks_render.R_PrepareNewMap)
        ks_render.R_PrepareNewMap();
    Hunk_Check();
    cl_noclipAngles = false;
}

// Called by the download while it runs, and keeps the client going by running host frames from
// inside. A nonzero result asks the download to stop.
int CL_WebDownloadProgress(double fraction)
{
    static double previous = 0;
    // Written so that a fraction that is not a number fails the test as well and gives 0.
    cls.webdl_progress = fraction >= 0 && fraction <= 1 ? fraction : 0;
    // Errors must not unwind through the download library: they end the download instead.
    try {
        CL_KeepaliveMessage();
        double now = Sys_Seconds();
        double elapsed = now - previous;
        previous = now;
        if (cl_hooks.runHostFrame)
            cl_hooks.runHostFrame(elapsed);
    } catch (const HostAbort&) {
        downloadFailedInFrame = true;
        cls.webdl_abort = 1;
    }
    return cls.webdl_abort;
}

void CL_ParseUpdate(int bits)
{
    // The first entity update after signon stage 3 completes the signon.
    if (cls.signon == 3) {
        cls.signon = 4;
        CL_SignonReply();
    }

    int num = 0;
    bits = Proto_ReadEntityUpdateHeader(bits | UPDATE_SIGNAL, &num);
    if (bits < 0)
        return;  // the message ended; the parser reports it
    // A long entity number is unsigned on the wire: a negative short would index before
    // the array.
    num &= 0xFFFF;

    ClientEntity* ent = CL_EntityNum(num);
    // An entity that was not updated in the previous message has no recent position to blend from.
    // With message times 10.1 and 10.0, one last seen at 9.9 is placed directly. This must be
    // worked out before msgtime is overwritten.
    bool forcelink = ent->msgtime != cl.mtime[1];
    ent->msgtime = cl.mtime[0];

    // Fields that are not sent take their baseline value, not that of the last update.
    EntityState state = ent->baseline;
    float alpha = 1;
    float fullbright = 0;
    Proto_ReadEntityUpdateFields(bits, &state, &alpha, &fullbright);

    int modnum = state.modelIndex;
    if (modnum < 0 || modnum >= MAX_CL_PRECACHE)
        Host_Error("CL_ParseUpdate: bad modelindex");
    Model* model = cl.model_precache[modnum];
    if (model != ent->model) {
        ent->model = model;
        // The random offset from 0 to 1 keeps entities that share such a model from animating in
        // step.
        if (model)
            ent->syncbase = model->syncType == ST_RAND ? float(ks_rand() & 0x7FFF) / 0x7FFF : 0.0f;
        else
            forcelink = true;
        // Entities 1 to maxclients are the players, so entity n belongs to slot n - 1.
        if (num > 0 && num <= cl.maxclients)
            TranslatePlayerSkin(num - 1);
        if (IsSoftBuild() && ks_render.R_ResetEntityBlend)
            ks_render.R_ResetEntityBlend(ent);
    }
    ent->modelindex = modnum;

    ent->frame = state.frame;

    int colormap = state.colormap;
    if (!colormap) {
        ent->colormap = CL_VideoColormap();
    } else {
        // Zero means the default colours; n means the table of slot n - 1, which CL_NewTranslation
        // fills. The entity keeps a pointer into cl.scores, not a copy.
        if (colormap < 0 || colormap > cl.maxclients || !cl.scores)
            Host_Error("i >= cl.maxclients");
        ent->colormap = &cl.scores[colormap - 1].translations.rows[0][0];
    }

    if (IsSoftBuild()) {
        ent->skinnum = state.skin;
    } else if (state.skin != ent->skinnum) {
        ent->skinnum = state.skin;
        if (num > 0 && num <= cl.maxclients)
            TranslatePlayerSkin(num - 1);
    }

    ent->effects = state.effects;

    Vec_Copy(ent->msg_origins[0], ent->msg_origins[1]);
    Vec_Copy(ent->msg_angles[0], ent->msg_angles[1]);
    Vec_Copy(state.origin, ent->msg_origins[0]);
    Vec_Copy(state.angles, ent->msg_angles[0]);

    if (bits & UPDATE_ALPHA) {
        ent->alpha = alpha;
        ent->alpha_present = 1;
    } else {
        ent->alpha = 1;
        ent->alpha_present = 0;
    }

    // With the variable on and no local server running, the request to skip blending is turned
    // down. The block below can still force the position.
    if (bits & UPDATE_NOLERP)
        ent->forcelink = (!cl_gameplayhack_monster_lerp.value || sv.active) ? 1 : 0;

    if (forcelink) {
        // Both stored positions are made equal, so blending between them gives the same place
        // whatever the fraction.
        Vec_Copy(ent->msg_origins[0], ent->msg_origins[1]);
        Vec_Copy(ent->msg_origins[0], ent->origin);
        Vec_Copy(ent->msg_angles[0], ent->msg_angles[1]);
        Vec_Copy(ent->msg_angles[0], ent->angles);
        ent->forcelink = 1;
    }
}

void CL_ParseBaseline(ClientEntity* ent) { Proto_ReadEntityState(&ent->baseline); }

void CL_ParseClientdata()
{
    ClientDataBlock b;
    Proto_ReadClientData(&b);

    cl.viewheight = b.viewHeight;
    cl.idealpitch = b.idealPitch;
    Vec_Copy(cl.mvelocity[0], cl.mvelocity[1]);
    for (int i = 0; i < 3; i++) {
        cl.punchangle[i] = b.punchAngle[i];
        cl.mvelocity[0][i] = b.velocity[i];
    }

    if (cl.items != b.items) {
        Hud_Changed();
        // Keeps the bits that are new: from 0101 to 0110 only 0010 is gained. Unsigned values let
        // bit 31 take part like the others.
        uint32_t gained = uint32_t(b.items) & ~uint32_t(cl.items);
        for (int j = 0; j < 32; j++)
            if (gained & (1u << j))
                cl.item_gettime[j] = float(cl.time);
        cl.items = b.items;
    }

    cl.onground = (b.bits & CLIENTDATA_ONGROUND) != 0;
    cl.inwater = (b.bits & CLIENTDATA_INWATER) != 0;

    auto setStat = [](int stat, int value) {
        if (cl.stats[stat] != value) {
            cl.stats[stat] = value;
            Hud_Changed();
        }
    };
    // Stored without setStat, so a change of weapon frame does not mark the status display as
    // changed.
    cl.stats[STAT_WEAPONFRAME] = b.weaponFrame;
    setStat(STAT_ARMOR, b.armor);
    setStat(STAT_WEAPON, b.weaponModel);

    if (cl.stats[STAT_HEALTH] != b.health) {
        // Runs when the health value changes and is now zero or less, so repeated messages with
        // the same value leave the recorded place alone.
        if (b.health <= 0)
            Vec_Copy(cl_entities[cl.viewentity].origin, cl.death_location);
        setStat(STAT_HEALTH, b.health);
    }
    setStat(STAT_AMMO, b.currentAmmo);
    for (int i = 0; i < 4; i++)
        setStat(STAT_SHELLS + i, b.ammo[i]);

    int weapon = b.activeWeapon;
    // In these modes the server sends a bit number, so 5 becomes 32; numbers outside 0 to 31
    // become 0.
    if (MissionPackMode())
        weapon = weapon >= 0 && weapon < 32 ? int(1u << weapon) : 0;  // a wider shift is undefined
    setStat(STAT_ACTIVEWEAPON, weapon);
}

// Builds a player's colour table from the standard one: after a full copy, two ranges of 16
// entries in each row are replaced, those from 16 by the top colour and those from 96 by the
// bottom colour.
void CL_NewTranslation(int slot)
{
    if (slot < 0 || slot >= cl.maxclients || !cl.scores)
        Host_Error("CL_NewTranslation: slot > cl.maxclients");
    ScoreboardEntry& entry = cl.scores[slot];
    const uint8_t* source = CL_VideoColormap();
    memcpy(entry.translations.rows, source, COLORMAP_BYTES);
    TranslatePlayerSkin(slot);

    // The two halves of the byte choose blocks of 16 colours: 0x4D gives top 64 and bottom 208.
    int top = entry.colors & 0xF0;
    int bottom = (entry.colors & 15) << 4;
    for (int row = 0; row < COLORMAP_ROWS; row++, source += 256) {
        uint8_t* dest = entry.translations.rows[row];
        for (int j = 0; j < 16; j++) {
            // Blocks from 128 up are copied backwards. With bottom at 208, entry 96 takes colour
            // 223 and entry 111 takes colour 208.
            dest[16 + j] = top < 128 ? source[top + j] : source[top + 15 - j];
            dest[96 + j] = bottom < 128 ? source[bottom + j] : source[bottom + 15 - j];
        }
    }
}

void CL_ParseStatic()
{
    if (cl.num_statics >= MAX_CL_STATIC_ENTITIES)
        Host_Error("Too many static entities");
    ClientEntity* ent = &cl_static_entities[cl.num_statics++];
    CL_ParseBaseline(ent);

    const EntityState& b = ent->baseline;
    // The index comes straight from the wire, so one outside the precache gives an entity without
    // a model and not an error.
    ent->model = b.modelIndex >= 0 && b.modelIndex < MAX_CL_PRECACHE ? cl.model_precache[b.modelIndex] : nullptr;
    ent->modelindex = b.modelIndex;
    ent->frame = b.frame;
    ent->colormap = CL_VideoColormap();
    ent->skinnum = b.skin;
    ent->effects = b.effects;
    Vec_Copy(b.origin, ent->origin);
    Vec_Copy(b.angles, ent->angles);
    // Linked last, once model, origin and angles are in place.
    if (ks_render.R_LinkEntityFragments)
        ks_render.R_LinkEntityFragments(ent);
}

void CL_ParseStaticSound()
{
    Vec3 org;
    for (float& c : org)
        c = Msg_ReadCoord();
    int soundNum = Msg_ReadByte();
    int volume = Msg_ReadByte();
    int attenuation = Msg_ReadByte();
    if (soundNum < 0 || soundNum >= MAX_CL_PRECACHE)
        return;  // the message ended; the parser reports it
    // Volume and attenuation are passed on as raw byte values here, unlike in
    // CL_ParseStartSoundPacket, which scales both.
    S_StaticSound(cl.sound_precache[soundNum], org, float(volume), float(attenuation));
}

// Text must be writable: a hidden line is emptied in place, so the caller prints nothing. The
// parsers run in order on the same buffer, and the later ones see an empty string once a line is
// hidden.
void CL_ParsePrintMessage(char* text)
{
    bool hide = false;
    bool asked = cl.ping_requested;  // the list's last line clears the request
    if (!strcmp(text, "Client ping times:\n") && Cvar_VariableValue("ks_scoreboard_pings")) {
        cl.ping_list_time = cl.time;
        pingSlot = 0;
        hide = true;
    } else if (pingSlot >= 0) {
        hide = ParsePingLines(text);
    }
    if (hide && !asked)
        text[0] = 0;

    ParseMatchTexts(text);

    if (IPLog_Enabled()) {
        // Read before the call, because the last line of a reply clears the request and would
        // otherwise be hidden from the user who asked for it.
        bool asked = cl.status_requested;
        if (ParseStatusLine(text) && !asked)
            text[0] = 0;
    }

    CL_CheckVersionRequest(text);
}

void CL_ParseServerMessage()
{
    if (cl_shownet.value == 1)
        Con_Printf("%i ", net_message.curSize);
    else if (cl_shownet.value == 2)
        Con_Printf("------------------\n");

    cl.onground = 0;
    Msg_BeginReading();

    for (;;) {
        // Checked before each command, which is why handlers may simply return when the message
        // runs out under them.
        if (msg_read.badRead)
            Host_Error("CL_ParseServerMessage: Bad server message");
        // An item may have ended the connection (a map download that was called off).
        if (cls.state != ca_connected)
            return;

        int cmd = Msg_ReadByte();
        if (cmd == -1) {
            ShowNet("END OF MESSAGE");
            return;
        }
        // The high bit marks an entity update; the low seven bits are its first flags and not a
        // command number.
        if (cmd & 0x80) {
            ShowNet("fast update");
            CL_ParseUpdate(cmd & 0x7F);
            continue;
        }
        ShowNet(cmd < SVC_NAME_COUNT ? svc_strings[cmd] : "?");

        switch (cmd) {
        case svc_nop:
            break;

        case svc_disconnect:
            Host_EndGame("Server disconnected\n");

        case svc_updatestat: {
            int i = Msg_ReadByte();
            if (i < 0 || i >= MAX_STATS)
                Host_Error("svc_updatestat: %i is invalid", i);
            cl.stats[i] = Msg_ReadLong();
            break;
        }

        case svc_version: {
            int i = Msg_ReadLong();
            if (i != GAME_PROTOCOL_VERSION)
                Host_Error("CL_ParseServerMessage: Server is protocol %i instead of %i\n", i, GAME_PROTOCOL_VERSION);
            break;
        }

        case svc_setview: {
            int i = Msg_ReadShort();
            // The view code indexes the entities with it.
            if (i < 0 || i >= MAX_CL_ENTITIES)
                Host_Error("CL_ParseServerMessage: svc_setview %i is invalid", i);
            cl.viewentity = i;
            break;
        }

        case svc_sound:
            CL_ParseStartSoundPacket();
            break;

        case svc_time:
            // Entity updates compare their times with both values, so the time item has to come
            // before the updates it belongs to.
            cl.mtime[1] = cl.mtime[0];
            cl.mtime[0] = Msg_ReadFloat();
            break;

        case svc_print: {
            char text[2048];
            COM_CopyBounded(text, Msg_ReadString(), sizeof text);
            CL_ParsePrintMessage(text);
            Con_Printf("%s", text);
            break;
        }

        case svc_stufftext:
            // After the special message has been handled, what is left of the string is still read
            // and queued as commands.
            if (Msg_PeekByte() == 1)
                CL_ParseKestraneMessage();
            Cbuf_AddText(Msg_ReadString());
            break;

        case svc_setangle:
            ParseSetAngle();
            break;

        case svc_serverinfo:
            CL_ParseServerInfo();
            RecalcViewLayout();
            break;

        case svc_lightstyle: {
            int i = Msg_ReadByte();
            if (i < 0 || i >= MAX_CL_LIGHTSTYLES)
                Host_Error("svc_lightstyle > MAX_LIGHTSTYLES");
            COM_CopyBounded(cl_lightstyles[i].map, Msg_ReadString(), MAX_STYLESTRING);
            cl_lightstyles[i].length = int(strlen(cl_lightstyles[i].map));
            break;
        }

        case svc_updatename: {
            Hud_Changed();
            int i = Msg_ReadByte();
            CheckSlot(i, "CL_ParseServerMessage: svc_updatename > MAX_SCOREBOARD");
            COM_CopyBounded(cl.scores[i].name, Msg_ReadString(), sizeof cl.scores[i].name);
            break;
        }

        case svc_updatefrags: {
            Hud_Changed();
            int i = Msg_ReadByte();
            CheckSlot(i, "CL_ParseServerMessage: svc_updatefrags > MAX_SCOREBOARD");
            cl.scores[i].frags = Msg_ReadShort();
            break;
        }

        case svc_clientdata:
            CL_ParseClientdata();
            break;

        case svc_stopsound: {
            int i = Msg_ReadShort();
            S_StopSound(i >> 3, i & 7);
            break;
        }

        case svc_updatecolors: {
            Hud_Changed();
            int i = Msg_ReadByte();
            CheckSlot(i, "CL_ParseServerMessage: svc_updatecolors > MAX_SCOREBOARD");
            // Must be stored first, since CL_NewTranslation takes the colours from the score
            // entry.
            cl.scores[i].colors = Msg_ReadByte();
            CL_NewTranslation(i);
            break;
        }

        case svc_particle:
            if (ks_render.R_ParseParticleEffect)
                ks_render.R_ParseParticleEffect();
            else
                SkipParticleMessage();
            break;

        case svc_damage:
            View_ParseDamage();
            break;

        case svc_spawnstatic:
            CL_ParseStatic();
            break;

        case svc_spawnbaseline: {
            int i = Msg_ReadShort() & 0xFFFF;  // unsigned, as in a long fast update
            CL_ParseBaseline(CL_EntityNum(i));
            break;
        }

        case svc_temp_entity:
            CL_ParseTEnt();
            break;

        case svc_setpause:
            ParseSetPause();
            break;

        case svc_signonnum: {
            int i = Msg_ReadByte();
            // Stages must rise. A repeated or lower one is an error, and so is the -1 read at the
            // end of a message.
            if (i <= cls.signon)
                Host_Error("Received signon %i when at %i", i, cls.signon);
            cls.signon = i;
            CL_SignonReply();
            break;
        }

        case svc_centerprint: {
            char text[2048];
            COM_CopyBounded(text, Msg_ReadString(), sizeof text);
            // The variable keeps the text off the screen, but it is still logged.
            if (!con_nocenterprint.value)
                ShowCenterMessage(text);
            Con_LogCenterPrint(text);
            break;
        }

        case svc_killedmonster:
        case svc_foundsecret: {
            int stat = cmd == svc_killedmonster ? STAT_MONSTERS : STAT_SECRETS;
            // While a demo is rewound the same events are met again, so they are taken off the
            // count.
            if (cls.demoplayback && cl_demorewind.value)
                cl.stats[stat]--;
            else
                cl.stats[stat]++;
            break;
        }

        case svc_spawnstaticsound:
            CL_ParseStaticSound();
            break;

        case svc_intermission:
            cl.intermission = 1;
            cl.completed_time = COM_FloatToInt(cl.mtime[0]);
            RecalcViewLayout();
            break;

        case svc_finale:
            ParseIntermissionText(2);
            break;

        case svc_cutscene:
            ParseIntermissionText(3);
            break;

        case svc_cdtrack:
            ParseCdTrack();
            break;

        case svc_sellscreen:
            Cmd_ExecuteString("help", src_command);
            break;

        case svc_showlmp:
            // The item is not used, but its two strings and two bytes must be read to reach the
            // next command.
            Msg_ReadString();
            Msg_ReadString();
            Msg_ReadByte();
            Msg_ReadByte();
            break;

        case svc_skybox: {
            char name[256];
            COM_CopyBounded(name, Msg_ReadString(), sizeof name);
            if (!IsSoftBuild() && ks_render.R_LoadSkyBox)
                ks_render.R_LoadSkyBox(name);
            break;
        }

        case svc_fog:
            ParseFog();
            break;

        default:
            // Without a length in the item there is no way to skip an unknown command, so parsing
            // cannot go on.
            Host_Error("CL_ParseServerMessage: Illegible server message\n");
        }
    }
}
