// The game's five GLSL programs, built from the sources below, and the program switch.
// The programs read the fixed-function state (light 0, front material, light model, fog),
// so drawing code sets that state the same way with or without shaders.
#include "core/shader.h"
#include <cstdlib>
#include <cstring>
#include "platform/log.h"
#include "platform/glcaps.h"

// Turns the shader texts into linked programs, keeps their handles in slots and selects one at a
// time. shaders_init joins the text pieces for each slot, shader_build compiles and links them,
// and the sampler units are set once all five have linked. It is all or nothing: one failure
// deletes every program and clears the capability flags, so drawing falls back to the
// fixed-function pipeline. shader_use remembers the selected slot, so program changes must go
// through it or that record becomes stale.
ShaderSlot g_shader_slots[SHADER_SLOT_COUNT];
// Slot 0 is not built, as shader_build rejects it, so its handle stays 0; passing 0 to OpenGL
// selects the fixed-function pipeline.
unsigned g_shader_current = 0;
int g_stat_shader_switches = 0;

// "envmat" of slots 2 and 4, looked up once per program; -1 until then.
static int s_envmat_location[2] = {-1, -1};
// A separate flag is needed because -1 is also OpenGL's answer for a uniform that is not there;
// testing the location alone would repeat a failed lookup on every call.
static int s_envmat_looked_up[2] = {0, 0};

// Shared by "lit", "norm_lit" and "norm_spec_lit"; TANGENT adds the tangent of set 1.
static const char* const kLitVaryings = R"(
varying vec3 v_normal;
varying vec3 v_light;
varying vec3 v_viewer;
varying vec4 v_diffuse;
varying vec4 v_ambient;
#ifdef TANGENT
varying vec3 v_tangent;
#endif
)";

// All vectors are in eye space. The light position is normalised without using the vertex, so
// light 0 acts as a directional light. v_viewer runs from the eye to the vertex, the direction
// reflect() expects in the fragment stage.
static const char* const kLitVertexBody = R"(
void main()
{
    v_normal = normalize(gl_NormalMatrix * gl_Normal);
    v_light = normalize(gl_LightSource[0].position.xyz);
    vec4 eye = gl_ModelViewMatrix * gl_Vertex;
    v_viewer = eye.xyz / eye.w;
    v_diffuse = gl_FrontMaterial.diffuse * gl_LightSource[0].diffuse;
    v_ambient = gl_FrontMaterial.ambient * gl_LightSource[0].ambient
              + gl_LightModel.ambient * gl_FrontMaterial.ambient;
    v_ambient.a = min(v_ambient.a, 1.0);
    gl_TexCoord[0] = gl_MultiTexCoord0;
#ifdef TANGENT
    v_tangent = normalize(gl_NormalMatrix * gl_MultiTexCoord1.xyz);
#endif
    gl_Position = ftransform();
}
)";

// Per-pixel lighting of the three lit programs. NORMAL_MAP bends the normal by "nmap";
// SPEC_MAP takes the specular colour and exponent from "smap".
static const char* const kLitFragmentBody = R"(
uniform sampler2D tex;
#ifdef NORMAL_MAP
uniform sampler2D nmap;
#endif
#ifdef SPEC_MAP
uniform sampler2D smap;
#endif
void main()
{
    vec3 n = normalize(v_normal);
#ifdef NORMAL_MAP
    vec3 t = normalize(v_tangent - n * dot(n, v_tangent));
    vec3 b = cross(n, t);
    n = normalize(mat3(t, b, n) * (texture2D(nmap, gl_TexCoord[0].st).rgb * 2.0 - 1.0));
#endif
    float ndl = dot(n, v_light);
    float rdl = max(dot(reflect(normalize(v_viewer), n), v_light), 0.0);
    if (ndl < 0.0) {
        ndl = 0.0;
        rdl = 0.0;
    }
    vec4 colour = v_ambient;
    colour.rgb += v_diffuse.rgb * ndl;
    colour *= texture2D(tex, gl_TexCoord[0].st);
#ifdef SPEC_MAP
    vec4 s = texture2D(smap, gl_TexCoord[0].st);
    float e = s.a * 128.0 + 0.125;
    if (e >= 127.875) e = gl_FrontMaterial.shininess;
    colour.rgb += s.rgb * gl_LightSource[0].specular.rgb * pow(rdl, e);
#else
    colour.rgb += gl_FrontMaterial.specular.rgb * gl_LightSource[0].specular.rgb
                * pow(rdl, gl_FrontMaterial.shininess);
#endif
    float z = gl_FragCoord.z / gl_FragCoord.w;
    float f = clamp(exp2(-1.4426950408889634 * gl_Fog.density * z), 0.0, 1.0);
    colour.rgb = mix(gl_Fog.color.rgb, colour.rgb, f);
    gl_FragColor = colour;
}
)";

