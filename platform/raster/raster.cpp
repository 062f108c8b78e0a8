// Edge functions over the triangle's bounding box, pixel centres at +0.5, the top-left fill
// rule so that shared edges are drawn once; attributes interpolated with perspective.
#include "platform/raster/raster.h"

#include <algorithm>
#include <cmath>

namespace {

struct Color {
    float r, g, b, a;
};

Color Unpack(uint32_t c)
{
    return {float((c >> 16) & 255) / 255.0f, float((c >> 8) & 255) / 255.0f, float(c & 255) / 255.0f,
            float(c >> 24) / 255.0f};
}

uint32_t ToByte(float v)
{
    v = std::clamp(v, 0.0f, 1.0f);
    return uint32_t(v * 255.0f + 0.5f);
}

uint32_t Pack(const Color& c) { return ToByte(c.a) << 24 | ToByte(c.r) << 16 | ToByte(c.g) << 8 | ToByte(c.b); }

bool Compare(int func, float a, float b)
{
    switch (func) {
    case RASTER_CMP_NEVER: return false;
    case RASTER_CMP_LESS: return a < b;
    case RASTER_CMP_EQUAL: return a == b;
    case RASTER_CMP_LESSEQUAL: return a <= b;
    case RASTER_CMP_GREATER: return a > b;
    case RASTER_CMP_NOTEQUAL: return a != b;
    case RASTER_CMP_GREATEREQUAL: return a >= b;
    default: return true;
    }
}

Color Argument(int arg, const Color& diffuse, const Color& current, const Color& texel)
{
    Color c = (arg & 0xF) == RASTER_ARG_TEXTURE ? texel : (arg & 0xF) == RASTER_ARG_CURRENT ? current : diffuse;
    if (arg & RASTER_ARG_COMPLEMENT)
        c = {1 - c.r, 1 - c.g, 1 - c.b, 1 - c.a};
    return c;
}

// One channel of a stage operation; texAlpha serves the texture-alpha blend.
float Operate(int op, float a1, float a2, float texAlpha)
{
    switch (op) {
    case RASTER_OP_SELECTARG1: return a1;
    case RASTER_OP_SELECTARG2: return a2;
    case RASTER_OP_MODULATE: return a1 * a2;
    case RASTER_OP_MODULATE2X: return std::min(1.0f, 2 * a1 * a2);
    case RASTER_OP_MODULATE4X: return std::min(1.0f, 4 * a1 * a2);
    case RASTER_OP_ADD: return std::min(1.0f, a1 + a2);
    case RASTER_OP_BLENDTEXTUREALPHA: return a1 * texAlpha + a2 * (1 - texAlpha);
    default: return a1;
    }
}

Color Factor(int factor, const Color& src, const Color& dst)
{
    switch (factor) {
    case RASTER_BLEND_ZERO: return {0, 0, 0, 0};
    case RASTER_BLEND_SRCCOLOR: return src;
    case RASTER_BLEND_INVSRCCOLOR: return {1 - src.r, 1 - src.g, 1 - src.b, 1 - src.a};
    case RASTER_BLEND_SRCALPHA: return {src.a, src.a, src.a, src.a};
    case RASTER_BLEND_INVSRCALPHA: return {1 - src.a, 1 - src.a, 1 - src.a, 1 - src.a};
    case RASTER_BLEND_DESTALPHA: return {dst.a, dst.a, dst.a, dst.a};
    case RASTER_BLEND_INVDESTALPHA: return {1 - dst.a, 1 - dst.a, 1 - dst.a, 1 - dst.a};
    case RASTER_BLEND_DESTCOLOR: return dst;
    case RASTER_BLEND_INVDESTCOLOR: return {1 - dst.r, 1 - dst.g, 1 - dst.b, 1 - dst.a};
    case RASTER_BLEND_SRCALPHASAT: {
        float f = std::min(src.a, 1 - dst.a);
        return {f, f, f, 1};
    }
    default: return {1, 1, 1, 1};
    }
}

int Address(int i, int size, bool clamp)
{
    if (clamp)
        return std::clamp(i, 0, size - 1);
    i %= size;
    return i < 0 ? i + size : i;
}

float Edge(float ax, float ay, float bx, float by, float px, float py)
{
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

// Top-left rule for a triangle of positive area in y-down screen space.
bool IsTopLeft(float ax, float ay, float bx, float by)
{
    float dx = bx - ax, dy = by - ay;
    return (dy == 0 && dx < 0) || dy > 0;
}

}  // namespace

uint32_t Raster_Sample(const RasterStage& stage, float s, float t)
{
    const RasterTexture* tex = stage.texture;
    if (!tex || tex->width <= 0 || tex->height <= 0 || tex->texels.size() < size_t(tex->width) * tex->height)
        return 0xFFFFFFFFu;
    auto at = [&](int x, int y) {
        return tex->texels[size_t(Address(y, tex->height, stage.clampV)) * tex->width +
                           Address(x, tex->width, stage.clampU)];
    };
    float u = s * tex->width, v = t * tex->height;
    if (!stage.linear)
        return at(int(std::floor(u)), int(std::floor(v)));
    u -= 0.5f;
    v -= 0.5f;
    int x = int(std::floor(u)), y = int(std::floor(v));
    float fx = u - x, fy = v - y;
    Color c[4] = {Unpack(at(x, y)), Unpack(at(x + 1, y)), Unpack(at(x, y + 1)), Unpack(at(x + 1, y + 1))};
    auto mix = [&](float Color::*ch) {
        float top = c[0].*ch * (1 - fx) + c[1].*ch * fx;
        float bottom = c[2].*ch * (1 - fx) + c[3].*ch * fx;
        return top * (1 - fy) + bottom * fy;
    };
    return Pack({mix(&Color::r), mix(&Color::g), mix(&Color::b), mix(&Color::a)});
}

void Raster_Clear(const RasterTarget& target, RasterRect rect, unsigned buffers, uint32_t color, float depth)
{
    int x0 = std::max(rect.x0, 0), y0 = std::max(rect.y0, 0);
    int x1 = std::min(rect.x1, target.width), y1 = std::min(rect.y1, target.height);
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            size_t i = size_t(y) * target.width + x;
            if ((buffers & RASTER_CLEAR_COLOR) && target.color)
                target.color[i] = color;
            if ((buffers & RASTER_CLEAR_DEPTH) && target.depth)
                target.depth[i] = depth;
        }
}

