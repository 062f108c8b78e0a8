// Sprites in the software renderer: the quad oriented by the sprite's type, clipped to the
// frustum, projected and drawn as perspective spans with transparency and a z test.
#pragma once
#include <cstdint>

#include "core/mathlib.h"

struct SpriteFrame;
struct ClientEntity;
struct SpriteModel;

struct SpriteSpan {
    int32_t u, v, count;
};
constexpr int SPRITE_SPANS = 1025;
constexpr int SPRITE_SPAN_END = -128;
constexpr int SPRITE_CLIP_LIMIT = 20;

struct SpriteProjectedPoint {
    float u, v, s, t, zi;
};

// The orientation and frame of the sprite being drawn.
struct SpriteOrientation {
    Vec3 up, right, forward;
    const SpriteFrame* frame;
    int numPoints;
    SpriteProjectedPoint points[SPRITE_CLIP_LIMIT + 1];
};
extern SpriteOrientation r_sprite;

// Draws the current entity (r_aliasEntity, with r_modelOrigin set) as a sprite.
void R_DrawSprite();
const SpriteFrame* R_GetSpriteFrame(const SpriteModel* sprite, const ClientEntity* ent, double time);
// Orients the sprite for the view; false when it is not drawn (a bad type is fatal).
bool R_OrientSprite(int type, const ClientEntity* ent);
void R_SetupAndDrawSprite(const Vec3 entityOrigin, const Vec3 modelOrigin);
void D_DrawSpritePolygon(const Vec3 modelOrigin);
