// The terrain files of a track folder: terrain.hf with its heights (inline or in
// terrain.png), the baked shading, the shadow map, the tile map and materials and
// the decals; loaded into the record in a fixed order, saved back to the home folder.
#include "terrain/terrain_file.h"
#include <SDL2/SDL_opengl.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "core/digest.h"
#include "core/image.h"
#include "core/scan.h"
#include "core/texture.h"
#include "platform/log.h"
#include "platform/glcaps.h"
#include "core/msglog.h"
#include "terrain/decal.h"
#include "terrain/ground_tex.h"
#include "terrain/lod.h"
#include "terrain/tile.h"
#include "terrain/track.h"

#ifndef GL_GENERATE_MIPMAP_SGIS
#define GL_GENERATE_MIPMAP_SGIS 0x8191
#endif

static constexpr size_t kPathSize = 2048;

// With no context the loader still fills its memory arrays and skips the GL uploads, so the
// texture names it would have stored stay 0.
static bool gl_ready()
{
    return gl_context_current();
}

// The buffer out must hold kPathSize bytes; a longer path is cut off there but still ends in a
// NUL.
static void folder_file(char* out, const char* folder, const char* name)
{
    std::snprintf(out, kPathSize, "%s/%s", folder, name);
}

// Returns NULL when the file does not open, with a message only if required is nonzero, so
// optional files can be probed quietly. The caller closes the stream.
Stream* track_file_open(const char* folder, const char* name, const char* mode, int required)
{
    char path[kPathSize];
    folder_file(path, folder, name);
    Stream* s = fs_open(path, mode);
    if (!s && required) msg_printf("Can't open '%.950s'", path);
    return s;
}

// Rounds up so that a partly used last byte is counted: 9 bits need (9 + 7) / 8 = 2 bytes.
static size_t bitmap_bytes(size_t bits)
{
    return (bits + 7) / 8;
}

// Builds a checkerboard of c-texel squares, black and grey level b, as the starting picture of a
// ground texture; b = 0 gives plain black. It depends on t->method and t->tex_size, so
// choose_method must have run. Returns 0 without a GL context, for c <= 0 or when no mip chain
// size can be had.
uint32_t ground_checker_tex(Terrain* t, int c, int b)
{
    if (!gl_ready()) return 0;
    int k = t->tex_size;
    size_t bytes = img_chain_bytes(k, k, 3);
    if (bytes == 0 || c <= 0) return 0;
    auto* pixels = static_cast<unsigned char*>(xmalloc(bytes));
    for (int y = 0; y < k; y++)
        for (int x = 0; x < k; x++) {
            // The parity of the two square numbers picks the colour. With c = 16, texel (20, 3)
            // lies in square (1, 0), whose parity is odd, so it gets 255 and then b after scaling;
            // texel (3, 3) stays 0.
            unsigned char v = ((x / c) ^ (y / c)) & 1 ? 255 : 0;
            v = static_cast<unsigned char>(v * b / 255);
            unsigned char* p = pixels + (static_cast<size_t>(y) * k + x) * 3;
            p[0] = p[1] = p[2] = v;
        }
    img_build_mips_rgb(pixels, k, k);
    uint32_t id = tex_upload_flags(pixels, k, k, 3);
    std::free(pixels);
    if (!id) return 0;
    glBindTexture(GL_TEXTURE_2D, id);
    // Nearest filtering is the fallback that needs no mip levels. The branches below choose a
    // mipmapped filter according to how the method keeps the smaller levels in step with the base
    // level.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    if (t->method == 3) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
        if (p_glGenerateMipmapEXT) p_glGenerateMipmapEXT(GL_TEXTURE_2D);
    } else if (t->method == 2) {
        // With this extension GL rebuilds the smaller levels whenever the base level changes, as a
        // copy into the texture does. Without it they would go stale, so the texture stays on
        // nearest filtering.
        if (g_gl_has_generate_mipmap) {
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, GL_TRUE);
        }
    } else {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return id;
}

