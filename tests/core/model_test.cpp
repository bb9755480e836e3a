// The .zm reader, levels of detail, tangents, skinning, the cache, the ray-tracer export,
// drawing on a real offscreen context, and the models the data builder ships.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "core/model.h"
#include "core/file.h"
#include "core/texture.h"
#include "fs_fixture.h"
#include "gl_context.h"
#include "platform/glcaps.h"
#include "core/msglog.h"
#include "core/shader.h"

namespace {

// A triangle in the legacy form: "V T", then x y z nx ny nz u v a vertex, then indices.
const char* const kLegacyTriangle =
    "3 1\n"
    "0 0 0  0 0 1  0 1\n"
    "1 0 0  0 0 1  1 1\n"
    "0 1 0  0 0 1  0 0.25\n"
    "0 1 2\n";

// A null list counts as 0, which lets the format table use 0 both for a refused file and for the
// null pointer mdl_load returns for it.
int mesh_count(const Model* m)
{
    int n = 0;
    for (; m; m = m->next) n++;
    return n;
}

}  // namespace

// Each row gets its own data folder and is read with mdl_load, so neither a file nor a model from
// an earlier row can answer for a later one.
TEST(ModelFormat, FilesLoadOrAreRefused)
{
    struct Case {
        const char* what;
        const char* text;
        int meshes;  // 0: the load fails
        float shininess;
        float alpha;  // of the first mesh
    };
    // A ZM1 mesh header reads shininess, alpha, three specular values, vertex count, triangle
    // count: "8 0.5 1 1 1 1 0" is shininess 8, alpha 0.5, one vertex and no triangles. ZM2 puts a
    // bone count and a name before the first header and one weight per bone after the eight
    // numbers of a vertex. The broken second mesh promises two vertices and holds one, yet the
    // first mesh is still returned.
    const Case cases[] = {
        {"legacy single mesh", kLegacyTriangle, 1, 32.0f, 1.0f},
        {"ZM1 two meshes, alpha dropped for positive shininess",
         "ZM1\n8 0.5 1 1 1 1 0\n0 0 0 0 1 0 0 0\n-1 0.5 0.2 0.2 0.2 1 0\n0 0 0 0 1 0 0 0\n", 2, 8.0f, 1.0f},
        {"ZM1 self-lit keeps its alpha", "ZM1\n-2 0.5 1 0 0 0 0\n", 1, -2.0f, 0.5f},
        {"second mesh broken: the first stays",
         "ZM1\n8 1 1 1 1 1 0\n0 0 0 0 1 0 0 0\n8 1 1 1 1 2 0\n0 0 0 0 1 0 0 0\n", 1, 8.0f, 1.0f},
        {"unknown version", "ZM3\n8 1 1 1 1 0 0\n", 0, 0, 0},
        {"no mesh at all", "ZM1\n", 0, 0, 0},
        {"empty file", "", 0, 0, 0},
        {"index equal to the vertex count", "3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 0 0\n0 1 0 0 0 1 0 0\n0 1 3\n", 0, 0, 0},
        {"negative index", "3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 0 0\n0 1 0 0 0 1 0 0\n0 -1 2\n", 0, 0, 0},
        {"truncated vertex", "3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1\n", 0, 0, 0},
        {"negative count", "-3 1\n", 0, 0, 0},
        {"absurd count", "ZM1\n8 1 1 1 1 2000000000 2000000000\n", 0, 0, 0},
        {"ZM2 without bones", "ZM2\n0 rider\n8 1 1 1 1 0 0\n", 0, 0, 0},
        {"ZM2 with too many bones", "ZM2\n65 rider\n8 1 1 1 1 0 0\n", 0, 0, 0},
        {"ZM2 weights cut short", "ZM2\n2 rider\n8 1 1 1 1 1 0\n0 0 0 0 1 0 0 0 1\n", 0, 0, 0},
    };
    for (const Case& c : cases) {
        FsFolders fs;
        FsFolders::put(fs.data, "m.zm", c.text);
        Model* m = mdl_load("@m.zm");
        EXPECT_EQ(mesh_count(m), c.meshes) << c.what;
        // Refused rows have no mesh to read from, so their zero shininess and alpha are
        // placeholders that are never compared.
        if (m && c.meshes) {
            EXPECT_EQ(m->shininess, c.shininess) << c.what;
            EXPECT_EQ(m->alpha, c.alpha) << c.what;
        }
        // The refused rows pass null here, so mdl_free has to accept it.
        mdl_free(m);
    }
}

