// The software frame pipeline: variables, per-map arrays, the view's projection and one
// 3-D frame in a fixed order.
#include "render_soft/r_main.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/audio/snd_dma.h"
#include "client/chase.h"
#include "client/particles.h"
#include "client/client.h"
#include "client/cl_ents.h"
#include "client/ui/sbar.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/memory.h"
#include "core/sys.h"
#include "model/model.h"
#include "render_soft/d_init.h"
#include "render_soft/d_sky.h"
#include "render_soft/d_surf.h"
#include "render_soft/d_warp.h"
#include "render_soft/r_alias.h"
#include "render_soft/r_part.h"
#include "render_soft/r_sprite.h"
#include "render_soft/r_edge.h"
#include "render_soft/r_math.h"
#include "render_soft/r_numeric.h"
#include "render_soft/screen_soft.h"
#include "render_soft/sys_fpu.h"
#include "render_soft/vid_soft.h"
#include "render_soft/view_soft.h"
#include "server/protocol.h"
#include "server/sv/server.h"

// Runs one software-rendered 3-D frame and keeps the state that outlives it. R_Init registers the
// variables and builds the fixed tables, R_PrepareNewMap sizes the edge and surface arrays for a
// map, and R_OnViewChanged derives the projection from the view rectangle. R_RenderView then
// checks its preconditions and runs the pipeline: view setup, leaf marking, edge emission and
// scan, then models, weapon and particles, with the underwater warp after them. The stages
// communicate through r_frame, r_refdef, r_viewClip and r_counters, so their order matters.
SoftFrameView r_frame;
ClipPlane r_viewClip[4];
int32_t r_frustumIndexes[4][6];
SoftFrameCounters r_counters;
bool r_cacheThrash;
int32_t r_lightStyleValues[256];
int32_t r_turbulenceTables[2][TURB_TABLE_SIZE];
MipTexture* r_notexture;

ConsoleVariable r_draworder{"r_draworder", "0"};
ConsoleVariable r_speeds{"r_speeds", "0"};
ConsoleVariable r_timegraph{"r_timegraph", "0"};
ConsoleVariable r_graphheight{"r_graphheight", "10"};
ConsoleVariable r_drawflat{"r_drawflat", "0"};
ConsoleVariable r_ambient{"r_ambient", "0"};
ConsoleVariable r_clearcolor{"r_clearcolor", "2"};
ConsoleVariable r_waterwarp{"r_waterwarp", "0", 1};
ConsoleVariable r_fullbright{"r_fullbright", "0"};
ConsoleVariable r_drawentities{"r_drawentities", "1"};
ConsoleVariable r_drawviewmodel{"r_drawviewmodel", "1", 1};
ConsoleVariable r_truegunangle{"r_truegunangle", "0", 1};
ConsoleVariable r_polymodelstats{"r_polymodelstats", "0"};
ConsoleVariable r_dspeeds{"r_dspeeds", "0"};
ConsoleVariable r_reportsurfout{"r_reportsurfout", "0"};
ConsoleVariable r_maxsurfs{"r_maxsurfs", "0"};
ConsoleVariable r_numsurfs{"r_numsurfs", "0"};
ConsoleVariable r_reportedgeout{"r_reportedgeout", "0"};
ConsoleVariable r_maxedges{"r_maxedges", "0"};
ConsoleVariable r_numedges{"r_numedges", "0"};
ConsoleVariable r_aliastransbase{"r_aliastransbase", "200"};
ConsoleVariable r_aliastransadj{"r_aliastransadj", "100"};
ConsoleVariable r_interpolate_animation{"r_interpolate_animation", "0", 1};
ConsoleVariable r_interpolate_transform{"r_interpolate_transform", "0", 1};
ConsoleVariable r_interpolate_weapon{"r_interpolate_weapon", "0", 1};

