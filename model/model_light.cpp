// The light level of a world point, from the lightmap of the face below it.
#include <cstring>

#include "core/common.h"
#include "model/model.h"
#include "model/model_internal.h"

namespace {

struct LightProbe {
    const Model* world;
    const int32_t* styleValues;
    int sampleBytes;  // 3 in version 30 maps as the GL builds keep them, else 1
    float* spot;                 // where the last tested crossing lay; may be null
    const SplitPlane** spotPlane;
};

// The light of a face at point p, or -1 when p lies outside the face's texture extents.
int FaceLight(const LightProbe& probe, const BrushSurface* surf, const Vec3 p)
{
    const TextureProjection* tex = surf->texinfo;
    int64_t ds = int64_t(COM_FloatToInt(Vec_Dot(p, tex->vecs[0]) + tex->vecs[0][3])) - surf->textureMins[0];
    int64_t dt = int64_t(COM_FloatToInt(Vec_Dot(p, tex->vecs[1]) + tex->vecs[1][3])) - surf->textureMins[1];
    if (ds < 0 || dt < 0 || ds > surf->extents[0] || dt > surf->extents[1])
        return -1;
    if (!surf->samples)
        return 0;

    // The loader checked that every style's map of the face lies inside the lighting.
    const int rowSamples = (surf->extents[0] >> 4) + 1;
    const int mapSamples = rowSamples * ((surf->extents[1] >> 4) + 1);
    const uint8_t* sample = surf->samples + ((dt >> 4) * rowSamples + (ds >> 4)) * probe.sampleBytes;
    int light = 0;
    for (int map = 0; map < MAX_LIGHTMAPS && surf->styles[map] != 255; map++) {
        light += *sample * probe.styleValues[surf->styles[map]];
        sample += mapSamples * probe.sampleBytes;
    }
    return light >> 8;
}

// The first lit face the segment start..end crosses, nearest first; -1 when none.
int TraceLight(const LightProbe& probe, const BspNodeBase* node, const float* startIn, const float* end)
{
    Vec3 start;
    Vec_Copy(startIn, start);
    while (!BspNode_IsLeaf(node)) {
        const auto* n = static_cast<const BspNode*>(node);
        const SplitPlane* plane = n->plane;
        float front = Vec_Dot(start, plane->normal) - plane->dist;
        float back = Vec_Dot(end, plane->normal) - plane->dist;
        const int side = front < 0;
        if ((back < 0) == side) {
            node = n->children[side];
            continue;
        }

        Vec3 mid;
        float frac = front / (front - back);
        for (int i = 0; i < 3; i++)
            mid[i] = start[i] + (end[i] - start[i]) * frac;
        int light = TraceLight(probe, n->children[side], start, mid);
        if (light >= 0)
            return light;

        if (probe.spot) {
            Vec_Copy(mid, probe.spot);
            *probe.spotPlane = plane;
        }
        for (int i = 0; i < n->numSurfaces; i++) {
            const BrushSurface* surf = &probe.world->surfaces[n->firstSurface + i];
            if (surf->flags & SURF_DRAWTILED)
                continue;
            light = FaceLight(probe, surf, mid);
            if (light >= 0)
                return light;
        }
        node = n->children[!side];
        Vec_Copy(mid, start);
    }
    return -1;
}

} // namespace

int Mod_LightBelowPoint(const Model* world, const Vec3 point, const int32_t* styleValues, float* spot,
                        const SplitPlane** spotPlane)
{
    if (!world->lightData)
        return 255;
    if (!world->nodes || world->numNodes <= 0)
        return 0;
    const bool rgb = world->bspVersion == BSP_VERSION_30 && !Mod_IsSoftBuild();
    LightProbe probe{world, styleValues, rgb ? 3 : 1, spotPlane ? spot : nullptr, spotPlane};
    Vec3 end;
    Vec_Copy(point, end);
    end[2] -= 2048;
    int light = TraceLight(probe, world->nodes, point, end);
    return light < 0 ? 0 : light;
}
