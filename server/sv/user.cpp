// Client input on the server: reading each slot's moves and string commands, and turning
// the latest move into the player's angles and velocity (friction, acceleration on the
// ground, in the air and in water, water jumps, no-clip) and the ideal view pitch.
#include "server/sv/user.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/hoststate.h"
#include "core/msg.h"
#include "core/sys.h"
#include "server/net/net.h"
#include "server/sv/server.h"
#include "server/sv/world.h"

#include <cmath>
#include <cstring>

namespace {

constexpr const char* kClientCommands[] = {
    "status", "god",   "notarget", "fly",   "name",     "noclip", "say",  "say_team", "tell", "color",
    "kill",   "pause", "spawn",    "begin", "prespawn", "kick",   "ping", "give",     "ban",  "dvcexec",
};

// Pitch limits in degrees that hold while ks_fullpitch is off; SV_ReadClientMove clamps to them.
constexpr int kPitchMax = 80;
constexpr int kPitchMin = -70;
constexpr float kOnEpsilon = 0.1f;
constexpr int kIdealPitchProbes = 6;

// One think's working values, on the current player.
struct Think {
    MoveCommand cmd;
    Vec3 wishdir;
    float wishspeed;
    bool onground;
    float* origin;
    float* velocity;
    float* angles;
};
// SV_ClientThink fills this before it calls the movement functions, and SV_AirMove adds wishdir
// and wishspeed for the acceleration functions. origin, velocity and angles point into the
// player's edict, so a write through them changes the player at once.
Think think;

double FrameTime() { return host_clock.frametime; }

// Entity fields are floats even when they hold bits, so the value must become an int before a flag
// can be tested.
int Flags(const Edict* e) { return COM_FloatToInt(e->v.flags); }

int MoveType(const Edict* e) { return COM_FloatToInt(e->v.move_type); }

bool ThinkAllowed()
{
    if (sv.paused)
        return false;
    // A lone player's game stands still while the console or a menu has the keys.
    return svs.maxclients > 1 || !sv_hooks.keysToGame || sv_hooks.keysToGame();
}

void RunClientText(ClientSlot* client, const char* text)
{
    if (SV_IsClientCommand(text)) {
        Cmd_ExecuteString(text, src_client);
    } else if (client->privileged) {
        // A line of its own: pending text must not join onto it.
        char line[CMD_LINE_SIZE];
        // A negative result means that the text and its newline did not fit; nothing is inserted
        // then, rather than a command cut short.
        if (COM_FormatLimited(line, sizeof line, "%s\n", text) >= 0)
            Cbuf_InsertText(line);
    } else {
        Con_DevPrintf("%s tried to %s\n", client->name, text);
    }
    // A command may have served another slot (kick, tell): the reader goes on with this one.
    host_client = client;
    sv_player = client->edict;
}

}  // namespace

// The word is left in the shared com_token, so a caller that still needs an earlier token must
// save it first. Only that word counts: "say hello" is looked up as "say".
bool SV_IsClientCommand(const char* text)
{
    // The first word as the command tokenizer will take it.
    if (!text || !COM_Parse(text))
        return false;
    for (const char* c : kClientCommands)
        if (!COM_CompareNoCase(com_token, c))
            return true;
    return false;
}

