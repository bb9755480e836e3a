// A whole network race of two real programs: the test race server on a thread, losing a
// tenth of the datagrams each way and reordering more, and two headless `dirtvane` clients
// whose own riders the auto pilot rides (DV_TEST_AUTOPILOT) over one lap of rabbithill,
// each saying one chat line (DV_TEST_CHAT) and recording the network demo.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "core/file.h"
#include "gl_context.h"
#include "race/client.h"
#include "temp_dir.h"
#include "terrain/terrain.h"
#include "terrain/track.h"
#include "tools/racesrv/racesrv.h"

namespace {

// Sanitized programs cannot keep a race's pace on a busy machine: their clocks fall seconds
// behind the race's and apart from each other, and a rider whose states run further ahead of
// the recording's clock than its history holds is recorded from its live state. The network
// demos are then not compared; everything else is.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool REAL_TIME = false;
#else
constexpr bool REAL_TIME = true;
#endif

using Clock = std::chrono::steady_clock;
const std::string GAME = std::string(DV_GAME_DIR) + "/dirtvane";

struct Player {
    const char* name;
    const char* number;
    const char* chat;
    std::string xdg, home;
    pid_t pid = -1;
};

// Starts the program for a player with a home of its own: demo recording on, the rider's
// name and number in its settings.
void start(Player& p, const TempDir& tmp, int port)
{
    p.xdg = tmp.file(std::string("xdg_") + p.name);
    p.home = p.xdg + "/Dirtvane/";
    std::filesystem::create_directories(p.home);
    write_whole_file(p.home + "config", std::string("record=Yes\nname=") + p.name + "\nnumber=" + p.number + "\n");
    std::string address = "127.0.0.1:" + std::to_string(port);
    std::string err = tmp.file(std::string("err_") + p.name);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_DATA_HOME", p.xdg.c_str(), 1);
        unsetenv("DV_HOME");
        unsetenv("VELK_LOGFILE");
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("LP_NUM_THREADS", "1", 1);  // software GL on one thread: two programs share the machine
        setenv("DV_TEST_AUTOPILOT", "1", 1);
        setenv("DV_TEST_CHAT", p.chat, 1);
        int out = open("/dev/null", O_RDWR);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, 0);
            dup2(out, 1);
        }
        if (e >= 0) dup2(e, 2);
        // Small frames and plain textures: a frame slower than an eighth of a second puts
        // the program's clock behind the race's, and software GL shares the machine.
        execl(GAME.c_str(), GAME.c_str(), "--connect", address.c_str(), "--lock-fps", "128", "--nosound", "--width",
              "320", "--height", "240", "--texture-detail", "0", "--ground-texture-detail", "0", static_cast<char*>(nullptr));
        _exit(127);
    }
    p.pid = pid;
}

