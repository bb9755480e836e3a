// Race set-up: the rider kinds and the bike model aliases.
// NOTE: race_start and the line-up come with the race set-up module.
#include "race/setup.h"
#include <cstring>

namespace {

constexpr std::array<RiderKind, RACE_SLOTS> all_states()
{
    std::array<RiderKind, RACE_SLOTS> kinds{};
    for (RiderKind& k : kinds) k = RIDER_STATES;
    return kinds;
}

}  // namespace

// Until a race is set up no slot belongs to the player.
std::array<RiderKind, RACE_SLOTS> g_rider_kind = all_states();

const char* const g_bike_aliases[BIKE_ALIAS_COUNT][2] = {
    {"crf250", "crf250(2008)"},
    {"kx250f", "kx250f(2008)"},
    {"rmz250", "rmz250(2008)"},
    {"yz250f", "yz250f(2008)"},
};

const char* race_bike_alias(const char* model)
{
    if (!model) return model;
    for (const auto& alias : g_bike_aliases)
        if (strcmp(model, alias[0]) == 0) return alias[1];
    return model;
}