void SV_ReadClientMove(MoveCommand* cmd)
{
    ClientSlot* client = host_client;
    MoveMessage m{};
    bool angle16 = client->netconnection && client->netconnection->clientKind == CLIENT_KIND_KESTRANE;
    if (!Proto_ReadMove(&m, angle16))
        return;  // the reader drops the client on the bad read

    // A move stamped 10.00 and read at 10.08 records 0.08 seconds. The modulo makes ping_times a
    // ring in which the newest sample replaces the oldest.
    client->ping_times[client->num_pings % NUM_PING_TIMES] = float(sv.time - m.time);
    // The counter wraps at a multiple of NUM_PING_TIMES, so going back to 0 keeps its place in the
    // ring and it cannot overflow.
    client->num_pings = (client->num_pings + 1) % (NUM_PING_TIMES * 1024);

    // A pitch of 95 becomes 80 and one of -90 becomes -70. The clamped angles are also sent back,
    // so that the client's view does not stay different from the one used here.
    if (!ks_fullpitch.value && (m.cmd.viewangles[0] > kPitchMax || m.cmd.viewangles[0] < kPitchMin)) {
        m.cmd.viewangles[0] = m.cmd.viewangles[0] > kPitchMax ? float(kPitchMax) : float(kPitchMin);
        Msg_WriteByte(&client->message, svc_setangle);
        for (int i = 0; i < 3; i++)
            Msg_WriteAngle(&client->message, m.cmd.viewangles[i]);
    }

    Edict* player = client->edict;
    Vec_Copy(m.cmd.viewangles, player->v.view_angle);
    *cmd = m.cmd;
    player->v.button0 = float(m.buttons & MOVE_BUTTON_ATTACK);
    player->v.button2 = float((m.buttons & MOVE_BUTTON_JUMP) >> 1);
    // Zero means no impulse in this move; storing it would wipe an earlier one that is still
    // waiting in the field.
    if (m.impulse)
        player->v.impulse = float(m.impulse);
}

bool SV_ReadClientMessage()
{
    ClientSlot* client = host_client;
    for (;;) {
        int ret = NET_GetMessage(client->netconnection);
        // -1 is a failed connection and 0 means that nothing more is waiting. Any other result is
        // a message to parse, and several can arrive for one frame, hence the outer loop.
        if (ret == -1) {
            Sys_DedicatedPrint("SV_ReadClientMessage: NET_GetMessage failed\n");
            return false;
        }
        if (ret == 0)
            return true;

        Msg_BeginReading();
        for (;;) {
            // Tested before each command, because the one just run may have dropped this very
            // client.
            if (!client->active)
                return false;
            // A command that read past the end of the message is noticed here, before another code
            // is taken from it.
            if (msg_read.badRead) {
                Sys_DedicatedPrint("SV_ReadClientMessage: badread\n");
                return false;
            }
            int code = Msg_ReadChar();
            if (code == -1)
                break;  // end of this message
            switch (code) {
            case clc_nop:
                break;
            case clc_disconnect:
                return false;
            case clc_move:
                SV_ReadClientMove(&client->cmd);
                break;
            case clc_stringcmd: {
                // The reader's buffer is shared: keep the text while the command runs.
                char text[2048];
                COM_CopyBounded(text, Msg_ReadString(), sizeof text);
                if (!msg_read.badRead)
                    RunClientText(client, text);
                break;
            }
            // The length of an unknown command is not known either, so the rest of the message
            // cannot be parsed.
            default:
                Sys_DedicatedPrint("SV_ReadClientMessage: unknown command char\n");
                return false;
            }
        }
    }
}

void SV_RunClients()
{
    for (int i = 0; i < svs.maxclients; i++) {
        host_client = &svs.clients[i];
        if (!host_client->active)
            continue;
        sv_player = host_client->edict;
        if (!SV_ReadClientMessage()) {
            SV_DropClient(host_client, false);
            continue;
        }
        // Moves that arrive before the spawn are cleared, so that the first think does not start
        // from old input.
        if (!host_client->spawned) {
            host_client->cmd = MoveCommand{};
            continue;
        }
        if (ThinkAllowed())
            SV_ClientThink();
    }
}

// ---- movement ----

float SV_CalcRoll(const Vec3 angles, const Vec3 velocity)
{
    // Roll grows with the sideways speed up to cl_rollspeed and stays at cl_rollangle beyond it.
    // With an angle of 2 and a speed of 200, moving right at 100 gives 1 and moving left at 100
    // gives -1.
    Vec3 forward, right, up;
    Vec_AnglesToAxes(angles, forward, right, up);
    float side = Vec_Dot(velocity, right);
    float sign = side < 0 ? -1.0f : 1.0f;
    side = std::fabs(side);
    float rollAngle = Cvar_VariableValue("cl_rollangle");
    float rollSpeed = Cvar_VariableValue("cl_rollspeed");
    // side is not negative here, so a cl_rollspeed of 0 takes the other branch and is never
    // divided by.
    if (side < rollSpeed)
        side = side * rollAngle / rollSpeed;
    else
        side = rollAngle;
    return side * sign;
}