// Also works on a half-loaded record: the pointers not yet set are NULL, which free accepts, and
// texture names of 0 are ignored by GL. The reset must come last, because the texture counts are
// worked out from n and shading_blocks, which it clears.
void terrain_free(Terrain* t)
{
    bool gl = gl_ready();
    if (t->fbo && gl && p_glDeleteFramebuffersEXT) {
        GLuint fbo = t->fbo;
        p_glDeleteFramebuffersEXT(1, &fbo);
    }
    if (t->decals.items) decal_arrays_free(t);
    if (gl) {
        glDeleteTextures(TERRAIN_TEX_LEVELS * 16, &t->window_tex[0][0][0]);
        // The test on n keeps the shift below from going negative. A field with n = 8 has 4 coarse
        // textures a side, 16 in all.
        if (t->coarse_tex && t->n >= 6) {
            int per_side = 1 << (t->n - 6);
            glDeleteTextures(per_side * per_side, t->coarse_tex);
        }
        if (t->shading_textures && t->shading_blocks > 0)
            glDeleteTextures(t->shading_blocks * t->shading_blocks, t->shading_textures);
    }
    std::free(t->coarse_tex);
    std::free(t->shadows);
    std::free(t->shading_dirty);
    std::free(t->coarse_dirty);
    std::free(t->shading_textures);
    std::free(t->tile_map);
    std::free(t->shading);
    std::free(t->heights);
    std::free(t->node_bits);
    std::free(t->lod_thresholds);
    std::free(t->lod_thresholds_next);
    std::free(t->scratch);
    // Tile pictures belong to the texture and image caches and are only forgotten.
    terrain_reset(t);
}

// Fails a load after the header: everything read so far goes.
static int load_fail(Terrain* t, Stream* open)
{
    if (open) fs_close(open);
    terrain_free(t);
    return 0;
}

// The limits on n give between 257 and 8193 samples a side. The form !(cell > 0) refuses a NaN as
// well as zero and negative cells.
static bool header_valid(int n, float cell, float lo, float hi)
{
    if (n < TERRAIN_MIN_N || n > TERRAIN_MAX_N || !std::isfinite(cell) || !(cell > 0.0f) || !std::isfinite(lo) ||
        !std::isfinite(hi))
        return false;
    // A cell so small that its reciprocal overflows, a field so large that its size
    // does, or a range wider than a float holds would turn the heights and every
    // grid coordinate into infinities and NaNs.
    return std::isfinite(1.0f / cell) && std::isfinite(2.0f * static_cast<float>(1 << n) * cell) && std::isfinite(hi - lo);
}

// Heights from the stored 16-bit values; each also goes into the digest, low byte first.
static void store_height(Terrain* t, size_t index, unsigned v, Ripemd160* digest)
{
    // The bytes are split by shifting, not by copying memory, so the digest comes out the same on
    // machines of either byte order.
    unsigned char pair[2] = {static_cast<unsigned char>(v & 0xff), static_cast<unsigned char>(v >> 8)};
    ripemd160_update(digest, pair, 2);
    // In double: v times a range above 5e33 leaves the float range, and a finite header
    // would give infinite heights (which then could not be saved and read back).
    const double lo = t->min_height, hi = t->max_height;
    // Maps 0 to the minimum and 65535 to the maximum. With a range of 10 to 30, v = 32768 gives 10
    // + 32768 * 20 / 65535, about 20.0002.
    t->heights[index] = static_cast<float>(lo + static_cast<double>(v) * (hi - lo) / 65535.0);
}

