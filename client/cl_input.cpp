// Movement input: buttons held by bound keys, the move command of each frame, and the
// queue of prepared clc_move messages that lets the player add an artificial delay.
#include "client/cl_input.h"

#include "client/client.h"
#include "client/client.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/hoststate.h"
#include "core/mathlib.h"
#include "core/msg.h"
#include "server/sv/server.h"

#include <algorithm>

// Turns bound keys into the move command of each frame and sends it through a delay queue.
// CL_KeyDown and CL_KeyUp record which keys hold a button and leave went-down and went-up bits
// behind. CL_BaseMove, with CL_AdjustAngles inside it, reads those bits through CL_KeyState, which
// clears them, so each read uses up the frame's presses. CL_SendMoveMessage then serialises the
// move into a ring of slots stamped with a send time, and CL_SendMove sends the slots that are
// due, oldest first. Attack and jump bypass CL_KeyState: WriteMove reads their bits and clears
// went-down itself.
KeyButton in_mlook, in_klook;
KeyButton in_left, in_right, in_forward, in_back;
KeyButton in_lookup, in_lookdown, in_moveleft, in_moveright;
KeyButton in_strafe, in_speed, in_use, in_jump, in_attack;
KeyButton in_up, in_down;

// Holds one value only: a second impulse before the next WriteMove replaces the first.
int in_impulse;

ConsoleVariable ks_lag{"ks_lag", "0"};

namespace {

constexpr int kPitch = 0, kYaw = 1, kRoll = 2;

// Only so that the server's "ks_fullpitch 0; cl_fullpitch 0" text runs without an error.
ConsoleVariable cl_fullpitch{"cl_fullpitch", "0"};

// One prepared message with its own storage. buf points into bytes of the same slot, so a slot
// must be refilled in place, never copied elsewhere.
struct MoveSlot {
    uint8_t bytes[MOVE_SLOT_SIZE];
    SizeBuffer buf;
    double sendTime;  // real time
};
MoveSlot moveQueue[MOVE_QUEUE_SLOTS];
// Both counters run on without wrapping to the ring size; moveWrite - moveRead is the number of
// moves waiting. QueueSlot does the wrapping.
unsigned moveWrite;
unsigned moveRead;

// The mask works only while MOVE_QUEUE_SLOTS is a power of two: with 32 slots, counter 33 gives 33
// & 31 = slot 1.
MoveSlot& QueueSlot(unsigned counter) { return moveQueue[counter & (MOVE_QUEUE_SLOTS - 1)]; }

// Bindings pass the key number; a command typed by hand has none.
int ButtonKeyArgument()
{
    const char* c = Cmd_Argv(1);
    return c[0] ? COM_StringToInt(c) : -1;
}

// Under water with ks_moveup the jump key swims up instead.
bool JumpSwimsUp() { return ks_moveup.value && cl.stats[STAT_HEALTH] > 0 && cl.inwater; }

// Assigns the state instead of clearing one bit, so a pending went-down is dropped as well and the
// button counts as 0 for the frame.
void ReleaseButton(KeyButton* b)
{
    b->down[0] = b->down[1] = 0;
    b->state = KEYBUTTON_WENT_UP;
}

// The console commands are functions without arguments, so the button is a template parameter and
// each "+name" gets its own instance.
template <KeyButton* B>
void ButtonDown()
{
    CL_KeyDown(B);
}

template <KeyButton* B>
void ButtonUp()
{
    CL_KeyUp(B);
}

// Drift back to the centre starts only when no other key still holds the button, and only with
// lookspring on and freelook off.
void MlookUp()
{
    CL_KeyUp(&in_mlook);
    if (!freelook.value && !(in_mlook.state & KEYBUTTON_HELD) && lookspring.value)
        View_StartPitchDrift();
}

void CL_Impulse_f() { in_impulse = COM_StringToInt(Cmd_Argv(1)); }

// The ammunition stat of weapons 2..8.
int WeaponAmmoStat(int weapon)
{
    static constexpr int kStat[] = {STAT_SHELLS, STAT_SHELLS, STAT_NAILS, STAT_NAILS, STAT_ROCKETS, STAT_ROCKETS, STAT_CELLS};
    // There is no range check here; the caller must pass 2..8. Weapon 5 reads index 3, the nails.
    return kStat[weapon - 2];
}

// Arguments are in order of preference, and the first weapon that is both owned and has ammunition
// wins. With "bestweapon 8 7 1", no cells but a launcher and rockets, 8 fails and 7 is chosen.
// Weapon 1 is taken without a test, so it serves as the last resort. If nothing qualifies, a
// pending impulse stays as it was.
void CL_BestWeapon_f()
{
    for (int i = 1; i < Cmd_Argc(); i++) {
        int n = COM_StringToInt(Cmd_Argv(i));
        if (n == 1) {
            in_impulse = 1;
            return;
        }
        if (n >= 2 && n <= 8 && (cl.items & (1 << (n - 2))) && cl.stats[WeaponAmmoStat(n)]) {
            in_impulse = n;
            return;
        }
    }
}

// Consumes input while writing: the went-down bits of attack and jump and the pending impulse are
// used up by this one message. It must therefore run once per move, which is why
// CL_SendMoveMessage stores the bytes instead of building them again at send time.
void WriteMove(SizeBuffer* buf, const MoveCommand& cmd)
{
    MoveMessage m{};
    m.time = float(cl.mtime[0]);
    m.cmd = cmd;
    // Testing went-down as well as held lets a tap that began and ended between two moves still
    // count as a press.
    if (in_attack.state & (KEYBUTTON_HELD | KEYBUTTON_WENT_DOWN))
        m.buttons |= MOVE_BUTTON_ATTACK;
    // Held stays set, so a button kept down goes on being reported in the following moves.
    in_attack.state &= ~KEYBUTTON_WENT_DOWN;
    if (in_jump.state & (KEYBUTTON_HELD | KEYBUTTON_WENT_DOWN))
        m.buttons |= MOVE_BUTTON_JUMP;
    in_jump.state &= ~KEYBUTTON_WENT_DOWN;
    m.impulse = in_impulse;
    in_impulse = 0;
    // Sixteen-bit angles are used only on a live connection to a Kestrane peer; a demo or another
    // kind of server gets the other form.
    bool angle16 = !cls.demoplayback && cls.netcon && cls.netcon->clientKind == CLIENT_KIND_KESTRANE;
    Proto_WriteMove(buf, m, angle16);
}

}  // namespace