// The exit code once the program ended, waiting at most the seconds given; -1 when it
// did not end (it is then killed).
int wait_exit(pid_t pid, double seconds)
{
    auto until = Clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (Clock::now() < until) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

int count_of(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// A network demo: its riders' numbers (in slot order) and every block's records.
struct Demo {
    std::vector<std::string> numbers;
    std::vector<std::string> blocks;  // riders x 39 bytes each
};

bool read_demo(const std::string& path, Demo* d)
{
    std::string bytes = read_whole_file(path);
    std::istringstream in(bytes);
    std::string line;
    int version = 0, riders = 0;
    if (!std::getline(in, line) || std::sscanf(line.c_str(), "DV%d %d", &version, &riders) != 2 || version != 5)
        return false;
    std::getline(in, line);  // the track
    for (int i = 0; i < riders; i++) {
        std::getline(in, line);  // model and skins
        if (!std::getline(in, line)) return false;
        d->numbers.push_back(line);
    }
    size_t at = static_cast<size_t>(in.tellg());
    size_t block = static_cast<size_t>(riders) * 39;
    for (; block > 0 && at + block <= bytes.size(); at += block) d->blocks.push_back(bytes.substr(at, block));
    return riders > 0;
}

int rider_of(const Demo& d, const char* number)
{
    for (size_t i = 0; i < d.numbers.size(); i++)
        if (d.numbers[i] == number) return static_cast<int>(i);
    return -1;
}

// The frame's position of a record in feet; false for a record without one.
bool position(const std::string& block, int rider, float field, double out[3])
{
    const unsigned char* r = reinterpret_cast<const unsigned char*>(block.data()) + 39 * rider;
    unsigned raw[3];
    for (int k = 0; k < 3; k++) raw[k] = r[3 * k] | r[3 * k + 1] << 8 | r[3 * k + 2] << 16;
    if (raw[0] == 0 && raw[1] == 0 && raw[2] == 0) return false;
    for (int k = 0; k < 3; k++) out[k] = raw[k] / 16777215.0 * field;
    return true;
}

double distance(const double a[3], const double b[3])
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// The results file without its first line, which holds the date.
std::string results_body(const std::string& home)
{
    std::string r = read_whole_file(home + "results.txt");
    size_t eol = r.find('\n');
    return eol == std::string::npos ? std::string() : r.substr(eol + 1);
}

}  // namespace

// The suite runs this test alone (its own program, run serially): two programs keeping a
// race's pace in real time must not share the machine with the other tests.
TEST(NetworkRace, TwoProgramsRaceALapThroughLossAndReordering)
{
    ASSERT_TRUE(std::filesystem::exists(GAME));
    TempDir tmp;
    setenv("XDG_DATA_HOME", tmp.file("xdg_test").c_str(), 1);
    setenv("DV_HOME", DV_GAME_DIR, 1);
    fs_reset();
    TestGlContext gl;
    if (!gl.ok()) GTEST_SKIP() << "no GL context";
    g_track_dir = "rabbithill";
    ASSERT_TRUE(track_load());
    const float field = g_terrain->field_size;
    RacesrvConfig cfg;
    std::memcpy(cfg.digest, g_track_digest, sizeof cfg.digest);
    cfg.have_digest = 1;
    track_free();
    g_track_dir = nullptr;
    cfg.laps = 1;
    // Time for both to join again after the restart, through the losses, and to catch up on
    // the seconds a loaded machine may take for a new race's first frame (up to four times
    // real time before the drop, an eighth faster after it).
    cfg.drop_ticks = 20 * 128;
    cfg.max_clients = 2;
    cfg.idle_timeout = 60;
    cfg.seed = 20;
    for (RacesrvFaults* f : {&cfg.to_client, &cfg.from_client}) {
        f->drop = 0.1;
        f->reorder = 0.2;
    }
    RaceServer* server = racesrv_start(&cfg);
    ASSERT_NE(server, nullptr);
    Player players[2] = {{"Ada", "11", "hello from Ada", {}, {}}, {"Bo", "22", "hello from Bo", {}, {}}};
    for (Player& p : players) start(p, tmp, racesrv_port(server));

    // Once both race, the race starts again, so that both ride it from the start (a rider
    // who joins later is no part of the race the first one rides).
    RacesrvView view{};
    bool restarted = false, finished = false;
    int behind[2] = {0, 0};  // the most a program's own clock fell behind the server's
    std::string late;        // when either fell behind by half a second and more
    auto until = Clock::now() + std::chrono::seconds(240);
    while (Clock::now() < until && !finished) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        racesrv_view(server, &view);
        if (restarted)
            for (int k = 0; k < 2; k++) {
                behind[k] = std::max(behind[k], view.client_behind[k]);
                if (view.client_behind[k] >= 64)
                    late += " " + std::to_string(k) + "@" + std::to_string(view.tick) + ":" + std::to_string(view.client_behind[k]);
            }
        if (!restarted && view.started == 2) {
            racesrv_restart(server);
            restarted = true;
        }
        finished = restarted && view.chats == 2 && std::filesystem::exists(players[0].home + "results.txt") &&
                   std::filesystem::exists(players[1].home + "results.txt");
        for (Player& p : players) ASSERT_EQ(waitpid(p.pid, nullptr, WNOHANG), 0) << p.name << " ended early";
    }
    std::printf("clocks behind the server's by up to %d and %d ticks;%s\n", behind[0], behind[1], late.c_str());
    EXPECT_TRUE(restarted);
    EXPECT_EQ(view.chats, 2);
    EXPECT_TRUE(finished) << "no results in time";

    // The one disconnect each sends on its way down is never sent again: it goes out clean.
    RacesrvFaults clean;
    racesrv_set_faults(server, &clean, &clean);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (Player& p : players) kill(p.pid, SIGTERM);
    for (Player& p : players) EXPECT_EQ(wait_exit(p.pid, 60), 0) << p.name;
    auto gone = Clock::now() + std::chrono::seconds(10);
    do {
        racesrv_view(server, &view);
        if (view.clients == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < gone);
    EXPECT_EQ(view.clients, 0);
    EXPECT_EQ(view.disconnects, 2);
    racesrv_stop(server);

    // What each program left stays in the build folder to look at (and to watch the demos).
    const std::string kept = std::string(DV_BUILD_DIR) + "/network_race/";
    for (Player& p : players) {
        std::error_code ignored;
        std::filesystem::remove_all(kept + p.name, ignored);
        std::filesystem::create_directories(kept + p.name, ignored);
        for (const char* f : {"lastlog.txt", "results.txt", "demos/default.dvdemo"})
            std::filesystem::copy_file(p.home + f, kept + p.name + "/" + std::filesystem::path(f).filename().string(),
                                       ignored);
    }

    // Each chat line shows once on the other program, and not on the one that said it.
    std::string log[2];
    for (int i = 0; i < 2; i++) log[i] = read_whole_file(players[i].home + "lastlog.txt");
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(count_of(log[1 - i], players[i].chat), 1) << players[i].name << "'s line on the other";
        EXPECT_EQ(count_of(log[i], players[i].chat), 0) << players[i].name << "'s line on its own";
        EXPECT_NE(log[i].find("Disconnecting"), std::string::npos) << players[i].name;
        EXPECT_NE(log[i].find("Window shutdown complete"), std::string::npos) << players[i].name;
    }

    // Both results agree: the same riders in the same order with the same crossings.
    std::string results[2] = {results_body(players[0].home), results_body(players[1].home)};
    EXPECT_FALSE(results[0].empty());
    EXPECT_EQ(results[0], results[1]);
    for (Player& p : players) EXPECT_NE(results[0].find(std::string(" ") + p.number + " | "), std::string::npos) << results[0];

    // In each network demo the other rider moves smoothly and close to the records it made
    // of itself. The two recordings began at different ticks: the offset that brings them
    // together is the one where they agree best.
    Demo demo[2];
    for (int i = 0; i < 2; i++) ASSERT_TRUE(read_demo(players[i].home + "demos/default.dvdemo", &demo[i])) << players[i].name;
    if (!REAL_TIME) {
        std::printf("sanitized programs: the network demos are not compared\n");
        return;
    }
    for (int i = 0; i < 2; i++) {
        const Demo& seen = demo[i];
        const Demo& own = demo[1 - i];
        int other = rider_of(seen, players[1 - i].number), self = rider_of(own, players[1 - i].number);
        ASSERT_GE(other, 0);
        ASSERT_GE(self, 0);
        // The blocks where the other rider is seen (a rider with nothing for a second is
        // recorded without a position).
        std::vector<int> valid;
        double p[3], q[3];
        for (size_t k = 0; k < seen.blocks.size(); k++)
            if (position(seen.blocks[k], other, field, p)) valid.push_back(static_cast<int>(k));
        ASSERT_GT(valid.size(), 128u * 20) << players[i].name << " saw too little";
        int best_offset = 0;
        double best = 1e300;
        for (int d = -static_cast<int>(own.blocks.size()); d < static_cast<int>(seen.blocks.size()); d++) {
            double sum = 0;
            int n = 0;
            for (size_t v = 0; v < valid.size(); v += 16) {
                int k = valid[v], j = k - d;
                if (j < 0 || j >= static_cast<int>(own.blocks.size())) continue;
                position(seen.blocks[static_cast<size_t>(k)], other, field, p);
                if (!position(own.blocks[static_cast<size_t>(j)], self, field, q)) continue;
                sum += distance(p, q);
                n++;
            }
            if (n > static_cast<int>(valid.size() / 32) && sum / n < best) {
                best = sum / n;
                best_offset = d;
            }
        }
        double worst = 0, worst_step = 0, worst_bend = 0, path = 0;
        double own_step = 0, own_bend = 0;
        int compared = 0;
        std::vector<double> off;
        for (size_t v = 0; v < valid.size(); v++) {
            int k = valid[v], j = k - best_offset;
            position(seen.blocks[static_cast<size_t>(k)], other, field, p);
            if (v > 1 && valid[v - 2] == k - 2) {
                double b1[3], b2[3];
                position(seen.blocks[static_cast<size_t>(k - 1)], other, field, b1);
                position(seen.blocks[static_cast<size_t>(k - 2)], other, field, b2);
                worst_step = std::max(worst_step, distance(p, b1));
                path += distance(p, b1);
                double bend[3] = {p[0] - 2 * b1[0] + b2[0], p[1] - 2 * b1[1] + b2[1], p[2] - 2 * b1[2] + b2[2]};
                const double zero[3] = {0, 0, 0};
                worst_bend = std::max(worst_bend, distance(bend, zero));
                double o0[3], o1[3], o2[3];
                if (j >= 2 && j < static_cast<int>(own.blocks.size()) && position(own.blocks[static_cast<size_t>(j)], self, field, o0) &&
                    position(own.blocks[static_cast<size_t>(j - 1)], self, field, o1) &&
                    position(own.blocks[static_cast<size_t>(j - 2)], self, field, o2)) {
                    own_step = std::max(own_step, distance(o0, o1));
                    double ob[3] = {o0[0] - 2 * o1[0] + o2[0], o0[1] - 2 * o1[1] + o2[1], o0[2] - 2 * o1[2] + o2[2]};
                    own_bend = std::max(own_bend, distance(ob, zero));
                }
            }
            if (j < 0 || j >= static_cast<int>(own.blocks.size()) || !position(own.blocks[static_cast<size_t>(j)], self, field, q))
                continue;
            worst = std::max(worst, distance(p, q));
            off.push_back(distance(p, q));
            compared++;
        }
        std::sort(off.begin(), off.end());
        std::printf("%s sees %s: offset %d, %d blocks compared, off median %.3f p99 %.3f worst %.3f; step %.3f (own %.3f), "
                    "bend %.4f (own %.4f), path %.0f\n",
                    players[i].name, players[1 - i].name, best_offset, compared, off.empty() ? 0 : off[off.size() / 2],
                    off.empty() ? 0 : off[off.size() * 99 / 100], worst, worst_step, own_step, worst_bend, own_bend, path);
        EXPECT_GT(compared, 128 * 20) << players[i].name;
        // It rode a lap: a thousand feet and more.
        EXPECT_GT(path, 1000.0) << players[i].name;
        // Never off its own records by half a bike's length (feet).
        EXPECT_LT(worst, 3.0) << players[i].name << " sees " << players[1 - i].name << " off by up to " << worst << " ft";
        // No jumps. Between records 4 ticks apart the view moves at their mean speed, never
        // faster than the rider itself did; it turns at the records what the rider turned
        // over the spans beside them, a span being 4 ticks or, where states were lost, a
        // few times that: within 6 times the rider's own sharpest turn of a tick.
        EXPECT_LE(worst_step, own_step * 1.05 + 0.01) << players[i].name;
        EXPECT_LE(worst_bend, own_bend * 6 + 0.01) << players[i].name;
    }
}