void Raster_DrawTriangle(const RasterTarget& target, const RasterState& state, const RasterVertex& a,
                         const RasterVertex& b, const RasterVertex& c)
{
    if (!target.color)
        return;
    float area = Edge(a.x, a.y, b.x, b.y, c.x, c.y);
    if (area == 0 || !std::isfinite(area))
        return;
    // Positive area is clockwise on the screen (y grows downwards).
    if ((state.cull == RASTER_CULL_CW && area > 0) || (state.cull == RASTER_CULL_CCW && area < 0))
        return;
    const RasterVertex* v[3] = {&a, &b, &c};
    if (area < 0) {
        std::swap(v[1], v[2]);
        area = -area;
    }
    RasterRect clip{std::max(target.clip.x0, 0), std::max(target.clip.y0, 0), std::min(target.clip.x1, target.width),
                    std::min(target.clip.y1, target.height)};
    float minX = std::min({v[0]->x, v[1]->x, v[2]->x}), maxX = std::max({v[0]->x, v[1]->x, v[2]->x});
    float minY = std::min({v[0]->y, v[1]->y, v[2]->y}), maxY = std::max({v[0]->y, v[1]->y, v[2]->y});
    int x0 = std::max(clip.x0, int(std::floor(minX))), x1 = std::min(clip.x1, int(std::ceil(maxX)) + 1);
    int y0 = std::max(clip.y0, int(std::floor(minY))), y1 = std::min(clip.y1, int(std::ceil(maxY)) + 1);
    if (x0 >= x1 || y0 >= y1)
        return;
    bool topLeft[3];
    for (int e = 0; e < 3; e++)
        topLeft[e] = IsTopLeft(v[(e + 1) % 3]->x, v[(e + 1) % 3]->y, v[(e + 2) % 3]->x, v[(e + 2) % 3]->y);
    Color flatColor = Unpack(a.diffuse);
    Color colors[3] = {Unpack(v[0]->diffuse), Unpack(v[1]->diffuse), Unpack(v[2]->diffuse)};
    Color fogColor = Unpack(state.fogColor);

    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            float px = x + 0.5f, py = y + 0.5f;
            float w[3];
            bool inside = true;
            for (int e = 0; e < 3 && inside; e++) {
                const RasterVertex* p = v[(e + 1) % 3];
                const RasterVertex* q = v[(e + 2) % 3];
                w[e] = Edge(p->x, p->y, q->x, q->y, px, py);
                inside = w[e] > 0 || (w[e] == 0 && topLeft[e]);
            }
            if (!inside)
                continue;
            float l[3] = {w[0] / area, w[1] / area, w[2] / area};
            size_t index = size_t(y) * target.width + x;
            float z = l[0] * v[0]->z + l[1] * v[1]->z + l[2] * v[2]->z;
            if (state.depthTest && target.depth && !Compare(state.depthFunc, z, target.depth[index]))
                continue;
            // Perspective-correct weights for the other attributes.
            float pw[3] = {l[0] * v[0]->rhw, l[1] * v[1]->rhw, l[2] * v[2]->rhw};
            float sum = pw[0] + pw[1] + pw[2];
            if (sum != 0 && std::isfinite(sum))
                for (float& p : pw)
                    p /= sum;
            else
                std::copy(l, l + 3, pw);
            auto lerp = [&](float a0, float a1, float a2) { return pw[0] * a0 + pw[1] * a1 + pw[2] * a2; };
            Color diffuse = state.flat ? flatColor
                                       : Color{lerp(colors[0].r, colors[1].r, colors[2].r),
                                               lerp(colors[0].g, colors[1].g, colors[2].g),
                                               lerp(colors[0].b, colors[1].b, colors[2].b),
                                               lerp(colors[0].a, colors[1].a, colors[2].a)};
            Color current = diffuse;
            for (const RasterStage& st : state.stages) {
                if (st.colorOp == RASTER_OP_DISABLE)
                    break;
                int ti = st.texCoordIndex & 1;
                Color texel = Unpack(Raster_Sample(st, lerp(v[0]->tex[ti][0], v[1]->tex[ti][0], v[2]->tex[ti][0]),
                                                   lerp(v[0]->tex[ti][1], v[1]->tex[ti][1], v[2]->tex[ti][1])));
                Color c1 = Argument(st.colorArg1, diffuse, current, texel);
                Color c2 = Argument(st.colorArg2, diffuse, current, texel);
                Color a1 = Argument(st.alphaArg1, diffuse, current, texel);
                Color a2 = Argument(st.alphaArg2, diffuse, current, texel);
                Color out{Operate(st.colorOp, c1.r, c2.r, texel.a), Operate(st.colorOp, c1.g, c2.g, texel.a),
                          Operate(st.colorOp, c1.b, c2.b, texel.a), current.a};
                if (st.alphaOp != RASTER_OP_DISABLE)
                    out.a = Operate(st.alphaOp, a1.a, a2.a, texel.a);
                current = out;
            }
            if (state.alphaTest && !Compare(state.alphaFunc, float(ToByte(current.a)), float(state.alphaRef)))
                continue;
            if (state.fog) {
                float f = std::clamp(lerp(v[0]->fog, v[1]->fog, v[2]->fog), 0.0f, 1.0f);
                current.r = current.r * f + fogColor.r * (1 - f);
                current.g = current.g * f + fogColor.g * (1 - f);
                current.b = current.b * f + fogColor.b * (1 - f);
            }
            if (state.blend) {
                Color dst = Unpack(target.color[index]);
                Color fs = Factor(state.srcBlend, current, dst), fd = Factor(state.dstBlend, current, dst);
                current = {current.r * fs.r + dst.r * fd.r, current.g * fs.g + dst.g * fd.g,
                           current.b * fs.b + dst.b * fd.b, current.a * fs.a + dst.a * fd.a};
            }
            target.color[index] = Pack(current);
            if (state.depthWrite && target.depth)
                target.depth[index] = z;
        }
}
