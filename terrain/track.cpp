// Loading and freeing the whole track, the flaggers file and the track digest.
#include "terrain/track.h"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "bike/roost.h"
#include "bike/shape.h"
#include "core/digest.h"
#include "core/file.h"
#include "core/scan.h"
#include "core/texture.h"
#include "editor/editor.h"
#include "platform/log.h"
#include "platform/window.h"
#include "shell/render_hook.h"
#include "core/settings.h"
#include "terrain/billboard.h"
#include "terrain/gates.h"
#include "terrain/lighting.h"
#include "terrain/statue.h"
#include "terrain/terrain.h"
#include "terrain/terrain_file.h"

// Builds the live track from the folder named by g_track_dir, and tears it down again. track_load
// fills the terrain, gates, billboards, flaggers, statues and lighting in a fixed order, because
// later steps use the counts and indexes left by earlier ones. The results live in globals shared
// with the rest of the program. While loading, chosen files also pass through one running
// RIPEMD-160 hash, which ends up in g_track_digest. track_free releases the parts, and track_load
// calls it first when a track is still loaded.
const char* g_track_dir = nullptr;
// Parallel to g_track_names: the same index gives a folder and its title, up to g_cfg_track.count.
// Either may be null, and track_load then shows the folder name.
const char** g_track_dirs = nullptr;
const char** g_track_names = nullptr;
int g_editor_enabled = 0;
const char* g_track_title = nullptr;
// Written only at the end of a successful load, so a failed one leaves the previous value here.
TrackDigest g_track_digest;
uint32_t g_track_map_tex = 0;
DynArray<Flagger> g_flaggers;
// Has to agree with reset_flagger_boards: -1 for no board, and a time of 1.
FlaggerBoards g_flagger_boards = {-1, {}, {}, {}, 1.0f, -1, {}};

float track_ground_height(float x, float z)
{
    if (!g_terrain || !g_terrain->heights) return 0.0f;
    return terrain_height_at(g_terrain, x, z);
}

static void reset_flagger_boards()
{
    std::memset(&g_flagger_boards, 0, sizeof g_flagger_boards);
    // 0 is a valid billboard index, so after the memset "no board" has to be set to -1 again.
    g_flagger_boards.board1 = -1;
    g_flagger_boards.board2 = -1;
    g_flagger_boards.board1_time = 1.0f;
}

// The picture of a board name, its "#rrggbb#" tint left to the billboard.
static uint32_t board_texture(const char* name)
{
    uint8_t rgb[3];
    const char* rest = name;
    billboard_parse_tint(name, rgb, &rest);
    return tex_get(rest);
}

// Numbers read from text can be nan or inf, which pass a scan but would spoil positions.
static int finite_all(const float* v, int n)
{
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i])) return 0;
    return 1;
}

