// The Mersenne Twister, one state word renewed just before it is used; this gives
// the standard sequence because each word sees the same mix of renewed and old words.
#include "core/random.h"

// Unseeded, the all-zero state yields zeros.
MtState g_mt_state = {{}, 624};

void mt_seed(uint32_t seed)
{
    uint32_t* s = g_mt_state.words;
    s[0] = seed;
    for (uint32_t i = 1; i < 624; i++) s[i] = 1812433253u * (s[i - 1] ^ (s[i - 1] >> 30)) + i;
    g_mt_state.index = 624;
}

uint32_t mt_next()
{
    uint32_t* s = g_mt_state.words;
    if (g_mt_state.index > 623 || g_mt_state.index < 0) g_mt_state.index = 0;
    int i = g_mt_state.index++;
    uint32_t y = (s[i] & 0x80000000u) | (s[(i + 1) % 624] & 0x7fffffffu);
    s[i] = s[(i + 397) % 624] ^ (y >> 1) ^ ((y & 1) ? 0x9908b0dfu : 0u);
    y = s[i];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}
