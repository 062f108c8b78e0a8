/*
 * Renders the scene outside the normal frame, for cube-face dumps and a speed test, and lays a
 * disc picture and player names over the screen. Names take two steps: View_CollectAutoId reads
 * the matrices GL holds for the 3-D view and fills a file-local list, then View_DrawAutoIdNames
 * turns that list into 2-D text positions. The list holds pointers to names in the client's
 * scores, so it must be collected again once those scores change. Functions that switch drawing to
 * the front buffer select the back buffer again before they return.
 */
#include "render_gl_system/gl_sys_view.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/chase.h"
#include "client/client.h"
#include "client/view.h"
#include "core/console.h"
#include "core/files.h"
#include "core/sys.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_rmain.h"
#include "render_gl/vid_gl.h"

namespace {

constexpr GLenum GL_PACK_ALIGNMENT = 0x0D05;
constexpr int ENVMAP_SIZE = 256;

AutoIdName names[MAX_AUTOID_NAMES];
int nameCount;

// Compares only the first five letters, in either case; a missing string counts as no match.
// Callers use the answer to keep off the front buffer.
bool IntelRenderer()
{
    const char* s = VID_GLString(1);
    return s && strncasecmp(s, "Intel", 5) == 0;
}

// Does nothing when the entry point cannot be fetched. The envmap read survives that: a row of 256
// RGBA texels is 1024 bytes, a multiple of 1, 2, 4 and 8, so no GL alignment adds padding.
void SetPackAlignment(int alignment)
{
    using PixelStoreFn = void (*)(GLenum, GLint);
    auto store = reinterpret_cast<PixelStoreFn>(ks_wgl.getProcAddress ? ks_wgl.getProcAddress("glPixelStorei")
                                                                       : nullptr);
    if (store)
        store(GL_PACK_ALIGNMENT, alignment);
}

// Tested both when collecting and when drawing, so names gathered before a demo stops are not
// drawn after it.
bool ShowNames() { return scr_autoid.value && cls.state == ca_connected && cls.demoplayback; }

}  // namespace

void R_Envmap_f()
{
    // Nothing to look at without a map.
    if (!cl.worldmodel)
        return;
    // Static because 256 * 256 * 4 is 262144 bytes, a lot to put on the stack.
    static uint8_t buffer[ENVMAP_SIZE * ENVMAP_SIZE * 4];
    struct View {
        const char* file;
        float pitch, yaw;
    };
    static const View views[] = {{"env0.rgb", 0, 0},   {"env1.rgb", 0, 90},  {"env2.rgb", 0, 180},
                                 {"env3.rgb", 0, 270}, {"env4.rgb", -90, 0}, {"env5.rgb", 90, 0}};
    // Reading must follow drawing to the front buffer, or glReadPixels would fetch a different
    // image from the one just rendered.
    ks_gl.glDrawBuffer(GL_FRONT);
    ks_gl.glReadBuffer(GL_FRONT);
    SetPackAlignment(4);
    r.envmap = true;
    r_refdef.viewRect = {0, 0, ENVMAP_SIZE, ENVMAP_SIZE, nullptr};
    for (const View& v : views) {
        r_refdef.viewAngles[0] = v.pitch;
        r_refdef.viewAngles[1] = v.yaw;
        r_refdef.viewAngles[2] = 0;
        int x, y, w, h;
        VID_GetViewport(&x, &y, &w, &h);
        R_RenderView();
        // A GL that refuses the read leaves the buffer as it is: write zeros then.
        memset(buffer, 0, sizeof buffer);
        ks_gl.glReadPixels(0, 0, ENVMAP_SIZE, ENVMAP_SIZE, GL_RGBA, GL_UNSIGNED_BYTE, buffer);
        COM_WriteFile(v.file, buffer, int(sizeof buffer));
    }
    r.envmap = false;
    ks_gl.glDrawBuffer(GL_BACK);
    ks_gl.glReadBuffer(GL_BACK);
    // The screen lays the view out again for the next frame.
    vid.recalcRefdef = 1;
    VID_EndFrame();
}

void R_TimeRefresh_f()
{
    // Both tests are needed: the loop below renders the world without checking for it again.
    if (cls.state != ca_connected || !cl.worldmodel)
        return;
    bool front = !IntelRenderer();
    if (front)
        ks_gl.glDrawBuffer(GL_FRONT);
    // Waits for work already queued, so it is not charged to the timed loop; the second glFinish
    // makes the loop's own drawing count in full.
    ks_gl.glFinish();
    float start = float(Sys_Seconds());
    for (int i = 0; i < 128; i++) {
        // 128 steps of 2.8125 degrees make exactly one full turn of 360.
        r_refdef.viewAngles[1] = float(i) * 2.8125f;
        R_RenderView();
    }
    ks_gl.glFinish();
    float elapsed = float(Sys_Seconds()) - start;
    Con_Printf("%f seconds (%f fps)\n", elapsed, elapsed > 0 ? 128 / elapsed : 0.0f);
    if (front)
        ks_gl.glDrawBuffer(GL_BACK);
    VID_EndFrame();
}

