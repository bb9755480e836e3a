// The texture and image caches, uploads with their mip chains and border colours,
// .seq frame animations and race-number plates.
#include "core/texture.h"
#include <SDL2/SDL_opengl.h>
#include <strings.h>
#include <cstdlib>
#include <cstring>
#include "core/file.h"
#include "core/image.h"
#include "core/scan.h"
#include "core/msglog.h"
#include "core/text.h"
#include "platform/glcaps.h"

// Loads pictures by name, makes GL textures or RGBA pictures in memory from them, and lists them
// so that later requests share the result. tex_get and img_get search their list first; otherwise
// they choose a reader by the file's first token, fit a still picture to powers of two and add an
// entry. A .seq file also adds an animation, tied to its texture by GL id, whose frames
// tex_anim_update copies into that texture. Hits stamp entries with g_tex_generation and tex_purge
// drops those with another stamp, so wanted names must be requested again between a change of
// generation and the purge.
DynArray<Texture*> g_textures;
DynArray<Image*> g_images;
DynArray<TextureAnim*> g_tex_anims;
// Entries stamped 0 are permanent: hits leave that stamp alone and tex_purge skips them. Whatever
// is loaded while this is 0 therefore stays.
int g_tex_generation = 0;
// Grows by the size of each level uploaded, and by a cached texture's size at its first hit in a
// new generation. tex_purge does not subtract from it.
unsigned long g_tex_bytes = 0;
// How many top mip levels the loaders try to skip; a leading '!' in a name overrides it with 0.
int g_texture_detail = 0;
int g_debug = 0;

// Bounds on a .seq file: beyond them the file is broken, not a long animation.
constexpr int TEX_ANIM_MAX_FRAMES = 4096;
constexpr int TEX_ANIM_MAX_STEPS = 1 << 20;

// A power of two has a single bit set: 64 & 63 is 0, while 96 & 95 is 64. The first test keeps out
// 0, which would pass the second.
static bool tex_is_pow2(int v) { return v > 0 && (v & (v - 1)) == 0; }

static int tex_next_pow2(int v)
{
    // Powers of two come back unchanged and 100 gives 128. Above 1 << 30 the shift would overflow
    // an int.
    int p = 1;
    while (p < v) p <<= 1;
    return p;
}

// Rows are packed without padding. Widening to size_t before multiplying keeps large sides from
// overflowing an int.
static size_t tex_level_bytes(int w, int h, int c) { return size_t(w) * size_t(h) * size_t(c); }

// A side stays at 1 while the other goes on halving, as GL expects of a mip chain: 4 x 1, 2 x 1, 1
// x 1.
static int tex_half(int v) { return v > 1 ? v / 2 : 1; }

// The first entry whose name matches exactly or else by case alone, in load order.
template <typename T>
static T* tex_cache_find(DynArray<T*>& list, const char* name)
{
    for (size_t i = 0; i < list.count; i++) {
        T* e = list.items[i];
        if (!strcmp(e->name, name)) return e;
        // Two spellings share the entry that was loaded first, and a match by case earlier in the
        // list wins over an exact one further on.
        if (!strcasecmp(e->name, name)) {
            msg_printf("Warning: case mismatch on '%.900s'", name);
            return e;
        }
    }
    return nullptr;
}

template <typename T>
static void tex_list_remove(DynArray<T*>& list, size_t i)
{
    // Closes the gap and keeps the order of the rest, on which tex_cache_find's choice of the
    // first match depends. The entry itself is not freed here.
    memmove(&list.items[i], &list.items[i + 1], (list.count - i - 1) * sizeof(T*));
    list.count--;
}

// ---------------------------------------------------------------- uploads

