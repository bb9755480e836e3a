// Tile materials: the tileinfo and texturelist readers that fill the tile-type tables
// (pictures, friction and rolling-resistance curves, thrown-dirt kinds) and the tile
// names that give each type its material code for the editor's tile painting.
#include "terrain/tile.h"
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "core/texture.h"
#include "core/msglog.h"

// Every point given in a file has at least this speed, so it never ends a curve.
static constexpr float kMinSpeed = 9.5367431640625e-07f;  // 2^-20
// parse_roost uses the same size for its word buffer, so a word cut from one line fits in it
// whole.
static constexpr int kLineSize = 1024;
// As long as a line buffer, so a picture name taken from a line is not cut when it is copied.
static constexpr int kNameSize = 1024;

RoostParams roost_defaults()
{
    RoostParams p{};
    p.kind = 0;
    p.texture = 0;
    p.count = 10.0f;
    p.dig = 1.0f;
    p.slip_threshold = 4.0f;
    p.slow_angle = 1.5707964f;
    p.fast_angle = 0.19634955f;
    p.slow_speed = 0.0f;
    p.fast_speed = 64.0f;
    p.size = 0.25f;
    p.grow = 4.0f;
    p.drag = 0.5f;
    p.vscale = 1.0f;
    p.randomize = 15.0f;
    p.r = p.g = p.b = p.a = 255;
    p.fade_r = p.fade_g = p.fade_b = 0;
    // Held per tick like the other fades: roost_word divides by 128, so a file gets the same with
    // fade_a=-256.
    p.fade_a = -2;
    return p;
}

// The tile type being built by the tileinfo reader.
struct TileBuild {
    // load_picture fills either tex or image with its size, depending on the render method; the
    // other keeps its zero.
    uint32_t tex;
    uint8_t* image;
    int image_w, image_h;
    char name[kNameSize];  // the picture name as written, for the type's material code
    // The first friction_given (below, roll_given) entries come from the file; the rest still hold
    // what build_reset put there.
    float mu[TERRAIN_CURVE_POINTS], mu_speed[TERRAIN_CURVE_POINTS];
    float rr[TERRAIN_CURVE_POINTS][2], rr_speed[TERRAIN_CURVE_POINTS];
    RoostParams roost[TERRAIN_ROOST_SLOTS];
    int friction_given, roll_given, roost_used;
};

// Puts the builder back to an unnamed type with default curves and all roost slots at kind 0. It
// runs before the first line and after each addtile, so nothing carries over from one type to the
// next.
static void build_reset(TileBuild* b, uint32_t roost_tex)
{
    std::memset(static_cast<void*>(b), 0, sizeof(*b));
    for (int k = 0; k < TERRAIN_CURVE_POINTS; k++) {
        b->mu[k] = 1.0f;
        // A speed of 0 ends a curve, so the default is a single point at speed 1. The first point
        // from the file overwrites it, and later ones extend the curve over the zeros.
        b->mu_speed[k] = k == 0 ? 1.0f : 0.0f;
        b->rr[k][0] = 5.0f;
        b->rr[k][1] = 15.0f;
        b->rr_speed[k] = k == 0 ? 1.0f : 0.0f;
    }
    for (auto& r : b->roost) {
        r = roost_defaults();
        r.texture = roost_tex;
    }
}

// Integer part of a file's number, clamped first so that huge or non-finite
// values cannot overflow the conversion.
static int clamp_to_int(double v)
{
    // NaN is the only value unequal to itself. Both range tests below would be false for it and
    // let it reach the cast.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    // Written as a difference because 2147483648 itself does not fit an int literal.
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(v);
}

// Method 1 needs the pixels in memory, the other methods a texture id. The outputs of the path not
// taken, and all of them when img_get fails, are left as they were, so callers clear them first.
static void load_picture(const Terrain* t, const char* name, uint32_t* tex, uint8_t** image, int* w, int* h)
{
    if (t->method == 1) {
        unsigned char* pixels = nullptr;
        int iw = 0, ih = 0;
        if (img_get(name, &pixels, &iw, &ih)) {
            *image = pixels;
            *w = iw;
            *h = ih;
        }
    } else {
        *tex = tex_get(name);
    }
}

// The type's name for material codes: without a leading '@', after the last '/'.
static const char* picture_base_name(const char* name)
{
    // "@tiles/dirt.png" gives "dirt.png". tile_name_parse compares from the first character, so a
    // prefix left here would keep a type from matching.
    if (name[0] == '@') name++;
    const char* slash = std::strrchr(name, '/');
    return slash ? slash + 1 : name;
}