// Fills the side x side heights from one of two sources and never fails the load: samples that
// cannot be read are stored as 0, the minimum height. Each path passes exactly one value per
// sample to store_height, in row order, so the digest covers the whole field whatever the source.
static void read_heights(Terrain* t, Stream* hf, const char* folder, Ripemd160* digest)
{
    size_t side = static_cast<size_t>(t->side), count = side * side;
    for (size_t i = 0; i < count; i++) t->heights[i] = t->min_height;
    // A colon straight after the header line means that raw samples follow in the same file.
    // Anything else, including the end of the file, sends the reader to terrain.png.
    if (fs_getc(hf) == ':') {
        auto* raw = static_cast<unsigned char*>(xmalloc(count * 2));
        // Dividing the byte count by two drops an odd last byte, so a sample cut in half counts as
        // missing.
        size_t got = fs_read(hf, raw, count * 2) / 2;
        if (got < count) msg_printf("Warning: height data of '%.900s/terrain.hf' is short (%zu of %zu samples)", folder, got, count);
        for (size_t i = 0; i < got; i++) store_height(t, i, raw[2 * i] | (raw[2 * i + 1] << 8), digest);
        // The missing samples stay at the minimum height.
        for (size_t i = got; i < count; i++) store_height(t, i, 0, digest);
        std::free(raw);
        return;
    }
    char path[kPathSize];
    folder_file(path, folder, "terrain.png");
    uint16_t* samples = nullptr;
    int w = 0, h = 0;
    if (!img_read_png16(path, &samples, &w, &h)) {
        // Without a readable picture the terrain is flat at the minimum height.
        for (size_t i = 0; i < count; i++) store_height(t, i, 0, digest);
        return;
    }
    for (size_t z = 0; z < side; z++) {
        // A picture smaller than the field repeats its last row and column outwards, and a larger
        // one is cropped to its first rows and columns. For a picture 200 rows high, row 256 of
        // the field reads row 199.
        size_t row = z < static_cast<size_t>(h) ? z : static_cast<size_t>(h) - 1;
        for (size_t x = 0; x < side; x++) {
            size_t col = x < static_cast<size_t>(w) ? x : static_cast<size_t>(w) - 1;
            store_height(t, z * side + x, samples[row * static_cast<size_t>(w) + col], digest);
        }
    }
    std::free(samples);
}

// Settles method, fbo and tex_size, on which the later texture steps of the load depend. A request
// for method 3 that cannot be met falls back to method 1, not to method 2.
static void choose_method(Terrain* t, int requested)
{
    int size = g_ground_texture_size;
    if (requested == 3 && g_gl_has_fbo && p_glGenFramebuffersEXT && gl_ready()) {
        GLuint fbo = 0;
        p_glGenFramebuffersEXT(1, &fbo);
        // Having the extension is not enough: if GL hands out no framebuffer name, control drops
        // through to the fallback.
        if (fbo) {
            t->method = 3;
            t->fbo = fbo;
            t->tex_size = size;
            msg_print("Terrain texture rendering with framebuffer objects");
            return;
        }
    }
    t->method = requested == 2 ? 2 : 1;
    // Methods 1 and 2 are capped at 256 texels a side, so a setting of 512 becomes 256; method 3
    // takes the setting as it is.
    t->tex_size = size < 256 ? size : 256;
    msg_print(t->method == 2 ? "Terrain texture rendering with CopyTexSubImage" : "Terrain texture rendering with TexSubImage");
}

// shadingx2.ppm as kept, else shading.ppm at full scale. 1 on success.
static int read_shading(Terrain* t, const char* folder)
{
    Stream* s = track_file_open(folder, "shadingx2.ppm", "rb", 0);
    bool halve = false;
    if (!s) {
        s = track_file_open(folder, "shading.ppm", "rb", 1);
        if (!s) return 0;
        halve = true;
    }
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    int ok = img_read_stream(s, &pixels, &w, &h);
    fs_close(s);
    if (!ok) {
        msg_print("Error reading shading");
        return 0;
    }
    // The shading is indexed by height sample, so any other size would read the wrong texels or
    // run past the end of the array.
    if (w != t->side || h != t->side) {
        msg_printf("Bad shading dimensions (%dx%d)", w, h);
        std::free(pixels);
        return 0;
    }
    if (halve) {
        size_t bytes = static_cast<size_t>(w) * h * 3;
        // Brings full-scale values to the record's scale, where 128 is full light: 255 becomes 127
        // and 100 becomes 50.
        for (size_t i = 0; i < bytes; i++) pixels[i] >>= 1;
    }
    // The record now owns the pixels and terrain_free releases them; the error exits above had to
    // free them themselves.
    t->shading = pixels;
    return 1;
}