// Commonest edge colour of an RGB base level in 8 x 8 x 8 bins, so a clamped texture
// fades into what its edges mostly show.
static void tex_border_rgb(const unsigned char* p, int w, int h, float out[4])
{
    int bins[512] = {};
    auto count = [&](int x, int y) {
        const unsigned char* q = p + (size_t(y) * w + x) * 3;
        // Each channel is scaled to 0..7 with truncation: 255 gives 7, 254 gives 6. Red weighs 64,
        // green 8 and blue 1, so the bins run from 0 to 511.
        bins[(q[0] * 7 / 255) * 64 + (q[1] * 7 / 255) * 8 + q[2] * 7 / 255]++;
    };
    for (int x = 0; x < w; x++) {
        count(x, 0);
        count(x, h - 1);
    }
    // Corners belong to both a row and a column, so they are counted again here.
    for (int y = 0; y < h; y++) {
        count(0, y);
        count(w - 1, y);
    }
    // A later bin has to exceed the best count, so on a tie the one met first stays.
    int best = -1, br = 0, bg = 0, bb = 0;
    for (int b = 0; b < 8; b++)
        for (int g = 0; g < 8; g++)
            for (int r = 0; r < 8; r++)
                if (bins[r * 64 + g * 8 + b] > best) {
                    best = bins[r * 64 + g * 8 + b];
                    br = r;
                    bg = g;
                    bb = b;
                }
    out[0] = br / 7.0f;
    out[1] = bg / 7.0f;
    out[2] = bb / 7.0f;
    out[3] = 0;
}

// pixels has to hold the whole mip chain, levels packed one after another down to 1 x 1. On return
// no texture is bound to GL_TEXTURE_2D, whatever was bound before.
unsigned tex_upload(const unsigned char* pixels, int width, int height, int channels, int repeat_s, int repeat_t)
{
    // Headless (the data builder, tests, fuzzing) the picture is read but no texture made.
    if (!gl_context_current()) return 0;
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    // Errors left over from other code must not decide our filter.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; i++) {
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, repeat_s ? GL_REPEAT : GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, repeat_t ? GL_REPEAT : GL_CLAMP);
    // Where GL does not know GL_CLAMP_TO_EDGE the call raises an error and changes nothing, so the
    // GL_CLAMP set before stays in force.
    if (!repeat_s) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    if (!repeat_t) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // An error from the wrap calls selects the plainer filter below.
    bool failed = glGetError() != GL_NO_ERROR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, failed ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);

    float border[4] = {0, 0, 0, 0};
    // RGBA pictures keep a border of transparent black.
    if (channels == 3) tex_border_rgb(pixels, width, height, border);
    glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);

    // Levels of 1 or 2 pixels and RGB rows are not 4-byte aligned.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    GLenum format = channels == 4 ? GL_RGBA : GL_RGB;
    const unsigned char* p = pixels;
    int w = width, h = height;
    // A 64 x 16 picture takes seven levels: 64 x 16, 32 x 8, 16 x 4, 8 x 2, 4 x 1, 2 x 1, 1 x 1.
    // Stopping earlier would leave the texture incomplete, and GL does not texture from an
    // incomplete one under a mipmap filter.
    for (int level = 0;; level++) {
        glTexImage2D(GL_TEXTURE_2D, level, channels, w, h, 0, format, GL_UNSIGNED_BYTE, p);
        size_t n = tex_level_bytes(w, h, channels);
        g_tex_bytes += n;
        p += n;
        if (w == 1 && h == 1) break;
        w = tex_half(w);
        h = tex_half(h);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return id;
}

// The sides carry flags: the low 16 bits are the size and bit 16 asks for repeat, so a width of
// 0x10040 means 64 texels repeating in s.
unsigned tex_upload_flags(const unsigned char* pixels, int width, int height, int channels)
{
    return tex_upload(pixels, width & 0xffff, height & 0xffff, channels, (width >> 16) & 1, (height >> 16) & 1);
}

// Skips top levels for the detail setting; never below 128 on either side.
static const unsigned char* tex_drop_levels(const unsigned char* p, int* w, int* h, int channels, int drop)
{
    // Both sides must exceed 128 for a level to go: 512 x 256 with drop = 2 loses one level and
    // stops at 256 x 128. The result points into the caller's buffer, so it cannot be freed on its
    // own.
    for (int skipped = 0; skipped < drop && *w > 128 && *h > 128; skipped++) {
        p += tex_level_bytes(*w, *h, channels);
        *w = tex_half(*w);
        *h = tex_half(*h);
    }
    return p;
}