namespace {

// Static, 32-byte aligned: the lock may publish the warp buffer outside the frame.
alignas(32) uint8_t warpBuffer[WARP_BUFFER_WIDTH * WARP_BUFFER_HEIGHT];

// View-space side planes, rebuilt when the projection changes and turned into world space each
// frame by R_TransformFrustum.
SplitPlane screenEdges[4];
int surfaceCount, edgeCount;
bool surfacesOnHunk, edgesOnHunk;
int maxSurfacesUsed, maxEdgesUsed;
BspLeaf *viewLeaf, *oldViewLeaf, *lastMarkedLeaf;
bool warpWasOn;
// Starts at -1 so that the first frame sees a change from the usual 0 or 1 and flushes the surface
// cache.
float fullbrightSeen = -1;
double frameStart;
double stageTimes[6];
uint8_t timeGraph[100];
int timeGraphCursor;
const void* stackBase;

// One header followed by four mip levels of 256, 64, 16 and 4 bytes, filled by R_InitNoTexture.
alignas(16) uint8_t notextureBlock[sizeof(MipTexture) + 16 * 16 + 8 * 8 + 4 * 4 + 2 * 2];

// Bit j is set when component j is negative: a normal of (-1, 0, 1) gives 1, and (0, -1, 1) gives
// 2.
void SetSignBits(SplitPlane& p)
{
    int bits = 0;
    for (int j = 0; j < 3; j++)
        if (p.normal[j] < 0)
            bits |= 1 << j;
    p.signBits = uint8_t(bits);
}

// Gives sound a chance to update while the frame buffer is released. With r_dspeeds on it returns
// at once, which keeps that work out of the stage times. The view buffer is set up again after the
// buffer is reacquired, as drawing continues straight after.
void MixWithBufferUnlocked()
{
    if (r_dspeeds.value != 0)
        return;
    VID_ReleaseFrameBuffer();
    S_ExtraUpdate();
    VID_AcquireFrameBuffer();
    D_SetViewBuffer();
}

void CheckFullbrightChange()
{
    if (r_fullbright.value != fullbrightSeen) {
        fullbrightSeen = r_fullbright.value;
        R_FlushSurfaceCache();
    }
}

// Light styles: 'a'..'z' times 22, an empty style 256.
void UpdateLightStyles()
{
    // Ten steps a second, wrapped by each style's own length: at time 2.35 the step is 23, which
    // in a style of 10 letters picks index 3. An 'm' there gives 12 * 22 = 264, close to the 256
    // of an empty style.
    const int step = int(cl.time * 10);
    for (int i = 0; i < MAX_CL_LIGHTSTYLES && i < 256; i++) {
        const LightStyle& s = cl_lightstyles[i];
        if (s.length <= 0) {
            r_lightStyleValues[i] = 256;
            continue;
        }
        int k = (s.map[step % s.length] - 'a') * 22;
        r_lightStyleValues[i] = k;
    }
}

void SetupViewFrame()
{
    // With more than one client these variables are forced to 0 every frame, so setting them by
    // hand has no lasting effect.
    if (cl.maxclients > 1)
        for (const char* name : {"r_draworder", "r_fullbright", "r_ambient", "r_drawflat"})
            Cvar_Set(name, "0");
    const int used = R_SurfacesUsedLastFrame(), edges = R_EdgesUsedLastFrame();
    if (r_numsurfs.value != 0) {
        maxSurfacesUsed = std::max(maxSurfacesUsed, used);
        Con_Printf("Used %d of %d surfs; %d max\n", used, surfaceCount, maxSurfacesUsed);
    }
    if (r_numedges.value != 0) {
        maxEdgesUsed = std::max(maxEdgesUsed, edges);
        Con_Printf("Used %d of %d edges; %d max\n", edges, edgeCount, maxEdgesUsed);
    }
    r_refdef.ambientLight = std::max(ftoi_trunc(r_ambient.value), 0);
    // Without a local server the draw order is held at 0, and R_StartEdgeFrame later reads it to
    // choose the key order.
    if (!sv.active)
        r_draworder.value = 0;
    CheckFullbrightChange();
    UpdateLightStyles();
    r_frame.frameCount++;

    Vec_Copy(r_refdef.viewOrigin, r_frame.origin);
    Vec_AnglesToAxes(r_refdef.viewAngles, r_frame.forward, r_frame.right, r_frame.up);
    oldViewLeaf = viewLeaf;
    viewLeaf = Mod_PointInLeaf(r_frame.origin, cl.worldmodel);
    const bool warp = r_waterwarp.value != 0 && viewLeaf->contents <= CONTENTS_WATER;
    r_frame.warping = warp;

    // The projection is recomputed only when the warp switches, a change is pending, or lcd_x is
    // set, in which case it happens every frame. A warped view is sized to the warp buffer instead
    // of the screen.
    if (warp != warpWasOn || r_frame.viewChanged || Cvar_VariableValue("lcd_x") != 0) {
        ViewRect rect{0, 0, vid.width, vid.height, nullptr};
        int lines = scr_soft.sbLines;
        float aspect = vid.aspect;
        if (warp)
            R_WarpViewRect(vid.width, vid.height, rect, lines, aspect);
        R_OnViewChanged(rect, lines, aspect);
        // R_OnViewChanged raises this flag itself, so it has to be cleared after the call;
        // otherwise every frame would recompute the view.
        r_frame.viewChanged = false;
    }
    warpWasOn = warp;

    // Needs both the new axes and the screen planes as updated above. R_SetupFrustumIndexes in
    // turn reads the signs of the normals made here, so the order of the two is fixed.
    R_TransformFrustum();
    Vec_Copy(r_frame.forward, r_frame.baseForward);
    Vec_Copy(r_frame.right, r_frame.baseRight);
    Vec_Copy(r_frame.up, r_frame.baseUp);
    Vec_Copy(r_frame.origin, r_frame.baseOrigin);
    R_SetSkyFrame();
    R_SetupFrustumIndexes();
    r_counters = SoftFrameCounters{};
    r_cacheThrash = false;
    D_BeginFrame();
}

// Stamps the visible leaves and their ancestors with the current visFrame, so old marks expire
// without being cleared. Nothing is done while the eye stays in the same leaf, since the marks
// still hold.
void MarkVisibleLeaves()
{
    if (viewLeaf == lastMarkedLeaf)
        return;
    r_frame.visFrame++;
    lastMarkedLeaf = viewLeaf;
    Model* world = cl.worldmodel;
    const uint8_t* vis = Mod_LeafVisibility(viewLeaf, world);
    for (int i = 0; i < world->numLeafs; i++) {
        // Bit i stands for leaf i + 1, as leaf 0 has no bit: i = 10 tests bit 2 of byte 1 and
        // marks leaf 11.
        if (!(vis[i >> 3] & (1 << (i & 7))))
            continue;
        BspNodeBase* node = &world->leafs[i + 1];
        do {
            // A node already stamped had its ancestors stamped by an earlier climb, so the rest of
            // the path can be skipped.
            if (node->visFrame == r_frame.visFrame)
                break;
            node->visFrame = r_frame.visFrame;
            node = node->parent;
        } while (node);
    }
}

void DrawTimeGraph()
{
    // Units of 10 ms: a frame of 35 ms is stored as 3. It relies on frameStart, which the pipeline
    // sets whenever r_timegraph is on.
    int value = ftoi_trunc(float((Sys_Seconds() - frameStart) * 100));
    timeGraph[timeGraphCursor] = uint8_t(value);
    const ViewRect& r = r_refdef.viewRect;
    // Centres the 100 samples, newest at the right: a view 320 wide starts at column 210 and ends
    // at 111. A view of 100 columns or fewer starts at its last column, and the loop stops at
    // column 0.
    int x = r.width <= 100 ? r.width - 1 : r.width - (r.width - 100) / 2;
    int a = timeGraphCursor;
    do {
        R_DrawLineGraph(x, r.height - 2, timeGraph[a]);
        if (x == 0)
            break;
        x--;
        a = a == 0 ? 99 : a - 1;
    } while (a != timeGraphCursor);
    timeGraphCursor = (timeGraphCursor + 1) % 100;
}

// Dynamic lights that have not died add what reaches the point to its ambient light.
int AddDynamicLight(const Vec3 point, int ambient, bool needRadius)
{
    for (const DynamicLight& l : cl_dlights) {
        if (l.die < cl.time || (needRadius && l.radius == 0))
            continue;
        Vec3 d;
        Vec_Subtract(point, l.origin, d);
        // Linear falloff: a light of radius 200 at distance 150 adds 50. Points beyond the radius
        // get a negative value, which is ignored rather than darkening the model.
        const float add = l.radius - std::sqrt(Vec_Dot(d, d));
        if (add > 0)
            ambient = ftoi_trunc(float(ambient) + add);
    }
    return ambient;
}

void DrawAliasEntity(ClientEntity* ent, int ambient, int shade)
{
    AliasLighting lighting{ambient, shade, {-1, 0, 0}};
    // Ambient is capped at 128 first, then shade gives way so that the two total at most 192: 150
    // and 100 become 128 and 64.
    lighting.ambient = std::min(lighting.ambient, 128);
    if (lighting.ambient + lighting.shade > 192)
        lighting.shade = 192 - lighting.ambient;
    r_aliasEntity = ent;
    if (r_interpolate_animation.value != 0)
        R_AliasDrawModelLerped(lighting);
    else
        R_AliasDrawModel(lighting);
}

void DrawEntityList()
{
    if (r_drawentities.value == 0)
        return;
    for (int n = 0; n < cl_numVisibleEntities; n++) {
        ClientEntity* ent = cl_visibleEntities[n];
        if (!ent->model)
            continue;
        // The player's own entity is drawn only in the chase view, with its pitch reduced to 0.3
        // of its value.
        if (ent == &cl_entities[cl.viewentity]) {
            if (chase_active.value == 0)
                continue;
            ent->angles[0] *= 0.3f;
        }
        // Other model types are left out here; brush entities went through the edge lists earlier
        // in the frame.
        if (ent->model->type != mod_sprite && ent->model->type != mod_alias)
            continue;
        // The eye relative to the entity. It is set along with r_aliasEntity before the sprite and
        // cull calls, which take no arguments.
        Vec_Subtract(r_frame.origin, ent->origin, r_modelOrigin);
        r_aliasEntity = ent;
        if (ent->model->type == mod_sprite) {
            R_DrawSprite();
            continue;
        }
        if (!R_AliasCullModel())
            continue;
        const int light = R_LightPointSoftware(ent->origin);
        // Dynamic lights raise only the ambient part; the shade part keeps the light sampled at
        // the entity's origin.
        DrawAliasEntity(ent, AddDynamicLight(ent->origin, light, false), light);
    }
}

void DrawWeaponModel()
{
    ClientEntity* ent = &cl.viewent;
    if (r_drawviewmodel.value == 0 || chase_active.value != 0 || r_drawentities.value == 0 ||
        (cl.items & 0x80000) || cl.stats[STAT_HEALTH] <= 0 || !ent->model || ent->model->type != mod_alias)
        return;
    Vec_Subtract(r_frame.origin, ent->origin, r_modelOrigin);
    // A floor of 24 keeps the weapon visible in dark places; it applies to both ambient and shade.
    const int light = std::max(R_LightPointSoftware(ent->origin), 24);
    r_aliasEntity = ent;
    // The weapon doesn't go through R_AliasCullModel as listed entities do, so this is set
    // explicitly.
    ent->trivial_accept = 0;
    DrawAliasEntity(ent, AddDynamicLight(ent->origin, light, true), light);
}

// World and brush entities must both emit their edges before the single scan resolves which is in
// front. Models, sprites, the weapon and particles are drawn over the scanned result, and the warp
// follows so that it distorts all of them.
void RenderViewPipeline()
{
    // The leaves' static entities join the client's list for this frame only.
    const int clientEntities = cl_numVisibleEntities;
    r_frame.warpBuffer = warpBuffer;
    if (r_timegraph.value != 0 || r_speeds.value != 0 || r_dspeeds.value != 0)
        frameStart = Sys_Seconds();
    SetupViewFrame();
    MarkVisibleLeaves();
    // Paired with the switch back at the end of the function; a return added between the two would
    // leave the low precision in force for the caller.
    Sys_SetFpuLowPrecision();
    if (!cl_entities[0].model || !cl.worldmodel)
        Sys_FatalError("R_RenderView: NULL worldmodel");
    MixWithBufferUnlocked();

    stageTimes[0] = r_dspeeds.value != 0 ? Sys_Seconds() : 0;
    R_StartEdgeFrame();
    R_DrawWorld();
    stageTimes[1] = r_dspeeds.value != 0 ? Sys_Seconds() : 0;
    R_DrawBrushEntities();
    stageTimes[2] = r_dspeeds.value != 0 ? Sys_Seconds() : 0;
    MixWithBufferUnlocked();
    R_ScanEdgeList();
    stageTimes[3] = r_dspeeds.value != 0 ? Sys_Seconds() : 0;
    MixWithBufferUnlocked();
    DrawEntityList();
    stageTimes[4] = r_dspeeds.value != 0 ? Sys_Seconds() : 0;
    DrawWeaponModel();
    stageTimes[5] = r_dspeeds.value != 0 ? Sys_Seconds() : 0;
    R_DrawParticles();

    if (r_frame.warping)
        D_WarpUnderwater();
    View_SetContentsColor(viewLeaf->contents);

    if (r_timegraph.value != 0)
        DrawTimeGraph();
    if (r_polymodelstats.value != 0)
        Con_Printf("%3i polygon model drawn\n", r_counters.aliasDrawn);
    if (r_speeds.value != 0) {
        double ms = (Sys_Seconds() - frameStart) * 1000;
        Con_Printf("%5.1f ms %3i/%3i/%3i poly %3i surf\n", ms, r_counters.facesClipped, r_counters.polysEmitted,
                   r_counters.polysDrawn, r_counters.surfacesDrawn);
        r_counters.surfacesDrawn = 0;
    }
    if (r_dspeeds.value != 0) {
        double end = Sys_Seconds();
        // After the total come particles (with the warp and whatever else follows the weapon),
        // world, brush entities, edge scan, listed entities and weapon. Each figure is the gap
        // between neighbouring time stamps, in milliseconds.
        Con_Printf("%3i %4.1fp %3iw %4.1fb %3is %4.1fe %4.1fv\n", int((end - frameStart) * 1000), (end - stageTimes[5]) * 1000,
                   int((stageTimes[1] - stageTimes[0]) * 1000), (stageTimes[2] - stageTimes[1]) * 1000,
                   int((stageTimes[3] - stageTimes[2]) * 1000), (stageTimes[4] - stageTimes[3]) * 1000,
                   (stageTimes[5] - stageTimes[4]) * 1000);
    }
    if (r_reportsurfout.value != 0 && r_counters.surfacesShort)
        Con_Printf("Short %d surfaces\n", r_counters.surfacesShort);
    if (r_reportedgeout.value != 0 && r_counters.edgesShort)
        Con_Printf("Short roughly %d edges\n", R_EdgesShortReport(r_counters.edgesShort));
    cl_numVisibleEntities = clientEntities;
    Sys_SetFpuHighPrecision();
}

}  // namespace

