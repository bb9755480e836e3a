// Deterministic hashes and value noise for the generated pictures and ground: the same
// numbers on every run and machine, so the data's bytes never change by themselves.
#pragma once
#include <cmath>
#include <cstdint>

// A well-mixed 32-bit hash of a lattice point and a seed.
inline uint32_t build_hash(int x, int z, uint32_t seed)
{
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(z) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// 0..1 from the hash.
inline float build_unit_hash(int x, int z, uint32_t seed)
{
    return static_cast<float>(build_hash(x, z, seed) & 0xffffff) / 16777215.0f;
}

// -range..range from the hash.
inline int build_jitter(int x, int z, uint32_t seed, int range)
{
    return static_cast<int>(build_hash(x, z, seed) % static_cast<uint32_t>(2 * range + 1)) - range;
}

// Value noise in 0..1 with lattice spacing 1; periods > 0 make it tile with them.
inline float build_value_noise(float x, float z, uint32_t seed, int period = 0, int period_z = -1)
{
    if (period_z < 0) period_z = period;
    float fx = std::floor(x), fz = std::floor(z);
    int ix = static_cast<int>(fx), iz = static_cast<int>(fz);
    float u = x - fx, v = z - fz;
    u = u * u * (3.0f - 2.0f * u);
    v = v * v * (3.0f - 2.0f * v);
    auto at = [&](int a, int b) {
        if (period > 0) a = ((a % period) + period) % period;
        if (period_z > 0) b = ((b % period_z) + period_z) % period_z;
        return build_unit_hash(a, b, seed);
    };
    float a = at(ix, iz), b = at(ix + 1, iz), c = at(ix, iz + 1), d = at(ix + 1, iz + 1);
    return (a + (b - a) * u) + ((c + (d - c) * u) - (a + (b - a) * u)) * v;
}

inline uint8_t build_byte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