// Reads one byte per tile, 2^n by 2^n of them, which is 16384 for n = 7. The tile types must be
// loaded first, since tile_count sets the limit for the values.
static int read_tile_map(Terrain* t, const char* folder)
{
    Stream* s = track_file_open(folder, "tilemap", "rb", 1);
    if (!s) return 0;
    size_t count = static_cast<size_t>(1) << (2 * t->n);
    t->tile_map = static_cast<uint8_t*>(xmalloc(count));
    // Tiles a short file leaves out become type 0.
    std::memset(t->tile_map, 0, count);
    fs_read(s, t->tile_map, count);
    fs_close(s);
    int top = t->tile_count - 1;  // -1 without types: every tile becomes 255
    // Keeps each entry within the loaded types, so it can serve as an index into the tile tables:
    // with 5 types, a stored 9 becomes 4.
    for (size_t i = 0; i < count; i++)
        if (static_cast<int>(t->tile_map[i]) > top) t->tile_map[i] = static_cast<uint8_t>(top);
    return 1;
}

// The b x b shading-block textures of the hardware methods. 0 when b is 0.
static int create_shading_textures(Terrain* t)
{
    int s2 = 2 << t->n;
    // Rounds 2S / 448 up, in steps of 64 cells with 7 steps to a block. For n = 7 that is (4 + 6)
    // / 7 = 1 block a side, for n = 8 it is (8 + 6) / 7 = 2, and for n = 12 it is (128 + 6) / 7 =
    // 19.
    int b = (s2 / 64 + 6) / 7;
    if (b == 0) {
        msg_print("Error creating low LOD textures");
        return 0;
    }
    t->shading_blocks = b;
    t->shading_textures = static_cast<uint32_t*>(xmalloc(sizeof(uint32_t) * b * b));
    std::memset(t->shading_textures, 0, sizeof(uint32_t) * b * b);
    t->shading_dirty = static_cast<uint8_t*>(xmalloc(bitmap_bytes(static_cast<size_t>(b) * b)));
    std::memset(t->shading_dirty, 0, bitmap_bytes(static_cast<size_t>(b) * b));
    t->shading_upload_next = 0;
    int last_w = 0;
    for (int f = 0; f < b * b; f++) {
        int w = 0, h = 0;
        // Each block is built in the shared scratch buffer, so it must be uploaded before the next
        // one overwrites it. The fill runs even without GL, because the width it reports is needed
        // for the scale below.
        shading_block_fill(t, f, t->scratch, &w, &h);
        if (f == b * b - 1) last_w = w;
        if (gl_ready()) {
            img_build_mips_rgb(t->scratch, w, h);
            t->shading_textures[f] = tex_upload_flags(t->scratch, w, h, 3);
        }
    }
    // The texture scale comes from the width of the last block, the one in the far corner.
    t->shading_tex_scale = 1.0f / static_cast<float>(last_w);
    if (g_debug >= 1) velk_log("%dx%d low detail textures needed for %dx%d field\n", b, b, t->side, t->side);
    return 1;
}

// 1 when the file was absent or read; 0 (with the message) when it fails the load.
static int read_shadows(Terrain* t, const char* folder)
{
    size_t count = static_cast<size_t>(t->side) * t->side;
    Stream* s = track_file_open(folder, "shadows.pgm", "rb", 0);
    if (!s) {
        // A track without a shadow map is lit everywhere, since 0 stands for no shade.
        t->shadows = static_cast<uint8_t*>(xmalloc(count));
        std::memset(t->shadows, 0, count);
        return 1;
    }
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    int ok = img_read_pgm(s, &pixels, &w, &h);
    fs_close(s);
    if (!ok) {
        msg_print("Error reading shadows");
        return 0;
    }
    if (w != t->side || h != t->side) {
        velk_log("Bad shadow dimensions (%dx%d)\n", w, h);
        std::free(pixels);
        return 0;
    }
    // The file stores light and the record stores shade, so the values are turned round: 255
    // becomes 0, and 200 becomes 55.
    for (size_t i = 0; i < count; i++) pixels[i] = static_cast<unsigned char>(255 - pixels[i]);
    t->shadows = pixels;
    return 1;
}

