// Remote rider snapshots: the ring per slot and the interpolation between its records.
#include "race/snapshot.h"
#include <cmath>
#include <cstring>
#include <initializer_list>
#include "bike/bikestate.h"

uint8_t g_snapshots[RACE_SLOTS][SNAPSHOT_RING][SNAPSHOT_RECORD_BYTES];
int32_t g_snapshot_ticks[RACE_SLOTS][SNAPSHOT_RING];
int g_snapshot_head[RACE_SLOTS];

namespace {

// Byte 18's low bit says "byte 19's low bit carries an extra bit"; a record that is not one
// of the stored ones carries none.
void clear_extra_flag(uint8_t* r)
{
    r[18] &= static_cast<uint8_t>(~1u);
}

void live_state(int slot, uint8_t* out)
{
    if (g_bikes[slot])
        bikestate_encode(g_bikes[slot], out);
    else
        std::memset(out, 0, SNAPSHOT_RECORD_BYTES);
    clear_extra_flag(out);
}

uint32_t get(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

void put(uint8_t* p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

double clamp(double v, double lo, double hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// A fraction field of the given width and full-scale value.
void lerp_fraction(uint8_t* out, const uint8_t* a, const uint8_t* b, int offset, int bytes, double top, float t)
{
    double va = get(a + offset, bytes) / top;
    double vb = get(b + offset, bytes) / top;
    double v = clamp(va + (vb - va) * t, 0.0, 1.0);
    put(out + offset, static_cast<uint32_t>(std::floor(v * top)), bytes);
}

// Normalised linear interpolation of the quaternion at offset, taking the shorter way.
void lerp_quaternion(uint8_t* out, const uint8_t* a, const uint8_t* b, int offset, float t)
{
    double qa[4], qb[4], q[4];
    double dot = 0;
    for (int k = 0; k < 4; k++) {
        qa[k] = get(a + offset + 2 * k, 2) / 65535.0 * 2 - 1;
        qb[k] = get(b + offset + 2 * k, 2) / 65535.0 * 2 - 1;
        dot += qa[k] * qb[k];
    }
    if (dot < 0)
        for (double& c : qa) c = -c;
    double length = 0;
    for (int k = 0; k < 4; k++) {
        q[k] = qa[k] + (qb[k] - qa[k]) * t;
        length += q[k] * q[k];
    }
    length = std::sqrt(length);
    // Only records that are no quaternions at all come near zero length; keep a's then.
    if (!(length > 1e-9)) {
        std::memcpy(out + offset, a + offset, 8);
        return;
    }
    for (int k = 0; k < 4; k++) {
        double c = clamp(q[k] / length, -1.0, 1.0);
        put(out + offset + 2 * k, static_cast<uint32_t>(std::floor((c + 1) / 2 * 65535)), 2);
    }
}

// A wheel angle (a full turn is 1.0) that turned forward past the wrap keeps going forward.
void lerp_wrapping(uint8_t* out, const uint8_t* a, const uint8_t* b, int offset, float t)
{
    double fa = a[offset] / 255.0;
    double fb = b[offset] / 255.0;
    if (fb < fa - 1.0 / 8)
        fa -= 1;
    else if (fb > fa + 1 - 1.0 / 8)
        fb -= 1;
    double v = fa + (fb - fa) * t;
    if (v < 0) v += 1;
    v = clamp(v, 0.0, 1.0);
    out[offset] = static_cast<uint8_t>(std::floor(v * 255));
}

bool rides(uint8_t packed)
{
    return (packed & 7) != 7;
}

}  // namespace

void snapshot_lerp(uint8_t* out, const uint8_t* a, const uint8_t* b, float t)
{
    if (t == 0) {
        if (out != a) std::memcpy(out, a, SNAPSHOT_RECORD_BYTES);
        return;
    }
    uint8_t r[SNAPSHOT_RECORD_BYTES];
    for (int offset : {0, 3, 6}) lerp_fraction(r, a, b, offset, 3, 16777215.0, t);
    lerp_quaternion(r, a, b, 9, t);
    for (int offset : {17, 18, 19}) lerp_fraction(r, a, b, offset, 1, 255.0, t);
    for (int offset : {20, 22, 24}) lerp_fraction(r, a, b, offset, 2, 65535.0, t);
    lerp_quaternion(r, a, b, 26, t);
    lerp_wrapping(r, a, b, 34, t);
    lerp_wrapping(r, a, b, 35, t);
    // Gear, foot and crash are states, not quantities: a blend of "foot down" (8) and
    // "first gear" (0) would pass 7, which reads as a crash. The nearer record gives them;
    // only the throttle of two riding records is blended.
    const uint8_t* nearer = t < 0.5f ? a : b;
    uint8_t packed = nearer[36];
    if (rides(a[36]) && rides(b[36])) {
        int ha = a[36] >> 4, hb = b[36] >> 4;
        int throttle = static_cast<int>(ha + (hb - ha) * t);
        throttle = throttle < 0 ? 0 : (throttle > 15 ? 15 : throttle);
        packed = static_cast<uint8_t>((throttle << 4) | (packed & 15));
    }
    r[36] = packed;
    lerp_fraction(r, a, b, 37, 2, 65535.0, t);
    clear_extra_flag(r);
    std::memcpy(out, r, SNAPSHOT_RECORD_BYTES);
}

void snapshot_at(int slot, uint8_t* out, int tick)
{
    if (slot < 0 || slot >= RACE_SLOTS) {
        std::memset(out, 0, SNAPSHOT_RECORD_BYTES);
        return;
    }
    const int32_t* ticks = g_snapshot_ticks[slot];
    int head = g_snapshot_head[slot] & (SNAPSHOT_RING - 1);
    int n = 0;
    int j = head;
    while (n < SNAPSHOT_RING && ticks[j] >= tick) {
        n++;
        j = (j + SNAPSHOT_RING - 1) % SNAPSHOT_RING;
    }
    int k = (j + 1) % SNAPSHOT_RING;
    if (n == 0) {
        if (ticks[head] < 0) {
            live_state(slot, out);
            return;
        }
        std::memcpy(out, g_snapshots[slot][head], SNAPSHOT_RECORD_BYTES);
        clear_extra_flag(out);
        return;
    }
    int t1 = ticks[j], t2 = ticks[k];
    if (n == SNAPSHOT_RING || (t1 < 0 && t2 < 0)) {
        live_state(slot, out);
        return;
    }
    if (t1 < 0 || t2 <= tick)
        std::memcpy(out, g_snapshots[slot][k], SNAPSHOT_RECORD_BYTES);
    else if (t2 <= t1 || tick <= t1)
        std::memcpy(out, g_snapshots[slot][j], SNAPSHOT_RECORD_BYTES);
    else
        snapshot_lerp(out, g_snapshots[slot][j], g_snapshots[slot][k],
                      static_cast<float>(static_cast<double>(tick - t1) / (static_cast<double>(t2) - t1)));
}

void snapshot_store(int slot, const uint8_t* record, int tick)
{
    if (slot < 0 || slot >= RACE_SLOTS) return;
    int head = g_snapshot_head[slot] & (SNAPSHOT_RING - 1);
    if (g_snapshot_ticks[slot][head] == tick) return;
    head = (head + 1) % SNAPSHOT_RING;
    g_snapshot_head[slot] = head;
    std::memcpy(g_snapshots[slot][head], record, SNAPSHOT_RECORD_BYTES);
    g_snapshot_ticks[slot][head] = tick;
}

void snapshot_clear()
{
    for (int s = 0; s < RACE_SLOTS; s++) {
        g_snapshot_head[s] = 0;
        for (int i = 0; i < SNAPSHOT_RING; i++) g_snapshot_ticks[s][i] = -1;
    }
}