// The legacy form has no material or bone data, so the loader must fill in the specular colour,
// leave the weights null and set no environment flag.
TEST(ModelFormat, LegacyMeshDefaultsAndFlippedV)
{
    FsFolders fs;
    FsFolders::put(fs.data, "tri.zm", kLegacyTriangle);
    Model* m = mdl_load("@tri.zm");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->vertex_count, 3);
    EXPECT_EQ(m->triangle_count, 1);
    EXPECT_EQ(m->weights_per_vertex, 0);
    EXPECT_EQ(m->weights, nullptr);
    EXPECT_EQ(m->specular[0], 1.0f);
    // uvs holds two floats a vertex, so index 5 is the v of vertex 2. The loader stores 1 - v,
    // which turns 0.25 into 0.75 here and the 1 of vertex 0 into 0 on the next line.
    EXPECT_FLOAT_EQ(m->uvs[2 * 2 + 1], 0.75f);  // the file's v 0.25
    EXPECT_FLOAT_EQ(m->uvs[1], 0.0f);
    EXPECT_EQ(m->env, 0);
    mdl_free(m);
}

TEST(ModelFormat, SkinWeightsAreNormalised)
{
    FsFolders fs;
    FsFolders::put(fs.data, "rider.zm",
                   "ZM2\n2 rider_body\n"
                   "8 1 1 1 1 3 1\n"
                   "0 0 0 0 1 0 0 0 2 6\n"
                   "1 0 0 0 1 0 1 0 0 0\n"
                   "0 0 1 0 1 0 0 1 -1 3\n"
                   "0 1 2\n");
    Model* m = mdl_load("@rider.zm");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->weights_per_vertex, 2);
    // A vertex's weights are divided by their sum: 2 and 6 become 0.25 and 0.75. A sum of zero
    // gives equal shares, 0.5 and 0.5, instead of a division by zero. A negative weight is kept,
    // so -1 and 3 over 2 become -0.5 and 1.5.
    const float expected[6] = {0.25f, 0.75f, 0.5f, 0.5f, -0.5f, 1.5f};
    for (int i = 0; i < 6; i++) EXPECT_FLOAT_EQ(m->weights[i], expected[i]) << i;
    // The rest pose is a copy of the file's positions.
    EXPECT_EQ(m->positions[3 * 3 + 0], 0.0f);
    // The rest pose lies behind the live vertices in the same array. With three vertices it starts
    // at vertex 3, so index 3 * 4 is the resting x of vertex 1 and 3 * 5 + 2 the resting z of
    // vertex 2.
    EXPECT_EQ(m->positions[3 * 4 + 0], 1.0f);
    EXPECT_EQ(m->positions[3 * 5 + 2], 1.0f);
    mdl_free(m);
}

// Shininess -1 marks the environment mesh. It comes second here, so an answer taken from the first
// mesh alone would be 0.
TEST(ModelFormat, EnvironmentFlagFromAnyMesh)
{
    FsFolders fs;
    FsFolders::put(fs.data, "chrome.zm", "ZM1\n8 1 1 1 1 0 0\n-1 1 0.5 0.5 0.5 0 0\n");
    Model* m = mdl_load("@chrome.zm");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(mdl_has_env(m), 1);
    mdl_free(m);
}

TEST(ModelTangents, TableOfTriangles)
{
    struct Case {
        const char* what;
        float p[3][3];
        float uv[3][2];  // as stored (after the loader's flip)
        float tangent[3];
    };
    // The mapped rows agree with e1 * dv2 - e2 * dv1, normalised but not divided by the
    // determinant, where e1 and e2 are the edges from vertex 0. In the second row dv1 is 1 and dv2
    // is 0, which leaves -e2 = (0, -1, 0). Without a mapping the longer edge is used, and without
    // any edge length the x axis.
    const Case cases[] = {
        {"u along x", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0}, {1, 0}, {0, 1}}, {1, 0, 0}},
        {"u along y: the sign rule negates it",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0}, {0, 1}, {1, 0}}, {0, -1, 0}},
        {"u along x, v mirrored", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0}, {1, 0}, {0, -1}}, {-1, 0, 0}},
        {"no mapping, e1 longer", {{0, 0, 0}, {0, 0, 3}, {0, 1, 0}}, {{0, 0}, {0, 0}, {0, 0}}, {0, 0, 1}},
        {"no mapping, equal edges take e2", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0}, {0, 0}, {0, 0}}, {0, 1, 0}},
        {"no mapping, no area", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {{0, 0}, {0, 0}, {0, 0}}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        std::string text = "3 1\n";
        for (int i = 0; i < 3; i++) {
            char line[200];
            // The v written is 1 minus the wanted one, to undo the loader's flip: a stored v of -1
            // goes into the file as 2 and comes back as 1 - 2 = -1.
            snprintf(line, sizeof line, "%g %g %g 0 0 1 %g %g\n", c.p[i][0], c.p[i][1], c.p[i][2], c.uv[i][0],
                     1.0f - c.uv[i][1]);
            text += line;
        }
        text += "0 1 2\n";
        FsFolders fs;
        FsFolders::put(fs.data, "t.zm", text);
        Model* m = mdl_load("@t.zm");
        ASSERT_NE(m, nullptr) << c.what;
        // The three vertices belong to one triangle, so nothing is averaged and they share its
        // tangent.
        for (int v = 0; v < 3; v++)
            for (int k = 0; k < 3; k++) EXPECT_NEAR(m->tangents[3 * v + k], c.tangent[k], 1e-5) << c.what;
        mdl_free(m);
    }
}