static void create_ground_textures(Terrain* t)
{
    // Each finer window level halves the squares and darkens them. Level 0 has 64-texel squares at
    // brightness 255, level 1 has 32 at 212, and level 5 has 2 at 42.
    for (int level = 0; level < TERRAIN_TEX_LEVELS; level++)
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) t->window_tex[level][i][j] = ground_checker_tex(t, 64 >> level, (1530 - 255 * level) / 6);
    // The smallest allowed field, n = 7, gives 2 coarse textures a side, so the shift is never
    // negative here.
    int per_side = 1 << (t->n - 6), count = per_side * per_side;
    t->coarse_tex = static_cast<uint32_t*>(xmalloc(sizeof(uint32_t) * count));
    for (int i = 0; i < count; i++) t->coarse_tex[i] = ground_checker_tex(t, 16, 0);
    size_t bytes = bitmap_bytes(static_cast<size_t>(count));
    t->coarse_dirty = static_cast<uint8_t*>(xmalloc(bytes));
    // The coarse textures start out black, so each one is marked dirty from the beginning. Bits
    // past the last texture in the final byte are set too.
    std::memset(t->coarse_dirty, 0xff, bytes);
}

// Reads decals until a record does not give all six fields, which is also how the end of the file
// shows; whatever follows a malformed record is not read. A decal with non-finite numbers or
// without a picture is skipped and reading goes on.
static void read_decals(Terrain* t, Stream* s)
{
    decal_arrays_create(t);
    for (;;) {
        float x, z, angle, size, aspect;
        char name[1024];
        if (fs_scanf(s, "[ %f %f ] %f %f %f %1023s ", &x, &z, &angle, &size, &aspect, name) != 6) break;
        // The number formats of scanf accept words such as inf and nan, so a successful parse does
        // not prove that the values are usable.
        if (!std::isfinite(x) || !std::isfinite(z) || !std::isfinite(angle) || !std::isfinite(size) || !std::isfinite(aspect)) {
            msg_printf("Warning: decal '%.900s' has a bad position or size", name);
            continue;
        }
        Decal d{};
        // Method 1 keeps a pointer to the picture's pixels and the other methods a GL texture
        // name, so just one of the two is set. The save relies on this to find the name again.
        if (t->method == 1) {
            unsigned char* pixels = nullptr;
            int w = 0, h = 0;
            if (img_get(name, &pixels, &w, &h)) {
                d.image = pixels;
                d.image_w = w;
                d.image_h = h;
            }
        } else {
            d.texture = tex_get(name);
        }
        if (!d.image && !d.texture) continue;
        d.x = x;
        d.z = z;
        d.angle = angle;
        d.size = size;
        d.aspect = aspect;
        d.sin_angle = std::sin(angle);
        d.cos_angle = std::cos(angle);
        dyn_push(t->decals, d);
    }
    // The grid holds indexes into the decal list, so it is filled once the list is complete, from
    // empty cells.
    for (auto& cell : t->decal_grid) cell.count = 0;
    for (size_t i = 0; i < t->decals.count; i++) decal_grid_insert(t, static_cast<int>(i));
}