// Shrinks the view to fit the warp buffer. Each step scales both sides by one factor, the second
// working on the result of the first, so proportions hold and the aspect multiplier stays near 1.
// The status bar lines shrink by the same ratio as the height. A screen that already fits leaves
// lines and aspect untouched.
void R_WarpViewRect(int videoWidth, int videoHeight, ViewRect& rect, int& lines, float& aspect)
{
    rect = ViewRect{0, 0, videoWidth, videoHeight, nullptr};
    if (videoWidth <= WARP_BUFFER_WIDTH && videoHeight <= WARP_BUFFER_HEIGHT)
        return;
    float w = float(videoWidth), h = float(videoHeight);
    if (w > WARP_BUFFER_WIDTH) {
        h *= float(WARP_BUFFER_WIDTH) / w;
        w = float(WARP_BUFFER_WIDTH);
    }
    if (h > WARP_BUFFER_HEIGHT) {
        w *= float(WARP_BUFFER_HEIGHT) / h;
        h = float(WARP_BUFFER_HEIGHT);
    }
    rect.width = ftoi_trunc(w);
    rect.height = ftoi_trunc(h);
    lines = ftoi_trunc(float(lines) * h / float(videoHeight));
    aspect = aspect * (h / w) * (float(videoWidth) / float(videoHeight));
}