TEST(ModelTangents, SmallTrianglesCountForAlmostNothing)
{
    // A well-mapped triangle and a degenerate one share vertex 0; the shared tangent
    // must stay the mapped one.
    FsFolders fs;
    // The second triangle, 0 3 3, has no area and no mapping, but its edges are 5 long along z. If
    // its fallback direction counted fully at vertex 0, the shared tangent would lean towards z;
    // the check on tangents[2] would catch that.
    FsFolders::put(fs.data, "t.zm",
                   "4 2\n"
                   "0 0 0 0 0 1 0 1\n1 0 0 0 0 1 1 1\n0 1 0 0 0 1 0 0\n0 0 5 0 0 1 0 1\n"
                   "0 1 2\n0 3 3\n");
    Model* m = mdl_load("@t.zm");
    ASSERT_NE(m, nullptr);
    EXPECT_NEAR(m->tangents[0], 1.0f, 1e-5);
    EXPECT_NEAR(m->tangents[2], 0.0f, 1e-5);
    mdl_free(m);
}

TEST(ModelSkin, BonesMoveRotateAndBlend)
{
    FsFolders fs;
    // One vertex at (1, 0, 0) with its normal along x. The weights 1 and 3 are normalised to 0.25
    // and 0.75 on loading.
    FsFolders::put(fs.data, "s.zm",
                   "ZM2\n2 s\n8 1 1 1 1 1 0\n"
                   "1 0 0  1 0 0  0 0  1 3\n");
    Model* m = mdl_load("@s.zm");
    ASSERT_NE(m, nullptr);
    // Bone 0: identity about the origin, moved up by 1. Bone 1: a quarter turn about y
    // (x goes to -z) about the pivot (1, 0, 0), then to (0, 0, 4).
    const float pivots[6] = {0, 0, 0, 1, 0, 0};
    const float positions[6] = {0, 1, 0, 0, 0, 4};
    // Nine floats a bone, each group of three being the image of one axis. Bone 1 starts with (0,
    // 0, -1), which is where x goes; reading the matrix the other way round would send x to +z and
    // fail the normal check below.
    const float rotations[18] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1, 0, 1, 0, 1, 0, 0};
    mesh_skin(m, pivots, positions, rotations, 2);
    // 0.25 of (1, 1, 0) plus 0.75 of (0, 0, 4): d = 0 for bone 1.
    EXPECT_NEAR(m->positions[0], 0.25f, 1e-6);
    EXPECT_NEAR(m->positions[1], 0.25f, 1e-6);
    EXPECT_NEAR(m->positions[2], 3.0f, 1e-6);
    // Normal: 0.25 (1, 0, 0) + 0.75 (0, 0, -1), normalised.
    const float len = std::sqrt(0.25f * 0.25f + 0.75f * 0.75f);
    // The blend of two unit normals is shorter than 1, here about 0.79, so mesh_skin has to
    // normalise it again.
    EXPECT_NEAR(m->normals[0], 0.25f / len, 1e-6);
    EXPECT_NEAR(m->normals[2], -0.75f / len, 1e-6);
    // The rest pose is kept, so posing again starts from the file.
    EXPECT_EQ(m->positions[3], 1.0f);
    // Posing must read the rest pose, not the last result. Starting from the posed (0.25, 0.25, 3)
    // would give z = 0.25 * 3 + 0.75 * 4.75 = 4.3125 instead of 3.
    mesh_skin(m, pivots, positions, rotations, 2);
    EXPECT_NEAR(m->positions[2], 3.0f, 1e-6);
    // A bone count that differs from the mesh's does nothing.
    const float far_positions[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
    // The rotations array holds two bones, so the mismatch has to be noticed before a third matrix
    // is read. The nines would show up in the position if the call did anything.
    mesh_skin(m, pivots, far_positions, rotations, 3);
    EXPECT_NEAR(m->positions[2], 3.0f, 1e-6);
    mdl_free(m);
}