// Takes "mu speed" and appends one point in file order; sorting waits until addtile, when all
// points are known.
static void parse_friction(TileBuild* b, const char* value)
{
    if (b->friction_given == TERRAIN_CURVE_POINTS) {
        msg_print("tileinfo warning: too many friction points\n");
        return;
    }
    float mu, speed;
    // Leaving before friction_given moves means a bad line uses up no slot, and the next good line
    // takes its place.
    if (std::sscanf(value, "%f %f", &mu, &speed) != 2 || !std::isfinite(mu) || !std::isfinite(speed)) {
        msg_print("tileinfo warning: bad friction parameters\n");
        return;
    }
    if (mu < 0.0f) mu = 0.0f;
    if (speed <= kMinSpeed) speed = kMinSpeed;
    b->mu[b->friction_given] = mu;
    b->mu_speed[b->friction_given] = speed;
    b->friction_given++;
}

// Takes two resistance values and the speed they belong to, and appends them like a friction
// point.
static void parse_roll_resist(TileBuild* b, const char* value)
{
    if (b->roll_given == TERRAIN_CURVE_POINTS) {
        msg_print("tileinfo warning: too many roll_resist points\n");
        return;
    }
    float a, c, speed;
    if (std::sscanf(value, "%f %f %f", &a, &c, &speed) != 3 || !std::isfinite(a) || !std::isfinite(c) ||
        !std::isfinite(speed)) {
        msg_print("tileinfo warning: bad roll_resist parameters\n");
        return;
    }
    if (a < 0.0f) a = 0.0f;
    // The second value may not lie below the first: "10 5 20" is stored as 10 and 10 at speed 20.
    if (c < a) c = a;
    if (speed <= kMinSpeed) speed = kMinSpeed;
    b->rr[b->roll_given][0] = a;
    b->rr[b->roll_given][1] = c;
    b->rr_speed[b->roll_given] = speed;
    b->roll_given++;
}

// A decimal number after '='; 0 (and ok 0) when none starts there or it is not finite.
static double roost_number(const char* text, int* ok)
{
    // strtod leaves end at text when it finds no number. Text after a number is ignored, so
    // "12abc" reads as 12 with ok set.
    char* end = nullptr;
    double v = std::strtod(text, &end);
    *ok = end != text && std::isfinite(v);
    return *ok ? v : 0.0;
}

// Applies one key=value word to a slot. Each key ends in its '=', so no key is the start of
// another and the order of the tests does not change the result.
static void roost_word(RoostParams* r, const char* word)
{
    struct FloatKey {
        const char* key;
        float RoostParams::*field;
    };
    static constexpr FloatKey kFloats[] = {
        {"count=", &RoostParams::count},           {"dig=", &RoostParams::dig},
        {"slip_threshold=", &RoostParams::slip_threshold}, {"slow_angle=", &RoostParams::slow_angle},
        {"fast_angle=", &RoostParams::fast_angle}, {"slow_speed=", &RoostParams::slow_speed},
        {"fast_speed=", &RoostParams::fast_speed}, {"size=", &RoostParams::size},
        {"grow=", &RoostParams::grow},             {"drag=", &RoostParams::drag},
        {"vscale=", &RoostParams::vscale},         {"randomize=", &RoostParams::randomize},
    };
    // Each row sets exactly one of the two pointers. The loop below uses that to choose between an
    // unsigned colour and a signed fade.
    struct ByteKey {
        const char* key;
        uint8_t RoostParams::*colour;
        int8_t RoostParams::*fade;
    };
    static constexpr ByteKey kBytes[] = {
        {"r=", &RoostParams::r, nullptr},           {"g=", &RoostParams::g, nullptr},
        {"b=", &RoostParams::b, nullptr},           {"a=", &RoostParams::a, nullptr},
        {"fade_r=", nullptr, &RoostParams::fade_r}, {"fade_g=", nullptr, &RoostParams::fade_g},
        {"fade_b=", nullptr, &RoostParams::fade_b}, {"fade_a=", nullptr, &RoostParams::fade_a},
    };
    auto starts = [word](const char* key) { return std::strncmp(word, key, std::strlen(key)) == 0; };
    int ok;
    if (starts("texture=")) {
        // Goes through tex_get whatever the render method is, unlike the type's own picture in
        // load_picture.
        r->texture = tex_get(word + 8);
        return;
    }
    if (starts("splash=")) {
        // parse_roost has already set kind 1, so splash=0 or an unreadable number leaves it at 1,
        // and any other number makes it 2.
        if (roost_number(word + 7, &ok) != 0.0) r->kind = 2;
        return;
    }
    for (const auto& k : kFloats) {
        if (!starts(k.key)) continue;
        double v = roost_number(word + std::strlen(k.key), &ok);
        // Beyond the float range the conversion has no value: a bad number, as for friction.
        if (ok && std::fabs(v) > static_cast<double>(FLT_MAX)) {
            v = 0.0;
            ok = 0;
        }
        // After a bad number v is 0, and that 0 replaces the default instead of leaving it in
        // place.
        r->*k.field = static_cast<float>(v);
        if (!ok) msg_printf("tileinfo warning: bad %.*s\n", static_cast<int>(std::strlen(k.key) - 1), k.key);
        return;
    }
    for (const auto& k : kBytes) {
        if (!starts(k.key)) continue;
        // Fades lose their fraction after the division: -256 is stored as -2, but -100 / 128 is
        // -0.78 and becomes 0, which is no fade at all.
        double v = roost_number(word + std::strlen(k.key), &ok);
        // The low eight bits are kept, so values wrap instead of stopping at the ends: 300 becomes
        // 44 and -1 becomes 255.
        if (k.colour) r->*k.colour = static_cast<uint8_t>(clamp_to_int(v) & 0xff);
        // A change per second, stored per tick.
        else r->*k.fade = static_cast<int8_t>(clamp_to_int(v / 128.0) & 0xff);
        if (!ok) msg_printf("tileinfo warning: bad %.*s\n", static_cast<int>(std::strlen(k.key) - 1), k.key);
        return;
    }
    msg_printf("tileinfo warning: unknown roost parameter '%.40s'\n", word);
}

