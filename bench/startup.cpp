// Time from process start to the first frame on rabbithill, whole processes of the real
// program under SDL's offscreen driver (the first frame it writes with --record-video),
// with the peak memory of each run; beside it the floor of a process that only opens a
// GL window and shows one frame, measured the same way in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <string>
#include "platform/window.h"
#include "../tests/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the first byte on fd, then drains the pipe; false when none came in time.
bool wait_first_byte(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) return false;
    char c;
    return read(fd, &c, 1) == 1;
}

void drain(int fd)
{
    char buf[65536];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

// The frame's header line comes first; a whole frame follows at once (it is flushed as one).
void game_first_frame(benchmark::State& state)
{
    const std::string game = std::string(DV_GAME_DIR) + "/dirtvane";
    double peak_mb = 0;
    for (auto _ : state) {
        TempDir home;
        int fds[2];
        if (pipe(fds) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        auto begin = Clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            setenv("XDG_DATA_HOME", home.file("xdg").c_str(), 1);
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            unsetenv("DV_HOME");
            dup2(fds[1], 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            close(fds[0]);
            execl(game.c_str(), game.c_str(), "--track", "rabbithill", "--record-video", "--nosound", "--lock-fps",
                  "128", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        bool ok = wait_first_byte(fds[0]);
        double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        kill(pid, SIGTERM);
        drain(fds[0]);
        close(fds[0]);
        int status = 0;
        rusage use = {};
        wait4(pid, &status, 0, &use);
        if (!ok) {
            state.SkipWithError("no frame");
            break;
        }
        state.SetIterationTime(seconds);
        peak_mb = use.ru_maxrss / 1024.0;
    }
    state.counters["peak_MB"] = peak_mb;
}
BENCHMARK(game_first_frame)->UseManualTime()->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond);

// The floor: a process of this program that opens the same kind of window and frames one
// picture, then says so.
void bare_window_first_frame(benchmark::State& state)
{
    double peak_mb = 0;
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        auto begin = Clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            setenv("VELK_LOGFILE", "/dev/null", 1);
            VelkWindow* w = velk_window_open("floor", 1024, 768, 16, 0, 16, 0, 0);
            if (w && velk_frame_begin(w)) velk_frame_end(w);
            char c = w ? 1 : 0;
            if (write(fds[1], &c, 1) != 1) _exit(1);
            _exit(0);
        }
        close(fds[1]);
        bool ok = wait_first_byte(fds[0]);
        double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        close(fds[0]);
        int status = 0;
        rusage use = {};
        wait4(pid, &status, 0, &use);
        if (!ok) {
            state.SkipWithError("no window");
            break;
        }
        state.SetIterationTime(seconds);
        peak_mb = use.ru_maxrss / 1024.0;
    }
    state.counters["peak_MB"] = peak_mb;
}
BENCHMARK(bare_window_first_frame)->UseManualTime()->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond);

}  // namespace
