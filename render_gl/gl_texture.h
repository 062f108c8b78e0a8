// The texture manager: named texture slots so an image is uploaded once, 8-bit images
// through the palette, power-of-two scaling within the driver's limit, mipmaps built on the
// CPU, the filter mode, the world's textures freed between maps, the bind cache per texture
// unit, and the scrap atlas that packs small 2-D pictures.
#pragma once
#include <cstdint>

#include "core/cvar.h"
#include "render_gl/gl_subset.h"
#include "model/model.h"

inline constexpr int MAX_GLTEXTURES = 1024;
inline constexpr int TEXTURE_IDENTIFIER_SIZE = 64;
// Staging buffers, in 32-bit texels.
inline constexpr int GL_CONVERT_TEXELS = 640 * 480;
inline constexpr int GL_SCALED_TEXELS = 0x80000;

struct TextureSlot {
    int32_t texnum;
    char identifier[TEXTURE_IDENTIFIER_SIZE];  // empty for anonymous images
    int32_t width, height;                     // of the source image
    uint16_t crc;                              // of the 8-bit source pixels; 0 for 32-bit images
    int32_t flags;                             // TEXF_*
};

inline constexpr int SCRAP_BLOCKS = 2;
inline constexpr int SCRAP_SIZE = 256;

struct ScrapAtlas {
    uint8_t texels[SCRAP_BLOCKS][SCRAP_SIZE * SCRAP_SIZE];
    int32_t allocated[SCRAP_BLOCKS][SCRAP_SIZE];  // column heights
    bool dirty;
    int32_t texnum;  // block 0; block 1 is the next number
};
extern ScrapAtlas scrap;

extern ConsoleVariable gl_nobind;
extern ConsoleVariable gl_picmip;
extern ConsoleVariable gl_free_world_textures;

extern int gl_filter_min;
extern int gl_filter_max;
extern int gl_solid_format;
extern int gl_alpha_format;
extern int gl_maxUploadSize;   // GL_MAX_TEXTURE_SIZE once the 2-D layer starts
extern int char_texture;       // the character set, which gl_nobind binds instead
extern uint8_t gl_uploadGamma[256];

// Hands out count consecutive texture numbers; returns the first.
int GL_ReserveTexnums(int count);

void GL_BindTexnum(int texnum);
int GL_LoadTexture(const char* identifier, int width, int height, const unsigned char* pixels, int flags);
int GL_LoadTexture32(const char* identifier, int width, int height, unsigned char* rgba, int flags);
void GL_Upload8(const unsigned char* pixels, int width, int height, int flags);
void GL_Upload32(const unsigned char* rgba, int width, int height, int flags);
// Point sampling of RGBA texels.
void GL_ResampleRGBA(const uint8_t* in, int inWidth, int inHeight, uint8_t* out, int outWidth, int outHeight);
void GL_HalveRGBA(uint8_t* data, int width, int height);
void GL_FreeTextures();
void GL_BuildUploadGammaTable();
void GL_TextureMode_f();

void GL_SelectTextureUnit(GLenum unit);
void GL_DisableSecondUnit();
void GL_EnableSecondUnit();

int Scrap_AllocBlock(int width, int height, int* x, int* y);
void Scrap_UploadBlocks();

int GL_TextureCount();
const TextureSlot* GL_TextureAt(int index);
// Forgets every slot, number and binding (a new GL context; tests).
void GL_ClearTextureState();
