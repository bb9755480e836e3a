// Screenshots and recording.
// NOTE: screenshot_save is a placeholder that only says no picture was saved; the
// numbered PNG screenshots come with the screenshot module. The video frames and the
// sound recording are whole.
#include "shell/screenshot.h"
#include <SDL2/SDL_opengl.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include "core/file.h"
#include "core/msglog.h"
#include "platform/audio.h"

void screenshot_save()
{
    msg_print("Screenshots are not available yet");
}

int screenshot_video_frame(FILE* out, int width, int height)
{
    if (width <= 0 || height <= 0) return 1;
    size_t row = static_cast<size_t>(width) * 3;
    unsigned char* pixels = static_cast<unsigned char*>(malloc(row * static_cast<size_t>(height)));
    if (!pixels) return 1;
    // Rows of width * 3 bytes are packed only with alignment 1; the default of 4 would
    // overrun the buffer on widths that are not a multiple of 4.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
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