void SV_DropPunchAngle()
{
    float* punch = sv_player->v.punch_angle;
    // Normalizing returns the old length and leaves the direction, which is scaled back after the
    // length has shrunk by 10 per second: a punch of 5 is 4 after 0.1 seconds.
    float len = Vec_Normalize(punch);
    len -= float(10 * FrameTime());
    if (len < 0)
        len = 0;
    Vec_Scale(punch, len, punch);
}

void SV_UserFriction()
{
    float* vel = think.velocity;
    float speed = std::sqrt(vel[0] * vel[0] + vel[1] * vel[1]);
    // A player at rest has no direction to probe, and speed is a divisor below.
    if (!speed)
        return;

    // A drop-off just ahead brakes harder, so that players do not slide off ledges.
    Vec3 start, stop;
    // The probe starts at foot height 16 units ahead along the movement and goes down 34. If it
    // hits nothing, the fraction stays 1 and sv_edgefriction applies.
    start[0] = stop[0] = think.origin[0] + vel[0] / speed * 16;
    start[1] = stop[1] = think.origin[1] + vel[1] / speed * 16;
    start[2] = think.origin[2] + sv_player->v.mins[2];
    stop[2] = start[2] - 34;
    const Vec3 zero = {0, 0, 0};
    TraceResult trace = SV_Move(start, zero, zero, stop, MOVE_NOMONSTERS, sv_player);
    float friction = trace.fraction == 1.0f ? sv_friction.value * sv_edgefriction.value : sv_friction.value;

    // Below sv_stopspeed the braking no longer weakens with the speed, so the player really comes
    // to a stop. With speed 50, stop speed 100, friction 4 and a frame of 0.05 the loss is 20,
    // which leaves 30, a scale of 0.6.
    float control = speed < sv_stopspeed.value ? sv_stopspeed.value : speed;
    float newspeed = speed - float(FrameTime()) * control * friction;
    if (newspeed < 0)
        newspeed = 0;
    newspeed /= speed;
    Vec_Scale(vel, newspeed, vel);
}

void SV_Accelerate()
{
    // Only the speed already going along wishdir counts against the wish. For a wish of 320 with
    // 300 reached, at most 20 is added, however large the acceleration is.
    float currentspeed = Vec_Dot(think.velocity, think.wishdir);
    float addspeed = think.wishspeed - currentspeed;
    if (addspeed <= 0)
        return;
    float accelspeed = sv_accelerate.value * float(FrameTime()) * think.wishspeed;
    if (accelspeed > addspeed)
        accelspeed = addspeed;
    Vec_MulAdd(think.velocity, accelspeed, think.wishdir, think.velocity);
}

void SV_AirAccelerate(Vec3 wishveloc)
{
    float wishspd = Vec_Normalize(wishveloc);
    if (wishspd > 30)
        wishspd = 30;
    float currentspeed = Vec_Dot(think.velocity, wishveloc);
    float addspeed = wishspd - currentspeed;
    if (addspeed <= 0)
        return;
    // The cap of 30 limits how much speed can be gained along the wished direction, while the rate
    // still uses the uncapped think.wishspeed, so a small correction in the air takes effect
    // quickly.
    float accelspeed = sv_accelerate.value * think.wishspeed * float(FrameTime());
    if (accelspeed > addspeed)
        accelspeed = addspeed;
    Vec_MulAdd(think.velocity, accelspeed, wishveloc, think.velocity);
}