// A level's distance is 2 to the power of the number in its name, so _lod1 gives 2 and _lod3 gives
// 8, compressed or not. The name xy belongs to another model, and _lodx and _lod carry no number,
// so none of those three joins the chain.
TEST(ModelLod, LevelsFoundByFileName)
{
    FsFolders fs;
    FsFolders::put(fs.data, "bikes/x.zm", kLegacyTriangle);
    FsFolders::put(fs.data, "bikes/x_lod1.zm", kLegacyTriangle);
    FsFolders::put(fs.data, "bikes/x_lod3.zm.gz", make_gzip(kLegacyTriangle));
    FsFolders::put(fs.data, "bikes/x_lod0.5.zm", "broken");  // fails to load: skipped
    FsFolders::put(fs.data, "bikes/xy_lod1.zm", kLegacyTriangle);
    FsFolders::put(fs.data, "bikes/x_lodx.zm", kLegacyTriangle);
    FsFolders::put(fs.data, "bikes/x_lod.zm", kLegacyTriangle);
    // Levels are attached by mdl_get. The model stays in the cache, which is why this test does
    // not free it.
    Model* m = mdl_get("@bikes/x.zm");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->lod_distance, 0.0f);
    std::vector<float> distances;
    for (Model* l = m->next_lod; l; l = l->next_lod) distances.push_back(l->lod_distance);
    // The chain runs from near to far, whatever order the files were written in.
    EXPECT_EQ(distances, (std::vector<float>{2.0f, 8.0f}));

    struct Case {
        float distance, bias, scale;
        float drawn;  // distance of the level drawn
    };
    // The level drawn is the farthest one whose distance has been reached after bias or scale.
    // Distance 1 with bias 3 counts as 4 and draws level 2; with scale 2 it just reaches level 2,
    // since the limit is inclusive. Scale 0 keeps the full model even at 100. No row sets both, so
    // their order is not pinned here.
    const Case cases[] = {
        {5, 0, 1, 2},  {10, 0, 1, 8}, {1, 0, 1, 0},  {2, 0, 1, 2},
        {1, 0, 2, 2},  {1, 3, 1, 2},  {1, 10, 1, 8}, {100, 0, 0, 0},
    };
    for (const Case& c : cases) {
        g_lod_bias = c.bias;
        g_lod_scale = c.scale;
        // The camera sits away from the origin so that the distance must be measured between the
        // two points. Measured from the origin, the object at (10, 1, 0) would be about 10 away
        // and draw level 8.
        g_camera_pos[0] = 10.0f, g_camera_pos[1] = 0.0f, g_camera_pos[2] = 0.0f;
        const float pos[3] = {10.0f, c.distance, 0.0f};
        EXPECT_EQ(mdl_choose_lod(m, pos)->lod_distance, c.drawn) << c.distance << " " << c.bias << " " << c.scale;
    }
}

TEST(ModelLod, OnlyNamesWithAtLookForLevels)
{
    FsFolders fs;
    FsFolders::put(fs.data, "y.zm", kLegacyTriangle);
    FsFolders::put(fs.data, "y_lod1.zm", kLegacyTriangle);
    // This is the same file as "@y.zm" below, under its full path. The two names are separate
    // cache entries, so the first lookup does not decide the levels of the second.
    Model* plain = mdl_get((fs.data + "y.zm").c_str());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->next_lod, nullptr);
    Model* at = mdl_get("@y.zm");
    ASSERT_NE(at, nullptr);
    EXPECT_NE(at->next_lod, nullptr);
}

TEST(ModelCache, LookupCaseWarningAndPurge)
{
    FsFolders fs;
    FsFolders::put(fs.data, "a.zm", kLegacyTriangle);
    FsFolders::put(fs.data, "b.zm", kLegacyTriangle);
    FsFolders::put(fs.data, "c.zm", kLegacyTriangle);
    // Loading stamps a model with the current generation, and a purge keeps stamp 0 and the
    // current one. The test sets the generation by hand to give each model a chosen stamp.
    g_model_generation = 0;
    Model* a = mdl_get("@a.zm");  // stamp 0: kept by every purge
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(mdl_get("@a.zm"), a);
    // Emptied first, so the line read below can only come from the lookup with the wrong case.
    msglog_clear();
    EXPECT_EQ(mdl_get("@A.zm"), a);
    // The log is a ring whose head is the next slot to write, so the newest line is one before it.
    // Adding MSGLOG_LINES keeps the index from going negative when the head is 0.
    EXPECT_STREQ(g_msglog_lines[(g_msglog_head + MSGLOG_LINES - 1) % MSGLOG_LINES],
                 "Warning: case mismatch on '@A.zm'");
    EXPECT_STREQ(mdl_name(a), "@a.zm");
    EXPECT_EQ(mdl_get("@missing.zm"), nullptr);

    g_model_generation = 1;
    Model* b = mdl_get("@b.zm");
    g_model_generation = 2;
    Model* c = mdl_get("@c.zm");
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    a->generation = 0;  // the hit above restamped it; make it permanent again
    // At generation 2 this drops b, stamped 1, and keeps a (stamp 0) and c (stamp 2). The pointer
    // b must not be used from here on.
    mdl_purge();
    ASSERT_EQ(g_models.count, 2u);
    // The survivors close up in their old order, c moving from the third place to the second.
    EXPECT_EQ(g_models.items[0], a);
    EXPECT_EQ(g_models.items[1], c);
    // A hit restamps: b is loaded anew, c survives the next purge because it was asked for.
    g_model_generation = 3;
    // The lookup lifts c's stamp from 2 to 3. Without that, the purge at generation 3 would drop
    // it.
    EXPECT_EQ(mdl_get("@c.zm"), c);
    mdl_purge();
    EXPECT_EQ(g_models.count, 2u);
}