void D_WarpUnderwater()
{
    if (!vid.buffer)
        return;
    // The target is cut at the right and bottom screen borders, so the enlarged view can't run
    // past a row or the last line.
    const ViewRect screen{scr_soft.viewX, scr_soft.viewY, std::min(scr_soft.viewWidth, vid.width - scr_soft.viewX),
                          std::min(scr_soft.viewHeight, vid.height - scr_soft.viewY), nullptr};
    D_WarpView(r_frame.warpBuffer, r_refdef.viewRect, vid.buffer, vid.rowBytes, screen, cl.time);
}

int R_SurfaceCapacity() { return surfaceCount; }
int R_EdgeCapacity() { return edgeCount; }
bool R_EdgesOnHunk() { return edgesOnHunk; }
bool R_SurfacesOnHunk() { return surfacesOnHunk; }

// Sine waves with a period of 128 entries, shifted to stay non-negative. The first table swings
// between 0 and about 0x100000 around 0x80000, the second between 0 and about 6 around 3.
void R_InitTurbulence()
{
    for (int i = 0; i < TURB_TABLE_SIZE; i++) {
        float s = std::sin(float(i) * 6.28318f / 128);
        r_turbulenceTables[0][i] = ftoi_trunc((1 + s) * float(0x80000));
        r_turbulenceTables[1][i] = ftoi_trunc((1 + s) * 3);
    }
}