// Nearest-neighbour resampling of a base level to the next powers of two, with a
// fresh mip chain; *w and *h become the new sides.
static unsigned char* tex_resample_pow2(const unsigned char* p, int* w, int* h, int channels)
{
    int sw = *w, sh = *h, W = tex_next_pow2(sw), H = tex_next_pow2(sh);
    // Sized for the whole chain, since img_build_mips puts the smaller levels behind the base. The
    // caller frees it.
    unsigned char* out = static_cast<unsigned char*>(xmalloc(img_chain_bytes(W, H, channels)));
    for (int y = 0; y < H; y++) {
        // From 100 rows to 128, y = 64 reads row 50 and y = 127 reads row 99, so the index stays
        // below the source height. Columns are chosen the same way.
        const unsigned char* row = p + size_t(int64_t(y) * sh / H) * sw * channels;
        unsigned char* o = out + size_t(y) * W * channels;
        for (int x = 0; x < W; x++)
            memcpy(o + size_t(x) * channels, row + size_t(int64_t(x) * sw / W) * channels, size_t(channels));
    }
    img_build_mips(out, W, H, channels, 0);
    *w = W;
    *h = H;
    return out;
}

// The caller keeps ownership of pixels. For power-of-two sides they must include the mip chain, as
// the smaller levels are uploaded from it.
unsigned tex_create(const unsigned char* pixels, int width, int height, int channels, int drop)
{
    int rs = (width >> 16) & 1, rt = (height >> 16) & 1;
    int w = width & 0xffff, h = height & 0xffff;
    if (tex_is_pow2(w) && tex_is_pow2(h)) {
        const unsigned char* p = tex_drop_levels(pixels, &w, &h, channels, drop);
        return tex_upload(p, w, h, channels, rs, rt);
    }
    // Reads the base level alone. Levels are dropped from the new chain afterwards, when both
    // sides are powers of two.
    unsigned char* resampled = tex_resample_pow2(pixels, &w, &h, channels);
    const unsigned char* p = tex_drop_levels(resampled, &w, &h, channels, drop);
    unsigned id = tex_upload(p, w, h, channels, rs, rt);
    free(resampled);
    return id;
}

// Takes over the pixels: the caller goes on with the returned pointer, which is the old one when
// nothing had to change and a new block otherwise.
unsigned char* img_fit_pow2(unsigned char* pixels, int* width, int* height, int channels, int drop)
{
    int w = *width, h = *height;
    const unsigned char* p = tex_drop_levels(pixels, &w, &h, channels, drop);
    unsigned char* out;
    if (tex_is_pow2(w) && tex_is_pow2(h)) {
        if (p == pixels) return pixels;
        // p lies inside the old block and could not be passed to free later, so the remaining
        // levels move to a block of their own.
        size_t n = img_chain_bytes(w, h, channels);
        out = static_cast<unsigned char*>(xmalloc(n));
        memcpy(out, p, n);
    } else {
        out = tex_resample_pow2(p, &w, &h, channels);
    }
    // Freed last, because p still points into it while the new block is being filled.
    free(pixels);
    *width = w;
    *height = h;
    return out;
}

// ---------------------------------------------------------------- animations

static void tex_anim_free(TextureAnim* a)
{
    // frame_count covers the frames read so far, so a half-loaded animation can be released too.
    // The frame and step tables share one block with the animation and go with it.
    for (int i = 0; i < a->frame_count; i++) free(a->frames[i].pixels);
    free(a);
}

// Replaces every level of the bound texture with a frame's chain.
static void tex_anim_show(const AnimFrame* f)
{
    GLenum format = f->channels == 4 ? GL_RGBA : GL_RGB;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const unsigned char* p = f->pixels;
    int w = f->width, h = f->height;
    // glTexSubImage2D writes into the storage of the first upload, so a frame needs the same sides
    // and channel count as that one. tex_anim_load rejects files where they differ.
    for (int level = 0;; level++) {
        glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, w, h, format, GL_UNSIGNED_BYTE, p);
        p += tex_level_bytes(w, h, f->channels);
        if (w == 1 && h == 1) break;
        w = tex_half(w);
        h = tex_half(h);
    }
}

