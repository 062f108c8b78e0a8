// Sky and liquids: the subdivision of warped faces, the water coordinates, the sky-box
// face choice, the sky names allowed, the TGA reader (raw, run-length, truncated, oversized)
// and the world entity's sky and fog keys.
#include "tests/render_gl/test_r3d_fixture.h"
#include "render_gl/gl_forms.h"

#include <algorithm>
#include <cstdio>

namespace {

using namespace r3dtest;

using WarpTest = R3DTest;

// The face's four corners are rewritten before the split; the fixture's edges still walk them in
// the order 0, 1, 2, 3. With gl_subdivide_size at 128 from the fixture, the cuts fall on multiples
// of 128 in world space, not at equal parts of the face, so the last piece is only 300 - 256 = 44
// wide. The 64 unit height stays whole.
TEST_F(WarpTest, WideFaceIsCutOnTheGrid)
{
    // A 300 x 64 face in the plane z = 0.
    world.vertexes[0][0] = 0, world.vertexes[0][1] = 0, world.vertexes[0][2] = 0;
    world.vertexes[1][0] = 300, world.vertexes[1][1] = 0, world.vertexes[1][2] = 0;
    world.vertexes[2][0] = 300, world.vertexes[2][1] = 64, world.vertexes[2][2] = 0;
    world.vertexes[3][0] = 0, world.vertexes[3][1] = 64, world.vertexes[3][2] = 0;
    BrushSurface& f = world.surfaces[0];
    f.polys = nullptr;
    R_SplitWarpFace(&world.model, &f);
    std::vector<std::pair<float, float>> spans;
    // Each piece is reduced to its extent along x, which is enough to show where the cuts went.
    for (SurfacePolygon* p = f.polys; p; p = p->next) {
        float lo = 1e9f, hi = -1e9f;
        for (int i = 0; i < p->numVerts; i++) {
            lo = std::min(lo, p->verts[i][0]);
            hi = std::max(hi, p->verts[i][0]);
        }
        spans.emplace_back(lo, hi);
    }
    // The order in which the split links its pieces is not part of what is tested.
    std::sort(spans.begin(), spans.end());
    EXPECT_EQ(spans, (std::vector<std::pair<float, float>>{{0, 128}, {128, 256}, {256, 300}}));

    // Unwarped at time 0: texture coordinates are the positions over 64.
    host_clock.realtime = 0;
    Recording::calls.clear();
    R_DrawTurbulentSurface(&f);
    // The fixture's projection takes s from y and t from z. On this face z is 0 throughout, so t
    // is 0 everywhere and each vertex at y = 0 has s = t = 0.
    auto st = Recording::Named("glTexCoord2f");
    ASSERT_FALSE(st.empty());
    bool origin = false;
    for (const Call& c : st)
        origin |= c.args[0] == 0 && c.args[1] == 0;
    EXPECT_TRUE(origin) << "the vertex at s = t = 0 maps to (0, 0)";
    // The cast cuts -40.74 to -40, and the mask turns that into 216, a valid index into a table of
    // 256 entries.
    EXPECT_EQ(R_TurbulenceIndex(-8, 0), int(-1 * 40.7436654315) & 255) << "negatives wrap";

    // The array really holds 61 vertices, so the call has valid memory behind it however much is
    // read before the count is refused.
    float many[61 * 3] = {};
    EXPECT_EQ(FatalMessageOf([&] { R_SplitWarpPolygon(61, many); }), "numverts = 61");
}

TEST_F(WarpTest, SkyPolygonsLandOnTheFaceTheyFace)
{
    struct Case {
        float dir[3];
        int face;
    };
    // rt, bk, lf, ft, up, dn: +x, -x, +y, -y, +z, -z
    const Case cases[] = {{{100, 0, 0}, 0}, {{-100, 0, 0}, 1}, {{0, 100, 0}, 2},
                          {{0, -100, 0}, 3}, {{0, 0, 100}, 4}, {{0, 0, -100}, 5}};
    for (const Case& c : cases) {
        // Bounds gather over polygons, so without the reset the face of the case before would
        // still count as reached.
        R_ResetSkyBounds();
        // A small square around the direction, across the other two axes.
        float v[4][3];
        // Picks the two axes the direction does not use: y and z for a direction along x, x and z
        // along y, x and y along z.
        int a = c.dir[0] ? 1 : 0, b = c.dir[2] ? 1 : 2;
        for (int i = 0; i < 4; i++) {
            for (int k = 0; k < 3; k++)
                v[i][k] = c.dir[k];
            // The signs run (-,-), (+,-), (+,+), (-,+), so the corners go round the square and the
            // polygon does not cross itself.
            v[i][a] += (i == 1 || i == 2) ? 10 : -10;
            v[i][b] += (i >= 2) ? 10 : -10;
        }
        ClipSkyPolygon(4, &v[0][0], 0);
        for (int face = 0; face < 6; face++) {
            const float* bounds = R_SkyBounds(face);
            // Entries 0 and 1 are the lower ends and 2 and 3 the upper ends of the two ranges. A
            // face that got no polygon must fail at least one of the comparisons after the reset.
            bool reached = bounds[0] < bounds[2] && bounds[1] < bounds[3];
            EXPECT_EQ(reached, face == c.face) << "direction " << c.face << ", face " << face;
        }
        // Corners at -10 and +10, divided by the distance 100, give -0.1 to 0.1.
        const float* bounds = R_SkyBounds(c.face);
        EXPECT_NEAR(bounds[2] - bounds[0], 0.2, 1e-4) << "20 units wide at distance 100";
    }
}

TEST_F(WarpTest, SkyNamesStayBelowTheEnvFolder)
{
    for (const char* ok : {"dusk", "storm", "my_sky-2", "sub/dir"})
        EXPECT_TRUE(R_SkyNameAllowed(ok)) << ok;
    // Kept in a named string because the list below holds only a pointer to its text.
    const std::string tooLong(64, 'a');
    // Covers steps to a parent folder at the start, in the middle and alone, rooted paths with
    // either slash, a drive prefix, and a name of 64 characters.
    for (const char* bad : {"../dusk", "a/../b", "/etc/x", "\\x", "c:sky", "..", tooLong.c_str()})
        EXPECT_FALSE(R_SkyNameAllowed(bad)) << bad;
    PrintCapture capture;
    // The name has to be refused before any face is uploaded; the message alone would not show
    // that.
    R_LoadSkyBoxFaces("../../x");
    EXPECT_EQ(capture.Text(), "Bad sky name \"../../x\"\n");
    EXPECT_TRUE(Recording::Named("glTexImage2D").empty());
}

// A w x h image as TGA bytes, rows bottom first; pixel (x, y) from the top left is f(x, y).
using PixelFn = std::array<uint8_t, 4> (*)(int, int);
// Writes the 18 byte header, the optional id text and then the pixels, raw as type 2 or in
// run-length packets as type 10. Tests damage the result by fixed offsets: byte 2 is the type, 12
// to 15 the size and 16 the bits per pixel.
std::vector<uint8_t> Tga(int w, int h, int bits, bool rle, PixelFn f, const std::string& id = "")
{
    // Width and height are stored low byte first: 300 would become 0x2C, 0x01. The last byte, 0,
    // says that rows start at the bottom left.
    std::vector<uint8_t> b = {uint8_t(id.size()), 0, uint8_t(rle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), uint8_t(bits), 0};
    for (char ch : id)
        b.push_back(uint8_t(ch));
    std::vector<std::array<uint8_t, 4>> px;
    for (int y = h - 1; y >= 0; y--)
        for (int x = 0; x < w; x++)
            px.push_back(f(x, y));
    // TGA stores blue, green, red and then alpha, while f returns red first.
    auto put = [&](const std::array<uint8_t, 4>& p) {
        b.push_back(p[2]);
        b.push_back(p[1]);
        b.push_back(p[0]);
        if (bits == 32)
            b.push_back(p[3]);
    };
    size_t i = 0;
    while (i < px.size()) {
        if (!rle) {
            put(px[i++]);
            continue;
        }
        size_t run = 1;
        // All four bytes are compared, alpha too, even when 24 bit output leaves alpha out. A
        // packet has seven bits for its length less one, hence the limit of 128.
        while (i + run < px.size() && run < 128 && px[i + run] == px[i])
            run++;
        if (run > 1) {
            // The high bit marks a repeated pixel: a run of 3 is written as 0x82 followed by one
            // pixel.
            b.push_back(uint8_t(0x80 | (run - 1)));
            put(px[i]);
        } else {
            // A lone pixel becomes a raw packet; length byte 0 means one pixel.
            b.push_back(0);
            put(px[i]);
        }
        i += run;
    }
    return b;
}

// Red and alpha tell the row, green tells the column group. In a 5 wide image each row is a run of
// 3 and a run of 2, so its packets start with 0x82 and 0x81.
std::array<uint8_t, 4> Bands(int x, int y) { return {uint8_t(y * 40), uint8_t(x < 3 ? 10 : 200), 7, uint8_t(100 + y)}; }

class TgaTest : public R3DTest {
protected:
    // Decodes bytes through a temporary file, as the search path hands the file over.
    std::vector<uint8_t> Decode(const std::vector<uint8_t>& bytes, int* w, int* h, std::string* fatal = nullptr)
    {
        FILE* f = tmpfile();
        fwrite(bytes.data(), 1, bytes.size(), f);
        // Bytes of the next pack entry follow; they must never be read.
        fwrite("JUNKJUNKJUNKJUNK", 1, 16, f);
        rewind(f);
        std::vector<uint8_t> out;
        std::string message = FatalMessageOf([&] {
            // The length given is that of the image alone, so the end of the file cannot serve as
            // the end of the data. If the reader fails, the lambda is left here and out stays
            // empty.
            uint8_t* img = Texture_LoadTGA(f, int(bytes.size()), w, h);
            // The decoded image has four bytes per pixel for 24 bit sources as well.
            out.assign(img, img + size_t(*w) * size_t(*h) * 4);
            free(img);
        });
        if (fatal)
            *fatal = message;
        return out;
    }
};

TEST_F(TgaTest, RunLengthAndRawAgreeAndRowsComeTopFirst)
{
    for (int bits : {24, 32}) {
        int w1, h1, w2, h2;
        // 5 x 4: runs of equal pixels cross the row ends.
        auto raw = Decode(Tga(5, 4, bits, false, Bands), &w1, &h1);
        // The id puts five bytes between header and pixels; a reader that did not skip them would
        // shift every colour.
        auto rle = Decode(Tga(5, 4, bits, true, Bands, "an id"), &w2, &h2);
        ASSERT_EQ(raw.size(), 5u * 4 * 4);
        EXPECT_EQ(raw, rle) << bits;
        EXPECT_EQ(w1, 5);
        EXPECT_EQ(h1, 4);
        EXPECT_EQ(raw[0], 0) << "top row first";
        // Byte 60 is the red of the first pixel in row 3: 3 * 40 = 120.
        EXPECT_EQ(raw[(3 * 5) * 4], 120);
        // Byte 17 is the green of the pixel at x = 4 in the top row.
        EXPECT_EQ(raw[4 * 4 + 1], 200);
        // A 24 bit image has no alpha, so the reader fills in 255.
        EXPECT_EQ(raw[3], bits == 32 ? 100 : 255);
    }
}

TEST_F(TgaTest, BadImagesEndInTheirErrors)
{
    int w, h;
    std::string fatal;
    auto good = Tga(5, 4, 24, false, Bands);
    // The whole image is 18 + 60 = 78 bytes. The cuts end inside the header, right after it, and
    // one byte short of the last pixel.
    for (size_t cut : {size_t(10), size_t(18), good.size() - 1}) {
        Decode(std::vector<uint8_t>(good.begin(), good.begin() + long(cut)), &w, &h, &fatal);
        EXPECT_EQ(fatal, "Texture_LoadTGA: truncated file\n") << cut;
    }
    auto rle = Tga(5, 4, 32, true, Bands);
    // The end falls inside the pixel of the last packet, whose length byte is still there.
    Decode(std::vector<uint8_t>(rle.begin(), rle.end() - 2), &w, &h, &fatal);
    EXPECT_EQ(fatal, "Texture_LoadTGA: truncated file\n");

    auto mapped = good;
    mapped[2] = 1;
    Decode(mapped, &w, &h, &fatal);
    EXPECT_EQ(fatal, "LoadTGA: Only type 2 and 10 targa RGB images supported\n");
    auto sixteen = good;
    sixteen[16] = 16;
    Decode(sixteen, &w, &h, &fatal);
    EXPECT_EQ(fatal, "Texture_LoadTGA: Only 32 or 24 bit images supported (no colormaps)\n");
    auto huge = good;
    // At four bytes a pixel this is about 17 billion bytes, more than a 32 bit size can hold.
    huge[12] = huge[13] = huge[14] = huge[15] = 0xFF;  // 65535 x 65535
    Decode(huge, &w, &h, &fatal);
    EXPECT_EQ(fatal, "Texture_LoadTGA: bad image size 65535x65535\n");
}

TEST_F(WarpTest, SkyWithoutLayersDrawsItsOwnTextureOrNothing)
{
    // A sky of another size makes no layers.
    world.texture->width = world.texture->height = 128;
    R_BuildSkyLayers(world.texture);
    EXPECT_TRUE(Recording::Named("glTexImage2D").empty());

    // Version 30: the sky texture went up as an ordinary one; it is drawn flat.
    COM_CopyBounded(world.texture->name, "sky1", sizeof world.texture->name);
    world.model.bspVersion = BSP_VERSION_30;
    // Index 0 is the world's only texture, so the face's texture is also the sky texture.
    r.skyTextureIndex = 0;
    BrushSurface& f = world.surfaces[0];
    f.flags |= SURF_DRAWSKY;
    R_BuildSurfacePolygon(&world.model, &f);
    // Static because a lambda used as a GL function pointer cannot capture; it is emptied for each
    // run for the same reason.
    static std::vector<GLuint> bound;
    bound.clear();
    ks_gl.glBindTexture = [](GLenum, GLuint t) { bound.push_back(t); };
    GL_ClearTextureState();
    R_DrawOldSkySurface(&f);
    // 5 is the texture number the fixture gave the world's texture.
    EXPECT_EQ(bound, std::vector<GLuint>{5});
    EXPECT_EQ(Recording::Named("glBegin").size(), 1u) << "one pass";

    // Nothing uploaded at all: nothing drawn, and texture 0 never bound.
    world.texture->glTexture = 0;
    bound.clear();
    Recording::calls.clear();
    R_DrawOldSkySurface(&f);
    EXPECT_TRUE(bound.empty());
    EXPECT_TRUE(Recording::Named("glBegin").empty());
}

TEST_F(WarpTest, WorldspawnSkyAndFogKeys)
{
    // The key carries a leading underscore and a trailing space, both of which must go before it
    // is matched. The fog value lists density, red, green and blue.
    char text[] = "{\n\"classname\" \"worldspawn\"\n\"_sky \" \"../x\"\n\"fog\" \"0 0.5 0.5 0.5\"\n}\n";
    world.model.entities = text;
    // Fog starts switched on, so the 0 expected below must come from the call.
    Cvar_Set("gl_fogenable", "1");
    PrintCapture capture;
    R_ApplyWorldspawnKeys();
    EXPECT_NE(capture.Text().find("Bad sky name \"../x\"\n"), std::string::npos) << "\"_sky \" counts as \"sky\"";
    EXPECT_EQ(gl_fogenable.value, 0) << "density 0: fog stays off";
    EXPECT_FLOAT_EQ(gl_fogred.value, 0.5f);
    EXPECT_FLOAT_EQ(gl_fogblue.value, 0.5f);
    EXPECT_EQ(r_oldsky.value, 1);

    // Only density, red and green are given here, and a density above 0 turns fog on.
    char dense[] = "{ \"fog\" \"0.02 0.1 0.2\" }";
    world.model.entities = dense;
    R_ApplyWorldspawnKeys();
    EXPECT_EQ(gl_fogenable.value, 1);
    EXPECT_FLOAT_EQ(gl_fogdensity.value, 0.02f);
    EXPECT_FLOAT_EQ(gl_foggreen.value, 0.2f);
    EXPECT_FLOAT_EQ(gl_fogblue.value, 0.3f) << "unread numbers keep the default";
}

// A program's own fog form gets the key's text (and the new map's reset) instead.
TEST_F(WarpTest, WorldspawnFogGoesToTheProgramsFogForm)
{
    static std::vector<std::string> seen;
    seen.clear();
    auto none = [] {};
    // A null value is noted as "<reset>", which keeps it apart from a key's text.
    const GLFogForm form = {none, [](const char* v) { seen.push_back(v ? v : "<reset>"); }, none, none, none, none};
    gl_formHooks.fog = &form;
    char text[] = "{ \"fog\" \"0.02 0.1 0.2\" \"wad\" \"x\" }";
    world.model.entities = text;
    Cvar_Set("gl_fogenable", "0");
    R_ApplyWorldspawnKeys();
    // The form is a local object, so the hook must let go of it before the test returns.
    gl_formHooks.fog = nullptr;
    // The reset comes first, then the text of the fog key unparsed; the "wad" key does not reach
    // the form.
    EXPECT_EQ(seen, (std::vector<std::string>{"<reset>", "0.02 0.1 0.2"}));
    EXPECT_EQ(gl_fogenable.value, 0);
}

}  // namespace
