// Alias models and sprites, built from simple solids. Every model faces +x with its
// origin at the centre; players and monsters stand on z = -24.
#include "tools/common/palette.h"
#include "tools/gen/alias.h"
#include "tools/gen/gendata.h"
#include "tools/gen/mesh.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace gen {

namespace {

using namespace tools; // palette rows

constexpr double kPi = 3.14159265358979323846;

// One full sine cycle as t goes from 0 to 1, so motions built on it loop smoothly.
double Wave(double t) { return std::sin(2 * kPi * t); }

// The result has skin, coordinates and triangles but no frames; each builder appends those
// afterwards from the same mesh.
AliasModel FromMesh(const Mesh& m, int skinW, int skinH, uint8_t background)
{
    AliasModel model;
    Mesh_MapSkin(m, model, skinW, skinH, background);
    return model;
}

// A list of named animations, each a number of single frames or a group.
struct Anim {
    std::string name;
    // Number of separate frames, or the number of poses inside one frame when group is set.
    int frames;
    std::function<PoseSpec(double t)> pose;
    bool group = false;
};

// Appends in list order, which fixes the frame numbers. Names count from 1 while t counts from 0:
// a six-frame "run" gives run1 at t = 0 up to run6 at t = 5/6. A group takes a single frame
// number, however many poses it holds.
void AddFrames(AliasModel& model, const Mesh& m, const std::vector<Anim>& anims)
{
    for (const Anim& a : anims) {
        if (a.group) {
            model.frames.push_back(Mesh_Group(m, a.name, a.pose, a.frames, 0.1f));
            continue;
        }
        for (int i = 0; i < a.frames; i++)
            model.frames.push_back(Mesh_Frame(m, a.name + std::to_string(i + 1),
                                              a.pose(a.frames > 1 ? static_cast<double>(i) / a.frames : 0)));
    }
}

// An empty part list leaves the mesh exactly as modelled, since Mesh_Pose fills in identity poses.
PoseSpec Still() { return PoseSpec{}; }

// ---- the player ----

enum PlayerPart { kTorso, kHead, kArmL, kArmR, kLegL, kLegR, kPlayerParts };

// Parts must be added in the order of PlayerPart, because Humanoid addresses them by those
// constants. The legs start at z = -4 and are 20 long, which puts the feet on -24. Limb pivots sit
// at the shoulder and hip ends of the tubes, so a pitch swings the limb rather than spinning it
// about its middle.
Mesh PlayerMesh()
{
    Mesh m;
    // Shirt colours come from palette rows 16..31 and pants from 96..111, the ranges the
    // renderer translates to the player's colours.
    int torso = m.AddPart({0, 0, -4}, kRowUmber, 9);
    int head = m.AddPart({0, 0, 16}, kRowPeach, 10);
    int armL = m.AddPart({0, 9, 15}, kRowUmber, 7);
    int armR = m.AddPart({0, -9, 15}, kRowUmber, 7);
    int legL = m.AddPart({0, 3.5, -4}, kRowFire, 7);
    int legR = m.AddPart({0, -3.5, -4}, kRowFire, 7);
    m.Box(torso, {0, 0, 6}, {4, 7, 10});
    m.Ellipsoid(head, {0.5, 0, 22}, {5, 4.5, 6}, 5, 8);
    m.Tube(armL, {0, 9, 15}, {0, 0, -1}, 16, 2.2, 1.8, 6);
    m.Tube(armR, {0, -9, 15}, {0, 0, -1}, 16, 2.2, 1.8, 6);
    m.Tube(legL, {0, 3.5, -4}, {0, 0, -1}, 20, 3.0, 2.4, 6);
    m.Tube(legR, {0, -3.5, -4}, {0, 0, -1}, 20, 3.0, 2.4, 6);
    // Belongs to the arm's part, so it follows every swing about the shoulder without a pose of
    // its own.
    m.Box(armR, {6, -9, 0}, {5, 1.2, 1.6}); // a weapon in the right hand
    return m;
}

// Angles are in degrees. Negative limb pitches reach forward and a positive torso pitch leans
// forward.
PoseSpec Humanoid(double legL, double legR, double armL, double armR, double torso = 0, double head = 0)
{
    PoseSpec p;
    // Sized for every part before indexing; parts not set here keep a zero pose.
    p.parts.resize(kPlayerParts);
    p.parts[kLegL].pitch = legL;
    p.parts[kLegR].pitch = legR;
    p.parts[kArmL].pitch = armL;
    p.parts[kArmR].pitch = armR;
    p.parts[kTorso].pitch = torso;
    p.parts[kHead].pitch = head;
    // Arms and head ride on the torso when it leans.
    for (int part : {kArmL, kArmR, kHead})
        p.parts[part].offset = {std::sin(torso * kPi / 180) * 18, 0, 0};
    return p;
}

// Frame layout of progs/player.mdl (110 frames):
//   0-11 stand, 12-17 run, 18-23 attack, 24-29 pain, 30-40 deatha, 41-49 deathb,
//   50-55 jump, 56-61 swim, 62-67 crouch, 68-79 wave, 80-89 salute, 90-101 point,
//   102-109 groups of four poses each (idlea .. idleh).
std::vector<Anim> PlayerAnims()
{
    // The push order below is the frame layout: the single frames add up to 102, so the groups
    // begin at 102. Inserting or resizing an animation moves all later frame numbers.
    std::vector<Anim> a;
    a.push_back({"stand", 12, [](double t) { return Humanoid(0, 0, 3 * Wave(t), -3 * Wave(t), 2 * Wave(t)); }});
    // Each arm swings against the leg on its own side. The absolute value makes the body rise
    // twice per cycle, once for each stride.
    a.push_back({"run", 6, [](double t) {
                     PoseSpec p = Humanoid(35 * Wave(t), -35 * Wave(t), -30 * Wave(t), 30 * Wave(t), 8);
                     p.root.offset.z = 1.5 * std::abs(Wave(t));
                     return p;
                 }});
    // The arm starts raised almost level at -80 degrees, dips to -60 halfway and is back at -70 in
    // the last frame, where t is 5/6.
    a.push_back({"attack", 6, [](double t) { return Humanoid(0, 0, 0, -80 + 20 * std::sin(kPi * t), 0); }});
    a.push_back({"pain", 6, [](double t) { return Humanoid(0, 0, 20, 20, -15 * std::sin(kPi * t), 10); }});
    // Falls backwards: negative root pitch tips the head towards -x while the body slides back and
    // sinks. With 11 frames t ends at 10/11, so the last frame lies at -80 degrees.
    a.push_back({"deatha", 11, [](double t) {
                     PoseSpec p = Humanoid(0, 0, 40 * t, 40 * t, -10 * t);
                     p.root.pitch = -88 * t;
                     p.root.offset = {-12 * t, 0, -18 * t};
                     return p;
                 }});
    // The forward counterpart of deatha. Nine frames end at t = 8/9, a tilt of about 78 degrees.
    a.push_back({"deathb", 9, [](double t) {
                     PoseSpec p = Humanoid(10 * t, -10 * t, -60 * t, -60 * t, 10 * t);
                     p.root.pitch = 88 * t;
                     p.root.offset = {12 * t, 0, -18 * t};
                     return p;
                 }});
    // The half sine is zero at the start and peaks in the middle, so limbs swing forward and the
    // body lifts by up to 4 units together.
    a.push_back({"jump", 6, [](double t) {
                     PoseSpec p = Humanoid(-40 * std::sin(kPi * t), -30 * std::sin(kPi * t), -100 * std::sin(kPi * t),
                                           -100 * std::sin(kPi * t));
                     p.root.offset.z = 4 * std::sin(kPi * t);
                     return p;
                 }});
    // The root tilt lays the whole figure forward, and the arms stroke in opposite phase around an
    // overhead reach of -150 degrees.
    a.push_back({"swim", 6, [](double t) {
                     PoseSpec p = Humanoid(20 * Wave(t), -20 * Wave(t), -150 + 30 * Wave(t), -150 - 30 * Wave(t));
                     p.root.pitch = 60;
                     return p;
                 }});
    // Legs pitched by 50 degrees reach only 20 * cos(50) = 12.9 units below the hips. Lowering the
    // root by 8 puts the hips at -12 and the feet near -25, close to the floor at -24.
    a.push_back({"crouch", 6, [](double t) {
                     PoseSpec p = Humanoid(-50, -50, -20, -40, 20 + 5 * Wave(t));
                     p.root.offset.z = -8;
                     return p;
                 }});
    a.push_back({"wave", 12, [](double t) {
                     PoseSpec p = Humanoid(0, 0, 0, 0);
                     // Roll swings the arm sideways: at 150 degrees from hanging it points mostly
                     // upwards, and the wave moves it 25 degrees either way.
                     p.parts[kArmL].roll = -150 + 25 * Wave(t);
                     return p;
                 }});
    a.push_back({"salute", 10, [](double t) {
                     PoseSpec p = Humanoid(0, 0, 0, 0);
                     // The arm hangs at t = 0 and is fully raised at t = 0.5. The last frame has t
                     // = 0.9, so it still shows the arm about 46 degrees up.
                     p.parts[kArmR].roll = 150 * std::sin(kPi * t);
                     return p;
                 }});
    a.push_back({"point", 12, [](double t) { return Humanoid(0, 0, 0, -90 * std::sin(kPi * t), 0, -10); }});
    for (char c = 'a'; c <= 'h'; c++) {
        // Lean grows by 2 degrees per letter, from 0 for idlea to 14 for idleh. It is captured by
        // value because the pose function runs after this loop has ended.
        double lean = (c - 'a') * 2.0;
        a.push_back({std::string("idle") + c, 4,
                     [lean](double t) { return Humanoid(0, 0, 5 * Wave(t), -5 * Wave(t), lean * Wave(t)); }, true});
    }
    return a;
}

AliasModel Player()
{
    Mesh m = PlayerMesh();
    // The extra skins are painted after FromMesh because they reuse the coordinates it stored in
    // the model.
    AliasModel model = FromMesh(m, 128, 96, Gen_RowShade(kRowGrey, 1));
    // Skin 0 is a group of two images that alternate; skin 1 a darker single skin.
    model.skins[0].images.push_back(Mesh_PaintSkin(m, model, Gen_RowShade(kRowGrey, 1), 2, 2));
    // One end time per image, so each of the two images lasts 0.4 seconds. The counts of images
    // and intervals must stay equal.
    model.skins[0].intervals = {0.4f, 0.8f};
    model.skins.push_back({{Mesh_PaintSkin(m, model, Gen_RowShade(kRowGrey, 1), -2, 3)}, {}});
    AddFrames(model, m, PlayerAnims());
    // The same height as the centre of the head ellipsoid.
    model.eye = {0, 0, 22};
    return model;
}

// ---- creatures ----

// A four-legged creature; the name seeds its size and colours.
AliasModel Creature(const std::string& name)
{
    // The second hash argument, 7 here and 11 in GenericPickup, separates the choices the two make
    // for equal names.
    uint32_t h = Hash32(static_cast<uint32_t>(std::hash<std::string>{}(name) & 0xFFFFFFFFu), 7);
    static const int rows[6] = {kRowMoss, kRowOlive, kRowViolet, kRowTeal, kRowRose, kRowSlate};
    int row = rows[h % 6];
    // Five sizes from 0.8 to 1.4, taken from higher hash bits than the colour; a remainder of 3
    // gives 1.25.
    double size = 0.8 + (h >> 8) % 5 * 0.15;
    Mesh m;
    int body = m.AddPart({0, 0, 0}, row, 8);
    int head = m.AddPart({10 * size, 0, 4 * size}, row, 10);
    m.Ellipsoid(body, {0, 0, 0}, {12 * size, 7 * size, 7 * size}, 4, 8);
    m.Ellipsoid(head, {14 * size, 0, 6 * size}, {5 * size, 4 * size, 4 * size}, 4, 6);
    std::vector<int> legs;
    for (int i = 0; i < 4; i++) {
        // Legs 0 and 1 are in front, and odd ones are on the right.
        double x = (i < 2 ? 7 : -7) * size, y = (i % 2 ? -5 : 5) * size;
        int leg = m.AddPart({x, y, -3 * size}, kRowGrey, 5);
        // The length shrinks as the hip drops, so each foot ends at -24: at size 0.8 the hip is at
        // -2.4 and the leg 21.6 long.
        m.Tube(leg, {x, y, -3 * size}, {0, 0, -1}, 24 - 3 * size, 2, 1.5, 4); // down to the floor
        legs.push_back(leg);
    }
    AliasModel model = FromMesh(m, 96, 64, Gen_RowShade(kRowGrey, 1));
    // Left and right legs are half a cycle apart and the front pair runs a quarter ahead of the
    // rear: phases 0.25, 0.75, 0 and 0.5 for legs 0 to 3.
    auto gait = [legs](double swing, double t) {
        PoseSpec p;
        // Body, head and four legs, in the order they were added; index 1 in the poses below is
        // the head.
        p.parts.resize(6);
        for (size_t i = 0; i < legs.size(); i++)
            p.parts[legs[i]].pitch = swing * Wave(t + (i % 2 ? 0.5 : 0) + (i < 2 ? 0.25 : 0));
        return p;
    };
    // The frame counts 4, 8, 6, 3 and 8 must match the ranges in the purpose text that Gen_Models
    // records for creatures. Pain and death move the root alone, so they need no part list.
    std::vector<Anim> anims = {
        {"stand", 4, [](double t) { PoseSpec p; p.parts.resize(6); p.parts[1].pitch = 5 * Wave(t); return p; }},
        {"walk", 8, [gait](double t) { return gait(30, t); }},
        {"attack", 6, [](double t) {
             PoseSpec p;
             p.parts.resize(6);
             p.parts[1].pitch = 30 * std::sin(kPi * t);
             p.root.offset.x = 4 * std::sin(kPi * t);
             return p;
         }},
        {"pain", 3, [](double t) { PoseSpec p; p.root.pitch = -10 * std::sin(kPi * t); return p; }},
        {"death", 8, [](double t) {
             PoseSpec p;
             p.root.roll = 90 * t;
             p.root.offset.z = -12 * t;
             return p;
         }},
    };
    AddFrames(model, m, anims);
    return model;
}

// The game logic's monster: a low body on six legs with two mandibles.
AliasModel Crawler()
{
    Mesh m;
    int body = m.AddPart({0, 0, -10}, kRowOlive, 8);
    m.Ellipsoid(body, {0, 0, -10}, {14, 9, 6}, 4, 10);
    int head = m.AddPart({12, 0, -10}, kRowBlood, 7);
    m.Ellipsoid(head, {15, 0, -9}, {5, 6, 4}, 3, 6);
    m.Tube(head, {18, 3, -10}, {1, 0.3, -0.2}, 6, 1.2, 0.4, 4);
    m.Tube(head, {18, -3, -10}, {1, -0.3, -0.2}, 6, 1.2, 0.4, 4);
    std::vector<int> legs;
    for (int i = 0; i < 6; i++) {
        // Integer division pairs the legs at x = 8, 0 and -8; odd legs mirror to the right side.
        double x = 8 - (i / 2) * 8, side = i % 2 ? -1 : 1;
        int leg = m.AddPart({x, side * 7, -10}, kRowGrey, 4);
        // Tube normalises the direction, so the outward splay does not lengthen the leg: 16 units
        // along it put the foot about 10 units further out than the hip.
        m.Tube(leg, {x, side * 7, -10}, {0, side * 0.8, -1}, 16, 1.6, 0.8, 4);
        legs.push_back(leg);
    }
    AliasModel model = FromMesh(m, 96, 64, Gen_RowShade(kRowGrey, 1));
    // Opposite legs move half a cycle apart, and each pair further back is another 0.33 ahead, so
    // the motion ripples along the body. lunge runs from 0 to 1, raising the head and pushing the
    // whole model forward.
    auto pose = [legs](double swing, double t, double lunge) {
        PoseSpec p;
        // Body, head and six legs; index 1 is the head.
        p.parts.resize(8);
        for (size_t i = 0; i < legs.size(); i++)
            p.parts[legs[i]].pitch = swing * Wave(t + (i % 2 ? 0.5 : 0) + (i / 2) * 0.33);
        p.parts[1].pitch = -20 * lunge;
        p.root.offset.x = 6 * lunge;
        return p;
    };
    // stand 0-3, walk 4-11, attack 12-17, pain 18-20, death 21-28
    std::vector<Anim> anims = {
        {"stand", 4, [pose](double t) { return pose(4, t, 0); }},
        {"walk", 8, [pose](double t) { return pose(30, t, 0); }},
        {"attack", 6, [pose](double t) { return pose(10, t, std::sin(kPi * t)); }},
        {"pain", 3, [](double t) { PoseSpec p; p.root.roll = 15 * std::sin(kPi * t); return p; }},
        {"death", 8, [](double t) {
             PoseSpec p;
             p.root.roll = 180 * t;
             p.root.offset.z = -6 * t;
             return p;
         }},
    };
    AddFrames(model, m, anims);
    return model;
}

AliasModel Head(int row, int flags)
{
    Mesh m;
    int p = m.AddPart({0, 0, 0}, row, 9);
    m.Ellipsoid(p, {0, 0, 0}, {6, 5, 7}, 5, 8);
    // The nose reaches x = 7, one unit beyond the ellipsoid's radius of 6. It shares the head's
    // part and colour.
    m.Box(p, {5, 0, -1}, {2, 1, 1.5});
    AliasModel model = FromMesh(m, 48, 32, Gen_RowShade(kRowGrey, 1));
    model.frames.push_back(Mesh_Frame(m, "head", Still()));
    model.flags = flags;
    return model;
}

// Variants 0, 1 and 2 grow in size (3, 4.5 and 6) and get one brightness step lighter each time.
AliasModel Gib(int variant)
{
    Mesh m;
    int p = m.AddPart({0, 0, 0}, kRowBlood, 7 + variant);
    double s = 3 + variant * 1.5;
    m.Octahedron(p, {0, 0, 0}, {s, s * 0.7, s * 0.5});
    // A half-size lump overlapping the first breaks up the regular outline.
    m.Octahedron(p, {s * 0.6, 0, s * 0.3}, {s * 0.5, s * 0.5, s * 0.5});
    AliasModel model = FromMesh(m, 32, 32, Gen_RowShade(kRowBlood, 2));
    model.frames.push_back(Mesh_Frame(m, "gib", Still()));
    model.flags = kFlagGib;
    return model;
}

// Placed at the height of the player's head centre around the same origin, so the eyes appear
// where they would be on the full model.
AliasModel Eyes()
{
    Mesh m;
    int p = m.AddPart({0, 0, 0}, kRowGrey, 13);
    m.Ellipsoid(p, {4, 2.5, 22}, {1.5, 1.5, 1.5}, 3, 6);
    m.Ellipsoid(p, {4, -2.5, 22}, {1.5, 1.5, 1.5}, 3, 6);
    AliasModel model = FromMesh(m, 16, 16, 0);
    model.frames.push_back(Mesh_Frame(m, "eyes", Still()));
    return model;
}

AliasModel Missile()
{
    Mesh m;
    int p = m.AddPart({0, 0, 0}, kRowMoss, 8);
    m.Tube(p, {-8, 0, 0}, {1, 0, 0}, 14, 2, 2, 6);
    // The nose cone begins where the body tube ends, at x = -8 + 14 = 6, with the same radius, so
    // the two meet without a step.
    m.Tube(p, {6, 0, 0}, {1, 0, 0}, 4, 2, 0.3, 6);
    // A separate part just for the grey colour; the model has a single still frame, so its pivot
    // does not matter. The two thin boxes cross at right angles to form four fins.
    int fins = m.AddPart({0, 0, 0}, kRowGrey, 9);
    m.Box(fins, {-7, 0, 0}, {1.5, 4, 0.4});
    m.Box(fins, {-7, 0, 0}, {1.5, 0.4, 4});
    AliasModel model = FromMesh(m, 48, 16, Gen_RowShade(kRowGrey, 1));
    model.frames.push_back(Mesh_Frame(m, "missile", Still()));
    model.flags = kFlagRocket;
    return model;
}

AliasModel Grenade()
{
    Mesh m;
    int p = m.AddPart({0, 0, 0}, kRowMoss, 6);
    m.Ellipsoid(p, {0, 0, 0}, {4, 3, 3}, 4, 8);
    m.Tube(p, {3, 0, 0}, {1, 0, 0}, 2, 1, 1, 4);
    AliasModel model = FromMesh(m, 32, 16, Gen_RowShade(kRowGrey, 1));
    model.frames.push_back(Mesh_Frame(m, "grenade", Still()));
    model.flags = kFlagGrenade;
    return model;
}

// Flames are fullbright and flicker; flame2 also has a frame group.
AliasModel Flame(double size, bool withGroup)
{
    // Both parts have their pivot at the base of the flame, so tilting swings the tips while the
    // bottom stays in place.
    Mesh m;
    int core = m.AddPart({0, 0, 0}, kRowGlowA, 3);
    int tongue = m.AddPart({0, 0, 0}, kRowGlowA, 5);
    m.Tube(core, {0, 0, 0}, {0, 0, 1}, 10 * size, 3 * size, 0.4, 6);
    m.Tube(tongue, {1.5 * size, 0, 0}, {0.2, 0.1, 1}, 7 * size, 1.6 * size, 0.2, 4);
    m.Tube(tongue, {-1.5 * size, 0.5, 0}, {-0.2, -0.1, 1}, 6 * size, 1.4 * size, 0.2, 4);
    AliasModel model = FromMesh(m, 32, 32, 231);
    // Roll and pitch are 0.3 of a cycle apart, which makes the tongues circle instead of rocking
    // along one line. The core bobs twice per cycle, scaled with the flame.
    auto flicker = [size](double t) {
        PoseSpec p;
        p.parts.resize(2);
        p.parts[1].roll = 12 * Wave(t);
        p.parts[1].pitch = 8 * Wave(t + 0.3);
        p.parts[0].offset.z = 0.5 * size * Wave(t * 2);
        return p;
    };
    AddFrames(model, m, {{"burn", 6, flicker}});
    // The group comes after the six single frames, so it is frame 6 and holds four poses.
    if (withGroup)
        AddFrames(model, m, {{"roar", 4, flicker, true}});
    model.syncType = 1;
    return model;
}

// Beam segments lie along +x, 30 units long; the client strings them end to end.
AliasModel Bolt(int row, int step, double jag, int kinks)
{
    Mesh m;
    int p = m.AddPart({0, 0, 0}, row, step);
    double x = 0;
    for (int k = 0; k < kinks; k++) {
        double len = 30.0 / kinks;
        // Each piece runs from one side to the other and the next starts where it ended in y. With
        // 3 kinks and jag 1.5 every piece covers 10 units of x, going from -1.5 to 1.5, then back,
        // then across again.
        double y0 = (k % 2 ? jag : -jag), y1 = -y0;
        // The length is the diagonal of the x step and the 2 * jag crossing: 10 and 3 give 10.4.
        // With jag 0 and one kink this is a plain straight tube of 30 units.
        m.Tube(p, {x, y0, 0}, {len, y1 - y0, (k % 3 - 1) * jag}, std::sqrt(len * len + 4 * jag * jag), 1.0, 1.0, 4);
        x += len;
    }
    // Filling with the part's base colour keeps texels that no face covers from standing out.
    AliasModel model = FromMesh(m, 64, 16, static_cast<uint8_t>(row * 16 + step));
    model.frames.push_back(Mesh_Frame(m, "bolt", Still()));
    return model;
}

AliasModel Spark(int flags, int row)
{
    Mesh m;
    int p = m.AddPart({0, 0, 0}, row, 2);
    m.Octahedron(p, {0, 0, 0}, {3, 1.5, 1.5});
    AliasModel model = FromMesh(m, 16, 8, static_cast<uint8_t>(row * 16 + 2));
    model.frames.push_back(Mesh_Frame(m, "spark", Still()));
    model.flags = flags;
    return model;
}

AliasModel Plasma()
{
    Mesh m;
    int p = m.AddPart({0, 0, 0}, kRowGlowA, 9);
    m.Ellipsoid(p, {0, 0, 0}, {4, 3, 3}, 4, 8);
    // The added part gets index 1, which the pose below rolls.
    m.Octahedron(m.AddPart({0, 0, 0}, kRowGlowA, 12), {0, 0, 0}, {6, 1.2, 1.2});
    AliasModel model = FromMesh(m, 32, 16, 236);
    // Two frames at t = 0 and 0.5 roll the spike by 0 and 45 degrees. Its cross-section is
    // four-fold symmetric, so a further 45 degrees would look like the first frame again.
    AddFrames(model, m, {{"pulse", 2, [](double t) {
                               PoseSpec p;
                               p.parts.resize(2);
                               p.parts[1].roll = 90 * t;
                               return p;
                           }}});
    model.flags = kFlagTracer;
    return model;
}

// x0 shifts both geometry and pivots along the barrel. The gun spans x0 - 1 to x0 + 22, so the
// pickup's -10 gives -11 to 12, nearly centred for spinning, while the view weapon starts from 0
// and is moved afterwards.
Mesh GunMesh(double x0)
{
    Mesh m;
    int body = m.AddPart({x0, 0, 0}, kRowSlate, 8);
    int barrel = m.AddPart({x0, 0, 0}, kRowGrey, 10);
    int glow = m.AddPart({x0, 0, 0}, kRowGlowA, 10);
    m.Box(body, {x0 + 6, 0, 0}, {7, 2.2, 2.5});
    m.Box(body, {x0 + 1, 0, -4}, {1.5, 1.5, 3});
    m.Tube(barrel, {x0 + 13, 0, 0.5}, {1, 0, 0}, 9, 1.3, 1.0, 6);
    m.Box(glow, {x0 + 8, 0, 2.7}, {3, 0.8, 0.3});
    return m;
}

// The first-person weapon: low and right of the eye. idle, then fire1..fire5 (recoil).
AliasModel ViewWeapon()
{
    Mesh m = GunMesh(0);
    for (Vec& v : m.v) {
        v.x += 10;
        v.y -= 5;
        v.z -= 9;
    }
    // Pivots move with the vertices so that a part rotation would still turn about the gun. The
    // frames below use only the root, for which the pivots make no difference.
    for (MeshPart& p : m.parts)
        p.pivot = {p.pivot.x + 10, p.pivot.y - 5, p.pivot.z - 9};
    AliasModel model = FromMesh(m, 64, 32, Gen_RowShade(kRowGrey, 1));
    model.frames.push_back(Mesh_Frame(m, "idle", Still()));
    for (int i = 1; i <= 5; i++) {
        // Half a sine over five frames: 0.5, 0.87, 1, 0.87, 0.5. The kick peaks at fire3 with the
        // gun 3 units back and the muzzle 6 degrees up, and idle completes the return to rest.
        double k = std::sin(kPi * i / 6.0);
        PoseSpec p;
        p.root.offset = {-3 * k, 0, 0.5 * k};
        p.root.pitch = -6 * k;
        model.frames.push_back(Mesh_Frame(m, "fire" + std::to_string(i), p));
    }
    return model;
}

// Finishes a mesh as a world item: one still frame, with the rotate flag supplying the motion.
AliasModel Pickup(const Mesh& m, int skinW, int skinH)
{
    AliasModel model = FromMesh(m, skinW, skinH, Gen_RowShade(kRowGrey, 1));
    model.frames.push_back(Mesh_Frame(m, "pickup", Still()));
    model.flags = kFlagRotate;
    return model;
}

AliasModel WeaponPickup() { return Pickup(GunMesh(-10), 64, 32); }

AliasModel Medkit()
{
    Mesh m;
    int box = m.AddPart({0, 0, 0}, kRowGrey, 12);
    int cross = m.AddPart({0, 0, 0}, kRowBlood, 10);
    m.Box(box, {0, 0, 4}, {8, 6, 4});
    // The bars begin at z = 8.0, exactly the lid, and rise to 8.8, so the cross stands proud of
    // the box instead of sharing its plane.
    m.Box(cross, {0, 0, 8.4}, {5, 1.4, 0.4});
    m.Box(cross, {0, 0, 8.4}, {1.4, 4, 0.4});
    // The side strips reach from 5.9 to 6.5 and so poke out through the box wall at 6.
    m.Box(cross, {0, 6.2, 4}, {1.2, 0.3, 3});
    m.Box(cross, {0, -6.2, 4}, {1.2, 0.3, 3});
    return Pickup(m, 64, 32);
}

AliasModel AmmoBox()
{
    Mesh m;
    int box = m.AddPart({0, 0, 0}, kRowOlive, 7);
    int band = m.AddPart({0, 0, 0}, kRowGold, 12);
    m.Box(box, {0, 0, 5}, {7, 10, 5});
    // Slightly larger than the box in x and z, by 0.3, so the band shows on the sides and top
    // rather than lying in the same plane.
    m.Box(band, {0, 0, 5}, {7.3, 2, 5.3});
    return Pickup(m, 64, 32);
}

// The name picks one of five colours while the shape is always the same, so unlisted items can
// still differ at a glance.
AliasModel GenericPickup(const std::string& name)
{
    uint32_t h = Hash32(static_cast<uint32_t>(std::hash<std::string>{}(name) & 0xFFFFFFFFu), 11);
    static const int rows[5] = {kRowAzure, kRowMoss, kRowGold, kRowRose, kRowTeal};
    Mesh m;
    int p = m.AddPart({0, 0, 0}, rows[h % 5], 9);
    m.Octahedron(p, {0, 0, 8}, {6, 6, 9});
    return Pickup(m, 32, 32);
}

// ---- sprites ----

SpriteImage Centered(const Canvas& c)
{
    // Offsets of the left and top edges from the sprite's origin: a 32x32 image gives -16 and 16,
    // which puts its middle on the origin.
    return SpriteImage{c, -c.width() / 2, c.height() / 2};
}

// frames must be at least 2, since the radius divides by frames - 1. At size 32 with 6 frames the
// radius grows from 6.4 to 16. Pixels outside the ball keep the canvas default of 255, the
// transparent index.
Canvas Fireball(int size, int frame, int frames)
{
    Canvas c(size, size);
    double r = size / 2.0 * (0.4 + 0.6 * frame / (frames - 1.0));
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            double dx = x - size / 2.0 + 0.5, dy = y - size / 2.0 + 0.5;
            double d = std::sqrt(dx * dx + dy * dy) / r;
            uint32_t h = Hash32(static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(frame));
            // d is the distance as a fraction of the radius. The hash pulls the limit in to
            // between 0.79 and 1, giving a ragged edge that changes from frame to frame.
            if (d > 1.0 - (h % 8) * 0.03)
                continue;
            // Hot centre, cooling outwards and over time.
            int step = static_cast<int>(d * 7 + frame * 0.8) + static_cast<int>(h % 2);
            // The cap keeps the result within 224..231. At d = 0.5 in frame 3 the sum is 3.5 +
            // 2.4, cut to 5, so the pixel becomes 229 or 230.
            c.Set(x, y, static_cast<uint8_t>(224 + std::min(step, 7)));
        }
    return c;
}