void CL_KeyDown(KeyButton* b)
{
    // The choice between jumping and swimming is made at the press. The key is stored in in_up,
    // and CL_KeyUp has to look for it there.
    if (b == &in_jump && JumpSwimsUp())
        b = &in_up;
    int k = ButtonKeyArgument();
    if (k == b->down[0] || k == b->down[1])
        return;  // a key repeating
    // A zero marks a free place, so a typed command is stored as -1 to count as a holder.
    if (!b->down[0]) {
        b->down[0] = k;
    } else if (!b->down[1]) {
        b->down[1] = k;
    } else {
        Con_Printf("Three keys down for a button!\n");
        return;
    }
    // A second key on a held button adds a holder but no new went-down bit, so it doesn't count as
    // another press.
    if (b->state & KEYBUTTON_HELD)
        return;
    b->state |= KEYBUTTON_HELD | KEYBUTTON_WENT_DOWN;
}

void CL_KeyUp(KeyButton* b)
{
    const char* c = Cmd_Argv(1);
    if (!c[0]) {
        // Typed by hand: unstick the button whatever holds it.
        ReleaseButton(b);
        return;
    }
    int k = COM_StringToInt(c);
    // The player may have left the water or died since the press, so the release goes by where the
    // key is recorded, not by JumpSwimsUp.
    if (b == &in_jump && ks_moveup.value) {
        if (in_up.down[0] == k || in_up.down[1] == k)
            b = &in_up;
        else
            ReleaseButton(&in_up);
    }
    if (b->down[0] == k)
        b->down[0] = 0;
    else if (b->down[1] == k)
        b->down[1] = 0;
    else
        return;  // a release without its press (the key went down in a menu)
    if (b->down[0] || b->down[1])
        return;  // another key still holds it
    if (!(b->state & KEYBUTTON_HELD))
        return;
    b->state &= ~KEYBUTTON_HELD;
    b->state |= KEYBUTTON_WENT_UP;
}

// went down | went up | held -> value
//    no     |   no    | yes  -> 1       (held all frame)
//    yes    |   no    | yes  -> 0.5     (pressed during the frame)
//    yes    |   yes   | yes  -> 0.75    (released and pressed again)
//    yes    |   yes   | no   -> 0.25    (tapped within the frame)
//    otherwise               -> 0
float CL_KeyState(KeyButton* key)
{
    bool wentDown = key->state & KEYBUTTON_WENT_DOWN;
    bool wentUp = key->state & KEYBUTTON_WENT_UP;
    bool held = key->state & KEYBUTTON_HELD;
    float value = 0;
    if (wentDown && wentUp)
        value = held ? 0.75f : 0.25f;
    else if (wentDown)
        value = held ? 0.5f : 0;
    else if (!wentUp)
        value = held ? 1.0f : 0;
    // Clears the two edge bits, so a second read in the same frame sees only held: a fresh press
    // gives 0.5 first and 1 afterwards.
    key->state &= KEYBUTTON_HELD;
    return value;
}

