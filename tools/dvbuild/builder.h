// The game-data builder: every asset the game loads is made here, deterministically
// (the same bytes on every run and machine), with the game's own writers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct BuildContext {
    std::string out;      // the game-data folder beside the program, with a trailing '/'
    std::string scratch;  // an empty scratch folder of this run, with a trailing '/'
};

// Adds (or replaces) a member of the archive "zzzz.dvz"; name is relative ("font.png").
void build_add_member(const std::string& name, Bytes bytes);
// Reads a member added earlier (NULL when there is none), so one generator can use another's output.
const Bytes* build_member(const std::string& name);
// Writes a loose file below the game-data folder ("rabbithill/terrain.hf"), creating its folders.
// Returns 0 and prints the reason when it cannot.
int build_write_file(const BuildContext& ctx, const std::string& relpath, const Bytes& bytes);
// Reads a whole file; empty on failure.
Bytes build_read_file(const std::string& path);

// Each generator registers itself from its own file; they run in (order, name) order.
struct DataGenerator {
    const char* name;
    int order;
    int (*run)(BuildContext& ctx);  // 1 on success
};
int build_register(const DataGenerator& gen);

#define DV_DATA_GENERATOR(name, order, fn) \
    static const int dv_generator_##fn = build_register(DataGenerator{name, order, fn})
