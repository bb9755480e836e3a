// The editor on the shipped track: Save through every writer (and a save blocked on one
// file), and the ray-tracer scene export checked by a well-formedness checker of our own.
#include <gtest/gtest.h>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include "core/file.h"
#include "core/model.h"
#include "core/msglog.h"
#include "core/texture.h"
#include "editor/brush.h"
#include "editor/editor.h"
#include "editor/pov.h"
#include "gl_context.h"
#include "shell/mainloop.h"
#include "terrain/billboard.h"
#include "terrain/statue.h"
#include "terrain/terrain.h"
#include "terrain/track.h"
#include "terrain/track_fixture.h"
#include "temp_dir.h"

namespace {

// The head index counts as the slot after the newest line, so the newest sits one before it.
// Adding MSGLOG_LINES before the modulo keeps the index from going negative: a head of 0 gives the
// last slot, MSGLOG_LINES - 1.
std::string last_message() { return g_msglog_lines[(g_msglog_head + MSGLOG_LINES - 1) % MSGLOG_LINES]; }

// Each test gets the shipped track loaded with the editor on and a home folder from BuiltData to
// save into. TearDown runs before the members are destroyed, so the track is freed while the GL
// context still exists.
struct EditedTrack : ::testing::Test {
    TestGlContext gl;
    BuiltData data;
    std::string home_track;
    void SetUp() override
    {
        // A skip or failed assertion in SetUp leaves out the test body but still runs TearDown,
        // which is why TearDown asks whether a track directory was set.
        if (!gl.ok()) GTEST_SKIP() << "no GL context: " << gl.error();
        ASSERT_TRUE(data.ok) << "built rabbithill missing under " << DV_GAME_DIR;
        home_track = data.home + "rabbithill/";
        // Set before the load, since the load is what puts the editor on the terrain; the
        // assertion on g_editor_terrain below depends on it. Tests that reload plainly clear it
        // first.
        g_editor_enabled = 1;
        g_track_dir = "rabbithill";
        ASSERT_EQ(track_load(), 1);
        ASSERT_EQ(g_editor_terrain, g_terrain);
        // raise() relies on these two lines: with 1024 pixels each way the view's centre is pixel
        // 512, and at zoom 0 a pixel is one world unit.
        g_screen_w = g_screen_h = 1024;
        g_editor_zoom.value = 0;  // one pixel per world unit
        g_editor_radius.value = 40;
        g_editor_focus.value = 0.5;
        g_editor_strength.value = 3;
    }
    void TearDown() override
    {
        if (g_track_dir) track_free();
        g_track_dir = nullptr;
        g_editor_enabled = 0;
    }
    // A raise of 8 at map point (x, z), committed.
    static void raise(float x, float z)
    {
        // Commits before and after make the pass an edit of its own, not a continuation of an
        // earlier one.
        editor_commit();
        g_editor.mode = EDITOR_RAISE;
        // The view's rule turned round: with view_x at 400, map point 500 lies 100 pixels right of
        // the centre, at pixel 612. The cast drops any fraction, so the aim can be off by less
        // than one unit.
        g_mouse_x = static_cast<int>(x - g_editor.view_x + 512);
        g_mouse_y = static_cast<int>(z - g_editor.view_z + 512);
        editor_brush_pass();
        editor_commit();
    }
    std::string home(const std::string& file) const { return read_whole_file(home_track + file); }
};

// Files expected after a save of this track. "decals" is left out because it is checked only when
// the terrain has decals.
const char* const kSaved[] = {"billboards", "timing_gates", "terrain.hf", "terrain.png", "shading.ppm",
                              "shadingx2.ppm", "tilemap", "statues", "edinfo"};

TEST_F(EditedTrack, SaveWritesEveryFileHomeAndTheTrackLoadsBackFromThem)
{
    std::string shipped_png = read_whole_file(data.track("terrain.png"));
    TrackDigest shipped;
    // Copied out because the reload below replaces the global digest.
    std::memcpy(shipped, g_track_digest, sizeof shipped);
    float before = terrain_height_at(g_terrain, 500, 500);
    raise(500, 500);
    float raised = terrain_height_at(g_terrain, 500, 500);
    EXPECT_NEAR(raised, before + 8.0f, 1e-3f);

    EXPECT_EQ(editor_save(), 1);
    EXPECT_STREQ(g_editor.status, "Saved!");
    for (const char* f : kSaved) EXPECT_TRUE(std::filesystem::exists(home_track + f)) << f;
    if (g_terrain->decals.items) {
        EXPECT_FALSE(home("decals").empty());
    }
    // Files are written under a temporary name first, so a remaining .tmp would mean one never
    // took its final place.
    for (const auto& e : std::filesystem::directory_iterator(home_track))
        EXPECT_NE(e.path().extension(), ".tmp") << "left over: " << e.path();
    EXPECT_EQ(read_whole_file(data.track("terrain.png")), shipped_png);

    track_free();
    g_editor_enabled = 0;
    ASSERT_EQ(track_load(), 1);
    float range = g_terrain->max_height - g_terrain->min_height;
    // Saved heights are 16-bit samples across the terrain's range, so a small rounding error is
    // expected. With a range of 65.535 one step is 0.001 and the tolerance 0.002, far below the
    // raise of 8.
    EXPECT_NEAR(terrain_height_at(g_terrain, 500, 500), raised, range / 65535.0f * 2);
    // The digest must follow the edited files; an equal one would mean the reload had taken the
    // shipped track.
    EXPECT_NE(std::memcmp(shipped, g_track_digest, sizeof shipped), 0);
}

TEST_F(EditedTrack, ASaveBlockedOnOneFileKeepsThatFileWholeAndNamesIt)
{
    raise(400, 400);
    ASSERT_EQ(editor_save(), 1);
    // The files of the first, complete save are the baseline for the blocked one.
    std::map<std::string, std::string> first;
    for (const char* f : kSaved) first[f] = home(f);

    // The statues cannot be replaced: their temporary name is taken by a folder.
    std::filesystem::create_directories(home_track + "statues.tmp");
    // A second hill elsewhere makes the height files differ from the baseline, so the checks below
    // can tell a rewritten file from an old one.
    raise(600, 400);
    EXPECT_EQ(editor_save(), 0);
    EXPECT_STREQ(g_editor.status, "Can't save 'statues'");
    EXPECT_EQ(home("statues"), first["statues"]);
    EXPECT_NE(home("terrain.png"), first["terrain.png"]);  // the others were still written
    EXPECT_NE(home("terrain.hf"), first["terrain.hf"]);
}

// The header and the samples are only meaningful together, because a sample is a fraction of the
// saved range. If the range grew from 0..100 to 0..108, a full sample written for 108 would read
// back as 100 under the old header. So a failed header must hold back the samples too.
TEST_F(EditedTrack, AHeightHeaderThatCannotBeWrittenKeepsTheSavedHeightsAsTheyWere)
{
    raise(400, 400);
    ASSERT_EQ(editor_save(), 1);
    std::string hf = home("terrain.hf"), png = home("terrain.png");
    // Taken between the two raises: this is the height on disk, while the terrain in memory goes 8
    // higher.
    float saved = terrain_height_at(g_terrain, 400, 400);

    // The header's temporary file cannot be made: its name is taken by a folder.
    std::filesystem::create_directories(home_track + "terrain.hf.tmp");
    raise(400, 400);  // 8 higher: the range grows
    EXPECT_EQ(editor_save(), 0);
    EXPECT_STREQ(g_editor.status, "Can't save 'terrain.hf'");
    // Header and samples stay the pair they were.
    EXPECT_EQ(home("terrain.hf"), hf);
    EXPECT_EQ(home("terrain.png"), png);
    EXPECT_FALSE(std::filesystem::exists(home_track + "terrain.png.tmp"));
    std::filesystem::remove_all(home_track + "terrain.hf.tmp");

    track_free();
    g_editor_enabled = 0;
    ASSERT_EQ(track_load(), 1);
    float range = g_terrain->max_height - g_terrain->min_height;
    // The reload must give the height of the first save; a mixed pair of files would miss it by
    // more than two sample steps.
    EXPECT_NEAR(terrain_height_at(g_terrain, 400, 400), saved, range / 65535.0f * 2);
}

// ---- The scene export ----

struct PovCheck {
    std::vector<std::string> problems;
    // Mesh names only: the three fixed names statues, billboards and ground are kept out, so the
    // size can be compared with the number of models.
    std::set<std::string> declared;
    std::vector<std::string> objects;  // identifiers used inside the statues union
    // Counted over the whole text, inside the statues union or not.
    int matrices = 0;
};

// The whole string must be consumed. strtod skips leading blanks, so " 5" passes, but "5 " and
// "5x" do not. The empty string is refused first, since strtod would stop at its terminator and
// look successful.
bool is_number(const std::string& s)
{
    if (s.empty()) return false;
    char* end = nullptr;
    std::strtod(s.c_str(), &end);
    return end && *end == 0;
}

// Our own reading of a track.pov: braces balance (outside strings), quotes pair up on
// their line (a backslash escapes), every statue's mesh is declared above the statue,
// and every matrix has 12 numbers.
PovCheck check_pov(const std::string& text)
{
    PovCheck c;
    // Depth carries over from line to line, while the quote state starts afresh on each.
    int depth = 0;
    std::istringstream in(text);
    std::string line;
    bool in_statues = false, expect_object_name = false;
    int line_no = 0;
    while (std::getline(in, line)) {
        line_no++;
        bool quoted = false;
        for (size_t i = 0; i < line.size(); i++) {
            char ch = line[i];
            if (quoted && ch == '\\') {
                i++;
                continue;
            }
            if (ch == '"') quoted = !quoted;
            if (quoted) continue;
            if (ch == '{') depth++;
            // The decrement happens only for a closing brace, and the depth stays negative
            // afterwards, so later surplus braces are reported as well.
            if (ch == '}' && --depth < 0) c.problems.push_back("unbalanced } at line " + std::to_string(line_no));
        }
        if (quoted) c.problems.push_back("open quote at line " + std::to_string(line_no));
        // A blank line has no first character to find; taking the substring from line.size() gives
        // an empty string, where npos would throw.
        std::string trimmed = line.substr(line.find_first_not_of(" \t") == std::string::npos ? line.size() : line.find_first_not_of(" \t"));
        if (trimmed.rfind("#declare ", 0) == 0) {
            // "#declare " is 9 characters long. In "#declare haybale = mesh2 {" the next space is
            // at 16, so the name is the 7 characters from 9.
            std::string name = trimmed.substr(9, trimmed.find(' ', 9) - 9);
            if (name == "statues") in_statues = true;
            else if (in_statues || name == "billboards" || name == "ground") in_statues = false;
            if (name != "statues" && name != "billboards" && name != "ground") c.declared.insert(name);
        }
        // Stands before the test for "object {" so that the flag set there applies to the
        // following line, which holds the mesh name, and not to the "object {" line itself.
        if (expect_object_name) {
            c.objects.push_back(trimmed);
            if (!c.declared.count(trimmed)) c.problems.push_back("statue mesh not declared above it: " + trimmed);
            expect_object_name = false;
        }
        if (in_statues && trimmed == "object {") expect_object_name = true;
        if (trimmed.rfind("matrix <", 0) == 0) {
            c.matrices++;
            std::string inner = trimmed.substr(8, trimmed.find('>') - 8);
            std::stringstream parts(inner);
            std::string part;
            int n = 0;
            while (std::getline(parts, part, ',')) {
                n++;
                if (!is_number(part)) c.problems.push_back("not a number in a matrix: " + part);
            }
            if (n != 12) c.problems.push_back("matrix of " + std::to_string(n) + " numbers at line " + std::to_string(line_no));
        }
    }
    // Surplus closing braces also end up here, as a negative depth.
    if (depth != 0) c.problems.push_back("braces left open: " + std::to_string(depth));
    return c;
}

std::string joined(const std::vector<std::string>& v)
{
    std::string out;
    for (const std::string& s : v) out += s + "\n";
    return out;
}

TEST_F(EditedTrack, TheSceneExportIsWellFormed)
{
    // A texture name with a quote and a backslash must not end its string early.
    statue_add(300, 0, 300, 0.5f, "@haybale.zm", "@odd\"name\\x.png", nullptr);
    ASSERT_EQ(track_pov_write(), 1);
    std::string pov = home("track.pov");
    PovCheck c = check_pov(pov);
    EXPECT_TRUE(c.problems.empty()) << joined(c.problems);

    // Statues sharing a model share one mesh, hence a set of names; statues without a loaded model
    // are not counted.
    std::set<std::string> models;
    size_t with_model = 0;
    for (size_t i = 0; i < g_statues.count; i++)
        if (g_statues.items[i].model) {
            models.insert(mdl_name(g_statues.items[i].model));
            with_model++;
        }
    // One mesh per model, one object per statue.
    EXPECT_EQ(c.declared.size(), models.size());
    EXPECT_EQ(c.objects.size(), with_model);
    EXPECT_EQ(static_cast<size_t>(c.matrices), with_model);
    EXPECT_NE(pov.find("#declare haybale = mesh2 {"), std::string::npos);
    EXPECT_NE(pov.find("image_map { ppm \"startgate.ppm\"}"), std::string::npos);
    EXPECT_NE(pov.find("image_map { png \"haybale.png\"}"), std::string::npos);
    // In the file itself this reads "odd\"name\\x.png": both the quote and the backslash have
    // gained a backslash.
    EXPECT_NE(pov.find("image_map { png \"odd\\\"name\\\\x.png\"}"), std::string::npos);

    size_t boards = 0;
    for (size_t i = 0; i < g_billboards.count; i++)
        boards += g_billboards.items[i].texture_name || tex_name(g_billboards.items[i].texture);
    size_t written = 0;
    // Billboard objects stand at the start of their line; statue objects are indented.
    for (size_t at = pov.find("\nobject {\n\t"); at != std::string::npos; at = pov.find("\nobject {\n\t", at + 1)) written++;
    // Without this, a track with no billboards would pass the comparison below as 0 == 0.
    EXPECT_GT(boards, 0u);
    EXPECT_EQ(written, boards);
    // The text must match the export character for character, so it uses the same %f form. The
    // height scale and offset map the lowest sample to min_height and the highest to max_height.
    char ground[160];
    std::snprintf(ground, sizeof ground, "\tscale <%f,%f,%f>\n\ttranslate <0,%f,0>\n}\n", g_terrain->field_size,
                  g_terrain->max_height - g_terrain->min_height, g_terrain->field_size, g_terrain->min_height);
    // Scaling z by -1 and then moving it by 1 mirrors the unit field in place: z 0.25 becomes
    // -0.25, then 0.75. This has to come before the scaling to world size.
    EXPECT_NE(pov.find(std::string("#declare ground = height_field {\n\tpng \"terrain.png\"\n") +
                       "\tscale <1, 1, -1>\n\ttranslate <0, 0, 1>\n" + ground),
              std::string::npos);
}

TEST_F(EditedTrack, ATrackWithoutStatuesStillHasBillboardsAndGround)
{
    size_t statues = g_statues.count;
    // Only the count is hidden; the items stay. It is restored before the assertion, which could
    // leave the test early, so that TearDown frees the full list.
    g_statues.count = 0;
    int ok = track_pov_write();
    g_statues.count = statues;
    ASSERT_EQ(ok, 1);
    std::string pov = home("track.pov");
    EXPECT_TRUE(check_pov(pov).problems.empty());
    EXPECT_EQ(pov.find("#declare statues"), std::string::npos);
    EXPECT_EQ(pov.find("mesh2"), std::string::npos);
    // A search limited to position 0: with no statues, the billboards must open the file.
    EXPECT_EQ(pov.rfind("#declare billboards = union {\n", 0), 0u);
    EXPECT_NE(pov.find("#declare ground = "), std::string::npos);
}

TEST_F(EditedTrack, AnExportThatCannotBeWrittenIsReported)
{
    // A folder under the temporary name makes the write fail before the real file exists.
    std::filesystem::create_directories(home_track + "track.pov.tmp");
    EXPECT_EQ(track_pov_write(), 0);
    EXPECT_NE(last_message().find("track.pov"), std::string::npos) << last_message();
    EXPECT_FALSE(std::filesystem::exists(home_track + "track.pov"));
}

TEST(PovIdentifier, FileNamesBecomeIdentifiers)
{
    struct Case {
        const char* name;
        const char* id;
    };
    // The cases pin these rules: a leading @ goes, a path before the name leaves a single
    // underscore, and only the last dot of the name starts an extension. A leading digit gets an
    // underscore in front, an empty result becomes "_", and each byte outside the identifier set
    // becomes one underscore, so a two-byte é gives two.
    const Case cases[] = {
        {"@models/tree2.zm", "_tree2"},
        {"@3rocks.zm", "_3rocks"},
        {"@haybale.png", "haybale"},
        {"plain", "plain"},
        {"a-b c.d.zm", "a_b_c_d"},
        {"@dir.v2/file", "_file"},
        {"", "_"},
        {"@", "_"},
        {"@.zm", "_"},
        {"@caf\xc3\xa9.png", "caf__"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::string path = dir.file("id");
        // Opening with "wb" empties the file, so each case reads back only its own identifier. The
        // stream is closed before the read so that everything written has reached the file.
        Stream* s = fs_open(path.c_str(), "wb");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(pov_identifier(s, c.name), 1);
        fs_close(s);
        EXPECT_EQ(read_whole_file(path), c.id) << c.name;
    }
}

}  // namespace