void R_InitNoTexture()
{
    auto* t = reinterpret_cast<MipTexture*>(notextureBlock);
    memset(notextureBlock, 0, sizeof notextureBlock);
    COM_CopyBounded(t->name, "notexture", sizeof t->name);
    t->width = t->height = 16;
    uint32_t offset = sizeof(MipTexture);
    for (int m = 0; m < MIP_LEVELS; m++) {
        t->mipOffsets[m] = offset;
        const int size = 16 >> m, half = size / 2;
        uint8_t* p = notextureBlock + offset;
        // Opposite quarters share a value: in the 16x16 level, (0, 0) and (8, 8) are 255 while (8,
        // 0) is 0. The offsets grow by 256, 64 and 16 bytes past the header.
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++)
                p[y * size + x] = (x < half) == (y < half) ? 255 : 0;
        offset += uint32_t(size * size);
    }
    t->fullbrightTexture = -1;
    r_notexture = t;
}

void R_Init()
{
    int here;
    stackBase = &here;
    R_InitTurbulence();
    Cmd_AddCommand("timerefresh", R_TimeRefresh_f);
    Cmd_AddCommand("pointfile", R_LoadPointFile_f);
    for (ConsoleVariable* v :
         {&r_draworder, &r_speeds, &r_timegraph, &r_graphheight, &r_drawflat, &r_ambient, &r_clearcolor,
          &r_waterwarp, &r_fullbright, &r_drawentities, &r_drawviewmodel, &r_truegunangle, &r_polymodelstats,
          &r_dspeeds, &r_reportsurfout, &r_maxsurfs, &r_numsurfs, &r_reportedgeout, &r_maxedges, &r_numedges,
          &r_aliastransbase, &r_aliastransadj, &r_interpolate_animation, &r_interpolate_transform,
          &r_interpolate_weapon, &r_polyblend})
        Cvar_RegisterVariable(v, nullptr);
    // Must follow registration. These values replace the default 0, so R_PrepareNewMap takes hunk
    // arrays unless the variables are lowered again.
    Cvar_SetValue("r_maxedges", 100000);
    Cvar_SetValue("r_maxsurfs", 100000);
    r_viewClip[0].leftEdge = 1;
    r_viewClip[1].rightEdge = 1;
    // The projection centre as a fraction of the view. R_OnViewChanged divides by it and by one
    // minus it, so it must lie strictly between 0 and 1.
    r_refdef.extents.xOrigin = 0.5f;
    r_refdef.extents.yOrigin = 0.5f;
    R_InitParticles();
    R_InitNoTexture();
    D_InitRasterizer();
}