// Returns 1 when the track is loaded, and 0 with the record back in its empty state. The order of
// the steps matters: the method before any texture, the tile types before the tile map, and the
// scratch buffer and shading before the shading blocks.
int terrain_load(Terrain* t, const char* folder, int method)
{
    // A record still holding a track is released first, so a reload leaks nothing.
    if (t->heights) terrain_free(t);
    terrain_reset(t);

    Stream* hf = track_file_open(folder, "terrain.hf", "rb", 1);
    if (!hf) return 0;
    int n = 0;
    float cell = 0.0f, lo = 0.0f, hi = 0.0f;
    // The space at the end of the format swallows the line break, so read_heights finds the colon
    // of inline data as its very next character.
    if (fs_scanf(hf, "%d %f %f %f ", &n, &cell, &lo, &hi) != 4 || !header_valid(n, cell, lo, hi)) {
        msg_print("Bad height field parameters");
        msg_print("Error reading heights");
        // Nothing has been allocated yet, so closing the stream is enough and load_fail is not
        // needed.
        fs_close(hf);
        return 0;
    }
    int s = 1 << n;
    t->cell = cell;
    t->n = n;
    // Each tile spans two cells, and the samples sit on the cell corners, one more than there are
    // cells. For n = 7 that is 128 tiles, 256 cells and 257 samples a side.
    t->side = 2 * s + 1;
    t->field_size = 2.0f * static_cast<float>(s) * cell;
    t->tile_size = 2.0f * cell;
    t->tolerance = g_terrain_detail;
    if (!(t->tolerance > 0.0f) || !std::isfinite(t->tolerance)) {
        // A zero or negative tolerance would divide every node's error by zero.
        velk_log("Warning: terrain detail %g refused, using %g\n", static_cast<double>(g_terrain_detail), 0.125 / 50.0);
        t->tolerance = 0.125f / 50.0f;
    }
    t->max_height = hi;
    t->min_height = lo;
    t->loaded_min_height = lo;
    // The generation of the heights is ahead of the one marked done, so the error pass below has
    // these heights still to process.
    t->height_generation = 1;
    t->lod_done_generation = 0;
    t->lod_level = n;
    size_t nodes = terrain_node_count(n);
    size_t samples = static_cast<size_t>(t->side) * t->side;
    t->node_bits = static_cast<uint8_t*>(xmalloc(bitmap_bytes(nodes)));
    std::memset(t->node_bits, 0, bitmap_bytes(nodes));
    t->heights = static_cast<float*>(xmalloc(sizeof(float) * samples));
    t->scratch = static_cast<uint8_t*>(xmalloc(TERRAIN_SCRATCH_BYTES));

    Ripemd160 digest;
    ripemd160_init(&digest);
    read_heights(t, hf, folder, &digest);
    ripemd160_final(&digest);
    if (g_debug >= 2) {
        // Holds 40 hex digits and a NUL. Each step writes two digits and a NUL, which the next
        // step overwrites.
        char hex[41];
        for (int i = 0; i < 20; i++) std::snprintf(hex + 2 * i, 3, "%02x", digest.digest[i]);
        velk_log("%s\n", hex);
    }

    t->lod_thresholds = static_cast<float*>(xmalloc(sizeof(float) * nodes));
    t->lod_thresholds_next = static_cast<float*>(xmalloc(sizeof(float) * nodes));
    std::memset(t->lod_thresholds, 0, sizeof(float) * nodes);
    std::memset(t->lod_thresholds_next, 0, sizeof(float) * nodes);
    // Runs the error pass to its end with no limit on the work, so the mesh thresholds are
    // complete before the terrain is first drawn.
    while (!terrain_lod_errors(t, TERRAIN_LOD_UNLIMITED)) {
    }
    fs_close(hf);

    choose_method(t, method);
    if (!read_shading(t, folder)) return load_fail(t, nullptr);
    if (g_debug >= 1) velk_log("%lu bytes texture memory used before ground tiles loaded\n", g_tex_bytes);

    // tileinfo is tried quietly and texturelist is the fallback; the load fails only when neither
    // opens.
    if (Stream* ti = track_file_open(folder, "tileinfo", "rb", 0)) {
        tileinfo_read(t, ti);
        fs_close(ti);
    } else {
        Stream* tl = track_file_open(folder, "texturelist", "rb", 1);
        if (!tl) return load_fail(t, nullptr);
        texturelist_read(t, tl);
        fs_close(tl);
    }
    if (g_debug >= 1) velk_log("%lu bytes texture memory used after ground tiles loaded\n", g_tex_bytes);

    if (!read_tile_map(t, folder)) return load_fail(t, nullptr);
    // Method 1 uses no shading-block textures, so shading_blocks stays 0 and terrain_free skips
    // them.
    if (t->method == 2 || t->method == 3) {
        if (!create_shading_textures(t)) return load_fail(t, nullptr);
    }
    if (g_debug >= 1) velk_log("%lu bytes texture memory used after low detail ground textures\n", g_tex_bytes);
    if (!read_shadows(t, folder)) return load_fail(t, nullptr);
    create_ground_textures(t);

    Stream* dec = track_file_open(folder, "decals", "rb", 0);
    // Decals are optional. Without the file the list stays NULL, and a later save then writes no
    // decals file either.
    if (!dec) return 1;
    read_decals(t, dec);
    fs_close(dec);
    return 1;
}

