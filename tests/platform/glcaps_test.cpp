// GL capability probing and the shader programs, on a real offscreen Mesa context.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include "gl_context.h"
#include "platform/glcaps.h"
#include "core/shader.h"
#include "temp_dir.h"

// A plain substring search would find "GL_EXT_framebuffer_object" inside the longer
// "GL_EXT_framebuffer_objectX". A match counts only with a blank or the end of the list on both
// sides.
TEST(GlCaps, ExtensionTestMatchesWholeWordsOnly)
{
    struct Case {
        const char* extensions;
        const char* name;
        int present;
    };
    const Case cases[] = {
        {"GL_ARB_multitexture GL_EXT_framebuffer_objectX", "GL_ARB_multitexture", 1},
        {"GL_ARB_multitexture GL_EXT_framebuffer_objectX", "GL_EXT_framebuffer_object", 0},
        {"GL_EXT_framebuffer_object", "GL_EXT_framebuffer_object", 1},
        {"XGL_ARB_multitexture", "GL_ARB_multitexture", 0},
        // The first occurrence does not count; the search must go on behind it.
        {"GL_ARB_multitexture_x GL_ARB_multitexture", "GL_ARB_multitexture", 1},
        {"GL_A GL_B", "GL_A GL_B", 0},  // a name with a blank is never present
        {"", "GL_ARB_multitexture", 0},
        {nullptr, "GL_ARB_multitexture", 0},
        {"GL_ARB_vertex_shader ", "GL_ARB_vertex_shader", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gl_extension_present(c.extensions, c.name), c.present)
            << (c.extensions ? c.extensions : "(null)") << " / " << c.name;
}

TEST(GlCaps, ContextIsCurrentOnlyWhileOneIsMade)
{
    EXPECT_EQ(gl_context_current(), 0);
    {
        // The inner scope destroys the context, so the last check sees the state after it is gone.
        TestGlContext gl;
        if (!gl.ok()) GTEST_SKIP() << "no GL context: " << gl.error();
        EXPECT_EQ(gl_context_current(), 1);
    }
    EXPECT_EQ(gl_context_current(), 0);
}

// Adding or removing a name in the table means changing this number too.
TEST(GlCaps, EntryPointTableHoldsEveryName) { EXPECT_EQ(g_gl_entry_point_count, 136); }

// Probes a fresh context and builds the programs; skips the test without GL.
#define GL_SETUP(gl)                                                  \
    TestGlContext gl;                                                 \
    if (!gl.ok()) GTEST_SKIP() << "no GL context: " << gl.error();    \
    gl_probe();                                                       \
    ASSERT_TRUE(g_gl_has_vertex_shader && g_gl_has_fragment_shader); \
    ASSERT_EQ(shaders_init(), 1)

TEST(GlCaps, ProbeReadsDriverAndFlags)
{
    // Probes without GL_SETUP, as nothing here needs the shader programs.
    TestGlContext gl;
    if (!gl.ok()) GTEST_SKIP() << "no GL context: " << gl.error();
    gl_probe();
    // This compares with the text "NULL", not with a null pointer.
    EXPECT_STRNE(g_gl_vendor, "NULL");
    EXPECT_STRNE(g_gl_version, "NULL");
    EXPECT_NE(std::string(g_gl_extensions).find("GL_ARB_multitexture"), std::string::npos);
    // Mesa's compatibility profile offers all five.
    EXPECT_EQ(g_gl_has_multitexture, 1);
    EXPECT_EQ(g_gl_has_fbo, 1);
    EXPECT_EQ(g_gl_has_generate_mipmap, 1);
    EXPECT_GE(g_texture_units, 2);
    EXPECT_NE(p_glActiveTextureARB, nullptr);
    EXPECT_NE(p_glGenFramebuffersEXT, nullptr);
    EXPECT_NE(p_glGetVertexAttribPointervARB, nullptr);
}

namespace {
// A global, because gl_set_caps takes a plain function, which has no other way to learn the name.
const char* g_refused_name = "";
// The driver's lookup with one name missing.
void* lookup_without(const char* name)
{
    // All other names go to the driver, so a case changes just the flags that depend on the
    // refused one.
    return strcmp(name, g_refused_name) == 0 ? nullptr : SDL_GL_GetProcAddress(name);
}
}  // namespace

TEST(GlCaps, MissingEntryPointClearsItsFlag)
{
    TestGlContext gl;
    if (!gl.ok()) GTEST_SKIP() << "no GL context: " << gl.error();
    gl_probe();
    const std::string all = g_gl_extensions;
    struct Case {
        const char* missing;
        int multitexture, fbo, fragment, vertex;
    };
    // glUseProgramObjectARB serves both shader kinds, so losing it clears both flags.
    // glVertexAttribPointerARB matters to the vertex flag alone.
    const Case cases[] = {
        {"", 1, 1, 1, 1},
        {"glMultiTexCoord2fARB", 0, 1, 1, 1},
        {"glBindFramebufferEXT", 1, 0, 1, 1},
        {"glUseProgramObjectARB", 1, 1, 0, 0},
        {"glVertexAttribPointerARB", 1, 1, 1, 0},
    };
    for (const Case& c : cases) {
        g_refused_name = c.missing;
        // Every call must work out all flags afresh: the second case clears multitexture and the
        // third expects it back.
        gl_set_caps(all.c_str(), lookup_without);
        EXPECT_EQ(g_gl_has_multitexture, c.multitexture) << c.missing;
        EXPECT_EQ(g_gl_has_fbo, c.fbo) << c.missing;
        EXPECT_EQ(g_gl_has_fragment_shader, c.fragment) << c.missing;
        EXPECT_EQ(g_gl_has_vertex_shader, c.vertex) << c.missing;
        // Without multitexture the unit count falls back to 1, whatever the driver offers.
        EXPECT_EQ(g_texture_units > 1, c.multitexture == 1) << c.missing;
    }
    // Pointers alone do not make a feature: the extension must be named too.
    g_refused_name = "";
    gl_set_caps("GL_ARB_multitexture GL_ARB_vertex_shader", lookup_without);
    EXPECT_EQ(g_gl_has_multitexture, 1);
    EXPECT_EQ(g_gl_has_vertex_shader, 1);
    // The driver still supplies the entry points for fragment shaders here; only the extension's
    // name is absent from the list.
    EXPECT_EQ(g_gl_has_fragment_shader, 0);
    EXPECT_EQ(g_gl_has_fbo, 0);
    EXPECT_EQ(g_gl_has_generate_mipmap, 0);
    // A null list counts as one that names no extensions.
    gl_set_caps(nullptr, lookup_without);
    EXPECT_EQ(g_gl_has_multitexture + g_gl_has_vertex_shader + g_gl_has_fragment_shader + g_gl_has_fbo, 0);
    EXPECT_EQ(g_texture_units, 1);
}

TEST(Shader, AllFiveProgramsCompileAndLink)
{
    GL_SETUP(gl);
    // Slot 0 is the fixed pipeline and holds no program, so the loop starts at 1.
    EXPECT_EQ(g_shader_slots[0].program, 0u);
    for (unsigned slot = 1; slot < SHADER_SLOT_COUNT; slot++) {
        const ShaderSlot& s = g_shader_slots[slot];
        ASSERT_NE(s.program, 0u) << slot;
        GLint linked = 0;
        // Asks the driver itself rather than trusting the return value of shaders_init.
        p_glGetObjectParameterivARB(s.program, GL_OBJECT_LINK_STATUS_ARB, &linked);
        EXPECT_EQ(linked, 1) << slot;
    }
    // Sampler units as the drawing code binds them.
    struct Sampler {
        unsigned slot;
        const char* name;
        int unit;
    };
    for (const Sampler& c : {Sampler{3, "nmap", 1}, Sampler{4, "nmap", 1}, Sampler{5, "nmap", 1},
                             Sampler{5, "smap", 2}, Sampler{1, "tex", 0}}) {
        GLint loc = p_glGetUniformLocationARB(g_shader_slots[c.slot].program, c.name);
        // The driver also answers -1 for a uniform the linker dropped as unused, so this shows
        // that the program really reads the sampler.
        ASSERT_NE(loc, -1) << c.name;
        // Starts at a value no case expects, so a query that writes nothing fails.
        GLint unit = -1;
        p_glGetUniformivARB(g_shader_slots[c.slot].program, loc, &unit);
        EXPECT_EQ(unit, c.unit) << c.slot << " " << c.name;
    }
    // Setting a sampler needs its program in use, so shaders_init has to switch back to none when
    // it is done.
    EXPECT_EQ(g_shader_current, 0u);
}

TEST(Shader, UseCountsOnlyRealSwitches)
{
    GL_SETUP(gl);
    g_stat_shader_switches = 0;
    // Slot 7 is out of range and is treated as no program. None was in use before either, so no
    // switch is counted.
    shader_use(7);
    EXPECT_EQ(g_shader_current, 0u);
    shader_use(0);
    EXPECT_EQ(g_stat_shader_switches, 0);
    shader_use(3);
    shader_use(3);
    EXPECT_EQ(g_stat_shader_switches, 1);
    // Checks the driver's own state as well, since a skipped call must not leave it out of step
    // with g_shader_current.
    GLhandleARB current = p_glGetHandleARB(GL_PROGRAM_OBJECT_ARB);
    EXPECT_EQ(current, g_shader_slots[3].program);
    // Going back to the fixed pipeline is a real switch and counts as the second.
    shader_use(0);
    EXPECT_EQ(p_glGetHandleARB(GL_PROGRAM_OBJECT_ARB), 0u);
    EXPECT_EQ(g_stat_shader_switches, 2);
}

namespace {
PFNGLGETUNIFORMLOCATIONARBPROC g_real_uniform_location = nullptr;
int g_envmat_lookups = 0;
// Stands in for the driver's function, counts the lookups of "envmat" and passes each call on.
GLint counting_uniform_location(GLhandleARB program, const GLcharARB* name)
{
    if (strcmp(name, "envmat") == 0) g_envmat_lookups++;
    return g_real_uniform_location(program, name);
}
}  // namespace

TEST(Shader, EnvmatIsStoredAsTheRowMajorMatrixItDescribes)
{
    GL_SETUP(gl);
    // The matrix is not symmetric, so a transposed upload would be noticed: m[1] is 1 and must
    // arrive at got[3], while m[3] is -1 and must arrive at got[1].
    const float m[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    // Per-frame calls must not ask the driver again: one lookup per program in all.
    g_real_uniform_location = p_glGetUniformLocationARB;
    // The real pointer has to be saved first, or the counting function would call itself without
    // end.
    p_glGetUniformLocationARB = counting_uniform_location;
    shader_set_envmat(m);
    shader_set_envmat(m);
    p_glGetUniformLocationARB = g_real_uniform_location;
    // Two programs use the matrix, so two calls make two lookups if the locations are kept, and
    // four if they are not.
    EXPECT_EQ(g_envmat_lookups, 2);
    EXPECT_EQ(g_shader_current, 0u);
    for (unsigned slot : {2u, 4u}) {
        GLint loc = p_glGetUniformLocationARB(g_shader_slots[slot].program, "envmat");
        ASSERT_NE(loc, -1);
        float got[9];
        p_glGetUniformfvARB(g_shader_slots[slot].program, loc, got);
        // GL keeps columns: element (row r, column c) at [3c + r].
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) EXPECT_EQ(got[3 * c + r], m[3 * r + c]) << slot << " " << r << c;
    }
}

TEST(Shader, FailedBuildDeletesEverythingAndFallsBack)
{
    TempDir tmp;
    // Set ahead of GL_SETUP, so that everything logged from there on goes to this test's file.
    setenv("VELK_LOGFILE", tmp.file("log.txt").c_str(), 1);
    GL_SETUP(gl);
    // Kept aside because the failed build sets the slot to 0.
    const unsigned old_program = g_shader_slots[1].program;
    EXPECT_EQ(shader_build(1, "void main() { gl_Position = ftransform(); }", "this is not GLSL", "broken"), 0);
    // One bad program takes down all of them, also those that had linked, so drawing never finds a
    // partly filled table.
    for (const ShaderSlot& s : g_shader_slots) {
        EXPECT_EQ(s.program, 0u);
        EXPECT_EQ(s.vertex, 0u);
        EXPECT_EQ(s.fragment, 0u);
    }
    // With both flags cleared, later code sees no shader support and can stay with the fixed
    // pipeline.
    EXPECT_EQ(g_gl_has_fragment_shader, 0);
    EXPECT_EQ(g_gl_has_vertex_shader, 0);
    auto is_program = reinterpret_cast<PFNGLISPROGRAMPROC>(SDL_GL_GetProcAddress("glIsProgram"));
    ASSERT_NE(is_program, nullptr);
    // GL deletes a program at once only if it is not in use, so this also fails if the old one was
    // left current.
    EXPECT_EQ(is_program(old_program), GL_FALSE);
    EXPECT_NE(read_whole_file(tmp.file("log.txt")).find("fragment shader status for broken:"), std::string::npos);
}

// The "lit" program against its formula at the centre pixel of a textured quad, with
// a tilted light, specular and fog.
TEST(Shader, LitQuadMatchesTheLightingFormula)
{
    GL_SETUP(gl);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1, 1, -1, 1, 1, 3);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    // A w of 0 makes the light directional, and 0.6 and 0.8 give it unit length, so no scaling
    // enters the expected values.
    const float light_pos[4] = {0.0f, 0.6f, 0.8f, 0.0f};
    const float light_ambient[4] = {0.1f, 0.2f, 0.1f, 1.0f};
    const float light_diffuse[4] = {0.5f, 0.4f, 0.3f, 1.0f};
    const float light_specular[4] = {0.6f, 0.5f, 0.4f, 1.0f};
    const float model_ambient[4] = {0.2f, 0.1f, 0.1f, 1.0f};
    const float mat_ambient[4] = {1.0f, 0.5f, 1.0f, 1.0f};
    const float mat_diffuse[4] = {0.8f, 1.0f, 0.6f, 1.0f};
    const float mat_specular[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    const float shininess = 4.0f;
    // GL transforms the position by the modelview matrix of this moment, so the identity must be
    // loaded before.
    glLightfv(GL_LIGHT0, GL_POSITION, light_pos);
    glLightfv(GL_LIGHT0, GL_AMBIENT, light_ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, light_diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, light_specular);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, model_ambient);
    glMaterialfv(GL_FRONT, GL_AMBIENT, mat_ambient);
    glMaterialfv(GL_FRONT, GL_DIFFUSE, mat_diffuse);
    glMaterialfv(GL_FRONT, GL_SPECULAR, mat_specular);
    glMaterialf(GL_FRONT, GL_SHININESS, shininess);
    const float fog_colour[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    const float density = 0.4f;
    // Neither fog nor lighting is enabled with glEnable: a shader reads these settings as built-in
    // uniforms all the same.
    glFogfv(GL_FOG_COLOR, fog_colour);
    glFogf(GL_FOG_DENSITY, density);

    const unsigned char texel[4] = {200, 150, 100, 255};
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    // Nearest filtering of a single texel returns exactly its colour, so no blending enters the
    // result.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);

    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    shader_use(SHADER_LIT);
    glBegin(GL_QUADS);
    // The normal and texture coordinate stay current, so one call of each serves all four corners.
    glNormal3f(0, 0, 1);
    glTexCoord2f(0.5f, 0.5f);
    glVertex3f(-1, -1, -2);
    glVertex3f(1, -1, -2);
    glVertex3f(1, 1, -2);
    glVertex3f(-1, 1, -2);
    glEnd();
    shader_use(SHADER_FIXED);
    auto got = TestGlContext::pixel(gl.size / 2, gl.size / 2);

    // At the centre the viewer looks straight down -z; its reflection about +z meets the light at 0.8.
    const float ndl = 0.8f, rdl = 0.8f;
    // The quad at distance 2 lies halfway between the planes: (2 - 1) / (3 - 1) = 0.5. The fog
    // factor is then exp(-0.2), about 0.819.
    const float z = 0.5f;  // depth of eye z = -2 between the planes 1 and 3; w = 1 under glOrtho
    const float f = std::exp(-density * z);
    for (int c = 0; c < 3; c++) {
        // For red: 0.1 + 0.2 + 0.8 * 0.5 * 0.8 = 0.62. The texel makes it 0.486, the highlight
        // adds 0.3 * 0.41 for 0.609, and fog with no red leaves 0.499, or about 127 of 255.
        float colour = mat_ambient[c] * light_ambient[c] + model_ambient[c] * mat_ambient[c] +
                       mat_diffuse[c] * light_diffuse[c] * ndl;
        colour *= texel[c] / 255.0f;
        // The highlight is added after the texture, so the texel does not tint it.
        colour += mat_specular[c] * light_specular[c] * std::pow(rdl, shininess);
        colour = std::fmin(fog_colour[c] + (colour - fog_colour[c]) * f, 1.0f);
        // The tolerance of 2 steps covers rounding to 8 bits and the precision of the shader's
        // arithmetic.
        EXPECT_NEAR(got[c], colour * 255.0f, 2.0) << "channel " << c;
    }
    glDeleteTextures(1, &tex);
}
