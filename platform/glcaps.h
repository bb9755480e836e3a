// Which optional OpenGL features the driver offers, and the extension entry points.
#pragma once

#include <SDL2/SDL_opengl.h>

// Extension prototypes come from <SDL2/SDL_opengl_glext.h> (GL_GLEXT_PROTOTYPES stays off);
// every entry point is fetched by name at run time in gl_probe.

extern const char* g_gl_vendor;
extern const char* g_gl_renderer;
extern const char* g_gl_version;
extern const char* g_gl_extensions;

// 0 or 1. A flag is 1 only when the extension is named in GL_EXTENSIONS and its entry
// points could be fetched.
extern int g_gl_has_generate_mipmap;   // GL_SGIS_generate_mipmap
extern int g_gl_has_fbo;               // GL_EXT_framebuffer_object
extern int g_gl_has_multitexture;      // GL_ARB_multitexture
extern int g_gl_has_fragment_shader;   // GL_ARB_fragment_shader
extern int g_gl_has_vertex_shader;     // GL_ARB_vertex_shader
extern int g_texture_units;            // 1 unless multitexturing is present

// 1 when this thread has a current GL context. Headless programs (the data builder,
// tests, fuzzing) load assets without one; then no GL object is made and every texture
// name stays 0, instead of calls that only a forgiving driver ignores.
int gl_context_current();

// Reads the driver strings, sets the flags and the unit count, fetches the entry points.
// Needs a current GL context.
void gl_probe();
// gl_probe's second half: the flags from an extensions list (NULL: none) and the entry
// points from lookup (SDL_GL_GetProcAddress in the game). Reads the unit count from the
// current context when multitexturing is present.
void gl_set_caps(const char* extensions, void* (*lookup)(const char* name));
// The extension test: whole blank-separated words of `extensions` only; a name holding a
// blank, or a null list, is never present.
int gl_extension_present(const char* extensions, const char* name);

// The entry points by group, in the order they are fetched; a missing one is null.
#define DV_GL_MULTITEXTURE_ENTRY_POINTS(X) \
  X(PFNGLACTIVETEXTUREARBPROC, glActiveTextureARB) \
  X(PFNGLCLIENTACTIVETEXTUREARBPROC, glClientActiveTextureARB) \
  X(PFNGLMULTITEXCOORD1DARBPROC, glMultiTexCoord1dARB) \
  X(PFNGLMULTITEXCOORD1DVARBPROC, glMultiTexCoord1dvARB) \
  X(PFNGLMULTITEXCOORD1FARBPROC, glMultiTexCoord1fARB) \
  X(PFNGLMULTITEXCOORD1FVARBPROC, glMultiTexCoord1fvARB) \
  X(PFNGLMULTITEXCOORD1IARBPROC, glMultiTexCoord1iARB) \
  X(PFNGLMULTITEXCOORD1IVARBPROC, glMultiTexCoord1ivARB) \
  X(PFNGLMULTITEXCOORD1SARBPROC, glMultiTexCoord1sARB) \
  X(PFNGLMULTITEXCOORD1SVARBPROC, glMultiTexCoord1svARB) \
  X(PFNGLMULTITEXCOORD2DARBPROC, glMultiTexCoord2dARB) \
  X(PFNGLMULTITEXCOORD2DVARBPROC, glMultiTexCoord2dvARB) \
  X(PFNGLMULTITEXCOORD2FARBPROC, glMultiTexCoord2fARB) \
  X(PFNGLMULTITEXCOORD2FVARBPROC, glMultiTexCoord2fvARB) \
  X(PFNGLMULTITEXCOORD2IARBPROC, glMultiTexCoord2iARB) \
  X(PFNGLMULTITEXCOORD2IVARBPROC, glMultiTexCoord2ivARB) \
  X(PFNGLMULTITEXCOORD2SARBPROC, glMultiTexCoord2sARB) \
  X(PFNGLMULTITEXCOORD2SVARBPROC, glMultiTexCoord2svARB) \
  X(PFNGLMULTITEXCOORD3DARBPROC, glMultiTexCoord3dARB) \
  X(PFNGLMULTITEXCOORD3DVARBPROC, glMultiTexCoord3dvARB) \
  X(PFNGLMULTITEXCOORD3FARBPROC, glMultiTexCoord3fARB) \
  X(PFNGLMULTITEXCOORD3FVARBPROC, glMultiTexCoord3fvARB) \
  X(PFNGLMULTITEXCOORD3IARBPROC, glMultiTexCoord3iARB) \
  X(PFNGLMULTITEXCOORD3IVARBPROC, glMultiTexCoord3ivARB) \
  X(PFNGLMULTITEXCOORD3SARBPROC, glMultiTexCoord3sARB) \
  X(PFNGLMULTITEXCOORD3SVARBPROC, glMultiTexCoord3svARB) \
  X(PFNGLMULTITEXCOORD4DARBPROC, glMultiTexCoord4dARB) \
  X(PFNGLMULTITEXCOORD4DVARBPROC, glMultiTexCoord4dvARB) \
  X(PFNGLMULTITEXCOORD4FARBPROC, glMultiTexCoord4fARB) \
  X(PFNGLMULTITEXCOORD4FVARBPROC, glMultiTexCoord4fvARB) \
  X(PFNGLMULTITEXCOORD4IARBPROC, glMultiTexCoord4iARB) \
  X(PFNGLMULTITEXCOORD4IVARBPROC, glMultiTexCoord4ivARB) \
  X(PFNGLMULTITEXCOORD4SARBPROC, glMultiTexCoord4sARB) \
  X(PFNGLMULTITEXCOORD4SVARBPROC, glMultiTexCoord4svARB)