SpriteModel Explosion()
{
    SpriteModel s;
    s.type = 2;
    for (int i = 0; i < 6; i++)
        s.frames.push_back({{Centered(Fireball(32, i, 6))}, {}});
    return s;
}

// One frame that is a group of three images ending at 0.1, 0.2 and 0.3 seconds.
SpriteModel ExplosionGroup()
{
    SpriteModel s;
    s.type = 2;
    SpriteFrame f;
    for (int i = 0; i < 3; i++) {
        // Takes every other stage of a six-stage fireball (0, 2 and 4), so three images still
        // cover most of the growth.
        f.images.push_back(Centered(Fireball(24, i * 2, 6)));
        f.intervals.push_back(0.1f * static_cast<float>(i + 1));
    }
    s.frames.push_back(f);
    return s;
}

SpriteModel Bubble()
{
    SpriteModel s;
    for (int i = 0; i < 2; i++) {
        Canvas c(8, 8);
        // The ring shrinks from radius 3 to 2 between the frames while the highlight pixel stays
        // put.
        c.Ring(4, 4, 3 - i, 1, Gen_RowShade(kRowAzure, 12));
        c.Set(3, 2, Gen_RowShade(kRowGrey, 15));
        s.frames.push_back({{Centered(c)}, {}});
    }
    return s;
}