void R_PrepareNewMap()
{
    Model* world = cl.worldmodel;
    if (world)
        for (int i = 0; i < world->numLeafs; i++)
            world->leafs[i].fragments = nullptr;
    // These point into the previous map's leaves. Clearing the last marked one also makes the
    // first frame of the new map mark its leaves afresh.
    viewLeaf = oldViewLeaf = lastMarkedLeaf = nullptr;
    R_ResetParticles();
    R_AllocAliasBuffers();
    D_ForgetTiledLiquids();

    // A count at or below the minimum falls back to the static array and reports its size: 0
    // becomes 800 surfaces, while 100000 is allocated on the hunk. Edges follow the same rule with
    // 2400.
    surfaceCount = ftoi_trunc(r_maxsurfs.value);
    surfacesOnHunk = surfaceCount > R_MIN_SURFACES;
    if (!surfacesOnHunk)
        surfaceCount = R_MIN_SURFACES;
    // Surface indexes of an edge are 32 bits wide, so the count needs no cap of its own.
    edgeCount = ftoi_trunc(r_maxedges.value);
    edgesOnHunk = edgeCount > R_MIN_EDGES;
    if (!edgesOnHunk)
        edgeCount = R_MIN_EDGES;
    R_AllocateEdgeArrays(surfaceCount, edgeCount, surfacesOnHunk, edgesOnHunk);
    if (world)
        R_NewMapSurfaces(world);

    r_frame.warping = warpWasOn = false;
    r_frame.viewChanged = false;
    maxSurfacesUsed = maxEdgesUsed = 0;
}

// Sizes and centres the view above the status bar lines. With 640x480, size 80 and 48 lines, h is
// 432, the view is 512x384, and it sits at x 64, y 24. From size 100 up the view takes the full
// width and starts at row 0.
void R_ComputeViewRect(const ViewRect& in, ViewRect& out, int lines)
{
    float size = scr_viewsize.value;
    bool full = size >= 100;
    if (full)
        size = 100;
    if (cl.intermission) {
        full = true;
        size = 100;
        lines = 0;
    }
    size /= 100;
    const bool sbarOver = cl_sbar.value == 0 && full;
    const int h = sbarOver ? in.height : in.height - lines;
    out.width = full ? in.width : ftoi_trunc(float(in.width) * size);
    if (out.width < 96) {
        // The size is recomputed from the minimum width so the height follows: at 640 wide and
        // size 10, 64 columns become 96, the size 0.15, and a 480-row screen gives 72 rows.
        size = 96.0f / float(in.width);
        out.width = 96;
    }
    // Width is rounded down to a multiple of 8, and the height below to an even number.
    out.width &= ~7;
    out.height = std::min(ftoi_trunc(float(in.height) * size), h);
    out.height &= ~1;
    out.x = (in.width - out.width) / 2;
    out.y = full ? 0 : (h - out.height) / 2;
    if (Cvar_VariableValue("lcd_x") != 0) {
        out.y >>= 1;
        out.height >>= 1;
    }
}