TEST(ModelPov, FirstMeshAsMesh2Block)
{
    FsFolders fs;
    // The second mesh, at (9, 9, 9), is there to be left out: the export writes the first mesh
    // only.
    FsFolders::put(fs.data, "tri.zm",
                   "ZM1\n8 1 1 1 1 2 1\n"
                   "0 0 0  0 0 1  0 1\n"
                   "1 2 3  0 1 0  1 0.25\n"
                   "0 1 1\n"
                   "8 1 1 1 1 1 0\n9 9 9 0 0 1 0 0\n");
    Model* m = mdl_load("@tri.zm");
    ASSERT_NE(m, nullptr);
    const std::string out = fs.tmp.file("tri.pov");
    Stream* s = fs_open(out.c_str(), "wb");
    ASSERT_NE(s, nullptr);
    mdl_write_pov(m, s);
    // Closed before reading, so that buffered output is in the file when it is compared.
    fs_close(s);
    // The text pins the layout exactly: a count heads each list and commas stand between entries
    // but not after the last. The v values are the flipped ones, so the file's 0.25 appears as
    // 0.75.
    EXPECT_EQ(read_whole_file(out),
              "mesh2 {\n"
              "\tvertex_vectors {\n\t\t2\n\t\t<0.000000,0.000000,0.000000>,\n\t\t<1.000000,2.000000,3.000000>\n\t}\n"
              "\tnormal_vectors {\n\t\t2\n\t\t<0.000000,0.000000,1.000000>,\n\t\t<0.000000,1.000000,0.000000>\n\t}\n"
              "\tuv_vectors {\n\t\t2\n\t\t<0.000000,0.000000>,\n\t\t<1.000000,0.750000>\n\t}\n"
              "\tface_indices {\n\t\t1\n\t\t<0,1,1>\n\t}\n"
              "}\n");
    mdl_free(m);
}

// ---- Drawing ----

namespace {

// Looks down -z at a unit quad's worth of view; light 0 from the viewer.
void draw_setup()
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The box reaches from 1 to 3 in front of the eye. The translation by -2 below puts the
    // model's z = 0 plane in its middle, where x and y from -1 to 1 fill the picture.
    glOrtho(-1, 1, -1, 1, 1, 3);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0, 0, -2);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_LIGHTING);
    glColor4f(1, 1, 1, 1);
}

// Two triangles covering the view, then a self-lit and an environment mesh.
const char* const kDrawModel =
    "ZM1\n"
    "8 1 0.5 0.5 0.5 4 2\n"
    "-1 -1 0 0 0 1 0 0\n1 -1 0 0 0 1 1 0\n1 1 0 0 0 1 1 1\n-1 1 0 0 0 1 0 1\n"
    "0 1 2\n0 2 3\n"
    "-2 1 0.25 0.5 0.75 3 1\n"
    "-1 -1 0 0 0 1 0 0\n1 -1 0 0 0 1 1 0\n1 1 0 0 0 1 1 1\n0 1 2\n"
    "-1 0.5 1 0.5 0.25 3 1\n"
    "-1 -1 0 0 0 1 0 0\n1 -1 0 0 0 1 1 0\n1 1 0 0 0 1 1 1\n0 1 2\n";

}  // namespace

