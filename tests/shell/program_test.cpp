// The game as a player runs it: the real program with a home of its own, its frames on
// standard output, an orderly end on SIGTERM with the settings written; the start-up
// failures that end it with a message and exit code 1; and the sequences driven in process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include "bike/race_state.h"
#include "core/file.h"
#include "core/image.h"
#include "core/settings.h"
#include "platform/input.h"
#include "platform/window.h"
#include "race/race.h"
#include "shell/mainloop.h"
#include "shell/render.h"
#include "shell/screenshot.h"
#include "shell/startup.h"
#include "shell/widget.h"
#include "temp_dir.h"
#include "terrain/track.h"

namespace {

const std::string GAME = std::string(DV_GAME_DIR) + "/dirtvane";

struct Child {
    pid_t pid = -1;
    int out = -1;
};

// Starts the program with the environment changes given ("NAME=value", or "NAME" to
// remove it); standard output is a pipe, standard error a file.
Child start(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& err_file)
{
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& e : env) {
            size_t eq = e.find('=');
            if (eq == std::string::npos) unsetenv(e.c_str());
            else setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        dup2(fds[1], 1);
        int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) dup2(err, 2);
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, 0);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv = {const_cast<char*>(GAME.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(GAME.c_str(), argv.data());
        _exit(127);
    }
    close(fds[1]);
    return {pid, fds[0]};
}