SpriteModel Puff()
{
    SpriteModel s;
    for (int i = 0; i < 4; i++) {
        Canvas c(16, 16);
        // Radii 3, 5, 7 and 9: the last is wider than the 16-pixel canvas and is cut off at its
        // edges.
        int r = 3 + i * 2;
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                // About one pixel in four is left transparent to thin the smoke, with a different
                // pattern per frame. The grey darkens from step 12 to 6 as the puff expands.
                int dx = x - 8, dy = y - 8;
                if (dx * dx + dy * dy <= r * r && Hash32(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 50u + i) % 4)
                    c.Set(x, y, Gen_RowShade(kRowGrey, 12 - i * 2));
            }
        s.frames.push_back({{Centered(c)}, {}});
    }
    return s;
}

// A scorch mark laid flat on a surface: an oriented sprite.
SpriteModel Decal()
{
    SpriteModel s;
    s.type = 3;
    Canvas c(16, 16);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            int dx = x - 8, dy = y - 8, d = dx * dx + dy * dy;
            // d is the squared distance, so the mark has radius 7. The shade goes from 0 or 1 in
            // the middle to 4 or 5 at the rim, the hash adding the odd step.
            if (d <= 49)
                c.Set(x, y, Gen_RowShade(kRowGrey, d / 10 + (Hash32(x, y, 60) % 2)));
        }
    s.frames.push_back({{Centered(c)}, {}});
    return s;
}