// Claims the next slot, then splits the value into words and hands each to roost_word. Keys that
// are not given keep the defaults from build_reset.
static void parse_roost(TileBuild* b, const char* value)
{
    if (b->roost_used == TERRAIN_ROOST_SLOTS) {
        msg_print("tileinfo warning: too many roost types\n");
        return;
    }
    RoostParams* r = &b->roost[b->roost_used++];
    r->kind = 1;
    char word[kLineSize];
    size_t len = 0;
    bool quoted = false, started = false;
    // The loop has no end test because the terminator must also pass through the separator branch;
    // otherwise the last word would be lost.
    for (const char* p = value;; p++) {
        char c = *p;
        bool sep = c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\b';
        // Blanks inside quotes belong to the word, but the terminator ends it even when a quote is
        // still open.
        if (c == '\0' || (sep && !quoted)) {
            if (started) {
                word[len] = '\0';
                roost_word(r, word);
            }
            len = 0;
            started = false;
            if (c == '\0') break;
            continue;
        }
        // Set before the quote test, so an empty pair of quotes still counts as a word.
        started = true;
        // Quotes are dropped wherever they stand: texture="my dust.png" reaches roost_word as
        // texture=my dust.png.
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (len < sizeof(word) - 1) word[len++] = c;
    }
}

// Sorts the given points by ascending speed, the values moving with their speed;
// equal speeds keep their order.
static void sort_points(int given, float* speed, float* value, float (*pair)[2])
{
    // Only the given points take part. The unused entries behind them have speed 0 and would
    // otherwise sort to the front and end the curve at once.
    for (int i = 0; i < given; i++)
        for (int j = i + 1; j < given; j++) {
            if (!(speed[i] > speed[j])) continue;
            std::swap(speed[i], speed[j]);
            if (value) std::swap(value[i], value[j]);
            if (pair) {
                std::swap(pair[i][0], pair[j][0]);
                std::swap(pair[i][1], pair[j][1]);
            }
        }
}

// Sets every type's material code from the type names, then forgets the names.
static void set_tile_codes(Terrain* t, char (*names)[kNameSize])
{
    const char* list[TERRAIN_TILE_TYPES];
    for (int i = 0; i < t->tile_count; i++) list[i] = names[i];
    for (int i = 0; i < t->tile_count; i++) {
        int code = names[i][0] ? tile_name_parse(names[i], list, t->tile_count) : -1;
        // A name that yields no code gets its own type in both places: type 3 becomes (3 << 16) |
        // (3 << 8) = 0x30300. The -256 for an unknown second name is stored as it is.
        t->tile_code[i] = code == -1 ? (i << 16) | (i << 8) : code;
    }
}