// Reads exactly n bytes, waiting at most timeout_ms for each piece; false at the end.
bool read_exact(int fd, char* buf, size_t n, int timeout_ms = 60000)
{
    size_t got = 0;
    while (got < n) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        ssize_t r = read(fd, buf + got, n - got);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// One "P6" frame: its header, then width x height x 3 bytes. 0 at a clean end of the
// stream, -1 for a malformed or cut frame.
int read_frame(int fd, int* w, int* h, std::vector<char>* pixels)
{
    std::string header;
    int newlines = 0;
    char c;
    while (newlines < 3) {
        ssize_t r = read(fd, &c, 1);
        if (r == 0 && header.empty()) return 0;
        if (r <= 0 || header.size() > 32) return -1;
        header += c;
        if (c == '\n') newlines++;
    }
    char magic[3] = {};
    int maxval = 0;
    if (sscanf(header.c_str(), "%2s %d %d %d", magic, w, h, &maxval) != 4 || std::string(magic) != "P6" || maxval != 255)
        return -1;
    if (header != "P6\n" + std::to_string(*w) + " " + std::to_string(*h) + "\n255\n") return -1;
    pixels->resize(static_cast<size_t>(*w) * *h * 3);
    return read_exact(fd, pixels->data(), pixels->size()) ? 1 : -1;
}

int wait_code(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the program to its end; its exit code, standard output and standard error.
struct Ran {
    int code;
    std::string out, err;
};
Ran run(const std::vector<std::string>& args, const std::vector<std::string>& env, const TempDir& tmp)
{
    Child c = start(args, env, tmp.file("err"));
    std::string out;
    char buf[4096];
    for (ssize_t r; (r = read(c.out, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(r));
    close(c.out);
    return {wait_code(c.pid), out, read_whole_file(tmp.file("err"))};
}

TEST(Program, RecordsWellFormedFramesAndShutsDownInOrderOnSigterm)
{
    ASSERT_TRUE(std::filesystem::exists(GAME));
    TempDir tmp;
    // The game data comes from the program's own folder.
    std::vector<std::string> env = {"XDG_DATA_HOME=" + tmp.file("xdg"), "DV_HOME", "VELK_LOGFILE",
                                    "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"};
    Child c = start({"--track", "rabbithill", "--lock-fps", "128", "--record-video", "--nosound"}, env,
                    tmp.file("err"));
    ASSERT_GT(c.pid, 0);
    int w0 = 0, h0 = 0, frames = 0;
    std::vector<char> pixels;
    for (; frames < 5; frames++) {
        int w, h;
        ASSERT_EQ(read_frame(c.out, &w, &h, &pixels), 1) << "frame " << frames << ": " << read_whole_file(tmp.file("err"));
        if (frames == 0) {
            w0 = w;
            h0 = h;
        }
        EXPECT_EQ(w, w0);
        EXPECT_EQ(h, h0);
    }
    EXPECT_GT(w0, 0);
    EXPECT_GT(h0, 0);
    // The last frame shows the race from the grid: not one colour, the sky (bluer than the
    // rest) in the top rows and the ground below.
    ASSERT_EQ(pixels.size(), static_cast<size_t>(w0) * h0 * 3);
    auto mean_blue_excess = [&](int row0, int row1) {
        double sum = 0;
        for (int y = row0; y < row1; y++)
            for (int x = 0; x < w0; x++) {
                const unsigned char* p = reinterpret_cast<const unsigned char*>(&pixels[(size_t(y) * w0 + x) * 3]);
                sum += p[2] - (p[0] + p[1]) / 2.0;
            }
        return sum / (double(row1 - row0) * w0);
    };
    std::set<int> colours;
    for (size_t i = 0; i + 2 < pixels.size() && colours.size() < 64; i += 3 * 97)
        colours.insert((uint8_t(pixels[i]) << 16) | (uint8_t(pixels[i + 1]) << 8) | uint8_t(pixels[i + 2]));
    EXPECT_GE(colours.size(), 64u) << "a blank frame";
    // P6 rows run from the top of the picture.
    EXPECT_GT(mean_blue_excess(0, h0 / 8), mean_blue_excess(h0 * 7 / 8, h0) + 20) << "no sky above the ground";
    kill(c.pid, SIGTERM);
    // The frames already on their way end whole: the loop stops between frames.
    for (int r, w, h; (r = read_frame(c.out, &w, &h, &pixels)) != 0;) {
        ASSERT_EQ(r, 1) << "a frame cut short after SIGTERM";
        EXPECT_EQ(w, w0);
    }
    close(c.out);
    EXPECT_EQ(wait_code(c.pid), 0);

    std::string home = tmp.file("xdg") + "/Dirtvane/";
    std::string config = read_whole_file(home + "config");
    EXPECT_NE(config.find("track=rabbithill"), std::string::npos) << config;
    EXPECT_FALSE(std::filesystem::exists(home + "config.tmp"));
    std::string log = read_whole_file(home + "lastlog.txt");
    for (const char* line : {"GL_VENDOR: ", "GL_RENDERER: ", "GL_VERSION: ", "GL_EXTENSIONS: ", "Loading track",
                             "Deallocating bikes", "Window shutdown complete"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // What start-up loads by name is in the game data, but for the HUD's pictures.
    EXPECT_EQ(log.find("Can't load @title.ppm"), std::string::npos);
    EXPECT_EQ(log.find("Can't load @font.png"), std::string::npos);
}

TEST(Program, StartUpFailuresEndWithAMessageAndCodeOne)
{
    ASSERT_TRUE(std::filesystem::exists(GAME));
    TempDir tmp;
    std::filesystem::create_directories(tmp.file("empty"));
    std::filesystem::create_directories(tmp.file("trackless"));
    std::filesystem::copy_file(std::string(DV_GAME_DIR) + "/zzzz.dvz", tmp.file("trackless/zzzz.dvz"));
    std::string home = "XDG_DATA_HOME=" + tmp.file("xdg");
    struct Case {
        const char* what;
        std::vector<std::string> args, env;
        const char* message;
    };
    const Case cases[] = {
        {"no game data", {}, {home, "DV_HOME=" + tmp.file("empty")}, "Can't find game data"},
        {"a bad option", {"--bogus"}, {home, "DV_HOME"}, "bad option '--bogus'"},
        {"a valued option given last", {"--lock-fps"}, {home, "DV_HOME"}, "Bad arg for --lock-fps"},
        {"no tracks", {}, {home, "DV_HOME=" + tmp.file("trackless")}, "No tracks found"},
        {"no display", {"--nosound"}, {home, "DV_HOME", "SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"},
         "No display"},
    };
    for (const Case& c : cases) {
        Ran r = run(c.args, c.env, tmp);
        EXPECT_EQ(r.code, 1) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << c.what;
    }
}

TEST(Program, StartUpFrameAndShutDownDrivenInProcess)
{
    TempDir tmp;
    setenv("XDG_DATA_HOME", tmp.file("xdg").c_str(), 1);
    setenv("DV_HOME", DV_GAME_DIR, 1);
    fs_reset();
    char prog[] = "dirtvane", track[] = "--track", name[] = "rabbithill", nosound[] = "--nosound";
    char* argv[] = {prog, track, name, nosound};
    int code = -1;
    ASSERT_EQ(startup_begin(4, argv, &code), 1);
    EXPECT_NE(g_window, nullptr);
    ASSERT_NE(g_track_dir, nullptr);
    EXPECT_STREQ(g_track_dir, "rabbithill");
    EXPECT_NE(g_title_tex, 0u);
    // One robot races; the main menu is open over it.
    ASSERT_NE(g_bikes[0], nullptr);
    EXPECT_EQ(g_menu_page, 0);
    int tick = g_tick;
    for (int i = 0; i < 5; i++) ASSERT_EQ(mainloop_frame(), 1);
    EXPECT_GT(g_tick, tick) << "watching a robot, the race runs on under the menu";
    EXPECT_EQ(startup_shutdown(), 0);
    EXPECT_EQ(g_window, nullptr);
    EXPECT_EQ(g_bikes[0], nullptr);
    EXPECT_TRUE(std::filesystem::exists(tmp.file("xdg") + "/Dirtvane/config"));
    fs_reset();
}


TEST(Program, RecordedVideoKeepsStandardOutputForFramesAndTheOrientationTraceGoesToStandardError)
{
    ASSERT_TRUE(std::filesystem::exists(GAME));
    TempDir tmp;
    std::vector<std::string> env = {"XDG_DATA_HOME=" + tmp.file("xdg"), "DV_HOME", "VELK_LOGFILE",
                                    "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"};
    Child c = start({"--track", "rabbithill", "--lock-fps", "128", "--record-video", "--print-orientation", "--nosound"},
                    env, tmp.file("err"));
    ASSERT_GT(c.pid, 0);
    std::vector<char> pixels;
    int frames = 0, w0 = 0, h0 = 0;
    for (int w, h; frames < 8; frames++) {
        ASSERT_EQ(read_frame(c.out, &w, &h, &pixels), 1) << "frame " << frames << ": " << read_whole_file(tmp.file("err"));
        if (frames == 0) w0 = w, h0 = h;
        EXPECT_EQ(w, w0);
        EXPECT_EQ(h, h0);
    }
    kill(c.pid, SIGTERM);
    for (int r, w, h; (r = read_frame(c.out, &w, &h, &pixels)) != 0; frames++) ASSERT_EQ(r, 1) << "a frame cut short";
    close(c.out);
    EXPECT_EQ(wait_code(c.pid), 0);

    // One trace line for every frame the rider's camera drew, each frame recorded.
    std::istringstream err(read_whole_file(tmp.file("err")));
    int traced = 0;
    double last_t = -1;
    for (std::string line; std::getline(err, line);) {
        if (line.rfind("t=", 0) != 0) continue;
        float v[10];
        ASSERT_EQ(sscanf(line.c_str(), "t=%f p0=%f p1=%f p2=%f x0=%f x1=%f x2=%f z0=%f z1=%f z2=%f", &v[0], &v[1],
                         &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]),
                  10)
            << line;
        EXPECT_GE(v[0], last_t) << "time runs on";
        last_t = v[0];
        traced++;
    }
    EXPECT_EQ(traced, frames);
}

TEST(Program, APressedScreenshotKeySavesThePictureOfTheWindow)
{
    TempDir tmp;
    setenv("XDG_DATA_HOME", tmp.file("xdg").c_str(), 1);
    setenv("DV_HOME", DV_GAME_DIR, 1);
    fs_reset();
    char prog[] = "dirtvane", track[] = "--track", name[] = "rabbithill", nosound[] = "--nosound";
    char* argv[] = {prog, track, name, nosound};
    int code = -1;
    ASSERT_EQ(startup_begin(4, argv, &code), 1);
    // The default binding of "Screenshot" is the "s" key.
    int s_key = -1;
    ASSERT_TRUE(velk_key_code(g_window, &s_key, "s"));
    ASSERT_NE(g_cfg_screenshot_key.key_name, nullptr);
    EXPECT_STREQ(g_cfg_screenshot_key.key_name, "s");
    EXPECT_EQ(g_cfg_screenshot_key.key_code, s_key);
    // Esc closes the main menu over the race, then "s" is pressed and let go.
    for (int k : {g_key_esc, s_key}) {
        velk_event_push_now(g_window, k, 1);
        velk_event_push_now(g_window, k, 0);
    }
    const std::string shot = tmp.file("xdg") + "/Dirtvane/screenshot001.png";
    for (int i = 0; i < 10 && !std::filesystem::exists(shot); i++) ASSERT_EQ(mainloop_frame(), 1);
    EXPECT_EQ(g_menu_page, -1);
    ASSERT_TRUE(std::filesystem::exists(shot));
    const int w = g_screen_w, h = g_screen_h;
    EXPECT_EQ(startup_shutdown(), 0);

    unsigned char* pixels = nullptr;
    int pw = 0, ph = 0, channels = 0;
    char* info = nullptr;
    ASSERT_TRUE(img_read_png(shot.c_str(), &pixels, &pw, &ph, &channels, &info));
    EXPECT_EQ(pw, w);
    EXPECT_EQ(ph, h);
    ASSERT_EQ(channels, 3);
    std::set<int> colours;
    for (size_t i = 0; i < static_cast<size_t>(pw) * ph * 3; i += 3)
        colours.insert(pixels[i] << 16 | pixels[i + 1] << 8 | pixels[i + 2]);
    EXPECT_GT(colours.size(), 100u) << "a picture of the race, not one colour";
    free(pixels);
    free(info);
    fs_reset();
}

}  // namespace