// One frame of a .seq file into f; 0 after putting the reason on the message log.
static int tex_anim_read_frame(Stream* s, int index, AnimFrame* f)
{
    // Initialised so that the later comparison reads defined text when the scan fails.
    char token[16] = "";
    // A Z7 frame's data follows in this stream, while a PNG entry gives the name of a separate
    // file on the rest of its line.
    if (fs_scanf(s, "%15s", token) == 1 && !strcmp(token, "Z7")) {
        if (img_read_predictive("Z7", s, &f->pixels, &f->width, &f->height, 4)) {
            f->channels = 4;
            return 1;
        }
    } else if (!strcmp(token, "PNG")) {
        char line[1024];
        if (!fs_gets(s, line, sizeof line)) {
            msg_print("EOF while reading .seq");
            return 0;
        }
        char* name = line;
        while (*name == ' ' || *name == '\t' || *name == '\r' || *name == '\n') name++;
        size_t n = strlen(name);
        while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\t' || name[n - 1] == '\r' || name[n - 1] == '\n')) name[--n] = 0;
        char* info = nullptr;
        if (!img_read_png(name, &f->pixels, &f->width, &f->height, &f->channels, &info)) {
            msg_printf("Can't read %.900s", name);
            return 0;
        }
        // The text that comes with the PNG is not kept for frames.
        free(info);
        return 1;
    }
    msg_printf("Error reading .seq frame %d", index);
    return 0;
}

// The rest of a .seq file after "ANIM1": uploads step 0's frame and appends the animation.
static unsigned tex_anim_load(Stream* s, const char* name, int rs, int rt, int* w, int* h)
{
    int steps, frames, units, loop;
    // There must be at least one step, frame and unit, because tex_anim_update divides by
    // units_per_step and takes remainders by steps. The upper bounds also limit the allocation
    // below.
    if (fs_scanf(s, "%d %d %d %d", &steps, &frames, &units, &loop) != 4 || steps < 1 || frames < 1 ||
        units < 1 || steps > TEX_ANIM_MAX_STEPS || frames > TEX_ANIM_MAX_FRAMES) {
        msg_printf("Warning: Bad .seq header in '%.900s'", name);
        return 0;
    }
    // One block holds the animation, then its frames, then the step table, so a single free
    // releases all of it but the pixels.
    size_t bytes = sizeof(TextureAnim) + sizeof(AnimFrame) * size_t(frames) + sizeof(int) * size_t(steps);
    TextureAnim* a = static_cast<TextureAnim*>(xmalloc(bytes));
    memset(a, 0, bytes);
    a->frames = reinterpret_cast<AnimFrame*>(a + 1);
    a->step_frames = reinterpret_cast<int*>(a->frames + frames);
    a->steps = steps;
    a->units_per_step = units;
    a->loop = loop != 0;
    for (int i = 0; i < steps; i++) {
        int v;
        // Checked here so that a step can index the frame table later without another test.
        if (fs_scanf(s, "%d ", &v) != 1 || v < 0 || v >= frames) {
            msg_printf("Warning: Bad .seq step %d in '%.900s'", i, name);
            tex_anim_free(a);
            return 0;
        }
        a->step_frames[i] = v;
    }
    for (int i = 0; i < frames; i++) {
        AnimFrame* f = &a->frames[i];
        int ok = tex_anim_read_frame(s, i, f);
        // Counted before the size checks, so that tex_anim_free also releases the pixels of a
        // frame rejected by them.
        if (ok) a->frame_count = i + 1;
        if (ok && i > 0 && (f->width != a->frames[0].width || f->height != a->frames[0].height)) {
            msg_print("Width/height mismatch reading .seq");
            ok = 0;
        } else if (ok && i > 0 && f->channels != a->frames[0].channels) {
            msg_print("Depth mismatch reading .seq");
            ok = 0;
        }
        if (!ok) {
            tex_anim_free(a);
            return 0;
        }
    }
    a->shown = a->step_frames[0];
    const AnimFrame* first = &a->frames[a->shown];
    a->id = tex_upload(first->pixels, first->width, first->height, first->channels, rs, rt);
    *w = first->width;
    *h = first->height;
    unsigned id = a->id;
    if (!id) {
        tex_anim_free(a);  // no texture (no GL context): nothing to animate
        return 0;
    }
    // If the list cannot take the animation, the texture remains as a still picture of step 0's
    // frame.
    if (!dyn_push(g_tex_anims, a)) tex_anim_free(a);
    return id;
}