// Lines collect in b until addtile copies them into the tables as one type, so a type's settings
// must stand before its addtile. Settings after the last addtile have no effect.
int tileinfo_read(Terrain* t, Stream* s)
{
    // Over 256 KB of names: kept off the stack.
    auto* names = static_cast<char(*)[kNameSize]>(xmalloc(sizeof(char[kNameSize]) * TERRAIN_TILE_TYPES));
    auto* b = static_cast<TileBuild*>(xmalloc(sizeof(TileBuild)));
    uint32_t roost_tex = tex_get("@roost.png");
    build_reset(b, roost_tex);
    t->tile_count = 0;
    char line[kLineSize];
    // Once the table is full the rest of the file is left unread, which also keeps i below the
    // array size at addtile.
    while (t->tile_count < TERRAIN_TILE_TYPES && fs_gets(s, line, sizeof(line))) {
        char* p = line;
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
        if (!*p) continue;
        char* key = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') p++;
        // With no text after the key, value stays on the terminator and is an empty string.
        char* value = p;
        if (*p) {
            *p = '\0';
            value = p + 1;
        }
        while (*value == ' ' || *value == '\t') value++;
        // Cut only at the line end, not at blanks, so picture names may contain spaces.
        value[std::strcspn(value, "\r\n")] = '\0';

        if (!std::strcmp(key, "texture")) {
            // Cleared first because load_picture may leave them alone; a second texture line that
            // fails would otherwise keep the earlier picture.
            b->tex = 0;
            b->image = nullptr;
            b->image_w = b->image_h = 0;
            load_picture(t, value, &b->tex, &b->image, &b->image_w, &b->image_h);
            std::snprintf(b->name, sizeof(b->name), "%s", value);
        } else if (!std::strcmp(key, "friction")) {
            parse_friction(b, value);
        } else if (!std::strcmp(key, "roll_resist")) {
            parse_roll_resist(b, value);
        } else if (!std::strcmp(key, "roost")) {
            parse_roost(b, value);
        } else if (!std::strcmp(key, "addtile")) {
            int i = t->tile_count;
            t->tile_tex[i] = b->tex;
            t->tile_image[i] = b->image;
            t->tile_image_w[i] = b->image_w;
            t->tile_image_h[i] = b->image_h;
            // The file may list points in any order, but the tables hold them by ascending speed.
            // The null argument marks the value kind this curve does not have.
            sort_points(b->friction_given, b->mu_speed, b->mu, nullptr);
            sort_points(b->roll_given, b->rr_speed, nullptr, b->rr);
            std::memcpy(t->friction_mu[i], b->mu, sizeof(b->mu));
            std::memcpy(t->friction_speed[i], b->mu_speed, sizeof(b->mu_speed));
            std::memcpy(t->roll_resist[i], b->rr, sizeof(b->rr));
            std::memcpy(t->roll_resist_speed[i], b->rr_speed, sizeof(b->rr_speed));
            std::memcpy(t->roost[i], b->roost, sizeof(b->roost));
            // A type without a texture line gets an empty name, which set_tile_codes turns into
            // the type's own code.
            std::snprintf(names[i], kNameSize, "%s", b->name[0] ? picture_base_name(b->name) : "");
            t->tile_count++;
            build_reset(b, roost_tex);
        } else {
            msg_printf("tileinfo warning: Unknown identifier '%.950s'\n", key);
        }
    }
    set_tile_codes(t, names);
    std::free(b);
    std::free(names);
    return 1;
}