SpriteModel GenericSprite()
{
    SpriteModel s;
    for (int i = 0; i < 2; i++)
        s.frames.push_back({{Centered(Fireball(16, i * 4, 6))}, {}});
    return s;
}

using ModelFn = std::function<std::vector<uint8_t>()>;

struct Known {
    const char* name;
    const char* purpose;
    // Called when the file is added, so setting up the table builds no models.
    ModelFn build;
};

std::vector<uint8_t> A(const AliasModel& m) { return Alias_Write(m); }

// Created on the first call and kept for the life of the program, so the returned reference stays
// valid. Frame numbers quoted in the purpose texts repeat what the builders produce and have to be
// changed along with them.
const std::vector<Known>& KnownModels()
{
    static const std::vector<Known> list = {
        {"progs/player.mdl", "player model: 110 frames (groups at 102-109), skin group, seam", [] { return A(Player()); }},
        {"progs/eyes.mdl", "eyes of an invisible player", [] { return A(Eyes()); }},
        {"progs/h_player.mdl", "player head gib (gib trail)", [] { return A(Head(kRowPeach, kFlagGib)); }},
        {"progs/missile.mdl", "rocket (rocket trail and light)", [] { return A(Missile()); }},
        {"progs/grenade.mdl", "grenade (smoke trail)", [] { return A(Grenade()); }},
        {"progs/flame.mdl", "torch flame, fullbright", [] { return A(Flame(1.0, false)); }},
        {"progs/flame0.mdl", "small flame, fullbright", [] { return A(Flame(0.6, false)); }},
        {"progs/flame2.mdl", "large flame with a frame group, fullbright", [] { return A(Flame(1.6, true)); }},
        {"progs/bolt.mdl", "lightning beam segment", [] { return A(Bolt(kRowGlowA, 9, 1.5, 3)); }},
        {"progs/bolt2.mdl", "second lightning beam segment", [] { return A(Bolt(kRowGlowA, 11, 2.5, 5)); }},
        {"progs/bolt3.mdl", "third lightning beam segment", [] { return A(Bolt(kRowGlowB, 5, 2.0, 4)); }},
        {"progs/beam.mdl", "straight beam segment", [] { return A(Bolt(kRowGlowB, 6, 0.0, 1)); }},
        {"progs/gib1.mdl", "gib (blood trail)", [] { return A(Gib(0)); }},
        {"progs/gib2.mdl", "gib (blood trail)", [] { return A(Gib(1)); }},
        {"progs/gib3.mdl", "gib (blood trail)", [] { return A(Gib(2)); }},
        {"progs/h_zombie.mdl", "head gib (slime-gib trail)", [] { return A(Head(kRowMoss, kFlagZombieGib)); }},
        {"progs/spark.mdl", "spark (second tracer trail)", [] { return A(Spark(kFlagTracer2, kRowGlowA)); }},
        {"progs/ember.mdl", "ember (third tracer trail)", [] { return A(Spark(kFlagTracer3, kRowGlowB)); }},
        {"progs/v_blaster.mdl", "view weapon: idle, fire1-fire5", [] { return A(ViewWeapon()); }},
        {"progs/blaster.mdl", "weapon pickup (rotates)", [] { return A(WeaponPickup()); }},
        {"progs/plasma.mdl", "plasma bolt, fullbright (tracer trail)", [] { return A(Plasma()); }},
        {"progs/crawler.mdl", "monster: stand 0-3, walk 4-11, attack 12-17, pain 18-20, death 21-28",
         [] { return A(Crawler()); }},
        {"progs/medkit.mdl", "health pickup (rotates)", [] { return A(Medkit()); }},
        {"progs/ammo_box.mdl", "ammunition pickup (rotates)", [] { return A(AmmoBox()); }},
        {"progs/s_explod.spr", "explosion sprite, 6 frames", [] { return Sprite_Write(Explosion()); }},
        {"progs/s_expl.spr", "explosion sprite: one group of 3 images (0.1, 0.2, 0.3)",
         [] { return Sprite_Write(ExplosionGroup()); }},
        {"progs/s_bubble.spr", "bubble sprite, 2 frames", [] { return Sprite_Write(Bubble()); }},
        {"progs/puff.spr", "smoke puff sprite, 4 frames", [] { return Sprite_Write(Puff()); }},
        {"progs/s_decal.spr", "scorch mark, oriented sprite", [] { return Sprite_Write(Decal()); }},
    };
    return list;
}