void tex_anim_update(int time)
{
    if (time < 0 || !gl_context_current()) return;
    for (size_t i = 0; i < g_tex_anims.count; i++) {
        TextureAnim* a = g_tex_anims.items[i];
        if (a->stopped) continue;
        // Widened so that the difference of two ints cannot overflow. A start still ahead gives a
        // negative value, which counts as 0, and the animation waits on step 0.
        long long since = (long long)time - a->start;
        long long step = (since > 0 ? since : 0) / a->units_per_step;
        // With 4 steps of 100 units each, 950 units after the start is step 9: a loop shows 9 % 4
        // = 1, a single run stays on step 3.
        step = a->loop ? step % a->steps : (step < a->steps - 1 ? step : a->steps - 1);
        int frame = a->step_frames[step];
        // Spares the upload while the frame is unchanged, also when successive steps name the same
        // frame.
        if (frame == a->shown) continue;
        glBindTexture(GL_TEXTURE_2D, a->id);
        tex_anim_show(&a->frames[frame]);
        glBindTexture(GL_TEXTURE_2D, 0);
        a->shown = frame;
    }
}

// Sets the time from which step 0 counts and clears a stop. The picture itself changes at the next
// tex_anim_update.
void tex_anim_start(unsigned id, int start)
{
    for (size_t i = 0; i < g_tex_anims.count; i++)
        if (g_tex_anims.items[i]->id == id) {
            g_tex_anims.items[i]->start = start;
            g_tex_anims.items[i]->stopped = 0;
        }
}

// Freezes the frame being shown. The start time is kept, and tex_anim_start is what sets it going
// again.
void tex_anim_stop(unsigned id)
{
    for (size_t i = 0; i < g_tex_anims.count; i++)
        if (g_tex_anims.items[i]->id == id) g_tex_anims.items[i]->stopped = 1;
}

// ---------------------------------------------------------------- the caches

static int tex_name_has(const char* name, const char* tag) { return strstr(name, tag) != nullptr; }

// Reads a PPM or predictive picture by its first token; 0 for any other token.
static int tex_read_by_token(const char* token, Stream* s, unsigned char** p, int* w, int* h, int* c, int z6_channels)
{
    // The token has already been consumed, so the readers carry on from the stream's position
    // behind it.
    if (!strcmp(token, "Z7")) {
        *c = 4;
        return img_read_predictive(token, s, p, w, h, 4);
    }
    if (!strcmp(token, "Z6")) {
        *c = z6_channels;
        return img_read_predictive(token, s, p, w, h, z6_channels);
    }
    if (!strcmp(token, "P3") || !strcmp(token, "P6")) {
        *c = 3;
        return img_read_ppm(token, s, p, w, h);
    }
    return 0;
}

unsigned tex_get(const char* name)
{
    if (!name) return 0;
    int drop = g_texture_detail;
    // The mark is not part of the cached name, so it has an effect at the first load alone: a
    // picture already cached comes back at the size it has.
    if (name[0] == '!') {
        name++;
        drop = 0;
    }
    if (Texture* t = tex_cache_find(g_textures, name)) {
        // The new stamp protects the entry from a purge in this generation, and the test makes its
        // bytes count once per generation.
        if (t->generation != 0 && t->generation != g_tex_generation) {
            t->generation = g_tex_generation;
            g_tex_bytes += t->bytes;
        }
        return t->id;
    }

    // The growth since this point is recorded as the entry's size.
    unsigned long before = g_tex_bytes;
    Stream* s = fs_open(name, "rb");
    if (!s) {
        if (g_debug) msg_printf("Can't open texture \"%.900s\"", name);
        return 0;
    }
    char token[16];
    if (fs_scanf(s, "%15s", token) != 1) {
        fs_close(s);
        return 0;
    }
    // A name such as grass-repeat.png repeats both ways; "-hrepeat." repeats in s alone and
    // "-vrepeat." in t alone.
    int rs = tex_name_has(name, "-hrepeat.") || tex_name_has(name, "-repeat.");
    int rt = tex_name_has(name, "-vrepeat.") || tex_name_has(name, "-repeat.");
    unsigned id = 0;
    int w = 0, h = 0, c = 0;
    char* info = nullptr;
    unsigned char* p = nullptr;
    if (!strcmp(token, "ANIM1")) {
        id = tex_anim_load(s, name, rs, rt, &w, &h);
        fs_close(s);
        // A failed animation is not cached, so the next request reads the file again.
        if (!id) return 0;
    } else {
        int ok = tex_read_by_token(token, s, &p, &w, &h, &c, 3);
        fs_close(s);
        // PNG is the fallback for other tokens. It is read by name, as the stream has lost its
        // first token and is closed by now.
        if (!ok && !img_read_png(name, &p, &w, &h, &c, &info)) return 0;
        // The repeat flags travel in bit 16 of the sides, where tex_create unpacks them.
        id = tex_create(p, w | (rs << 16), h | (rt << 16), c, drop);
        free(p);
    }
    // w and h are still the file's own sides. A still picture has been resampled by now, while
    // animation frames were uploaded at their own size.
    if (!tex_is_pow2(w) || !tex_is_pow2(h)) msg_printf("Warning: Non power of 2 texture '%.950s'", name);

    size_t len = strlen(name);
    // The name sits behind the struct in the same block, so freeing the entry releases both.
    Texture* t = static_cast<Texture*>(xmalloc(sizeof(Texture) + len + 1));
    t->id = id;
    t->generation = g_tex_generation;
    t->bytes = g_tex_bytes - before;
    t->info = info;
    memcpy(t->name, name, len + 1);
    // Without an entry the texture still works, but tex_purge cannot delete it and the next
    // request loads the picture again.
    if (!dyn_push(g_textures, t)) {
        free(t->info);
        free(t);
    }
    return id;
}