// Writes a file through a temporary name so a failed save never leaves it half
// written. 0 after "Can't open '<name>'" when it cannot be created.
static Stream* save_begin(const char* folder, const char* name, char* path)
{
    // The full path is left in the caller's buffer of kPathSize bytes, because save_end needs the
    // same path to finish the save.
    folder_file(path, folder, name);
    Stream* s = fs_save_begin(path);
    if (!s) msg_printf("Can't open '%s'", name);
    return s;
}

// A zero ok gives up the save. The result is 1 only when the finished file is in place.
static int save_end(Stream* s, const char* path, int ok, const char* name)
{
    if (fs_save_end(s, path, ok)) return 1;
    msg_printf("Can't write '%s'", name);
    return 0;
}

// The file the last terrain_save stopped at, for the editor's status line.
static const char* s_save_failure = nullptr;

static int save_failed(const char* name)
{
    // Only the pointer is kept, so the name has to outlive the call; the callers pass string
    // literals.
    s_save_failure = name;
    return 0;
}

static int write_shading(Terrain* t, const char* folder, const char* name, bool doubled)
{
    char path[kPathSize];
    Stream* s = save_begin(folder, name, path);
    if (!s) return 0;
    size_t count = static_cast<size_t>(t->side) * t->side * 3;
    auto* out = static_cast<unsigned char*>(xmalloc(count));
    for (size_t i = 0; i < count; i++) {
        // A record without shading is written as full light, 128.
        int v = t->shading ? t->shading[i] : 128;
        // Doubling is the reverse of the halving in read_shading, with a clamp because 128 would
        // give 256: it is written as 255, and 100 as 200.
        out[i] = static_cast<unsigned char>(doubled ? (2 * v > 255 ? 255 : 2 * v) : v);
    }
    int ok = fs_printf(s, "P6\n%d %d\n255\n", t->side, t->side) > 0 && fs_write(s, out, count) == count;
    std::free(out);
    return save_end(s, path, ok, name);
}