void Draw_DiscBegin()
{
    // Without a current context GL calls have nowhere to go, and files can load before one exists.
    ScreenPic* disc = Draw_DiscPic();
    if (!disc || IntelRenderer() || !ks_wgl.currentContext || !ks_wgl.currentContext())
        return;
    // Called by the file loader at any moment, so the 2-D matrices are set and put back.
    ks_gl.glDrawBuffer(GL_FRONT);
    ks_gl.glMatrixMode(GL_PROJECTION);
    ks_gl.glPushMatrix();
    ks_gl.glLoadIdentity();
    ks_gl.glOrtho(0, vid.width, vid.height, 0, -99999, 99999);
    ks_gl.glMatrixMode(GL_MODELVIEW);
    ks_gl.glPushMatrix();
    ks_gl.glLoadIdentity();
    Draw_Pic(vid.width - 24, 0, disc);
    ks_gl.glMatrixMode(GL_PROJECTION);
    ks_gl.glPopMatrix();
    // The modelview stack is restored last, which also leaves GL_MODELVIEW as the current matrix
    // mode.
    ks_gl.glMatrixMode(GL_MODELVIEW);
    ks_gl.glPopMatrix();
    ks_gl.glDrawBuffer(GL_BACK);
}

bool R_SphereOutsideFrustum(const Vec3 point, float radius)
{
    for (const SplitPlane& p : r.frustum) {
        // For types 0 to 2 the plane faces along one axis, so the dot product is just that
        // coordinate.
        float d = p.type < 3 ? point[p.type] : Vec_Dot(point, p.normal);
        // The sphere must lie wholly behind one plane to be rejected. With radius 0, a point
        // exactly on a plane already counts as outside.
        if (d - p.dist <= -radius)
            return true;
    }
    return false;
}

bool View_ProjectToScreen(float x, float y, float z, const float* mv, const float* pr, const int* viewport,
                          float* outX, float* outY, float* outZ)
{
    float in[4] = {x, y, z, 1}, eye[4], clip[4];
    for (int i = 0; i < 4; i++)
        eye[i] = mv[i] * in[0] + mv[4 + i] * in[1] + mv[8 + i] * in[2] + mv[12 + i] * in[3];
    for (int i = 0; i < 4; i++)
        clip[i] = pr[i] * eye[0] + pr[4 + i] * eye[1] + pr[8 + i] * eye[2] + pr[12 + i] * eye[3];
    // Tested before the perspective divide, and the outputs stay unwritten on failure, so callers
    // must check the result.
    if (clip[3] == 0)
        return false;
    // Maps -1..1 to the viewport: with x origin 0 and width 640, nx 0.5 gives 640 * 1.5 / 2 = 480.
    // Y grows upwards, as GL counts it.
    float nx = clip[0] / clip[3], ny = clip[1] / clip[3], nz = clip[2] / clip[3];
    *outX = float(viewport[0]) + float(viewport[2]) * (nx + 1) / 2;
    *outY = float(viewport[1]) + float(viewport[3]) * (ny + 1) / 2;
    *outZ = (nz + 1) / 2;
    return true;
}

// Call while GL still holds the 3-D view's matrices and viewport; after a switch to 2-D the
// projected positions would be meaningless. The count is cleared first, so an early return leaves
// an empty list.
void View_CollectAutoId()
{
    nameCount = 0;
    if (!ShowNames() || !cl.scores)
        return;
    float modelview[16], projection[16];
    int viewport[4];
    ks_gl.glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    ks_gl.glGetFloatv(GL_PROJECTION_MATRIX, projection);
    ks_gl.glGetIntegerv(GL_VIEWPORT, viewport);
    // Player i is entity i + 1, hence the limit of MAX_CL_ENTITIES - 1. The names limit keeps the
    // list from overflowing.
    int slots = std::min(std::min(cl.maxclients, MAX_AUTOID_NAMES), MAX_CL_ENTITIES - 1);
    for (int i = 0; i < slots; i++) {
        const ClientEntity* e = &cl_entities[i + 1];
        // Skips entities missing from the latest server message, whose positions are stale, and
        // those in frames 41 to 102.
        if (!e->model || e->msgtime != cl.mtime[0] || (e->frame >= 41 && e->frame <= 102))
            continue;
        if (R_SphereOutsideFrustum(e->origin, 0))
            continue;
        Vec3 impact;
        Chase_TraceLine(r_refdef.viewOrigin, e->origin, impact);
        // An impact of exactly 0, 0, 0 is taken as a clear line of sight; anything else hides the
        // name.
        if (impact[0] != 0 || impact[1] != 0 || impact[2] != 0)
            continue;
        float x, y, z;
        // The name is anchored 28 units above the entity's origin.
        if (!View_ProjectToScreen(e->origin[0], e->origin[1], e->origin[2] + 28, modelview, projection, viewport,
                                  &x, &y, &z))
            continue;
        names[nameCount++] = {x, y, cl.scores[i].name};
    }
}

void View_DrawAutoIdNames()
{
    if (!ShowNames() || !con_drawHooks.drawString)
        return;
    int x, y, width, height;
    VID_GetViewport(&x, &y, &width, &height);
    if (width <= 0 || height <= 0)
        return;
    for (int i = 0; i < nameCount; i++) {
        const AutoIdName& n = names[i];
        int len = int(strlen(n.name));
        // Scales viewport pixels to the 2-D screen and moves left by half the text, at 8 units a
        // character. With a 640 wide viewport and a 320 wide screen, x 320 and a five-letter name
        // give 160 - 20 = 140.
        int sx = int(float(vid.width) * n.x / float(width)) - 4 * len;
        // GL's y runs up and the 2-D screen's runs down, so it is flipped before scaling; the 8
        // lifts the text by one character row.
        int sy = int((float(height) - n.y) * float(vid.height) / float(height)) - 8;
        con_drawHooks.drawString(sx, sy, n.name);
    }
}

int View_AutoIdCount() { return nameCount; }
const AutoIdName* View_AutoIdAt(int index) { return index >= 0 && index < nameCount ? &names[index] : nullptr; }