// With NORMAL_MAP the stage also passes the tangent and the texture coordinates that the bump
// lookup needs. The colour comes from gl_Color, not from lighting, so the caller's current colour
// tints the reflection.
static const char* const kEnvVertex = R"(
varying vec3 v_normal;
varying vec3 v_viewer;
varying vec4 v_colour;
#ifdef NORMAL_MAP
varying vec3 v_tangent;
#endif
void main()
{
    v_normal = gl_NormalMatrix * gl_Normal;
    vec4 eye = gl_ModelViewMatrix * gl_Vertex;
#ifdef NORMAL_MAP
    v_viewer = eye.xyz;
    v_tangent = normalize(gl_NormalMatrix * gl_MultiTexCoord1.xyz);
    gl_TexCoord[0] = gl_MultiTexCoord0;
#else
    v_viewer = eye.xyz / eye.w;
#endif
    v_colour = gl_Color;
    gl_Position = ftransform();
}
)";

// A polar environment map: centre straight up (+y), rim at radius 0.5 straight down.
static const char* const kEnvFragment = R"(
uniform sampler2D tex;
uniform mat3 envmat;
varying vec3 v_normal;
varying vec3 v_viewer;
varying vec4 v_colour;
#ifdef NORMAL_MAP
uniform sampler2D nmap;
varying vec3 v_tangent;
#endif
void main()
{
    vec3 n = normalize(v_normal);
#ifdef NORMAL_MAP
    vec3 t = normalize(v_tangent - n * dot(n, v_tangent));
    vec3 b = cross(n, t);
    n = normalize(mat3(t, b, n) * (texture2D(nmap, gl_TexCoord[0].st).rgb * 2.0 - 1.0));
#endif
    vec3 v = normalize(envmat * reflect(v_viewer, n));
    // Straight up or down the direction round the axis is unset; any one serves there.
    float across = length(v.xz);
    vec2 around = across > 0.0 ? v.xz / across : vec2(0.0);
    vec2 uv = around * acos(clamp(v.y, -1.0, 1.0)) * 0.15915494309189535 + 0.5;
    gl_FragColor = texture2D(tex, uv) * v_colour;
}
)";

// GLSL wants the version directive ahead of other code, so it is the first piece joined, before
// the defines.
static const char* const kVersion = "#version 110\n";

struct ProgramSource {
    const char* name;
    const char* defines;  // prepended to both stages
    int lit;              // 1: the lit pair, 0: the environment pair
};

// Entry i belongs to slot i + 1, so the order must match the SHADER_ constants. "norm_env" needs
// no TANGENT because the environment sources declare the tangent under NORMAL_MAP, while the lit
// ones use a separate define.
static const ProgramSource kPrograms[SHADER_SLOT_COUNT - 1] = {
    {"lit", "", 1},
    {"env", "", 0},
    {"norm_lit", "#define TANGENT\n#define NORMAL_MAP\n", 1},
    {"norm_env", "#define NORMAL_MAP\n", 0},
    {"norm_spec_lit", "#define TANGENT\n#define NORMAL_MAP\n#define SPEC_MAP\n", 1},
};

// Joins the pieces of one stage's text.
static char* shader_join(const char* const* parts, int count)
{
    // Starts at 1 for the terminator. The caller owns the returned text and frees it; null means
    // the allocation failed.
    size_t size = 1;
    for (int i = 0; i < count; i++) size += strlen(parts[i]);
    char* text = static_cast<char*>(malloc(size));
    if (!text) return nullptr;
    // strcat looks for the end of the existing string, so the fresh memory must hold an empty one
    // first.
    text[0] = '\0';
    for (int i = 0; i < count; i++) strcat(text, parts[i]);
    return text;
}

