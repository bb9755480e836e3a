// The points series of the sample track: "rabbithill.series", a short programme of a
// two-moto round and a one-moto round against 19 robots of the roster.
#include <cstdio>
#include <string>
#include "tools/dvbuild/builder.h"

namespace {

// Finishing positions 1..40: the usual motocross scale, 25 for a win down to 1 for 22nd.
std::string points_table()
{
    static const int top[] = {25, 22, 20, 18, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    std::string out;
    for (int i = 0; i < 40; i++) out += std::to_string(i < 20 ? top[i] : 0) + (i % 20 == 19 ? "\n" : " ");
    return out;
}

// A moto that closes no round: its overall table is all zeros.
std::string no_round_table()
{
    std::string out;
    for (int i = 0; i < 40; i++) out += i % 20 == 19 ? "0\n" : "0 ";
    return out;
}

std::string event(const char* name, int minutes, int laps, bool closes_round)
{
    std::string out = std::string("\"") + name + "\" rabbithill " + std::to_string(minutes) + " " +
                      std::to_string(laps) + "\n";
    out += points_table();
    out += closes_round ? points_table() : no_round_table();
    return out;
}

int gen_series(BuildContext& ctx)
{
    // 19 robots of the roster (numbers 20-99), a mix of 125s and 250s.
    static const int robots[] = {21, 24, 27, 31, 34, 38, 42, 45, 49, 53, 57, 61, 65, 68, 72, 76, 83, 88, 94};
    std::string text = "\"Rabbit Hill Series\"\n";
    text += std::to_string(sizeof robots / sizeof robots[0]) + " Novice\n";
    for (size_t i = 0; i < sizeof robots / sizeof robots[0]; i++)
        text += std::to_string(robots[i]) + (i % 10 == 9 || i + 1 == sizeof robots / sizeof robots[0] ? "\n" : " ");
    text += "3\n";
    text += event("Round 1 Moto 1", 0, 2, false);
    text += event("Round 1 Moto 2", 0, 2, true);
    text += event("Round 2", 0, 3, true);
    return build_write_file(ctx, "rabbithill.series", Bytes(text.begin(), text.end()));
}

}  // namespace

DV_DATA_GENERATOR("series", 60, gen_series);