void SV_WaterMove()
{
    Vec3 forward, right, up;
    // The view angles, not the body's, steer a swimmer, so looking up or down moves the player up
    // or down.
    Vec_AnglesToAxes(sv_player->v.view_angle, forward, right, up);
    const MoveCommand& cmd = think.cmd;
    Vec3 wishvel;
    for (int i = 0; i < 3; i++)
        wishvel[i] = forward[i] * cmd.forwardmove + right[i] * cmd.sidemove;
    if (!cmd.forwardmove && !cmd.sidemove && !cmd.upmove)
        wishvel[2] -= 60;  // drift towards the bottom
    else
        wishvel[2] += cmd.upmove;

    float wishspeed = Vec_Length(wishvel);
    if (wishspeed > sv_maxspeed.value) {
        Vec_Scale(wishvel, sv_maxspeed.value / wishspeed, wishvel);
        wishspeed = sv_maxspeed.value;
    }
    wishspeed *= 0.7f;

    // Water friction works on all three axes and has no stop speed or ledge probe.
    float* vel = think.velocity;
    float speed = Vec_Length(vel);
    float newspeed = 0;
    if (speed) {
        newspeed = speed - float(FrameTime()) * speed * sv_friction.value;
        if (newspeed < 0)
            newspeed = 0;
        Vec_Scale(vel, newspeed / speed, vel);
    }

    // Also keeps a zero vector from being normalized below.
    if (!wishspeed)
        return;
    float addspeed = wishspeed - newspeed;
    if (addspeed <= 0)
        return;
    Vec_Normalize(wishvel);
    float accelspeed = sv_accelerate.value * wishspeed * float(FrameTime());
    if (accelspeed > addspeed)
        accelspeed = addspeed;
    Vec_MulAdd(vel, accelspeed, wishvel, vel);
}

void SV_WaterJump()
{
    Edict* p = sv_player;
    // The jump ends when its time is up or the player has left the water. The horizontal push is
    // still applied in that last frame; vertical speed is left alone throughout.
    if (sv.time > p->v.teleport_time || !p->v.water_level) {
        p->v.flags = float(Flags(p) & ~FL_WATERJUMP);
        p->v.teleport_time = 0;
    }
    p->v.velocity[0] = p->v.move_dir[0];
    p->v.velocity[1] = p->v.move_dir[1];
}

void SV_NoclipMove()
{
    Vec3 forward, right, up;
    Vec_AnglesToAxes(sv_player->v.view_angle, forward, right, up);
    float* vel = sv_player->v.velocity;
    for (int i = 0; i < 3; i++)
        vel[i] = forward[i] * think.cmd.forwardmove + right[i] * think.cmd.sidemove;
    vel[2] += think.cmd.upmove * 2;
    if (Vec_Length(vel) > sv_maxspeed.value) {
        Vec_Normalize(vel);
        Vec_Scale(vel, sv_maxspeed.value, vel);
    }
}

void SV_AirMove()
{
    Vec3 forward, right, up;
    // These are the body angles just set by SV_ClientThink, whose pitch is a third of the view's,
    // so looking up or down costs little forward speed.
    Vec_AnglesToAxes(sv_player->v.angles, forward, right, up);
    float fmove = think.cmd.forwardmove;
    float smove = think.cmd.sidemove;
    // Just out of a teleporter a player cannot back into it.
    if (sv.time < sv_player->v.teleport_time && fmove < 0)
        fmove = 0;

    Vec3 wishvel;
    for (int i = 0; i < 3; i++)
        wishvel[i] = forward[i] * fmove + right[i] * smove;
    int moveType = MoveType(sv_player);
    wishvel[2] = moveType == MOVETYPE_WALK ? 0 : think.cmd.upmove;

    Vec_Copy(wishvel, think.wishdir);
    think.wishspeed = Vec_Normalize(think.wishdir);
    if (think.wishspeed > sv_maxspeed.value) {
        // wishvel is shortened along with wishspeed because the no-clip and air branches below use
        // the vector itself.
        Vec_Scale(wishvel, sv_maxspeed.value / think.wishspeed, wishvel);
        think.wishspeed = sv_maxspeed.value;
    }

    if (moveType == MOVETYPE_NOCLIP) {
        Vec_Copy(wishvel, think.velocity);
    } else if (think.onground) {
        SV_UserFriction();
        SV_Accelerate();
    } else {
        SV_AirAccelerate(wishvel);
    }
}