TEST(ModelDraw, ListsArraysAndImmediateModeDrawTheSame)
{
    TestGlContext gl;
    if (!gl.ok()) GTEST_SKIP() << "no GL context: " << gl.error();
    gl_probe();
    // Cleared after the probe, so that it cannot set them again, and before the load, because the
    // load decides which meshes get a display list.
    g_gl_has_fragment_shader = g_gl_has_vertex_shader = 0;  // the fixed-function paths
    FsFolders fs;
    FsFolders::put(fs.data, "d.zm", kDrawModel);
    Model* m = mdl_load("@d.zm");
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m->list, 0u);            // opaque: compiled
    EXPECT_EQ(m->next->list, 0u);      // self-lit without shaders: drawn anew
    EXPECT_EQ(m->next->next->list, 0u);
    const float eye[3] = {0, 0, 2}, pos[3] = {0, 0, 0}, rot[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

    struct Mode {
        const char* what;
        int keep_list;
        int no_arrays;
    };
    std::vector<std::array<int, 4>> seen;
    const unsigned list = m->list;
    for (const Mode& mode : {Mode{"list", 1, 0}, Mode{"arrays", 0, 0}, Mode{"immediate", 0, 1}}) {
        // A zero list makes mdl_draw send the mesh itself, by arrays or vertex by vertex depending
        // on g_no_vertex_arrays.
        m->list = mode.keep_list ? list : 0;
        g_no_vertex_arrays = mode.no_arrays;
        draw_setup();
        g_stat_model_vertices = g_stat_model_triangles = 0;
        mdl_draw(m, eye, pos, rot);
        // Both opaque meshes counted, the environment mesh is not part of this pass.
        EXPECT_EQ(g_stat_model_vertices, 7) << mode.what;
        EXPECT_EQ(g_stat_model_triangles, 3) << mode.what;
        seen.push_back(TestGlContext::pixel(8, gl.size - 8));  // top left: only the first mesh
        EXPECT_EQ(seen.back()[0], 255) << mode.what;
    }
    // Put back so that mdl_free finds the list the loader made.
    m->list = list;
    g_no_vertex_arrays = 0;
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], seen[2]);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    mdl_free(m);
}

TEST(ModelDraw, SelfLitMeshRestoresTheSceneAmbient)
{
    TestGlContext gl;
    if (!gl.ok()) GTEST_SKIP() << "no GL context: " << gl.error();
    gl_probe();
    FsFolders fs;
    FsFolders::put(fs.data, "d.zm", kDrawModel);
    Model* m = mdl_load("@d.zm");
    ASSERT_NE(m, nullptr);
    draw_setup();
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const float scene_light[4] = {0.3f, 0.2f, 0.1f, 0.5f}, scene_model[4] = {0.1f, 0.2f, 0.3f, 0.5f};
    const float black[4] = {0, 0, 0, 1};
    glLightfv(GL_LIGHT0, GL_AMBIENT, scene_light);
    // With diffuse and specular light black and the material's ambient white, the pixel shows the
    // ambient light alone, unchanged by the material.
    glLightfv(GL_LIGHT0, GL_DIFFUSE, black);
    glLightfv(GL_LIGHT0, GL_SPECULAR, black);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, scene_model);
    const float white[4] = {1, 1, 1, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, white);
    const float eye[3] = {0, 0, 2}, pos[3] = {0, 0, 0}, rot[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    mdl_draw(m, eye, pos, rot);
    // Bottom right is covered by the self-lit mesh too: its own colour as ambient.
    auto lit = TestGlContext::pixel(gl.size - 4, 4);
    // The self-lit mesh's colour is its specular triple, 0.25 0.5 0.75, in place of the scene's
    // ambient rather than added to it.
    EXPECT_NEAR(lit[0], 0.25 * 255, 2);
    EXPECT_NEAR(lit[1], 0.5 * 255, 2);
    EXPECT_NEAR(lit[2], 0.75 * 255, 2);
    float light[4], model[4];
    glGetLightfv(GL_LIGHT0, GL_AMBIENT, light);
    glGetFloatv(GL_LIGHT_MODEL_AMBIENT, model);
    for (int k = 0; k < 3; k++) {
        EXPECT_FLOAT_EQ(light[k], scene_light[k]);
        EXPECT_FLOAT_EQ(model[k], scene_model[k]);
    }
    // The scene set alpha 0.5, but restoring brings back the three colour values and writes alpha
    // as 1.
    EXPECT_EQ(light[3], 1.0f);
    EXPECT_EQ(model[3], 1.0f);
    mdl_free(m);
}