// Reads the first board with five pictures, the second with four, then one entry per flagger until
// one does not fit. Stopping early keeps what was read so far. The gates must be loaded before
// this, because gate numbers are limited by g_gate_count.
void track_read_flaggers(const char* name)
{
    reset_flagger_boards();
    Stream* s = fs_open(name, "rb");
    if (!s) return;
    FlaggerBoards& fb = g_flagger_boards;
    float h[9];
    char tex[5][1024];
    if (fs_scanf(s, " [ %f %f %f ] [ %f %f %f ] %f %f %f ", &h[0], &h[1], &h[2], &h[3], &h[4], &h[5], &h[6], &h[7],
                 &h[8]) != 9 ||
        !finite_all(h, 9)) {
        fs_close(s);
        return;
    }
    std::memcpy(fb.board1_pos, h, sizeof fb.board1_pos);
    std::memcpy(fb.board1_pos2, h + 3, sizeof fb.board1_pos2);
    fb.board1_time = h[6];
    // All names are read before billboard_add, so a file that ends here adds no billboard and
    // board1 stays -1.
    for (int i = 0; i < 5; i++)
        if (fs_scanf(s, " %1023s ", tex[i]) != 1) {
            fs_close(s);
            return;
        }
    // The first picture serves twice, as the billboard's own and as frame 0.
    fb.board1 = billboard_add(h[0], h[1], h[2], h[7], h[8], tex[0]);
    for (int i = 0; i < 5; i++) fb.board1_frames[i] = board_texture(tex[i]);

    float b[5];
    if (fs_scanf(s, " [ %f %f %f ] %f %f ", &b[0], &b[1], &b[2], &b[3], &b[4]) != 5 || !finite_all(b, 5)) {
        fs_close(s);
        return;
    }
    for (int i = 0; i < 4; i++)
        if (fs_scanf(s, " %1023s ", tex[i]) != 1) {
            fs_close(s);
            return;
        }
    fb.board2 = billboard_add(b[0], b[1], b[2], b[3], b[4], tex[0]);
    for (int i = 0; i < 4; i++) fb.board2_frames[i] = board_texture(tex[i]);

    float f[5];
    int g[4];
    while (fs_scanf(s, " [ %f %f %f ] %f %f %d %d %d %d", &f[0], &f[1], &f[2], &f[3], &f[4], &g[0], &g[1], &g[2],
                    &g[3]) == 9 &&
           fs_scanf(s, " %1023s %1023s ", tex[0], tex[1]) == 2) {
        // The whole entry has been read by now, so skipping it leaves the stream at the next one.
        if (!finite_all(f, 5)) {
            velk_log("Warning: flagger with a broken position in '%.900s'\n", name);
            continue;
        }
        Flagger fl{};
        fl.billboard = billboard_add(f[0], f[1], f[2], f[3], f[4], tex[0]);
        fl.texture1 = board_texture(tex[0]);
        fl.texture2 = board_texture(tex[1]);
        // Limits each gate to -1 up to the last gate: with 4 gates, 9 becomes 3 and -5 becomes -1.
        // With no gates the upper limit is itself -1, so each number becomes -1.
        for (int k = 0; k < 4; k++) fl.gates[k] = g[k] < -1 ? -1 : (g[k] > g_gate_count - 1 ? g_gate_count - 1 : g[k]);
        dyn_push(g_flaggers, fl);
    }
    fs_close(s);
}

// Feeds a file's delivered bytes (inflated when stored gzip-compressed) in reads of up
// to 1,024 bytes; a missing file adds nothing.
static void digest_file(Ripemd160* ctx, const char* name)
{
    Stream* s = fs_open(name, "rb");
    if (!s) return;
    unsigned char buf[1024];
    size_t n;
    while ((n = fs_read(s, buf, sizeof buf)) > 0) ripemd160_update(ctx, buf, n);
    fs_close(s);
}

// folder + "/" + file into out; "" when it does not fit (nothing opens then).
static const char* track_file(char (&out)[FS_PATH_MAX], const char* folder, const char* file)
{
    // snprintf returns the length it needed, so a result as large as the buffer means the path was
    // cut. A cut path could name a different file, so it is emptied.
    if (std::snprintf(out, sizeof out, "%s/%s", folder, file) >= static_cast<int>(sizeof out)) out[0] = 0;
    return out;
}

static void digest_track_file(Ripemd160* ctx, const char* folder, const char* file)
{
    char name[FS_PATH_MAX];
    if (*track_file(name, folder, file)) digest_file(ctx, name);
}

static void create_lists()
{
    dyn_init(g_billboard_order);
    dyn_init(g_billboards);
    dyn_init(g_statues);
    dyn_init(g_flaggers);
    for (auto& cell : g_statue_grid) dyn_init(cell);
}

// The shapes are reached through g_statues, so they must be freed before that list is.
static void free_lists()
{
    statue_grid_free();
    for (size_t i = 0; i < g_statues.count; i++) std::free(g_statues.items[i].shape);
    lighting_free();
    dyn_free(g_statues);
    dyn_free(g_billboards);
    dyn_free(g_billboard_order);
    dyn_free(g_flaggers);
    g_statues_first_saved = 0;
    g_billboards_first_saved = 0;
}

// One remaining part is enough to count as loaded, so track_load clears it before building new
// lists.
static int track_is_loaded()
{
    return g_billboards.items || g_statues.items || g_gates || (g_terrain && g_terrain->heights);
}

