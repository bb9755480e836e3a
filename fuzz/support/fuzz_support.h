// What every fuzz target shares: a private game-data and home folder that each input
// is written into, the multi-file input form, the cache resets between inputs, and the
// checks that stop the run with a message (a crash to libFuzzer, a failure to ctest).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One file of an input that holds several ("--8<-- name\n" before each file's bytes).
struct FuzzFile {
    std::string name;   // relative to the data folder, e.g. "trk/terrain.hf"
    std::string bytes;
};

constexpr char FUZZ_FILE_MARK[] = "--8<-- ";

// Splits a multi-file input. Text before the first mark, and files whose name is not a
// plain relative path (empty, absolute, "..", a NUL byte) or lies under "out/" (where the
// round trips put the files they give the saved copy), are dropped; a later file of the
// same name replaces the earlier.
std::vector<FuzzFile> fuzz_split(const uint8_t* data, size_t size);
// The inverse: the input that fuzz_split turns into these files.
std::string fuzz_join(const std::vector<FuzzFile>& files);

// Empties the data and home folders, writes the files into the data folder and makes
// the file layer index them afresh. The folders are made at the first call; DV_HOME
// and XDG_DATA_HOME point at them for the whole run.
void fuzz_begin(const std::vector<FuzzFile>& files);
// The same for an input that is one file.
void fuzz_begin_one(const char* name, const uint8_t* data, size_t size);
// Adds one file to the data folder of the current input (loose files are found by path,
// so the index need not be rebuilt).
void fuzz_add_file(const std::string& name, const std::string& bytes);
// Absolute path of a name in the data folder.
std::string fuzz_data_path(const std::string& name);
// After an input: frees the track and its objects, drops every cached texture, image,
// model and shape, so the next input reads its own files and not the cached ones.
void fuzz_end();

[[noreturn]] void fuzz_fail(const char* file, int line, const char* what, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
#define FUZZ_CHECK(cond, ...)                                        \
    do {                                                             \
        if (!(cond)) fuzz_fail(__FILE__, __LINE__, #cond, __VA_ARGS__); \
    } while (0)

// Reads every byte of a buffer, so one shorter than its caller thinks shows at once
// under the address checker (and uninitialised bytes under the memory checker).
void fuzz_touch(const void* p, size_t n);

// Two reals equal after a trip through the writers' "%f" (six decimals) and back.
bool fuzz_same_after_f(float a, float b);
// Two headings equal after that trip, up to whole turns (readers bring them into -pi..pi).
bool fuzz_same_angle_after_f(float a, float b);
// Reads a file of the data or home folder whole ("" when missing).
std::string fuzz_read_file(const std::string& path);
// The home folder ("<root>/xdg/Dirtvane/"), where "@" writes land.
std::string fuzz_home_path(const std::string& name);
