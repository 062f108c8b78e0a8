// What kestrane-gl does on the system OpenGL library at start-up and in its uploads: the
// texture-bind entry point, the SGIS multitexture check, the upload limit of gl_max_size,
// and 8-bit textures kept as 8-bit texels under one shared palette.
#pragma once
#include <cstdint>

#include "core/cvar.h"
#include "render_gl/gl_subset.h"

inline constexpr GLenum GL_SHARED_TEXTURE_PALETTE_EXT = 0x81FB;
inline constexpr GLenum GL_UNPACK_ALIGNMENT = 0x0CF5;

// Nearest palette index of each 5:5:5 colour (blue high, red low).
extern uint8_t InversePalette15[32768];
extern bool gl_palettedTextures;
extern ConsoleVariable gl_max_size;

// Extensions fetched by name only when the driver lists them.
bool GLS_ExtensionListed(const char* name);

void GL_CheckTextureObjects();
void GLS_CheckMultitexture();
void VID_InitPalettedTextures();
// The palette words keep index 255's colour, and the inverse table follows the palette.
void GLS_PaletteChanged(const unsigned char* palette);
void GLS_InitUploadLimit();
// The 8-bit route of an upload without transparent texels: false leaves it to RGBA.
bool GLS_Upload8(const unsigned char* pixels, int width, int height, int flags);
void GL_Upload8Paletted(const unsigned char* pixels, int width, int height, int flags);
void GL_Resample8Bit(const uint8_t* in, int inWidth, int inHeight, uint8_t* out, int outWidth, int outHeight);
void GL_Halve8Bit(uint8_t* data, int width, int height);
void GLS_TranslatePlayerSkin(int slot);
// Forgets the path (a new context; tests).
void GLS_ResetTextures();