// The client's model table names these; they get a creature or a head of their own.
const char* const kCreatureNames[] = {"fish", "dog", "soldier", "enforcer", "knight", "hknight",
                                      "wizard", "ogre", "demon", "shalrath", "shambler"};
// Head colours cycle through three consecutive palette rows by position in this array, so
// inserting a name recolours the ones after it.
const char* const kHeadNames[] = {"h_dog", "h_guard", "h_mega", "h_knight", "h_hellkn",
                                  "h_wizard", "h_ogre", "h_demon", "h_shal", "h_shams"};

} // namespace

// The three built-in groups go in without a check, and Add throws on a repeated name, so a new
// table entry must not repeat a creature or head name.
void Gen_Models(DataSet& out, const AssetList& assets)
{
    for (const Known& k : KnownModels())
        out.Add(k.name, k.build(), k.purpose);
    for (const char* n : kCreatureNames)
        out.Add(std::string("progs/") + n + ".mdl", Alias_Write(Creature(n)),
                "creature: stand 0-3, walk 4-11, attack 12-17, pain 18-20, death 21-28");
    for (size_t i = 0; i < sizeof kHeadNames / sizeof kHeadNames[0]; i++)
        out.Add(std::string("progs/") + kHeadNames[i] + ".mdl", Alias_Write(Head(kRowSlate + static_cast<int>(i % 3), kFlagGib)),
                "head gib (gib trail)");
    for (const std::string& name : assets.models) {
        // Models with their own builder win over the generic ones. This also lets the asset list
        // name a file twice, since the second mention finds the first already added.
        if (out.Has(name))
            continue;
        // Anything that is not a sprite is written as an alias model; the "progs/v_" prefix
        // decides between a view weapon and a rotating item.
        bool sprite = name.size() > 4 && name.compare(name.size() - 4, 4, ".spr") == 0;
        if (sprite)
            out.Add(name, Sprite_Write(GenericSprite()), "sprite, 2 frames (generic)");
        else if (name.rfind("progs/v_", 0) == 0)
            out.Add(name, Alias_Write(ViewWeapon()), "view weapon: idle, fire1-fire5 (generic)");
        else
            out.Add(name, Alias_Write(GenericPickup(name)), "item (generic, rotates)");
    }
}

} // namespace gen