TEST(ModelDraw, EnvironmentPassDrawsOnlyEnvironmentMeshes)
{
    TestGlContext gl;
    if (!gl.ok()) GTEST_SKIP() << "no GL context: " << gl.error();
    gl_probe();
    g_gl_has_fragment_shader = g_gl_has_vertex_shader = 0;
    FsFolders fs;
    FsFolders::put(fs.data, "d.zm", kDrawModel);
    Model* m = mdl_load("@d.zm");
    ASSERT_NE(m, nullptr);
    draw_setup();
    const float eye[3] = {0, 0, 2}, pos[3] = {0, 0, 0}, rot[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    g_stat_model_triangles = 0;
    mdl_draw_env(m, eye, pos, rot);
    EXPECT_EQ(g_stat_model_triangles, 1);
    // Untextured: the colour is alpha x the mesh's specular.
    auto p = TestGlContext::pixel(gl.size - 4, 4);
    EXPECT_NEAR(p[0], 0.5 * 255, 2);
    EXPECT_NEAR(p[1], 0.25 * 255, 2);
    EXPECT_NEAR(p[2], 0.125 * 255, 2);
    // Still the clear colour, which also shows that the opaque quad, which covers this corner, was
    // left out of the pass.
    EXPECT_EQ(TestGlContext::pixel(4, gl.size - 4)[0], 0);  // outside the triangle
    // Without shaders the sphere map is computed: vertex 0 at (-1, -1, 0) seen from
    // (0, 0, 2) reflects to s = (-1, -1, 2) / sqrt 6.
    const float* uv = m->next->next->uvs;
    // rho is the angle whose cosine is -1 / sqrt 6, as a fraction of a full turn, about 0.317. It
    // is the distance from the map's centre, and (-1, 2) / sqrt 5 is the direction, which gives uv
    // of about (0.358, 0.783).
    const double rho = std::acos(-1.0 / std::sqrt(6.0)) / (2.0 * M_PI);
    EXPECT_NEAR(uv[0], 0.5 - rho / std::sqrt(5.0), 1e-5);
    EXPECT_NEAR(uv[1], 0.5 + rho * 2.0 / std::sqrt(5.0), 1e-5);
    mdl_free(m);
}

TEST(ModelDraw, OpaquePassStopsAtTheFirstEnvironmentMesh)
{
    TestGlContext gl;
    if (!gl.ok()) GTEST_SKIP() << "no GL context: " << gl.error();
    gl_probe();
    FsFolders fs;
    // The order in the file matters: an opaque mesh placed after an environment mesh is lost to
    // mdl_draw, so exporters must put opaque meshes first.
    FsFolders::put(fs.data, "hidden.zm",
                   "ZM1\n0 1 1 1 1 3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 0 0\n0 1 0 0 0 1 0 0\n0 1 2\n"
                   "-1 1 1 1 1 0 0\n"
                   "8 1 1 1 1 3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 0 0\n0 1 0 0 0 1 0 0\n0 1 2\n");
    Model* m = mdl_load("@hidden.zm");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(mesh_count(m), 3);
    const float eye[3] = {0, 0, 2}, pos[3] = {0, 0, 0}, rot[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    g_stat_model_triangles = 0;
    mdl_draw(m, eye, pos, rot);
    EXPECT_EQ(g_stat_model_triangles, 1);  // the mesh after the environment mesh is never drawn
    // Shininess 0 went to GL as the smallest exponent the game uses.
    float shininess = -1;
    glGetMaterialfv(GL_FRONT, GL_SHININESS, &shininess);
    EXPECT_EQ(shininess, 0.125f);
    mdl_free(m);
}

TEST(ModelDraw, TangentsReachTheNormalMappingProgramOnEveryPath)
{
    TestGlContext gl;
    if (!gl.ok()) GTEST_SKIP() << "no GL context: " << gl.error();
    gl_probe();
    // The programs must exist before shader_use below, and they are made before the load so that
    // the display list is compiled with them available.
    ASSERT_EQ(shaders_init(), 1);
    FsFolders fs;
    FsFolders::put(fs.data, "d.zm", kDrawModel);
    Model* m = mdl_load("@d.zm");
    ASSERT_NE(m, nullptr);
    // Without a list the first mode would quietly test another path.
    ASSERT_NE(m->list, 0u);
    // The loader's sign rule turns this quad's tangent to -x (its stored v runs down).
    EXPECT_NEAR(m->tangents[0], -1.0f, 1e-6);

    // White on unit 0; on unit 1 a normal map whose normal is the tangent itself.
    const unsigned char white[4] = {255, 255, 255, 255}, along_tangent[4] = {255, 128, 128, 255};
    GLuint tex[2];
    glGenTextures(2, tex);
    for (int unit = 0; unit < 2; unit++) {
        p_glActiveTextureARB(GL_TEXTURE0_ARB + unit);
        glBindTexture(GL_TEXTURE_2D, tex[unit]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, unit ? along_tangent : white);
    }
    p_glActiveTextureARB(GL_TEXTURE0_ARB);
    const float eye[3] = {0, 0, 2}, pos[3] = {0, 0, 0}, rot[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const unsigned list = m->list;
    struct Mode {
        const char* what;
        int keep_list;
        int no_arrays;
    };
    for (const Mode& mode : {Mode{"list", 1, 0}, Mode{"arrays", 0, 0}, Mode{"immediate", 0, 1}}) {
        m->list = mode.keep_list ? list : 0;
        g_no_vertex_arrays = mode.no_arrays;
        draw_setup();
        // GL transforms a light position by the modelview matrix in force when it is set. Identity
        // makes the direction hold in eye space; the translation is then applied again for the
        // model.
        glLoadIdentity();
        // The fourth value 0 makes this a direction. It has length 1, and its dot product with the
        // tangent (-1, 0, 0) is 0.6.
        const float light[4] = {-0.6f, 0.0f, 0.8f, 0.0f}, black[4] = {0, 0, 0, 1};
        glLightfv(GL_LIGHT0, GL_POSITION, light);
        glLightfv(GL_LIGHT0, GL_SPECULAR, black);
        // Zero density keeps fog from changing the measured colour.
        glFogf(GL_FOG_DENSITY, 0.0f);
        glTranslatef(0, 0, -2);
        shader_use(SHADER_NORM_LIT);
        mdl_draw(m, eye, pos, rot);
        shader_use(SHADER_FIXED);
        // ambient 0.2 x 0.2 from the light model, diffuse 0.8 x (tangent . light) = 0.8 x 0.6
        auto p = TestGlContext::pixel(8, gl.size - 8);
        // The expected level is 0.04 + 0.48 = 0.52, about 133 of 255. The diffuse part depends on
        // the tangent, so a path that passed a different one would miss this value.
        EXPECT_NEAR(p[0], (0.04 + 0.8 * 0.6) * 255, 3) << mode.what;
    }
    m->list = list;
    g_no_vertex_arrays = 0;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glDeleteTextures(2, tex);
    mdl_free(m);
}

// ---- The game's own data ----

TEST(ModelData, ShippedModelsLoadAndFaceOutward)
{
    const char* build = DV_GAME_DIR;  // where the data builder put zzzz.dvz
    TempDir home;
    // An empty folder stands in for the user's data, so personal files cannot replace the shipped
    // ones.
    setenv("XDG_DATA_HOME", home.file("xdg").c_str(), 1);
    setenv("DV_HOME", build, 1);
    // Called after both variables are set, so that the file layer starts over with these folders.
    fs_reset();
    for (const char* name : {"@haybale.zm", "@startgate.zm"}) {
        Model* m = mdl_get(name);
        ASSERT_NE(m, nullptr) << name;
        int triangles = 0;
        for (Mesh* mesh = m; mesh; mesh = mesh->next) {
            for (int t = 0; t < mesh->triangle_count; t++) {
                const int* tri = mesh->triangles + 3 * t;
                const float* p0 = mesh->positions + 3 * tri[0];
                const float* p1 = mesh->positions + 3 * tri[1];
                const float* p2 = mesh->positions + 3 * tri[2];
                const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
                const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
                // The cross product of the two edges points to the side from which the corners run
                // counter-clockwise. Its dot product with the summed corner normals is positive
                // when winding and normals agree.
                const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                    e1[0] * e2[1] - e1[1] * e2[0]};
                float dot = 0;
                for (int c = 0; c < 3; c++)
                    for (int k = 0; k < 3; k++) dot += n[k] * mesh->normals[3 * tri[c] + k];
                // Strictly greater, so a triangle without area, whose cross product is zero, fails
                // as well.
                EXPECT_GT(dot, 0.0f) << name << " triangle " << t;
                triangles++;
            }
        }
        // Guards against a model without triangles, for which the loop above would check nothing.
        EXPECT_GT(triangles, 0) << name;
    }
    EXPECT_EQ(mdl_has_env(mdl_get("@startgate.zm")), 1);
    // Every model the builder ships loads, whoever made it.
    int shipped = 0;
    // The list ends with a null entry and may itself be null.
    for (const char* const* name = fs_list(); name && *name; name++) {
        const size_t len = strlen(*name);
        // The length test comes first, so that stepping back three characters never leaves the
        // string.
        if (len < 3 || strcmp(*name + len - 3, ".zm") != 0) continue;
        const std::string at = std::string("@") + *name;
        // Loaded outside the cache, so each model can be freed at once without touching those
        // fetched with mdl_get above.
        Model* m = mdl_load(at.c_str());
        EXPECT_NE(m, nullptr) << at;
        mdl_free(m);
        shipped++;
    }
    // The two models named above must be among those listed; an empty list would otherwise pass.
    EXPECT_GE(shipped, 2);
    Stream* tex = fs_open("@haybale.png", "rb");
    EXPECT_NE(tex, nullptr);
    fs_close(tex);
    tex = fs_open("@startgate.ppm", "rb");
    EXPECT_NE(tex, nullptr);
    fs_close(tex);
}
