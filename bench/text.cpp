// Text drawing: one frame of 10,000 glyphs from the generated font (100 lines of 100),
// under an offscreen GL context, finished with glFinish so the driver's work counts.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>
#include "core/file.h"
#include "core/text.h"
#include "tests/gl_context.h"

namespace {

void BM_Text10000Glyphs(benchmark::State& state)
{
    // The last argument 0 keeps a driver already chosen in the environment. This has to come
    // before the GL context is made, since SDL reads it when video starts.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    const char* build = getenv("DV_GAME_DIR");
    setenv("DV_HOME", build ? build : DV_GAME_DIR, 1);
    fs_reset();
    TestGlContext gl(512);
    if (!gl.ok()) {
        state.SkipWithError("no GL context");
        return;
    }
    fonts_load();
    if (!g_font.texture) {
        state.SkipWithError("@font.png did not load");
        return;
    }
    std::string page;
    const char* words = "The quick brown fox jumps over the lazy dog; 0123456789 (RACE) #42! ";
    for (int line = 0; line < 100; line++) {
        // The sentence is repeated past 100 characters and then cut to exactly 100, so 100 rows
        // give the 10,000 glyphs reported below; the newlines are not counted.
        std::string row;
        while (row.size() < 100) row += words;
        row.resize(100);
        for (char& c : row)
            if (c == ' ') c = '_';  // every character a glyph
        page += row + "\n";
    }
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit is one pixel of the 512 context, with y upwards, so the text starts near the top at
    // 505.
    glOrtho(0, 512, 0, 512, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        // Without this reset the translation and scale would pile up from frame to frame and move
        // the text out of view.
        glLoadIdentity();
        glTranslatef(0, 505, 0);
        glScalef(5, 5, 1);
        text_draw(1, 1, 1, 1, page.c_str());
        glFinish();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}
BENCHMARK(BM_Text10000Glyphs)->Unit(benchmark::kMillisecond);

void BM_TextWidth10000Glyphs(benchmark::State& state)
{
    // Measures a single unbroken line and draws nothing.
    std::string text(10000, 'm');
    for (auto _ : state) benchmark::DoNotOptimize(text_width(text.c_str()));
    state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}
BENCHMARK(BM_TextWidth10000Glyphs)->Unit(benchmark::kMicrosecond);

}  // namespace