// Logs an object's info log when it holds any text.
static void shader_log_info(GLhandleARB object, const char* what, const char* name)
{
    GLint length = 0;
    p_glGetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
    if (length < 1) return;
    // One byte beyond the reported length leaves room for the terminator written below, whatever
    // count the driver returns in got.
    char* text = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (!text) return;
    GLsizei got = 0;
    p_glGetInfoLogARB(object, length, &got, text);
    text[got < length ? got : length] = '\0';
    if (text[0]) velk_log("%s for %s:\n%s\n", what, name, text);
    free(text);
}

// The log is written before the status is read, so warnings from a successful compile show up too.
// The null length argument tells OpenGL that the source is zero-terminated.
static int shader_compile(GLhandleARB object, const char* source, const char* what, const char* name)
{
    p_glShaderSourceARB(object, 1, &source, nullptr);
    p_glCompileShaderARB(object);
    shader_log_info(object, what, name);
    GLint ok = 0;
    p_glGetObjectParameterivARB(object, GL_OBJECT_COMPILE_STATUS_ARB, &ok);
    return ok != 0;
}

// Deletes every object of every slot and falls back to the fixed-function pipeline:
// leaving the handles of deleted objects in the slots would let drawing select them.
static void shader_delete_all()
{
    // Must come before the slots are cleared. OpenGL only marks a program for deletion while it is
    // in use, so it is deselected first.
    shader_use(SHADER_FIXED);
    for (ShaderSlot& s : g_shader_slots) {
        // A build can stop before the program exists, for instance when a stage does not compile,
        // so detaching needs all three handles while each deletion checks its own.
        if (s.program && s.vertex && s.fragment) {
            p_glDetachObjectARB(s.program, s.vertex);
            p_glDetachObjectARB(s.program, s.fragment);
        }
        if (s.vertex) p_glDeleteObjectARB(s.vertex);
        if (s.fragment) p_glDeleteObjectARB(s.fragment);
        if (s.program) p_glDeleteObjectARB(s.program);
        s = ShaderSlot{0, 0, 0};
    }
    // With these flags at 0, shader_set_envmat and shaders_init return at once, and shaders_init
    // can tell that the cleanup has already run.
    g_gl_has_fragment_shader = 0;
    g_gl_has_vertex_shader = 0;
    // Locations belong to one linked program, so a later build has to look them up again.
    s_envmat_location[0] = s_envmat_location[1] = -1;
    s_envmat_looked_up[0] = s_envmat_looked_up[1] = 0;
}

// Returns 1 with the slot filled, or 0. A failure after the slot check also removes the programs
// already built in other slots. The name is used only in the log.
int shader_build(unsigned slot, const char* vertex_source, const char* fragment_source, const char* name)
{
    if (slot < 1 || slot >= SHADER_SLOT_COUNT) return 0;
    ShaderSlot& s = g_shader_slots[slot];
    // Handles go straight into the slot, so shader_delete_all can find them whichever later step
    // fails.
    s.vertex = p_glCreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
    s.fragment = p_glCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
    // The chain stops at the first failure: if the vertex stage does not compile, the fragment
    // stage is not tried and its log does not appear.
    int ok = s.vertex && s.fragment &&
             shader_compile(s.vertex, vertex_source, "vertex shader status", name) &&
             shader_compile(s.fragment, fragment_source, "fragment shader status", name);
    if (ok) {
        s.program = p_glCreateProgramObjectARB();
        ok = s.program != 0;
    }
    if (ok) {
        p_glAttachObjectARB(s.program, s.vertex);
        p_glAttachObjectARB(s.program, s.fragment);
        p_glLinkProgramARB(s.program);
        shader_log_info(s.program, "link status", name);
        GLint linked = 0;
        p_glGetObjectParameterivARB(s.program, GL_OBJECT_LINK_STATUS_ARB, &linked);
        ok = linked != 0;
    }
    if (!ok) shader_delete_all();
    return ok;
}

// Gives a sampler its texture unit, where the program has the sampler.
static void shader_set_sampler(unsigned slot, const char* name, int unit)
{
    // glUniform calls act on the program in use, so it has to be selected first; the
    // fixed-function pipeline is put back afterwards.
    shader_use(slot);
    GLint location = p_glGetUniformLocationARB(g_shader_slots[slot].program, name);
    if (location != -1) p_glUniform1iARB(location, unit);
    shader_use(SHADER_FIXED);
}

