// The bike state record.
// NOTE: a placeholder of the least behaviour (frame position and orientation only); the
// bike state module replaces it whole.
#include "bike/bikestate.h"
#include <cmath>
#include "bike/bike.h"
#include "terrain/terrain.h"

namespace {

uint32_t quantise(double v, double lo, double hi, uint32_t top)
{
    if (!(v > lo)) v = lo;
    if (v > hi) v = hi;
    return static_cast<uint32_t>(std::floor((v - lo) / (hi - lo) * top));
}

void put(uint8_t* p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

}  // namespace

void bikestate_encode(Bike* bike, uint8_t* buffer)
{
    for (int i = 0; i < 39; i++) buffer[i] = 0;
    float f = g_terrain ? g_terrain->field_size : 0.0f;
    float m = g_terrain ? g_terrain->min_height : 0.0f;
    const dReal* p = dBodyGetPosition(bike->body[BODY_FRAME]);
    const dReal* q = dBodyGetQuaternion(bike->body[BODY_FRAME]);
    if (f > 0) {
        put(buffer + 0, quantise(p[0], 0, f, 16777215), 3);
        put(buffer + 3, quantise(p[1], m, m + f, 16777215), 3);
        put(buffer + 6, quantise(p[2], 0, f, 16777215), 3);
    }
    for (int k = 0; k < 4; k++) put(buffer + 9 + 2 * k, quantise(q[k], -1, 1, 65535), 2);
    buffer[18] |= 1;
}

void bikestate_decode(Bike* bike, const uint8_t* record, int, int)
{
    float f = g_terrain ? g_terrain->field_size : 0.0f;
    float m = g_terrain ? g_terrain->min_height : 0.0f;
    double x = get(record + 0, 3) / 16777215.0 * f;
    double y = get(record + 3, 3) / 16777215.0 * f + m;
    double z = get(record + 6, 3) / 16777215.0 * f;
    dBodySetPosition(bike->body[BODY_FRAME], x, y, z);
    dQuaternion q;
    for (int k = 0; k < 4; k++) q[k] = get(record + 9 + 2 * k, 2) / 65535.0 * 2 - 1;
    dBodySetQuaternion(bike->body[BODY_FRAME], q);
}

int bikestate_record_size(int version)
{
    return version == 4 ? 26 : version == 5 ? 39 : 0;
}