// Needs no GL context. Once the entry is listed the cache owns the pixels, so callers must not
// free them, and tex_purge may release them in a later generation.
int img_get(const char* name, unsigned char** pixels, int* width, int* height)
{
    if (!name) return 0;
    int drop = g_texture_detail;
    if (name[0] == '!') {
        name++;
        drop = 0;
    }
    if (Image* im = tex_cache_find(g_images, name)) {
        if (im->generation != 0) im->generation = g_tex_generation;
        *pixels = im->pixels;
        *width = im->width;
        *height = im->height;
        return 1;
    }
    Stream* s = fs_open(name, "rb");
    if (!s) return 0;
    char token[16];
    if (fs_scanf(s, "%15s", token) != 1) {
        fs_close(s);
        return 0;
    }
    unsigned char* p = nullptr;
    int w = 0, h = 0, c = 0;
    int ok = tex_read_by_token(token, s, &p, &w, &h, &c, 3);
    fs_close(s);
    if (!ok && !img_read_png(name, &p, &w, &h, &c, nullptr)) return 0;
    p = img_fit_pow2(p, &w, &h, c, drop);
    if (c == 3) {
        // With one channel the chain's byte count equals its texel count, so the loop widens the
        // smaller mip levels as well as the base.
        size_t n = img_chain_bytes(w, h, 1);
        unsigned char* wide = static_cast<unsigned char*>(xmalloc(n * 4));
        for (size_t i = 0; i < n; i++) {
            memcpy(wide + 4 * i, p + 3 * i, 3);
            wide[4 * i + 3] = 255;
        }
        free(p);
        p = wide;
    }
    size_t len = strlen(name);
    Image* im = static_cast<Image*>(xmalloc(sizeof(Image) + len + 1));
    im->width = w;
    im->height = h;
    im->channels = 4;
    im->pixels = p;
    im->generation = g_tex_generation;
    im->bytes = size_t(w) * size_t(h) * 4;
    memcpy(im->name, name, len + 1);
    if (!dyn_push(g_images, im)) free(im);  // uncached: the caller keeps the pixels
    *pixels = p;
    *width = w;
    *height = h;
    return 1;
}

// The string lies inside the cache entry and goes with it in tex_purge.
const char* tex_name(unsigned id)
{
    // 0 is no texture: headless, every cached picture has it, and the first one's name
    // would be written for an object that has no picture.
    if (!id) return nullptr;
    for (size_t i = 0; i < g_textures.count; i++)
        if (g_textures.items[i]->id == id) return g_textures.items[i]->name;
    return nullptr;
}

// Also null for a listed texture whose file gave no text. The string belongs to the entry.
const char* tex_info_text(unsigned id)
{
    if (!id) return nullptr;
    for (size_t i = 0; i < g_textures.count; i++)
        if (g_textures.items[i]->id == id) return g_textures.items[i]->info;
    return nullptr;
}

// Compares addresses, so it needs the very pointer img_get gave out; one to a smaller mip level is
// not found.
const char* img_name(const unsigned char* pixels)
{
    for (size_t i = 0; i < g_images.count; i++)
        if (g_images.items[i]->pixels == pixels) return g_images.items[i]->name;
    return nullptr;
}