// Turns the view by speed times frame time, so the rate doesn't depend on the frame rate. With
// cl_yawspeed 140, a 0.01 s frame and right held throughout, yaw drops by 1.4 degrees, or 2.1 with
// the speed key at 1.5.
void CL_AdjustAngles()
{
    float speed = float(host_clock.frametime);
    if (in_speed.state & KEYBUTTON_HELD)
        speed *= cl_anglespeedkey.value;

    // Left and right are read here only without strafe, and in CL_BaseMove only with it. The
    // opposite tests keep either button from being read twice in a frame; forward and back are
    // split the same way by klook.
    if (!(in_strafe.state & KEYBUTTON_HELD)) {
        cl.viewangles[kYaw] -= speed * cl_yawspeed.value * CL_KeyState(&in_right);
        cl.viewangles[kYaw] += speed * cl_yawspeed.value * CL_KeyState(&in_left);
        cl.viewangles[kYaw] = WrapAngle(cl.viewangles[kYaw]);
    }
    if (in_klook.state & KEYBUTTON_HELD) {
        View_StopPitchDrift();
        cl.viewangles[kPitch] -= speed * cl_pitchspeed.value * CL_KeyState(&in_forward);
        cl.viewangles[kPitch] += speed * cl_pitchspeed.value * CL_KeyState(&in_back);
    }

    // Kept in variables because the values are needed twice and a second CL_KeyState call would
    // return something else.
    float up = CL_KeyState(&in_lookup);
    float down = CL_KeyState(&in_lookdown);
    cl.viewangles[kPitch] -= speed * cl_pitchspeed.value * up;
    cl.viewangles[kPitch] += speed * cl_pitchspeed.value * down;
    if (up || down)
        View_StopPitchDrift();

    if (ks_fullpitch.value)
        cl.viewangles[kPitch] = std::clamp(cl.viewangles[kPitch], -90.0f, 90.0f);
    else
        cl.viewangles[kPitch] = std::clamp(cl.viewangles[kPitch], -70.0f, 80.0f);
    cl.viewangles[kRoll] = std::clamp(cl.viewangles[kRoll], -50.0f, 50.0f);
}

// Before sign-on stage 4 it leaves the command untouched and the button bits unread. Otherwise it
// starts from an empty command, so whatever else contributes to the move must be added after this
// call.
void CL_BaseMove(MoveCommand* cmd)
{
    if (cls.signon != 4)
        return;
    CL_AdjustAngles();
    *cmd = MoveCommand{};

    if (in_strafe.state & KEYBUTTON_HELD) {
        cmd->sidemove += cl_sidespeed.value * CL_KeyState(&in_right);
        cmd->sidemove -= cl_sidespeed.value * CL_KeyState(&in_left);
    }
    cmd->sidemove += cl_sidespeed.value * CL_KeyState(&in_moveright);
    cmd->sidemove -= cl_sidespeed.value * CL_KeyState(&in_moveleft);
    cmd->upmove += cl_upspeed.value * CL_KeyState(&in_up);
    cmd->upmove -= cl_upspeed.value * CL_KeyState(&in_down);
    if (!(in_klook.state & KEYBUTTON_HELD)) {
        cmd->forwardmove += cl_forwardspeed.value * CL_KeyState(&in_forward);
        cmd->forwardmove -= cl_backspeed.value * CL_KeyState(&in_back);
    }

    // Scaling comes last so that it covers all the sums above: forward at 400 with the factor 2
    // gives 800.
    if (in_speed.state & KEYBUTTON_HELD) {
        cmd->forwardmove *= cl_movespeedkey.value;
        cmd->sidemove *= cl_movespeedkey.value;
        cmd->upmove *= cl_movespeedkey.value;
    }
}

void CL_SendMoveMessage(MoveCommand* cmd)
{
    // A full queue gives up its oldest move rather than its order.
    if (moveWrite - moveRead >= MOVE_QUEUE_SLOTS)
        moveRead++;
    MoveSlot& slot = QueueSlot(moveWrite);
    slot.buf = SizeBuffer{0, 0, slot.bytes, MOVE_SLOT_SIZE, 0};
    // ks_lag is in milliseconds: 100 makes the move due 0.1 s from now, and 0 makes it due at
    // once.
    slot.sendTime = host_clock.realtime + ks_lag.value * 0.001;
    moveWrite++;

    Vec_Copy(cl.viewangles, cmd->viewangles);
    cl.cmd = *cmd;
    WriteMove(&slot.buf, *cmd);

    // During playback moves are still built, which uses up the button bits and the impulse, but
    // they aren't sent; the full-queue test above discards the old ones.
    if (!cls.demoplayback)
        CL_SendMove();
}

