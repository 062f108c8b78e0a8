// A renderer table that records the effects the client asks for (particles, trails, leaf
// unlinks, the software build's smoothing), for the relink and temporary-entity tests.
#pragma once
#include "client/renderer.h"
#include "client/cl_ents.h"
#include "client/cl_tent.h"
#include "core/variant.h"
#include "tests/client/test_cl_fixture.h"

#include <array>
#include <string>
#include <vector>

namespace cltest {

struct EffectCall {
    std::string what;
    std::array<float, 3> origin{};
    std::array<float, 3> end{};  // trails: the end; particle effects: the direction
    int a = 0;                   // trail kind, particle colour, first explosion colour
    int b = 0;                   // particle count, colour count
    const ClientEntity* ent = nullptr;
};

inline std::vector<EffectCall> effects;

inline std::array<float, 3> V3(const float* v) { return {v[0], v[1], v[2]}; }

inline void RecordAt(const char* what, const float* origin) { effects.push_back({what, V3(origin)}); }

// A renderer that records the effects and links the client hands it.
inline RendererLayer RecordingRenderer()
{
    RendererLayer t{};
    t.R_SpawnEntityParticles = [](ClientEntity* e) { effects.push_back({"field", V3(e->origin), {}, 0, 0, e}); };
    t.R_SpawnTrail = [](float* start, const float* end, int kind) {
        effects.push_back({"trail", V3(start), V3(end), kind});
        Vec_Copy(end, start);  // the caller's copy may move; the entity's own must not
    };
    t.R_SpawnParticleEffect = [](const float* o, const float* dir, int color, int count) {
        effects.push_back({"particles", V3(o), V3(dir), color, count});
    };
    t.R_SpawnExplosion = [](const float* o) { RecordAt("explosion", o); };
    t.R_SpawnBlobExplosion = [](const float* o) { RecordAt("blob", o); };
    t.R_SpawnColorExplosion = [](const float* o, int start, int length) {
        effects.push_back({"color explosion", V3(o), {}, start, length});
    };
    t.R_SpawnLavaSplash = [](const float* o) { RecordAt("lava", o); };
    t.R_SpawnTeleportSplash = [](const float* o) { RecordAt("teleport", o); };
    t.R_UnlinkEntityFragments = [](ClientEntity* e) { effects.push_back({"unlink", V3(e->origin), {}, 0, 0, e}); };
    t.R_LerpEntityOrigin = [](ClientEntity* e) { effects.push_back({"lerp origin", V3(e->origin), {}, 0, 0, e}); };
    t.R_LerpEntityAngles = [](ClientEntity* e) { effects.push_back({"lerp angles", V3(e->angles), {}, 0, 0, e}); };
    return t;
}

inline const VariantTable kGLProgram = {BuildKind::GL, "test", "test"};
inline const VariantTable kSoftProgram = {BuildKind::Soft, "test", "test"};

// Client tests with the recording renderer in place.
struct EffectsTest : ClientTest {
    const VariantTable* saved = nullptr;
    RendererLayer savedRender{};

    void SetUp() override
    {
        ClientTest::SetUp();
        saved = ks_variant;
        savedRender = ks_render;
        ks_variant = &kGLProgram;
        ks_render = RecordingRenderer();
        effects.clear();
    }
    void TearDown() override
    {
        ks_render = savedRender;
        ks_variant = saved;
        ClientTest::TearDown();
    }

    static std::vector<EffectCall> Calls(const std::string& what)
    {
        std::vector<EffectCall> out;
        for (const EffectCall& c : effects)
            if (c.what == what)
                out.push_back(c);
        return out;
    }
};

}  // namespace cltest
