// The settings records' text forms, as the settings and setup files store them (key=value
// lines): the first byte of the input picks a record of the catalogue, the text up to the
// first NUL byte is its value, read with the record's text reader, written in its text
// form and read again: the value must come back. The bytes after the NUL are typed into
// a text record as keys, which must keep its buffer terminated and its cursor inside.
#include <cstring>
#include <string>
#include "core/settings.h"
#include "fuzz/support/fuzz_support.h"

static ChoiceSetting* const kChoices[] = {&g_cfg_bike, &g_cfg_record, &g_cfg_slot[0], &g_cfg_video_mode,
                                          &g_cfg_ground_texture_dim, &g_cfg_render_texture, &g_cfg_track};
static NumberSetting* const kNumbers[] = {&g_cfg_fov, &g_cfg_rider_mass_distribution, &g_cfg_front_sprocket_adjustment,
                                          &g_cfg_land_damping_falloff, &g_cfg_first_person_height, &g_cfg_laps,
                                          &g_cfg_auto_clutch_rpms};
static TextSetting* const kTexts[] = {&g_cfg_name, &g_cfg_number, &g_cfg_server_name, &g_console_line};
static constexpr int kChoiceCount = sizeof kChoices / sizeof kChoices[0];
static constexpr int kNumberCount = sizeof kNumbers / sizeof kNumbers[0];
static constexpr int kTextCount = sizeof kTexts / sizeof kTexts[0];

static void check_text_record(const TextSetting* t)
{
    size_t len = strnlen(t->buffer, static_cast<size_t>(t->max_length) + 1);
    FUZZ_CHECK(len <= static_cast<size_t>(t->max_length), "'%s' holds %zu characters of %d", t->label, len, t->max_length);
    for (int i = static_cast<int>(len); i <= t->max_length; i++)
        FUZZ_CHECK(t->buffer[i] == 0, "'%s' has a byte after its text", t->label);
    FUZZ_CHECK(t->cursor >= 0 && t->cursor <= static_cast<int>(len), "'%s' cursor %d in %zu characters", t->label,
               t->cursor, len);
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Start-up resolves the arrow keys by name; any two distinct codes do here.
    g_key_left = 0x1000 + 80;
    g_key_right = 0x1000 + 79;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string text = rest.c_str();
    const std::string keys = rest.size() > text.size() ? rest.substr(text.size() + 1) : "";
    const int pick = data[0] % (kChoiceCount + kNumberCount + kTextCount);
    if (pick < kChoiceCount) {
        ChoiceSetting* c = kChoices[pick];
        const int saved = c->index;
        if (widget_choice_set_text(c, text.c_str())) {
            FUZZ_CHECK(text == widget_choice_text(c), "'%s' chose '%s' for '%s'", c->label, widget_choice_text(c), text.c_str());
            const int index = c->index;
            FUZZ_CHECK(widget_choice_set_text(c, std::string(widget_choice_text(c)).c_str()) && c->index == index,
                       "'%s' did not read its own text back", c->label);
        } else {
            FUZZ_CHECK(c->index == saved, "'%s' changed on a text it refused", c->label);
        }
        c->index = saved;
    } else if (pick < kChoiceCount + kNumberCount) {
        NumberSetting* n = kNumbers[pick - kChoiceCount];
        const double saved = n->value;
        if (widget_number_set_text(n, text.c_str())) {
            const double value = n->value;
            FUZZ_CHECK(value >= static_cast<float>(n->min) && value <= static_cast<float>(n->max), "'%s' = %g outside %g..%g",
                       n->label, value, n->min, n->max);
            char form[64];
            FUZZ_CHECK(widget_number_text(n, form, sizeof form), "'%s' has no text form for %g", n->label, value);
            FUZZ_CHECK(widget_number_set_text(n, form) && fuzz_same_after_f(static_cast<float>(value), static_cast<float>(n->value)),
                       "'%s' = %.9g written as '%s' read back as %.9g", n->label, value, form, n->value);
        } else {
            FUZZ_CHECK(n->value == saved, "'%s' changed on a text it refused", n->label);
        }
        n->value = saved;
    } else {
        TextSetting* t = kTexts[pick - kChoiceCount - kNumberCount];
        std::string saved(t->buffer, static_cast<size_t>(t->max_length) + 1);
        const int saved_cursor = t->cursor;
        widget_text_set_text(t, text.c_str());
        check_text_record(t);
        FUZZ_CHECK(!strncmp(t->buffer, text.c_str(), static_cast<size_t>(t->max_length)), "'%s' did not take '%s'",
                   t->label, text.c_str());
        const std::string form = t->buffer;
        widget_text_set_text(t, form.c_str());
        FUZZ_CHECK(form == t->buffer, "'%s' read its own text '%s' back as '%s'", t->label, form.c_str(), t->buffer);
        for (unsigned char k : keys) {
            // Arrows, Backspace, Delete and characters: the codes the menus pass.
            int key = k == 1 ? g_key_left : k == 2 ? g_key_right : k;
            widget_text_input(t, key);
            check_text_record(t);
        }
        memcpy(t->buffer, saved.data(), saved.size());
        t->cursor = saved_cursor;
    }
    return 0;
}