#define DV_GL_FBO_ENTRY_POINTS(X) \
  X(PFNGLISRENDERBUFFEREXTPROC, glIsRenderbufferEXT) \
  X(PFNGLBINDRENDERBUFFEREXTPROC, glBindRenderbufferEXT) \
  X(PFNGLDELETERENDERBUFFERSEXTPROC, glDeleteRenderbuffersEXT) \
  X(PFNGLGENRENDERBUFFERSEXTPROC, glGenRenderbuffersEXT) \
  X(PFNGLRENDERBUFFERSTORAGEEXTPROC, glRenderbufferStorageEXT) \
  X(PFNGLGETRENDERBUFFERPARAMETERIVEXTPROC, glGetRenderbufferParameterivEXT) \
  X(PFNGLISFRAMEBUFFEREXTPROC, glIsFramebufferEXT) \
  X(PFNGLBINDFRAMEBUFFEREXTPROC, glBindFramebufferEXT) \
  X(PFNGLDELETEFRAMEBUFFERSEXTPROC, glDeleteFramebuffersEXT) \
  X(PFNGLGENFRAMEBUFFERSEXTPROC, glGenFramebuffersEXT) \
  X(PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC, glCheckFramebufferStatusEXT) \
  X(PFNGLFRAMEBUFFERTEXTURE1DEXTPROC, glFramebufferTexture1DEXT) \
  X(PFNGLFRAMEBUFFERTEXTURE2DEXTPROC, glFramebufferTexture2DEXT) \
  X(PFNGLFRAMEBUFFERTEXTURE3DEXTPROC, glFramebufferTexture3DEXT) \
  X(PFNGLFRAMEBUFFERRENDERBUFFEREXTPROC, glFramebufferRenderbufferEXT) \
  X(PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVEXTPROC, glGetFramebufferAttachmentParameterivEXT) \
  X(PFNGLGENERATEMIPMAPEXTPROC, glGenerateMipmapEXT)