void CL_SendMove()
{
    if (cls.demoplayback || cls.state != ca_connected || cls.signon != 4)
        return;
    // Stops at the first move that isn't due yet. After ks_lag is lowered, newer moves wait behind
    // older ones with a later time, so the order is kept.
    while (moveRead < moveWrite && QueueSlot(moveRead).sendTime <= host_clock.realtime) {
        MoveSlot& slot = QueueSlot(moveRead);
        moveRead++;
        // The count covers moves that came due, not moves queued. Each of the first two also
        // empties the whole queue, dropping the moves still waiting.
        if (++cl.movemessages <= 2) {
            // The first moves of a level are never sent.
            moveRead = moveWrite = 0;
            return;
        }
        // The slot has already left the queue, so a failed send is not repeated. The return after
        // CL_Disconnect matters because the connection this loop uses is gone.
        if (NET_SendUnreliableMessage(cls.netcon, &slot.buf) == -1) {
            Con_Printf("CL_SendMove: lost server connection\n");
            CL_Disconnect();
            return;
        }
    }
}

void CL_InitInput()
{
    Cmd_AddCommand("+moveup", ButtonDown<&in_up>);
    Cmd_AddCommand("-moveup", ButtonUp<&in_up>);
    Cmd_AddCommand("+movedown", ButtonDown<&in_down>);
    Cmd_AddCommand("-movedown", ButtonUp<&in_down>);
    Cmd_AddCommand("+left", ButtonDown<&in_left>);
    Cmd_AddCommand("-left", ButtonUp<&in_left>);
    Cmd_AddCommand("+right", ButtonDown<&in_right>);
    Cmd_AddCommand("-right", ButtonUp<&in_right>);
    Cmd_AddCommand("+forward", ButtonDown<&in_forward>);
    Cmd_AddCommand("-forward", ButtonUp<&in_forward>);
    Cmd_AddCommand("+back", ButtonDown<&in_back>);
    Cmd_AddCommand("-back", ButtonUp<&in_back>);
    Cmd_AddCommand("+lookup", ButtonDown<&in_lookup>);
    Cmd_AddCommand("-lookup", ButtonUp<&in_lookup>);
    Cmd_AddCommand("+lookdown", ButtonDown<&in_lookdown>);
    Cmd_AddCommand("-lookdown", ButtonUp<&in_lookdown>);
    Cmd_AddCommand("+strafe", ButtonDown<&in_strafe>);
    Cmd_AddCommand("-strafe", ButtonUp<&in_strafe>);
    Cmd_AddCommand("+moveleft", ButtonDown<&in_moveleft>);
    Cmd_AddCommand("-moveleft", ButtonUp<&in_moveleft>);
    Cmd_AddCommand("+moveright", ButtonDown<&in_moveright>);
    Cmd_AddCommand("-moveright", ButtonUp<&in_moveright>);
    Cmd_AddCommand("+speed", ButtonDown<&in_speed>);
    Cmd_AddCommand("-speed", ButtonUp<&in_speed>);
    Cmd_AddCommand("+attack", ButtonDown<&in_attack>);
    Cmd_AddCommand("-attack", ButtonUp<&in_attack>);
    Cmd_AddCommand("+use", ButtonDown<&in_use>);
    Cmd_AddCommand("-use", ButtonUp<&in_use>);
    Cmd_AddCommand("+jump", ButtonDown<&in_jump>);
    Cmd_AddCommand("-jump", ButtonUp<&in_jump>);
    Cmd_AddCommand("impulse", CL_Impulse_f);
    Cmd_AddCommand("+klook", ButtonDown<&in_klook>);
    Cmd_AddCommand("-klook", ButtonUp<&in_klook>);
    Cmd_AddCommand("+mlook", ButtonDown<&in_mlook>);
    // The only release with its own function, because letting go of mouse look may also start the
    // pitch drift.
    Cmd_AddCommand("-mlook", MlookUp);
    Cmd_AddCommand("bestweapon", CL_BestWeapon_f);

    Cvar_RegisterVariable(&ks_lag, nullptr);
    Cvar_RegisterVariable(&cl_fullpitch, nullptr);
}

// The next WriteMove clears went-down, so a tap shows here only until that move is built.
int CL_AttackButtonState() { return in_attack.state; }
