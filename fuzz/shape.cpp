// ".shp" collision shapes: the input is one file, loaded through the shape cache as a
// bike part or statue loads it, tested against itself, written with the shape writer and
// read back: the same spheres must return (the writer keeps six significant digits).
#include <cmath>
#include "bike/shape.h"
#include "core/file.h"
#include "fuzz/support/fuzz_support.h"

static bool same_after_g(float a, float b)
{
    return std::fabs(static_cast<double>(a) - b) <= 5.0e-6 * std::fabs(static_cast<double>(a)) + 1e-30;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_begin_one("s.shp", data, size);
    if (Shape* a = shape_get("@s.shp")) {
        FUZZ_CHECK(a->count >= 0 && a->count <= SHAPE_MAX_SPHERES, "%d spheres", a->count);
        for (int i = 0; i < a->count; i++) {
            const ShapeSphere& s = a->master->spheres[i];
            float reach = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z) + s.radius;
            FUZZ_CHECK(reach <= a->bound * (1 + 1e-6f), "sphere %d reaches %g beyond the bound %g", i, reach, a->bound);
        }
        Shape* b = shape_get("@s.shp");
        const float p[3] = {0, 0, 0}, q[3] = {0.5f, 0, 0}, r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        collide_shape_shape(a, nullptr, p, r, b, nullptr, q, r, SHAPE_MODE_TEST);

        Stream* out = fs_open("@copy.shp", "wb");
        FUZZ_CHECK(out, "can't write the copy");
        int written = shape_write(out, a->master->spheres, a->count);
        fs_close(out);
        Shape* c = written ? shape_load("@copy.shp") : nullptr;
        FUZZ_CHECK(c, "the written shape does not read back");
        FUZZ_CHECK(c->count == a->count, "%d spheres read back as %d", a->count, c->count);
        for (int i = 0; i < a->count; i++) {
            const ShapeSphere &x = a->master->spheres[i], &y = c->spheres[i];
            const float xs[7] = {x.x, x.y, x.z, x.radius, x.mu, x.kp, x.kd}, ys[7] = {y.x, y.y, y.z, y.radius, y.mu, y.kp, y.kd};
            for (int k = 0; k < 7; k++) FUZZ_CHECK(same_after_g(xs[k], ys[k]), "sphere %d field %d: %.9g became %.9g", i, k, xs[k], ys[k]);
        }
        free(b);
        free(a);
    }
    fuzz_end();
    return 0;
}