// Each line that is not blank makes one type: optionally three numbers (friction and two rolling
// resistances), then the picture. "0.8 4 12 dirt.png" gives friction 0.8, resistances 4 and 12,
// and "@dirt.png" as the picture.
int texturelist_read(Terrain* t, Stream* s)
{
    auto* names = static_cast<char(*)[kNameSize]>(xmalloc(sizeof(char[kNameSize]) * TERRAIN_TILE_TYPES));
    uint32_t roost_tex = tex_get("@roost.png");
    t->tile_count = 0;
    char line[kLineSize];
    while (t->tile_count < TERRAIN_TILE_TYPES && fs_gets(s, line, sizeof(line))) {
        char* p = line;
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\f' || *p == '\v') p++;
        if (!*p) continue;
        p[std::strcspn(p, "\r\n")] = '\0';
        float mu = 1.0f, ra = 5.0f, rb = 15.0f;
        int used = 0;
        const char* name = p;
        // %n stores how far the scan got, blanks after the third number included, and is not
        // counted in the result. The name therefore starts at p + used.
        if (std::sscanf(p, "%f %f %f %n", &mu, &ra, &rb, &used) == 3 && used > 0) {
            name = p + used;
        } else {
            // A failed scan may already have changed some values: "3.png" reads 3 into mu before
            // it stops. The whole line is then the name, with the defaults back in place.
            mu = 1.0f;
            ra = 5.0f;
            rb = 15.0f;
        }
        // Non-finite numbers would poison every contact on the type; the defaults stand.
        if (!std::isfinite(mu) || !std::isfinite(ra) || !std::isfinite(rb)) {
            mu = 1.0f;
            ra = 5.0f;
            rb = 15.0f;
        }
        int i = t->tile_count;
        // One character more than a name, for the '@' put in front.
        char full[kNameSize + 1];
        std::snprintf(full, sizeof(full), "@%s", name);
        t->tile_tex[i] = 0;
        t->tile_image[i] = nullptr;
        t->tile_image_w[i] = t->tile_image_h[i] = 0;
        load_picture(t, full, &t->tile_tex[i], &t->tile_image[i], &t->tile_image_w[i], &t->tile_image_h[i]);
        for (int k = 0; k < TERRAIN_CURVE_POINTS; k++) {
            t->friction_mu[i][k] = mu;
            // The zero speed at k = 1 ends the curve, so the line's numbers form a single point.
            t->friction_speed[i][k] = k == 0 ? 1.0f : 0.0f;
            t->roll_resist[i][k][0] = ra;
            t->roll_resist[i][k][1] = rb;
            t->roll_resist_speed[i][k] = k == 0 ? 1.0f : 0.0f;
        }
        for (int k = 0; k < TERRAIN_ROOST_SLOTS; k++) {
            t->roost[i][k] = roost_defaults();
            t->roost[i][k].texture = roost_tex;
            // This format has no roost settings, so each type throws dirt from its first slot with
            // the defaults.
            t->roost[i][k].kind = k == 0 ? 1 : 0;
        }
        const char* slash = std::strrchr(name, '/');
        std::snprintf(names[i], kNameSize, "%s", slash ? slash + 1 : name);
        t->tile_count++;
    }
    set_tile_codes(t, names);
    std::free(names);
    return 1;
}

// Length of the type name part before the first '.' of names[i] when it equals the
// len characters at text, else -1.
static bool type_matches(const char* type_name, const char* text, size_t len)
{
    // True when text holds no '.' and equals type_name up to its first '.': "dirt" matches
    // "dirt.png" but not "dirt2.png". The last test is reached only after len equal characters, so
    // it stays inside the string.
    return std::memchr(text, '.', len) == nullptr && std::strncmp(type_name, text, len) == 0 && type_name[len] == '.';
}

// Reads "first-second-mask". With the types dirt.png (0) and sand.png (1), "dirt-sand-0110.png"
// gives i = 0, j = 1 and mask 6, so (1 << 8) | 6 = 262. If two types share a name, the lower index
// wins.
int tile_name_parse(const char* name, const char* const* names, int count)
{
    const char* dash = std::strchr(name, '-');
    if (!dash) return -1;
    size_t len = static_cast<size_t>(dash - name);
    int i = -1;
    for (int k = 0; k < count && i < 0; k++)
        if (names[k] && type_matches(names[k], name, len)) i = k;
    if (i < 0) return -1;
    const char* rest = dash + 1;
    // Tested before the second name is looked up: "dirt-alt2.png" is another picture of plain
    // dirt, so the type fills both places.
    if (std::strncmp(rest, "alt", 3) == 0 && rest[3] >= '0' && rest[3] <= '9') return (i << 16) | (i << 8);
    const char* dash2 = std::strchr(rest, '-');
    // Without a second dash this part runs to the end of the name, extension included, and
    // type_matches refuses a part with a dot in it.
    size_t len2 = dash2 ? static_cast<size_t>(dash2 - rest) : std::strlen(rest);
    int j = -1;
    for (int k = 0; k < count && j < 0; k++)
        if (names[k] && type_matches(names[k], rest, len2)) j = k;
    // The constant already has all the bits above the low byte set, so the result is -256
    // whichever type i is.
    if (j < 0) return (i << 16) | static_cast<int>(0xffffff00u);  // (i << 16) | (-1 << 8)
    if (dash2) {
        int mask = 0;
        bool bits = true;
        // The first digit ends up as the highest of the four bits. The loop stops at the first
        // other character, the terminator included, so it does not read past a short name.
        for (int k = 1; k <= 4 && bits; k++) {
            char c = dash2[k];
            if (c != '0' && c != '1') bits = false;
            else mask = (mask << 1) | (c - '0');
        }
        // Fewer than four binary digits are ignored, and the code below carries mask 0.
        if (bits) return (i << 16) | (j << 8) | mask;
    }
    return (i << 16) | (j << 8);
}
