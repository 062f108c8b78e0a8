// Light styles, dynamic lights (face marks and blobs), the light at a point for models,
// and the entity fragments that link entities into the leaves.
#pragma once
#include "client/client.h"
#include "client/entity_fragments.h"
#include "model/model.h"

void R_UpdateLightStyles();
// The value of a style string at tenth i; letters outside 'a'..'z' are clamped.
int R_LightStyleValue(const char* map, int length, int i);
void R_SpreadDynamicLights();
void R_MarkDlightFaces(const DynamicLight* light, int bit, BspNodeBase* node, Model* model);
void R_DrawLightBlobs();
void R_DrawLightBlob(const DynamicLight* light);
void R_AddViewBlend(float r, float g, float b, float w);
int R_SampleLightAt(const Vec3 p);
void R_StoreEfrags(EntityFragment** list);
