// A hidden window with a compatibility OpenGL context for tests that draw (Mesa renders
// offscreen under SDL_VIDEODRIVER=offscreen), plus a pixel reader.
#pragma once
#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <array>

struct TestGlContext {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    int size = 0;

    // A square window, or side x height when a height is given.
    explicit TestGlContext(int side = 64, int height = 0) : size(side)
    {
        if (height <= 0) height = side;
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
        // One more reference to the GL library than SDL drops: Mesa stays loaded to the
        // end of the process, so what it keeps for itself is not reported as leaked.
        SDL_GL_LoadLibrary(nullptr);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        window = SDL_CreateWindow("test", 0, 0, side, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (window) context = SDL_GL_CreateContext(window);
        if (context) glViewport(0, 0, side, height);
    }
    ~TestGlContext()
    {
        if (context) SDL_GL_DeleteContext(context);
        if (window) SDL_DestroyWindow(window);
        // The video subsystem stays up with the library (above); each test is its own process.
    }
    TestGlContext(const TestGlContext&) = delete;
    TestGlContext& operator=(const TestGlContext&) = delete;

    bool ok() const { return context != nullptr; }
    const char* error() const { return SDL_GetError(); }

    // RGBA of the pixel at (x, y), y counted from the bottom row.
    static std::array<int, 4> pixel(int x, int y)
    {
        unsigned char p[4] = {0, 0, 0, 0};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2], p[3]};
    }
};
