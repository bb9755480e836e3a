// The lighting file: sun, colours, sky, fog and lens flares.
#include "terrain/lighting.h"
#include <SDL2/SDL_opengl.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include "core/file.h"
#include "core/texture.h"
#include "core/msglog.h"
#include "platform/glcaps.h"

// The sun vector (1, 1, 1) normalised until a track's lighting is read.
Lighting g_lighting = {
    {0.57735026f, 0.57735026f, 0.57735026f},
    {1.0f, 1.0f, 1.0f},
    {0.5f, 0.5f, 0.5f},
    {0.2f, 0.2f, 0.2f},
};
// One texture handle per face. During lighting_read a 0 entry means the file has not supplied that
// face, and it is filled from kSkyDefaults once the lines are read.
uint32_t g_sky_tex[SKY_FACES];
uint32_t g_sky_env_tex = 0;
float g_fog_color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
float g_fog_density = 0.0f;
DynArray<Flare> g_flares;

// The sun vector is not unit length here; the normalising step near the end of lighting_read
// scales it to 0.577 per axis.
static const Lighting kDefaults = {
    {1.0f, 1.0f, 1.0f},
    {1.0f, 1.0f, 1.0f},
    {0.5f, 0.5f, 0.5f},
    {0.2f, 0.2f, 0.2f},
};

// Both tables are indexed by the SKY_N..SKY_U enum, so their order has to follow it: entry i of
// one is the key, entry i of the other the fallback for the same face.
static const char* const kSkyKeys[SKY_FACES] = {"sky_n", "sky_e", "sky_s", "sky_w", "sky_u"};
static const char* const kSkyDefaults[SKY_FACES] = {"@sky-n.ppm", "@sky-e.ppm", "@sky-s.ppm", "@sky-w.ppm",
                                                    "@sky-u.ppm"};

// Zeroing leaves count 0, direction 0 (a point) and the source at the origin, so a flare whose
// source parses only partly still has defined coordinates.
static void flare_begin(Flare* f)
{
    std::memset(f, 0, sizeof *f);
    for (int i = 0; i < FLARE_MAX_ELEMENTS; i++) {
        f->colors[i][0] = f->colors[i][1] = f->colors[i][2] = 1.0f;
        f->sizes[i] = 1.0f;
    }
}

// A triple that parses only partly changes only the fields read; non-finite numbers
// are refused as unread.
static void read_triple(const char* value, float out[3])
{
    float v[3];
    // An empty value makes sscanf return EOF, which is negative, so the loop does not run and out
    // keeps its contents.
    int n = std::sscanf(value, " [ %f %f %f ] ", &v[0], &v[1], &v[2]);
    for (int i = 0; i < n && i < 3; i++) {
        // Stops at the first bad number: "[ 1 nan 3 ]" sets out[0] and leaves both later fields
        // alone.
        if (!std::isfinite(v[i])) break;
        out[i] = v[i];
    }
}

static int all_finite(const float* v, int n)
{
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i])) return 0;
    return 1;
}

void lighting_free()
{
    dyn_free(g_flares);
}

