// Asks the driver which optional OpenGL features it offers and fetches their entry points.
#include "platform/glcaps.h"
#include <SDL2/SDL.h>
#include <cstring>
#include "platform/log.h"

const char* g_gl_vendor = "NULL";
const char* g_gl_renderer = "NULL";
const char* g_gl_version = "NULL";
const char* g_gl_extensions = "NULL";

int g_gl_has_generate_mipmap = 0;
int g_gl_has_fbo = 0;
int g_gl_has_multitexture = 0;
int g_gl_has_fragment_shader = 0;
int g_gl_has_vertex_shader = 0;
int g_texture_units = 1;

#define DV_GL_DEFINE(type, name) type p_##name = nullptr;
DV_GL_ENTRY_POINTS(DV_GL_DEFINE)
#undef DV_GL_DEFINE

#define DV_GL_COUNT(type, name) +1
const int g_gl_entry_point_count = 0 DV_GL_ENTRY_POINTS(DV_GL_COUNT);
#undef DV_GL_COUNT

static const char* gl_string(GLenum which)
{
    const GLubyte* s = glGetString(which);
    return s ? reinterpret_cast<const char*>(s) : "NULL";
}

int gl_context_current()
{
    return SDL_GL_GetCurrentContext() != nullptr;
}

int gl_extension_present(const char* extensions, const char* name)
{
    if (!extensions || !name || !*name || strchr(name, ' ')) return 0;
    size_t len = strlen(name);
    for (const char* at = strstr(extensions, name); at; at = strstr(at + len, name)) {
        bool starts = at == extensions || at[-1] == ' ';
        bool ends = at[len] == '\0' || at[len] == ' ';
        if (starts && ends) return 1;
    }
    return 0;
}

// Fetches one entry point; 1 when the lookup gave a pointer. Glvnd hands out a dispatch
// stub for any "gl" name, so a pointer alone proves little: the extension test decides too.
template <typename T>
static int gl_fetch(T& pointer, void* (*lookup)(const char*), const char* name)
{
    pointer = reinterpret_cast<T>(lookup(name));
    return pointer != nullptr;
}

void gl_probe()
{
    g_gl_vendor = gl_string(GL_VENDOR);
    g_gl_renderer = gl_string(GL_RENDERER);
    g_gl_version = gl_string(GL_VERSION);
    g_gl_extensions = gl_string(GL_EXTENSIONS);
    // A missing extensions string means no extension at all, not one named "NULL".
    gl_set_caps(glGetString(GL_EXTENSIONS) ? g_gl_extensions : nullptr, SDL_GL_GetProcAddress);
}

void gl_set_caps(const char* ext, void* (*lookup)(const char* name))
{
    g_gl_has_generate_mipmap = gl_extension_present(ext, "GL_SGIS_generate_mipmap");
    g_gl_has_fbo = gl_extension_present(ext, "GL_EXT_framebuffer_object");
    g_gl_has_multitexture = gl_extension_present(ext, "GL_ARB_multitexture");
    g_gl_has_fragment_shader = gl_extension_present(ext, "GL_ARB_fragment_shader");
    g_gl_has_vertex_shader = gl_extension_present(ext, "GL_ARB_vertex_shader");

    // Every pointer is fetched; a miss in a group clears the flags that need the group.
    int have_multitexture = 1, have_fbo = 1, have_shader_objects = 1, have_attribs = 1;
#define DV_GL_FETCH(type, name) if (!gl_fetch(p_##name, lookup, #name)) *group = 0;
    int* group = &have_multitexture;
    DV_GL_MULTITEXTURE_ENTRY_POINTS(DV_GL_FETCH)
    group = &have_fbo;
    DV_GL_FBO_ENTRY_POINTS(DV_GL_FETCH)
    group = &have_shader_objects;
    DV_GL_SHADER_ENTRY_POINTS(DV_GL_FETCH)
    group = &have_attribs;
    DV_GL_VERTEX_ATTRIB_ENTRY_POINTS(DV_GL_FETCH)
#undef DV_GL_FETCH

    if (!have_multitexture) g_gl_has_multitexture = 0;
    if (!have_fbo) g_gl_has_fbo = 0;
    if (!have_shader_objects) g_gl_has_fragment_shader = 0, g_gl_has_vertex_shader = 0;
    if (!have_attribs) g_gl_has_vertex_shader = 0;

    g_texture_units = 1;
    if (g_gl_has_multitexture) {
        GLint units = 1;
        glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
        g_texture_units = units >= 1 ? units : 1;
        velk_log("%d texture units\n", g_texture_units);
    }
}