// ---------------------------------------------------------------- number plates

unsigned tex_make_number_plate(const char* text, int width, int height, const unsigned char bg[3], const unsigned char fg[3])
{
    // Plates bypass the cache: each call makes a new texture, which the caller has to delete.
    int rs = (width >> 16) & 1, rt = (height >> 16) & 1;
    int w = width & 0xffff, h = height & 0xffff;
    size_t bytes = img_chain_bytes(w, h, 4);
    if (!bytes) return 0;
    unsigned char* buf = static_cast<unsigned char*>(xmalloc(bytes));
    size_t n = size_t(w) * size_t(h);
    for (size_t i = 0; i < n; i++) {
        // Outside the digits the map below turns this white into the background colour under zero
        // alpha, so digit edges fade into that colour when filtered.
        buf[4 * i] = buf[4 * i + 1] = buf[4 * i + 2] = 255;
        buf[4 * i + 3] = 0;
    }
    // Digits painted black; the colour map below turns black into the foreground.
    text_raster_numbers(buf, w, h, 0, 0, 0, 1, text);
    // 0 gives fg and 255 gives bg. With fg = 200 and bg = 100, a value of 128 becomes 200 - 12800
    // / 255 = 150. Alpha is left as painted.
    for (size_t i = 0; i < n; i++)
        for (int k = 0; k < 3; k++) buf[4 * i + k] = (unsigned char)(fg[k] + (bg[k] - fg[k]) * buf[4 * i + k] / 255);
    // Comes after the colour map, since the smaller levels are derived from the base.
    img_build_mips_rgba(buf, w, h);
    // A clear rim on every level keeps neighbouring texels out of the plate's edge.
    unsigned char* level = buf;
    // level moves on by the size of each level, in the order the chain is packed. A level one or
    // two texels wide or high ends up wholly clear.
    for (int lw = w, lh = h; lw > 0 && lh > 0; lw /= 2, lh /= 2) {
        auto clear = [&](int x, int y) {
            unsigned char* q = level + (size_t(y) * lw + x) * 4;
            q[0] = q[1] = q[2] = 255;
            q[3] = 0;
        };
        for (int x = 0; x < lw; x++) {
            clear(x, 0);
            clear(x, lh - 1);
        }
        for (int y = 0; y < lh; y++) {
            clear(0, y);
            clear(lw - 1, y);
        }
        level += tex_level_bytes(lw, lh, 4);
    }
    unsigned id = tex_upload(buf, w, h, 4, rs, rt);
    free(buf);
    return id;
}

// ---------------------------------------------------------------- purging

void tex_purge()
{
    // Runs backwards, because a removal shifts later entries down and leaves the indices still to
    // be visited as they were.
    for (size_t i = g_textures.count; i-- > 0;) {
        Texture* t = g_textures.items[i];
        if (t->generation == 0 || t->generation == g_tex_generation) continue;
        if (g_debug) msg_printf("deleting tid %d (%.900s)", int(t->id), t->name);
        GLuint id = t->id;
        // An id of 0 belongs to a picture cached without a GL context, which has nothing to
        // delete.
        if (id && gl_context_current()) glDeleteTextures(1, &id);
        free(t->info);
        free(t);
        tex_list_remove(g_textures, i);
    }
    for (size_t i = g_images.count; i-- > 0;) {
        Image* im = g_images.items[i];
        if (im->generation == 0 || im->generation == g_tex_generation) continue;
        if (g_debug) msg_printf("deleting image %.900s", im->name);
        // Pointers that img_get gave out for this picture become invalid here.
        free(im->pixels);
        free(im);
        tex_list_remove(g_images, i);
    }
    // Comes after the texture loop, so that it sees which ids remain. GL may hand out a deleted id
    // again, and a leftover animation would then write its frames into an unrelated texture.
    for (size_t i = g_tex_anims.count; i-- > 0;) {
        TextureAnim* a = g_tex_anims.items[i];
        bool kept = false;
        for (size_t k = 0; k < g_textures.count && !kept; k++) kept = g_textures.items[k]->id == a->id;
        if (kept) continue;
        if (g_debug) msg_printf("deleting anim %d for tid %d", int(i), int(a->id));
        tex_anim_free(a);
        tex_list_remove(g_tex_anims, i);
    }
}
