// The plain replay program of a fuzz target, built with any compiler: it feeds every
// file of the folders (or files) on its command line to LLVMFuzzerTestOneInput, once
// each, in name order. An input fails the run when it crashes or trips a check, takes
// longer than DV_REPLAY_TIMEOUT seconds (20), raises the peak memory by more than
// DV_REPLAY_RSS_MB megabytes (768), or asks for more than 128 MB in one allocation (as
// libFuzzer's -malloc_limit_mb does): the faults once found this way stay found.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// One allocation above this is a finding even when its pages are never touched (the peak
// memory would not show it): a reader must not take a header's word for what to hold.
static constexpr size_t kAllocationLimit = size_t(128) << 20;

#if defined(__SANITIZE_ADDRESS__)
#define DV_REPLAY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DV_REPLAY_ASAN 1
#endif
#endif

#ifdef DV_REPLAY_ASAN
// The address checker owns malloc; it refuses the allocation itself.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=128:allocator_may_return_null=0"; }
#else
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* p, size_t size);

static void refuse_allocation(size_t size)
{
    char text[96];
    int n = snprintf(text, sizeof text, "\nreplay: one allocation of %zu bytes\n", size);
    ssize_t w = write(2, text, n > 0 ? size_t(n) : 0);
    (void)w;
    abort();
}

extern "C" void* malloc(size_t size)
{
    if (size > kAllocationLimit) refuse_allocation(size);
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size)
{
    if (size && count > kAllocationLimit / size) refuse_allocation(count * size);
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* p, size_t size)
{
    if (size > kAllocationLimit) refuse_allocation(size);
    return __libc_realloc(p, size);
}
#endif
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

static char g_current[1024] = "";

static void on_alarm(int)
{
    const char head[] = "\nreplay: timed out on ";
    ssize_t w = write(2, head, sizeof head - 1);
    w = write(2, g_current, strlen(g_current));
    w = write(2, "\n", 1);
    (void)w;
    _exit(2);
}

static long peak_rss_kb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

static bool read_file(const std::string& path, std::vector<uint8_t>* out)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[65536];
    size_t n;
    out->clear();
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    fclose(f);
    return true;
}

// Regular files of a folder (names starting with '.' left out), sorted; the path
// itself when it is a file; nothing when it does not exist (a target may have no
// reproducers yet).
static void collect(const std::string& path, std::vector<std::string>* files)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        files->push_back(path);
        return;
    }
    std::vector<std::string> found;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string child = path + "/" + e->d_name;
            if (stat(child.c_str(), &st) == 0 && S_ISREG(st.st_mode)) found.push_back(child);
        }
        closedir(d);
    }
    std::sort(found.begin(), found.end());
    files->insert(files->end(), found.begin(), found.end());
}

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    const char* t = getenv("DV_REPLAY_TIMEOUT");
    const char* r = getenv("DV_REPLAY_RSS_MB");
    unsigned timeout = t ? static_cast<unsigned>(atoi(t)) : 20;
    long rss_limit_kb = (r ? atol(r) : 768) * 1024;

    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) collect(argv[i], &files);
    // A target without seeds would replay nothing and pass: its corpus went missing.
    if (files.empty()) {
        fprintf(stderr, "replay: no inputs to replay\n");
        return 1;
    }
    signal(SIGALRM, on_alarm);
    std::vector<uint8_t> data;
    int failed = 0;
    for (const std::string& f : files) {
        if (!read_file(f, &data)) {
            fprintf(stderr, "replay: can't read %s\n", f.c_str());
            failed++;
            continue;
        }
        snprintf(g_current, sizeof g_current, "%s", f.c_str());
        long before = peak_rss_kb();
        alarm(timeout);
        static const uint8_t empty = 0;  // libFuzzer never passes a null pointer either
        LLVMFuzzerTestOneInput(data.empty() ? &empty : data.data(), data.size());
        alarm(0);
        long grown = peak_rss_kb() - before;
        if (grown > rss_limit_kb) {
            fprintf(stderr, "replay: %s raised the peak memory by %ld MB\n", f.c_str(), grown / 1024);
            failed++;
        }
    }
    printf("replayed %zu inputs, %d failed\n", files.size(), failed);
    return failed ? 1 : 0;
}