#define DV_GL_SHADER_ENTRY_POINTS(X) \
  X(PFNGLDELETEOBJECTARBPROC, glDeleteObjectARB) \
  X(PFNGLGETHANDLEARBPROC, glGetHandleARB) \
  X(PFNGLDETACHOBJECTARBPROC, glDetachObjectARB) \
  X(PFNGLCREATESHADEROBJECTARBPROC, glCreateShaderObjectARB) \
  X(PFNGLSHADERSOURCEARBPROC, glShaderSourceARB) \
  X(PFNGLCOMPILESHADERARBPROC, glCompileShaderARB) \
  X(PFNGLCREATEPROGRAMOBJECTARBPROC, glCreateProgramObjectARB) \
  X(PFNGLATTACHOBJECTARBPROC, glAttachObjectARB) \
  X(PFNGLLINKPROGRAMARBPROC, glLinkProgramARB) \
  X(PFNGLUSEPROGRAMOBJECTARBPROC, glUseProgramObjectARB) \
  X(PFNGLVALIDATEPROGRAMARBPROC, glValidateProgramARB) \
  X(PFNGLUNIFORM1FARBPROC, glUniform1fARB) \
  X(PFNGLUNIFORM2FARBPROC, glUniform2fARB) \
  X(PFNGLUNIFORM3FARBPROC, glUniform3fARB) \
  X(PFNGLUNIFORM4FARBPROC, glUniform4fARB) \
  X(PFNGLUNIFORM1IARBPROC, glUniform1iARB) \
  X(PFNGLUNIFORM2IARBPROC, glUniform2iARB) \
  X(PFNGLUNIFORM3IARBPROC, glUniform3iARB) \
  X(PFNGLUNIFORM4IARBPROC, glUniform4iARB) \
  X(PFNGLUNIFORM1FVARBPROC, glUniform1fvARB) \
  X(PFNGLUNIFORM2FVARBPROC, glUniform2fvARB) \
  X(PFNGLUNIFORM3FVARBPROC, glUniform3fvARB) \
  X(PFNGLUNIFORM4FVARBPROC, glUniform4fvARB) \
  X(PFNGLUNIFORM1IVARBPROC, glUniform1ivARB) \
  X(PFNGLUNIFORM2IVARBPROC, glUniform2ivARB) \
  X(PFNGLUNIFORM3IVARBPROC, glUniform3ivARB) \
  X(PFNGLUNIFORM4IVARBPROC, glUniform4ivARB) \
  X(PFNGLUNIFORMMATRIX2FVARBPROC, glUniformMatrix2fvARB) \
  X(PFNGLUNIFORMMATRIX3FVARBPROC, glUniformMatrix3fvARB) \
  X(PFNGLUNIFORMMATRIX4FVARBPROC, glUniformMatrix4fvARB) \
  X(PFNGLGETOBJECTPARAMETERFVARBPROC, glGetObjectParameterfvARB) \
  X(PFNGLGETOBJECTPARAMETERIVARBPROC, glGetObjectParameterivARB) \
  X(PFNGLGETINFOLOGARBPROC, glGetInfoLogARB) \
  X(PFNGLGETATTACHEDOBJECTSARBPROC, glGetAttachedObjectsARB) \
  X(PFNGLGETUNIFORMLOCATIONARBPROC, glGetUniformLocationARB) \
  X(PFNGLGETACTIVEUNIFORMARBPROC, glGetActiveUniformARB) \
  X(PFNGLGETUNIFORMFVARBPROC, glGetUniformfvARB) \
  X(PFNGLGETUNIFORMIVARBPROC, glGetUniformivARB) \
  X(PFNGLGETSHADERSOURCEARBPROC, glGetShaderSourceARB)

