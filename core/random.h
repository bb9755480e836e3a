// MT19937, renewed one word per call, so races repeat from their start tick.
#pragma once
#include <cstdint>

struct MtState {
    uint32_t words[624];
    int index;  // the next word to use; 624: renew before the next number
};
extern MtState g_mt_state;

void mt_seed(uint32_t seed);
uint32_t mt_next();