int shaders_init()
{
    if (!g_gl_has_fragment_shader || !g_gl_has_vertex_shader) return 0;
    shader_use(SHADER_FIXED);
    // Zero handles mark slots as not built, so a cleanup halfway through the loop deletes only
    // what this run has created.
    for (ShaderSlot& s : g_shader_slots) s = ShaderSlot{0, 0, 0};
    for (unsigned slot = 1; slot < SHADER_SLOT_COUNT; slot++) {
        const ProgramSource& p = kPrograms[slot - 1];
        char* vertex;
        char* fragment;
        // The lit pair shares one varyings block so both stages declare the same names. Its fog
        // factor exp2(-1.4427 * density * z) equals exp(-density * z), because 1.4427 is 1 / ln 2.
        if (p.lit) {
            const char* v[] = {kVersion, p.defines, kLitVaryings, kLitVertexBody};
            const char* f[] = {kVersion, p.defines, kLitVaryings, kLitFragmentBody};
            vertex = shader_join(v, 4);
            fragment = shader_join(f, 4);
        } else {
            const char* v[] = {kVersion, p.defines, kEnvVertex};
            const char* f[] = {kVersion, p.defines, kEnvFragment};
            vertex = shader_join(v, 3);
            fragment = shader_join(f, 3);
        }
        int ok = vertex && fragment && shader_build(slot, vertex, fragment, p.name);
        // The texts can go as soon as the build returns, since OpenGL copies shader source when it
        // is given. If one join failed, its pointer is null and free accepts that.
        free(vertex);
        free(fragment);
        if (!ok) {
            // A build that failed has cleaned up; one that never started has not.
            if (g_gl_has_fragment_shader) shader_delete_all();
            return 0;
        }
    }
    // "tex" needs no call, because samplers start at unit 0. Drawing code must bind the normal map
    // to unit 1 and the specular map to unit 2.
    shader_set_sampler(SHADER_NORM_LIT, "nmap", 1);
    shader_set_sampler(SHADER_NORM_ENV, "nmap", 1);
    shader_set_sampler(SHADER_NORM_SPEC_LIT, "nmap", 1);
    // The alpha of this map sets the specular exponent as a * 128 + 0.125: 0.5 gives 64.125, while
    // 1.0 gives 128.125, which passes the 127.875 limit and takes the material's shininess
    // instead.
    shader_set_sampler(SHADER_NORM_SPEC_LIT, "smap", 2);
    return 1;
}

void shader_use(unsigned slot)
{
    // Selecting the current slot again costs no OpenGL call and is not counted; an unknown slot is
    // ignored and the current program stays.
    if (slot >= SHADER_SLOT_COUNT || slot == g_shader_current) return;
    g_shader_current = slot;
    // The pointer is tested because the fixed slot may be requested where the shader entry points
    // were not loaded.
    if (p_glUseProgramObjectARB) p_glUseProgramObjectARB(g_shader_slots[slot].program);
    g_stat_shader_switches++;
}

// The matrix turns the reflected eye-space direction into the map's axes, where y decides the
// distance from the centre as acos(y) / (2 pi): y = 1 gives 0, y = 0 gives 0.25 and y = -1 gives
// 0.5.
void shader_set_envmat(const float m[9])
{
    if (!g_gl_has_fragment_shader || !g_gl_has_vertex_shader) return;
    const unsigned slots[2] = {SHADER_ENV, SHADER_NORM_ENV};
    for (int i = 0; i < 2; i++) {
        const ShaderSlot& s = g_shader_slots[slots[i]];
        if (!s.program) continue;
        shader_use(slots[i]);
        if (!s_envmat_looked_up[i]) {
            s_envmat_location[i] = p_glGetUniformLocationARB(s.program, "envmat");
            s_envmat_looked_up[i] = 1;
        }
        // m is row-major; GL transposes it into the column-major matrix it describes.
        if (s_envmat_location[i] != -1) p_glUniformMatrix3fvARB(s_envmat_location[i], 1, GL_TRUE, m);
    }
    // The fixed-function pipeline is left selected whatever was active before, so callers must set
    // the matrix first and choose their program afterwards.
    shader_use(SHADER_FIXED);
}