// Writes the files one after another and stops at the first failure, so files finished earlier are
// already replaced by then. The record's height range is changed to the one found here, while
// loaded_min_height is left alone.
int terrain_save_to(Terrain* t, const char* folder)
{
    s_save_failure = nullptr;
    if (!t->heights) return 0;
    size_t side = static_cast<size_t>(t->side), count = side * side;
    char hf_path[kPathSize];
    Stream* hf = save_begin(folder, "terrain.hf", hf_path);
    if (!hf) return save_failed("terrain.hf");
    // The range is measured afresh because the heights may have moved since the load, and the 16
    // bits are then spread over exactly what is there.
    float lo = t->heights[0], hi = t->heights[0];
    for (size_t i = 1; i < count; i++) {
        if (t->heights[i] < lo) lo = t->heights[i];
        if (t->heights[i] > hi) hi = t->heights[i];
    }
    t->min_height = lo;
    t->max_height = hi;

    // Both temporary files are written before either replaces its file, and the header
    // goes last: new samples must never be read against the old height range.
    auto* q = static_cast<uint16_t*>(xmalloc(sizeof(uint16_t) * count));
    float scale = hi > lo ? 1.0f / (hi - lo) : 0.0f;  // a flat terrain writes 0 everywhere
    for (size_t i = 0; i < count; i++) {
        // Adding a half rounds to the nearest step. With a range of 10 to 30, a height of 20 gives
        // floor(32767.5 + 0.5) = 32768, within one step of 20 / 65535 when read back.
        float v = std::floor((t->heights[i] - lo) * scale * 65535.0f + 0.5f);
        // The negated test sends a NaN to 0 along with the negatives, so only values in range
        // reach the conversion to int.
        q[i] = static_cast<uint16_t>(!(v > 0.0f) ? 0 : (v > 65535.0f ? 65535 : static_cast<int>(v)));
    }
    char png_path[kPathSize], png_tmp[kPathSize + 8];
    folder_file(png_path, folder, "terrain.png");
    std::snprintf(png_tmp, sizeof(png_tmp), "%s.tmp", png_path);
    int png_ok = img_write_png16(png_tmp, q, t->side, t->side);
    std::free(q);
    // The cell in "%f" form when that reads back as the same cell (every real track's),
    // else with all its digits: "%f" would save a cell below 5e-7 as 0, and the saved
    // terrain would no longer load.
    char cell[64];
    std::snprintf(cell, sizeof cell, "%f", static_cast<double>(t->cell));
    if (std::strtof(cell, nullptr) != t->cell) std::snprintf(cell, sizeof cell, "%.9g", static_cast<double>(t->cell));
    // No colon follows the header, which is what makes the loader turn to terrain.png. Flushing
    // here brings out a full disk while the old picture is still in place.
    int hf_ok = png_ok && fs_printf(hf, "%d %s %f %f\n", t->n, cell, static_cast<double>(lo), static_cast<double>(hi)) > 0 &&
                fs_flush(hf) == 0 && !ferror(hf->file);
    if (!png_ok || !hf_ok || !fs_rename(png_tmp, png_path)) {
        // fs_save_end of a failed save removes its temporary file.
        fs_save_end(fs_save_begin(png_path), png_path, 0);
        fs_save_end(hf, hf_path, 0);
        // The header file is blamed only when the picture was written and the header was not; a
        // failed rename counts against the picture.
        const char* failed = png_ok && !hf_ok ? "terrain.hf" : "terrain.png";
        msg_printf("Can't write '%s'", failed);
        return save_failed(failed);
    }
    if (!save_end(hf, hf_path, 1, "terrain.hf")) return save_failed("terrain.hf");

    if (!write_shading(t, folder, "shading.ppm", true)) return save_failed("shading.ppm");
    if (!write_shading(t, folder, "shadingx2.ppm", false)) return save_failed("shadingx2.ppm");

    char path[kPathSize];
    Stream* tm = save_begin(folder, "tilemap", path);
    if (!tm) return save_failed("tilemap");
    size_t tiles = static_cast<size_t>(1) << (2 * t->n);
    // A record without a tile map fails here, and the existing file is not replaced.
    int ok = t->tile_map && fs_write(tm, t->tile_map, tiles) == tiles;
    if (!save_end(tm, path, ok, "tilemap")) return save_failed("tilemap");

    if (!t->decals.items) return 1;
    Stream* dc = save_begin(folder, "decals", path);
    if (!dc) return save_failed("decals");
    ok = 1;
    for (size_t i = 0; i < t->decals.count && ok; i++) {
        const Decal& d = t->decals.items[i];
        // Mirrors the choice made in read_decals: a texture name for the hardware methods,
        // otherwise the cached picture.
        const char* name = d.texture ? tex_name(d.texture) : img_name(d.image);
        // An empty or split name would make the reader take the next line's first token
        // for it and lose every later decal.
        if (!fs_scan_is_token(name, 1023)) {
            msg_printf("Warning: decal %zu not saved: its picture has no name that can be written", i);
            continue;
        }
        ok = fs_printf(dc, "[%f %f] %f %f %f %s\n", static_cast<double>(d.x), static_cast<double>(d.z),
                       static_cast<double>(d.angle), static_cast<double>(d.size), static_cast<double>(d.aspect), name) > 0;
    }
    return save_end(dc, path, ok, "decals") ? 1 : save_failed("decals");
}

// NULL after a successful save, and also when the save was refused because the record held no
// heights.
const char* terrain_save_failure() { return s_save_failure; }

int terrain_save(Terrain* t)
{
    // Without a track folder there is nowhere to save, which is reported as a failure of the first
    // file.
    if (!g_track_dir) return save_failed("terrain.hf");
    char folder[kPathSize];
    std::snprintf(folder, sizeof(folder), "@%s", g_track_dir);
    return terrain_save_to(t, folder);
}
