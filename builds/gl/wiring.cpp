/*
 * Connects the common GL renderer to the system's context functions, then adds its own forms.
 */
#include "builds/gl_wiring.h"
#include "builds/system_forms.h"
#include "builds/wiring.h"
#include "core/variant.h"
#include "render_gl/gl_forms.h"
#include "render_gl/gl_subset.h"
#include "render_gl_system/gl_sys_view.h"

static const VariantTable variant = {BuildKind::GL, "kestrane-gl", "GL"};

void Build_Connect()
{
    ks_variant = &variant;
    ks_wgl = gl_systemContextFunctions;
    GL_Connect();
    // Has to follow GL_Connect, which also sets R_TranslatePlayerSkin; the later assignment wins.
    GL_ConnectSystemForms();
    // Its own name overlay, placed through the GL's matrices.
    gl_formHooks.collectNames = View_CollectAutoId;
    gl_formHooks.drawNames = View_DrawAutoIdNames;
    gl_formHooks.clearDefault = "0";
}