// Returns 0 without a track name, with a folder name that is too long, or when the terrain fails;
// the last two also free the lists and clear the name and title. Nothing after the terrain makes
// the load fail.
int track_load()
{
    if (!g_track_dir) return 0;
    if (track_is_loaded()) track_free();
    // The name may point into the track list or elsewhere; the live track keeps its own copy.
    const char* dir = str_intern(g_track_dir);
    g_track_dir = dir;
    g_track_title = dir;
    if (g_track_dirs && g_track_names)
        for (int i = 0; i < g_cfg_track.count; i++)
            if (g_track_dirs[i] && !std::strcmp(g_track_dirs[i], dir)) {
                g_track_title = g_track_names[i];
                break;
            }
    Ripemd160 digest;
    ripemd160_init(&digest);

    create_lists();

    if (g_window)
        if (VelkFrame* frame = velk_frame_begin(g_window)) {
            render_set_projection(static_cast<float>(frame->width), static_cast<float>(frame->height),
                                  static_cast<float>(g_cfg_fov.value));
            render_loading_screen("Loading track...");
            velk_frame_end(g_window);
        }

    char folder[FS_PATH_MAX];
    if (std::snprintf(folder, sizeof folder, "@%s", dir) >= static_cast<int>(sizeof folder)) {
        free_lists();
        g_track_title = g_track_dir = nullptr;
        return 0;
    }
    // One hash runs over all the files, so their order here is part of the digest: the same files
    // in another order give another value.
    for (const char* f : {"terrain.hf", "terrain.png", "texturelist", "tilemap", "tileinfo"})
        digest_track_file(&digest, folder, f);

    if (g_debug >= 1) velk_log("Loading '%s'\n", folder);
    // The setting counts from 0 while terrain_load's methods start at 1.
    if (!terrain_load(g_terrain, folder, g_cfg_render_texture.index + 1)) {
        free_lists();
        g_track_title = g_track_dir = nullptr;
        return 0;
    }
    if (g_debug >= 1) velk_log("%lu bytes texture memory used after hf creation\n", g_tex_bytes);

    char name[FS_PATH_MAX];
    digest_track_file(&digest, folder, "timing_gates");
    gates_read(track_file(name, folder, "timing_gates"));

    // Only the first index is passed on to the roost code, so these billboards have to be added in
    // one unbroken run.
    int first_particle = -1;
    for (int i = 0; i < TRACK_PARTICLE_BILLBOARDS; i++) {
        int b = billboard_add(0.0f, 0.0f, 0.0f, 1.0f, 1.0f, nullptr);
        if (i == 0) first_particle = b;
    }
    roost_assign_billboards(first_particle);

    track_read_flaggers(track_file(name, folder, "flaggers"));
    if (g_debug >= 1) velk_log("%lu bytes texture memory used after flagger creation\n", g_tex_bytes);

    // Entries below these marks were added by the loader itself, such as the particle and flagger
    // billboards; those from the "billboards" and "statues" files come after them.
    g_statues_first_saved = static_cast<int>(g_statues.count);
    g_billboards_first_saved = static_cast<int>(g_billboards.count);

    billboards_read(track_file(name, folder, "billboards"));
    if (g_debug >= 1) velk_log("%lu bytes texture memory used after billboard creation\n", g_tex_bytes);

    digest_track_file(&digest, folder, "statues");
    statues_read(track_file(name, folder, "statues"));
    if (g_debug >= 1) velk_log("%lu bytes texture memory used after statue creation\n", g_tex_bytes);

    lighting_read(track_file(name, folder, "lighting"));

    g_track_map_tex = tex_get(track_file(name, folder, "map.png"));

    statue_grid_rebuild();

    if (g_editor_enabled) editor_init(g_window, g_terrain);

    // Each shape file once, at its first statue; the start gates come first.
    DynArray<const char*> seen;
    for (size_t i = 0; i < g_statues.count; i++) {
        const Shape* sh = g_statues.items[i].shape;
        const char* sn = sh ? shape_name(sh) : nullptr;
        if (!sn) continue;
        int dup = 0;
        // Compared by text, so two statues whose shapes have the same file name add that file only
        // once.
        for (size_t k = 0; k < seen.count && !dup; k++) dup = !std::strcmp(seen.items[k], sn);
        if (dup) continue;
        dyn_push(seen, sn);
        digest_file(&digest, sn);
    }
    dyn_free(seen);
    // The flaggers, billboards, lighting and map.png files were never fed in, so changing them
    // leaves the digest as it was.
    ripemd160_final(&digest);
    std::memcpy(g_track_digest, digest.digest, sizeof g_track_digest);
    return 1;
}

// Closes the editor first, while the lists and terrain it was started on still exist. g_track_dir
// and g_track_title are kept, which lets track_load call this and go on using the name.
void track_free()
{
    velk_log("Deallocating track\n");
    if (g_editor_enabled) editor_free();
    gates_free();
    free_lists();
    reset_flagger_boards();
    g_track_map_tex = 0;
    terrain_free(g_terrain);
    velk_log("Finished deallocating track\n");
}
