// The private folders, the multi-file input form and the resets between inputs.
#include "fuzz/support/fuzz_support.h"
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "bike/shape.h"
#include "core/file.h"
#include "core/model.h"
#include "core/texture.h"
#include "platform/log.h"
#include "terrain/lighting.h"
#include "terrain/track.h"

namespace {

std::string g_root;  // "<tmp>/dvfuzz-XXXXXX"
std::string g_data;  // g_root + "/data/"
std::string g_home;  // g_root + "/xdg/Dirtvane/"

void remove_tree(const std::string& path, bool keep_top)
{
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
            std::string child = path + "/" + e->d_name;
            struct stat st;
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) remove_tree(child, false);
            else unlink(child.c_str());
        }
        closedir(d);
    }
    if (!keep_top) rmdir(path.c_str());
}

void remove_root() { remove_tree(g_root, false); }

void make_parents(const std::string& path)
{
    for (size_t i = 1; i < path.size(); i++)
        if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

void setup_once()
{
    if (!g_root.empty()) return;
    // Memory-backed when the machine has it: every input writes its files anew. The
    // campaign names a folder of its own (DV_FUZZ_TMP) and removes it after the run, as
    // libFuzzer may end the process without running exit handlers.
    const char* base = getenv("DV_FUZZ_TMP");
    if (!base || !base[0])
        base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    std::string pattern = std::string(base) + "/dvfuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        fprintf(stderr, "fuzz: can't make a folder under %s\n", base);
        abort();
    }
    g_root = pattern;
    g_data = g_root + "/data/";
    g_home = g_root + "/xdg/Dirtvane/";
    make_parents(g_data);
    make_parents(g_home);
    setenv("DV_HOME", (g_root + "/data").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_root + "/xdg").c_str(), 1);
    atexit(remove_root);
    // Warnings are part of what a broken file gets, but writing millions of them to a
    // log file would be most of the run. DV_FUZZ_LOG=1 keeps them (on stderr).
    if (getenv("DV_FUZZ_LOG")) setenv("VELK_LOGFILE", "/dev/stderr", 1);
    else velk_log_close();
    // Nothing loaded by an input is permanent: generation 0 would keep it for the run.
    g_tex_generation = 1;
    g_model_generation = 1;
}

bool plain_relative(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos || name.back() == '/') return false;
    if (name.compare(0, 4, "out/") == 0) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return name.size() < 200;
}

}  // namespace

std::vector<FuzzFile> fuzz_split(const uint8_t* data, size_t size)
{
    std::vector<FuzzFile> files;
    std::string in(reinterpret_cast<const char*>(data), size);
    const std::string mark = FUZZ_FILE_MARK;
    size_t at = in.compare(0, mark.size(), mark) == 0 ? 0 : in.find("\n" + mark);
    if (at != 0 && at != std::string::npos) at++;
    while (at != std::string::npos && at < in.size()) {
        size_t name_start = at + mark.size();
        size_t name_end = in.find('\n', name_start);
        if (name_end == std::string::npos) break;
        size_t body = name_end + 1;
        size_t next = in.find("\n" + mark, body > 0 ? body - 1 : 0);
        // The '\n' before a mark belongs to the mark, so a file may end without one.
        size_t body_end = next == std::string::npos ? in.size() : next;
        if (body_end < body) body_end = body;
        FuzzFile f{in.substr(name_start, name_end - name_start), in.substr(body, body_end - body)};
        if (plain_relative(f.name)) {
            bool replaced = false;
            for (auto& old : files)
                if (old.name == f.name) {
                    old.bytes = f.bytes;
                    replaced = true;
                }
            if (!replaced) files.push_back(f);
        }
        at = next == std::string::npos ? next : next + 1;
    }
    return files;
}

std::string fuzz_join(const std::vector<FuzzFile>& files)
{
    std::string out;
    for (size_t i = 0; i < files.size(); i++) {
        if (i) out += "\n";
        out += FUZZ_FILE_MARK + files[i].name + "\n" + files[i].bytes;
    }
    return out;
}

void fuzz_add_file(const std::string& name, const std::string& bytes)
{
    setup_once();
    std::string path = g_data + name;
    make_parents(path);
    if (FILE* out = fopen(path.c_str(), "wb")) {
        fwrite(bytes.data(), 1, bytes.size(), out);
        fclose(out);
    }
}

void fuzz_begin(const std::vector<FuzzFile>& files)
{
    setup_once();
    remove_tree(g_root + "/data", true);
    remove_tree(g_root + "/xdg/Dirtvane", true);
    for (const FuzzFile& f : files) fuzz_add_file(f.name, f.bytes);
    fs_reset();
}

void fuzz_begin_one(const char* name, const uint8_t* data, size_t size)
{
    fuzz_begin({{name, std::string(reinterpret_cast<const char*>(data), size)}});
}

std::string fuzz_data_path(const std::string& name)
{
    setup_once();
    return g_data + name;
}

std::string fuzz_home_path(const std::string& name)
{
    setup_once();
    return g_home + name;
}

std::string fuzz_read_file(const std::string& path)
{
    std::string out;
    if (FILE* in = fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, in)) > 0) out.append(buf, n);
        fclose(in);
    }
    return out;
}

void fuzz_end()
{
    track_free();
    lighting_free();
    // The fog colour is kept from track to track on purpose; between inputs it is not.
    g_fog_color[0] = g_fog_color[1] = g_fog_color[2] = g_fog_color[3] = 1.0f;
    g_tex_generation++;
    tex_purge();
    g_model_generation++;
    mdl_purge();
    shape_cache_clear();
    fs_reset();
}

void fuzz_fail(const char* file, int line, const char* what, const char* format, ...)
{
    fprintf(stderr, "\n%s:%d: check failed: %s\n  ", file, line, what);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fprintf(stderr, "\n");
    abort();
}

volatile unsigned g_fuzz_touch_sum;  // the reads must not be optimised away

void fuzz_touch(const void* p, size_t n)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    unsigned sum = 0;
    for (size_t i = 0; i < n; i++) sum += b[i];
    g_fuzz_touch_sum = g_fuzz_touch_sum + sum;
}

bool fuzz_same_after_f(float a, float b)
{
    if (!std::isfinite(a) || !std::isfinite(b)) return false;
    // "%f" keeps six decimals (half a unit of the last is lost); the reader rounds the
    // decimal text to a float again, which costs at most one float step.
    double tolerance = 5.0e-7 + 2.0 * std::fabs(static_cast<double>(a)) * 1.2e-7;
    return std::fabs(static_cast<double>(a) - static_cast<double>(b)) <= tolerance;
}

bool fuzz_same_angle_after_f(float a, float b)
{
    if (fuzz_same_after_f(a, b)) return true;
    if (!std::isfinite(a) || !std::isfinite(b)) return false;
    double turn = 2.0 * 3.14159265358979323846;
    double d = std::remainder(static_cast<double>(a) - static_cast<double>(b), turn);
    return std::fabs(d) <= 5.0e-7 + 4.0 * 1.2e-7 * (std::fabs(static_cast<double>(a)) + 4.0);
}