void SV_ClientThink()
{
    Edict* p = sv_player;
    if (MoveType(p) == MOVETYPE_NONE)
        return;

    think.onground = Flags(p) & FL_ONGROUND;
    think.origin = p->v.origin;
    think.velocity = p->v.velocity;
    // Comes before the health test so that the punch also fades on a dead player.
    SV_DropPunchAngle();

    if (p->v.health <= 0)
        return;

    think.cmd = host_client->cmd;
    think.angles = p->v.angles;
    Vec3 viewAngle;
    Vec_Add(p->v.view_angle, p->v.punch_angle, viewAngle);
    // Uses the pitch and yaw from before this think, as they are only replaced below.
    think.angles[2] = SV_CalcRoll(p->v.angles, p->v.velocity) * 4;
    // While fix_angle is set, the pitch and yaw already in the entity must stand and the client's
    // view must not overwrite them.
    if (!p->v.fix_angle) {
        think.angles[0] = viewAngle[0] * -0.33333334f;
        think.angles[1] = viewAngle[1];
    }

    // The order matters: a water jump overrides swimming, and no-clip is kept out of the water
    // branch so that water does not slow it.
    if (Flags(p) & FL_WATERJUMP)
        SV_WaterJump();
    else if (MoveType(p) == MOVETYPE_NOCLIP && sv_altnoclip.value)
        SV_NoclipMove();
    else if (p->v.water_level >= 2 && MoveType(p) != MOVETYPE_NOCLIP)
        SV_WaterMove();
    else
        SV_AirMove();
}

void SV_SetIdealPitch()
{
    Edict* p = sv_player;
    if (!(Flags(p) & FL_ONGROUND))
        return;

    double yaw = p->v.angles[1] * KS_PI * 2 / 360;
    float sinval = float(std::sin(yaw));
    float cosval = float(std::cos(yaw));
    float z[kIdealPitchProbes];
    const Vec3 zero = {0, 0, 0};
    for (int i = 0; i < kIdealPitchProbes; i++) {
        Vec3 top, bottom;
        // The six probes stand 36, 48, 60, 72, 84 and 96 units ahead along the yaw, each going
        // down 160 from eye height.
        top[0] = p->v.origin[0] + cosval * (i + 3) * 12;
        top[1] = p->v.origin[1] + sinval * (i + 3) * 12;
        top[2] = p->v.origin[2] + p->v.view_offset[2];
        Vec_Copy(top, bottom);
        bottom[2] -= 160;
        TraceResult tr = SV_Move(top, zero, zero, bottom, MOVE_NOMONSTERS, p);
        if (tr.allsolid || tr.fraction == 1)
            return;  // looking at a wall or over a drop: leave it
        z[i] = top[2] + tr.fraction * (bottom[2] - top[2]);
    }

    int dir = 0;
    int steps = 0;
    for (int j = 1; j < kIdealPitchProbes; j++) {
        int step = COM_FloatToInt(z[j] - z[j - 1]);
        if (step > -kOnEpsilon && step < kOnEpsilon)
            continue;
        // Only an even slope or staircase gives a pitch: rises of 8, 8, 8 pass, while 8 followed
        // by -8 gives up and keeps the old value.
        if (dir && (step - dir > kOnEpsilon || step - dir < -kOnEpsilon))
            return;  // mixed changes in height
        steps++;
        dir = step;
    }
    if (!dir) {
        p->v.ideal_pitch = 0;
        return;
    }
    // A single step is not a staircase, so the old pitch stays. With rises of 8 and a scale of 0.8
    // the result is -6.4.
    if (steps < 2)
        return;
    p->v.ideal_pitch = -dir * sv_idealpitchscale.value;
}