void lighting_read(const char* name)
{
    // Everything reset here would otherwise carry over from the previous track.
    dyn_free(g_flares);
    dyn_init(g_flares);
    g_lighting = kDefaults;
    std::memset(g_sky_tex, 0, sizeof g_sky_tex);
    g_sky_env_tex = 0;
    g_fog_density = 0.0f;

    Stream* s = fs_open(name, "rb");
    // When the file cannot be opened, the values just reset stay in place and neither the default
    // sky textures nor the fog state are touched.
    if (!s) return;
    Flare flare;
    // Gathers flare_element lines until a flare_point or flare_vector line gives the source and
    // pushes the whole flare. Elements must therefore come before their source line; any after the
    // last source are dropped.
    flare_begin(&flare);
    char line[1024];
    while (fs_gets(s, line, sizeof line)) {
        char* p = line;
        while (*p == ' ' || *p == '\t') p++;
        size_t len = std::strlen(p);
        while (len > 0 && (p[len - 1] == '\n' || p[len - 1] == '\r')) p[--len] = 0;
        if (!*p) continue;
        char* value = p;
        while (*value && *value != ' ' && *value != '\t') value++;
        // Cuts the line in place into key and value. A key with nothing after it gets an empty
        // value, because value then rests on the terminator.
        if (*value) *value++ = 0;
        while (*value == ' ' || *value == '\t') value++;
        const char* key = p;

        int sky = -1;
        for (int i = 0; i < SKY_FACES; i++)
            if (!std::strcmp(key, kSkyKeys[i])) sky = i;
        if (sky >= 0) {
            g_sky_tex[sky] = tex_get(value);
        } else if (!std::strcmp(key, "sky_env")) {
            g_sky_env_tex = tex_get(value);
        } else if (!std::strcmp(key, "sun_vector")) {
            read_triple(value, g_lighting.sun_vector);
        } else if (!std::strcmp(key, "sun_color")) {
            read_triple(value, g_lighting.sun_color);
        } else if (!std::strcmp(key, "ambient")) {
            read_triple(value, g_lighting.ambient);
        } else if (!std::strcmp(key, "global_ambient")) {
            read_triple(value, g_lighting.global_ambient);
        } else if (!std::strcmp(key, "flare_element")) {
            float o[2], c[3], size;
            char tex[1024];
            if (flare.count < FLARE_MAX_ELEMENTS &&
                std::sscanf(value, " [ %f %f ] [ %f %f %f ] %f %1023s", &o[0], &o[1], &c[0], &c[1], &c[2], &size,
                            tex) == 7 &&
                all_finite(o, 2) && all_finite(c, 3) && std::isfinite(size)) {
                // An element is taken only when all seven fields parse, its numbers are finite and
                // a slot is free; otherwise the line is ignored and count stays as it was.
                int k = flare.count++;
                flare.offsets[k][0] = o[0];
                flare.offsets[k][1] = o[1];
                std::memcpy(flare.colors[k], c, sizeof c);
                flare.sizes[k] = size;
                flare.textures[k] = tex_get(tex);
            }
        } else if (!std::strcmp(key, "flare_point") || !std::strcmp(key, "flare_vector")) {
            read_triple(value, flare.source);
            // "flare_" is six characters long, so key[6] is 'p' for a point and 'v' for a vector.
            flare.direction = key[6] == 'v';
            dyn_push(g_flares, flare);
            flare_begin(&flare);
        } else if (!std::strcmp(key, "fog")) {
            float f[4];
            // Unlike read_triple this is all or nothing: a short or non-finite fog line changes
            // neither colour nor density.
            if (std::sscanf(value, " [ %f %f %f ] %f ", &f[0], &f[1], &f[2], &f[3]) == 4 && all_finite(f, 4)) {
                g_fog_color[0] = f[0];
                g_fog_color[1] = f[1];
                g_fog_color[2] = f[2];
                g_fog_density = f[3];
            }
        } else {
            // An unknown key ends the reading, but what was read before it is kept and the steps
            // below still run.
            msg_printf("Error reading lighting: Unknown identifier '%.950s'\n", key);
            break;
        }
    }
    float* v = g_lighting.sun_vector;
    // In double: the squares of very large or very small floats leave the float range.
    double l = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
    if (l > 0.0 && std::isfinite(l)) {
        // For example (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8).
        for (int i = 0; i < 3; i++) v[i] = static_cast<float>(v[i] / l);
    } else {
        // A zero sun vector has no direction: keep the default one.
        for (int i = 0; i < 3; i++) v[i] = 0.57735026f;
    }
    fs_close(s);
    for (int i = 0; i < SKY_FACES; i++)
        if (!g_sky_tex[i]) g_sky_tex[i] = tex_get(kSkyDefaults[i]);
    if (!g_sky_env_tex) g_sky_env_tex = tex_get("@sky-env.ppm");
    // Without a context (the data builder, tests) there is no fog state to set.
    if (gl_context_current()) {
        // With GL_EXP the share of the fragment's own colour is e^(-density * distance), so
        // density 0 leaves colours unfogged.
        glFogi(GL_FOG_MODE, GL_EXP);
        glFogf(GL_FOG_DENSITY, g_fog_density);
        glFogfv(GL_FOG_COLOR, g_fog_color);
    }
}