#define DV_GL_VERTEX_ATTRIB_ENTRY_POINTS(X) \
  X(PFNGLVERTEXATTRIB1FARBPROC, glVertexAttrib1fARB) \
  X(PFNGLVERTEXATTRIB1SARBPROC, glVertexAttrib1sARB) \
  X(PFNGLVERTEXATTRIB1DARBPROC, glVertexAttrib1dARB) \
  X(PFNGLVERTEXATTRIB2FARBPROC, glVertexAttrib2fARB) \
  X(PFNGLVERTEXATTRIB2SARBPROC, glVertexAttrib2sARB) \
  X(PFNGLVERTEXATTRIB2DARBPROC, glVertexAttrib2dARB) \
  X(PFNGLVERTEXATTRIB3FARBPROC, glVertexAttrib3fARB) \
  X(PFNGLVERTEXATTRIB3SARBPROC, glVertexAttrib3sARB) \
  X(PFNGLVERTEXATTRIB3DARBPROC, glVertexAttrib3dARB) \
  X(PFNGLVERTEXATTRIB4FARBPROC, glVertexAttrib4fARB) \
  X(PFNGLVERTEXATTRIB4SARBPROC, glVertexAttrib4sARB) \
  X(PFNGLVERTEXATTRIB4DARBPROC, glVertexAttrib4dARB) \
  X(PFNGLVERTEXATTRIB4NUBARBPROC, glVertexAttrib4NubARB) \
  X(PFNGLVERTEXATTRIB1FVARBPROC, glVertexAttrib1fvARB) \
  X(PFNGLVERTEXATTRIB1SVARBPROC, glVertexAttrib1svARB) \
  X(PFNGLVERTEXATTRIB1DVARBPROC, glVertexAttrib1dvARB) \
  X(PFNGLVERTEXATTRIB2FVARBPROC, glVertexAttrib2fvARB) \
  X(PFNGLVERTEXATTRIB2SVARBPROC, glVertexAttrib2svARB) \
  X(PFNGLVERTEXATTRIB2DVARBPROC, glVertexAttrib2dvARB) \
  X(PFNGLVERTEXATTRIB3FVARBPROC, glVertexAttrib3fvARB) \
  X(PFNGLVERTEXATTRIB3SVARBPROC, glVertexAttrib3svARB) \
  X(PFNGLVERTEXATTRIB3DVARBPROC, glVertexAttrib3dvARB) \
  X(PFNGLVERTEXATTRIB4FVARBPROC, glVertexAttrib4fvARB) \
  X(PFNGLVERTEXATTRIB4SVARBPROC, glVertexAttrib4svARB) \
  X(PFNGLVERTEXATTRIB4DVARBPROC, glVertexAttrib4dvARB) \
  X(PFNGLVERTEXATTRIB4IVARBPROC, glVertexAttrib4ivARB) \
  X(PFNGLVERTEXATTRIB4BVARBPROC, glVertexAttrib4bvARB) \
  X(PFNGLVERTEXATTRIB4UBVARBPROC, glVertexAttrib4ubvARB) \
  X(PFNGLVERTEXATTRIB4USVARBPROC, glVertexAttrib4usvARB) \
  X(PFNGLVERTEXATTRIB4UIVARBPROC, glVertexAttrib4uivARB) \
  X(PFNGLVERTEXATTRIB4NBVARBPROC, glVertexAttrib4NbvARB) \
  X(PFNGLVERTEXATTRIB4NSVARBPROC, glVertexAttrib4NsvARB) \
  X(PFNGLVERTEXATTRIB4NIVARBPROC, glVertexAttrib4NivARB) \
  X(PFNGLVERTEXATTRIB4NUBVARBPROC, glVertexAttrib4NubvARB) \
  X(PFNGLVERTEXATTRIB4NUSVARBPROC, glVertexAttrib4NusvARB) \
  X(PFNGLVERTEXATTRIB4NUIVARBPROC, glVertexAttrib4NuivARB) \
  X(PFNGLVERTEXATTRIBPOINTERARBPROC, glVertexAttribPointerARB) \
  X(PFNGLENABLEVERTEXATTRIBARRAYARBPROC, glEnableVertexAttribArrayARB) \
  X(PFNGLDISABLEVERTEXATTRIBARRAYARBPROC, glDisableVertexAttribArrayARB) \
  X(PFNGLBINDATTRIBLOCATIONARBPROC, glBindAttribLocationARB) \
  X(PFNGLGETACTIVEATTRIBARBPROC, glGetActiveAttribARB) \
  X(PFNGLGETATTRIBLOCATIONARBPROC, glGetAttribLocationARB) \
  X(PFNGLGETVERTEXATTRIBDVARBPROC, glGetVertexAttribdvARB) \
  X(PFNGLGETVERTEXATTRIBFVARBPROC, glGetVertexAttribfvARB) \
  X(PFNGLGETVERTEXATTRIBIVARBPROC, glGetVertexAttribivARB) \
  X(PFNGLGETVERTEXATTRIBPOINTERVARBPROC, glGetVertexAttribPointervARB)

#define DV_GL_ENTRY_POINTS(X) \
  DV_GL_MULTITEXTURE_ENTRY_POINTS(X) \
  DV_GL_FBO_ENTRY_POINTS(X) \
  DV_GL_SHADER_ENTRY_POINTS(X) \
  DV_GL_VERTEX_ATTRIB_ENTRY_POINTS(X)

// The pointers carry a "p_" prefix so they never clash with the names the system GL
// headers declare; code calls them through these pointers.
#define DV_GL_DECLARE(type, name) extern type p_##name;
DV_GL_ENTRY_POINTS(DV_GL_DECLARE)
#undef DV_GL_DECLARE

// How many names DV_GL_ENTRY_POINTS lists (136).
extern const int g_gl_entry_point_count;