// Rebuilds what depends on the view's size and field of view. The rectangle comes first because
// the extents, scales and planes derive from it; D_OnViewChanged is called last, when they are
// complete.
void R_OnViewChanged(const ViewRect& rect, int lines, float aspect)
{
    r_frame.viewChanged = true;
    ViewRect& r = r_refdef.viewRect;
    R_ComputeViewRect(rect, r, lines);
    // The view stays inside the screen (a screen narrower than the 96-pixel minimum) and
    // inside the fixed tables (a window beyond 1280x1024 is drawn in its first part).
    r.x = std::max(r.x, 0);
    r.y = std::max(r.y, 0);
    r.width = std::clamp(std::min(r.width, vid.width - r.x), 0, 1280 - r.x);
    r.height = std::clamp(std::min(r.height, vid.height - r.y), 0, MAX_RASTER_ROWS - r.y);

    SoftwareViewExtents& e = r_refdef.extents;
    // Twice the tangent of half the angle, as fovX / 360 * pi is the half angle in radians. At 90
    // degrees it is 2, so a 320-wide view gets an xScale of 160.
    e.fovFactor = 2 * std::tan(r_refdef.fovX * (1.0f / 360) * float(M_PI));
    e.aliasRect = ViewRect{r.x, r.y, r.width, r.height, nullptr};
    e.rectRight = r.x + r.width;
    e.rectBottom = r.y + r.height;
    e.aliasRectRight = e.aliasRect.x + e.aliasRect.width;
    e.aliasRectBottom = e.aliasRect.y + e.aliasRect.height;
    e.rectRightEdge = float(e.rectRight) - 0.99f;
    e.fRectX = float(r.x);
    e.fRectY = float(r.y);
    e.fRectXAdj = float(r.x) - 0.5f;
    e.fRectYAdj = float(r.y) - 0.5f;
    // A 12.20 column plus just under half a pixel, matching the format of the edges' u.
    e.rectXAdjShift20 = int32_t((uint32_t(r.x) << 20) + 0x7FFFF);
    e.rectRightAdjShift20 = int32_t((uint32_t(e.rectRight) << 20) + 0x7FFFF);
    e.fRectRightAdj = float(e.rectRight) - 0.5f;
    e.fRectBottomAdj = float(e.rectBottom) - 0.5f;
    e.fRectRight = float(e.rectRight);
    e.fRectBottom = float(e.rectBottom);

    r_frame.pixelAspect = aspect;
    // A view clamped to zero rows would otherwise divide by zero here.
    r_frame.screenAspect = float(r.width) * aspect / float(std::max(r.height, 1));
    r_frame.verticalFovFactor = e.fovFactor / r_frame.screenAspect;
    // The half pixel taken off puts the centre between the two middle pixels: 159.5 for 320
    // columns starting at 0.
    r_frame.xCenter = float(r.width) * 0.5f + float(r.x) - 0.5f;
    r_frame.yCenter = float(r.height) * 0.5f + float(r.y) - 0.5f;
    r_frame.xScale = float(r.width) / e.fovFactor;
    r_frame.xScaleInv = 1.0f / r_frame.xScale;
    r_frame.yScale = r_frame.xScale * aspect;
    r_frame.yScaleInv = 1.0f / r_frame.yScale;
    r_frame.xScaleShrink = float(r.width - 6) / e.fovFactor;
    r_frame.yScaleShrink = r_frame.xScaleShrink * aspect;

    const float vf = r_frame.verticalFovFactor;
    screenEdges[0] = SplitPlane{};
    // Components are along right, up and forward. At 90 degrees with a centred origin this is -1;
    // R_TransformFrustum flips the sign, so the left plane's normal points right and forward, into
    // the view.
    screenEdges[0].normal[0] = -1.0f / (e.xOrigin * e.fovFactor);
    screenEdges[0].normal[2] = 1;
    screenEdges[1] = SplitPlane{};
    screenEdges[1].normal[0] = 1.0f / ((1.0f - e.xOrigin) * e.fovFactor);
    screenEdges[1].normal[2] = 1;
    screenEdges[2] = SplitPlane{};
    screenEdges[2].normal[1] = -1.0f / (e.yOrigin * vf);
    screenEdges[2].normal[2] = 1;
    screenEdges[3] = SplitPlane{};
    screenEdges[3].normal[1] = 1.0f / ((1.0f - e.yOrigin) * vf);
    screenEdges[3].normal[2] = 1;
    for (SplitPlane& p : screenEdges) {
        p.type = 5;
        SetSignBits(p);
    }

    // Equals 1 for a 320x152 view at 90 degrees. At 640x304 it is 2, which doubles both transition
    // values; a narrower field of view raises them as well.
    const float resScale =
        std::sqrt(float(r.width * r.height) / (320.0f * 152.0f)) * (2.0f / e.fovFactor);
    r_frame.aliasTransition = r_aliastransbase.value * resScale;
    r_frame.resFinalTransition = r_aliastransadj.value * resScale;
    D_OnViewChanged();
}

