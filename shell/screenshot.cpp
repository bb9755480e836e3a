// Screenshots and recording: numbered PNG screenshots in the home folder, the video
// frames on standard output and the sound recording of every tick.
#include "shell/screenshot.h"
#include <SDL2/SDL_opengl.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include "core/file.h"
#include "core/image.h"
#include "core/msglog.h"
#include "platform/audio.h"
#include "shell/widget.h"

int g_screenshot_counter = 0;

namespace {

int s_screenshot_pending = 0;

// The window's picture, rows bottom-up as GL gives them, or NULL for want of memory.
unsigned char* read_window(int width, int height)
{
    if (width <= 0 || height <= 0) return nullptr;
    size_t row = static_cast<size_t>(width) * 3;
    unsigned char* pixels = static_cast<unsigned char*>(malloc(row * static_cast<size_t>(height)));
    if (!pixels) return nullptr;
    // Rows of width * 3 bytes are packed only with alignment 1; the default of 4 would
    // overrun the buffer on widths that are not a multiple of 4.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    return pixels;
}

// The number of a "screenshot<digits>..." name; -1 for any other name. Numbers too
// large to count on from are left out, so the counter never overflows.
long long screenshot_name_number(const char* name)
{
    static const char prefix[] = "screenshot";
    if (strncmp(name, prefix, sizeof prefix - 1) != 0) return -1;
    const char* p = name + sizeof prefix - 1;
    if (*p < '0' || *p > '9') return -1;
    long long n = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        n = n * 10 + (*p - '0');
        if (n > INT_MAX - 2) return -1;
    }
    return n;
}

// The home folder's path of a screenshot name with a suffix; 0 when there is no home
// folder or the path does not fit.
int home_path(char* out, size_t size, const char* name, const char* suffix)
{
    const char* home = fs_home_folder();
    if (!home) return 0;
    int n = snprintf(out, size, "%s%s%s", home, name, suffix);
    return n > 0 && static_cast<size_t>(n) < size;
}

// Writes the picture through a temporary file, so a failed write leaves no broken
// screenshot behind. 1 when the screenshot is there.
int write_screenshot(const char* name, const unsigned char* pixels, int width, int height)
{
    char path[FS_PATH_MAX], tmp[FS_PATH_MAX];
    if (!home_path(path, sizeof path, name, "") || !home_path(tmp, sizeof tmp, name, ".tmp")) return 0;
    fs_make_folders(path);
    int ok = img_write_png_rgb(tmp, pixels, width, height);
    if (ok && rename(tmp, path) == 0) return 1;
    remove(tmp);
    return 0;
}

}  // namespace

int screenshot_next_number()
{
    if (g_screenshot_counter > 0) return g_screenshot_counter++;
    long long m = 0;
    if (const char* const* names = fs_list())
        for (; *names; names++) {
            long long n = screenshot_name_number(*names);
            if (n > m) m = n;
        }
    g_screenshot_counter = static_cast<int>(m + 2);
    return static_cast<int>(m + 1);
}

void screenshot_save()
{
    s_screenshot_pending = 1;
}

void screenshot_before_swap()
{
    if (!s_screenshot_pending) return;
    s_screenshot_pending = 0;
    char name[32];
    int number = screenshot_next_number();
    // A file of that number that came after the count (another game running) is kept.
    for (int tries = 0; tries < 1000; tries++) {
        snprintf(name, sizeof name, "screenshot%03d.png", number);
        char path[FS_PATH_MAX];
        if (!home_path(path, sizeof path, name, "") || access(path, F_OK) != 0) break;
        number = screenshot_next_number();
    }
    unsigned char* pixels = read_window(g_screen_w, g_screen_h);
    if (!pixels) {
        msg_printf("Can't save \"%s\": out of memory", name);
        return;
    }
    int ok = write_screenshot(name, pixels, g_screen_w, g_screen_h);
    free(pixels);
    if (ok) msg_printf("Saved \"%s\"", name);
    else msg_printf("Can't save \"%s\"", name);
}

int screenshot_video_frame(FILE* out, int width, int height)
{
    unsigned char* pixels = read_window(width, height);
    if (!pixels) return 1;
    size_t row = static_cast<size_t>(width) * 3;
    int ok = fprintf(out, "P6\n%d %d\n255\n", width, height) > 0;
    // GL gives the bottom row first; the picture starts at the top.
    for (int y = height - 1; ok && y >= 0; y--) ok = fwrite(pixels + row * static_cast<size_t>(y), 1, row, out) == row;
    // Whole frames reach the reader as they are made.
    ok = ok && fflush(out) == 0;
    int error = errno;
    free(pixels);
    if (ok) return 1;
    msg_printf("Video recording stopped: can't write to standard output (%s)", strerror(error));
    return 0;
}

void screenshot_audio_tick(VelkAudio* audio, Stream* file)
{
    const ReadbackAudio* block = audio ? velk_audio_read(audio) : nullptr;
    if (block && block->bytes && file) fs_write(file, block->bytes, block->size);
}