void R_TransformFrustum()
{
    for (int i = 0; i < 4; i++) {
        const float* v = screenEdges[i].normal;
        ClipPlane& c = r_viewClip[i];
        for (int j = 0; j < 3; j++)
            c.normal[j] = -v[0] * r_frame.right[j] + v[1] * r_frame.up[j] + v[2] * r_frame.forward[j];
        // Makes each plane pass through the eye, so this must run again whenever the origin moves,
        // not only when the view turns.
        c.dist = Vec_Dot(r_frame.origin, c.normal);
    }
}

// For a box stored as three minimums then three maximums, the first three indexes pick the corner
// farthest along the normal and the last three the opposite one. If the first corner is behind the
// plane the whole box is outside; if the second is in front the whole box is inside.
void R_SetupFrustumIndexes()
{
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 3; j++) {
            if (r_viewClip[i].normal[j] < 0) {
                r_frustumIndexes[i][j] = j;
                r_frustumIndexes[i][j + 3] = j + 3;
            } else {
                r_frustumIndexes[i][j] = j + 3;
                r_frustumIndexes[i][j + 3] = j;
            }
        }
}

void R_RenderView()
{
    // The stack check guarded arrays that are static here; it stays a debug assertion.
#ifndef NDEBUG
    (void)stackBase;
#endif
    // The low two bits must be clear, meaning 4-byte alignment; the next two checks apply the same
    // test to the stack frame and to a global.
    if (Hunk_GetLowMark() & 3)
        Sys_FatalError("Hunk is missaligned");
    if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) & 3)
        Sys_FatalError("Stack is missaligned");
    if (reinterpret_cast<uintptr_t>(&r_frame.warpBuffer) & 3)
        Sys_FatalError("Globals are missaligned");
    if (!cl.worldmodel || !vid.buffer)
        return;
    RenderViewPipeline();
}

void R_DrawLineGraph(int x, int y, int h)
{
    const ViewRect& r = r_refdef.viewRect;
    // Two rows a unit upward from the view: never above row 0.
    int s = std::min(ftoi_trunc(r_graphheight.value), (r.y + y + 1) / 2);
    s = std::max(s, 0);
    h = std::clamp(h, 0, s);
    if (!d_raster.viewBuffer)
        return;
    const int column = r.x + x;
    int row = r.y + y;
    if (column < 0 || column >= vid.width || row >= vid.height)
        return;
    auto put = [&](int rowIndex, uint8_t c) {
        if (rowIndex >= 0)
            d_raster.viewBuffer[ptrdiff_t(rowIndex) * d_raster.viewRowBytes + column] = c;
    };
    // The lower h units alternate the two colours, and the remaining units up to s are filled with
    // the darker index as a backdrop.
    int i = 0;
    for (; i < h; i++, row -= 2) {
        put(row, 0xFF);
        put(row - 1, 0x30);
    }
    for (; i < s; i++, row -= 2) {
        put(row, 0x30);
        put(row - 1, 0x30);
    }
}

void R_TimeRefresh_f()
{
    if (!cl.worldmodel)
        return;
    const float yaw = float(int(r_refdef.viewAngles[1]));
    const double start = Sys_Seconds();
    for (int i = 0; i < 128; i++) {
        // 128 steps of 2.8125 degrees make one full turn.
        r_refdef.viewAngles[1] = float(i) * 2.8125f;
        // The pipeline releases and reacquires the buffer in the middle of a frame, so it has to
        // be held on entry. It is released again before VID_Update shows the view.
        VID_AcquireFrameBuffer();
        R_RenderView();
        VID_ReleaseFrameBuffer();
        const ViewRect& r = r_refdef.viewRect;
        VideoRect rect{r.x, r.y, r.width, r.height, nullptr};
        VID_Update(&rect);
    }
    const double elapsed = Sys_Seconds() - start;
    Con_Printf("%f seconds (%f fps)\n", elapsed, elapsed > 0 ? 128 / elapsed : 0.0);
    r_refdef.viewAngles[1] = yaw;
}
