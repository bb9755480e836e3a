// The allocator that never returns NULL, the string store and the heap sort.
#include "core/mem.h"
#include <cstdlib>
#include <cstring>
#include "platform/audio.h"
#include "platform/window.h"

void xmalloc_fail()
{
    // The message box may itself allocate; a second failure must not loop back here.
    static bool failing = false;
    if (failing) _Exit(1);
    failing = true;
    if (g_audio) velk_audio_close(g_audio);
    g_audio = nullptr;
    if (g_window) velk_window_close(g_window);
    g_window = nullptr;
    velk_message_box("Error", "%s", "Out of virtual memory");
    exit(1);
}

void* xmalloc(size_t size)
{
    // malloc(0) may return NULL, which would read as a failure.
    void* p = malloc(size ? size : 1);
    if (!p) xmalloc_fail();
    return p;
}

char* xstrdup(const char* text)
{
    size_t n = strlen(text) + 1;
    char* p = static_cast<char*>(xmalloc(n));
    memcpy(p, text, n);
    return p;
}

// The store: every copy, and an open-addressing index over them (a power-of-two table of
// copies or NULL, at most half full), so that a lookup does not grow with the number of
// names a long session or a track editor has interned.
static DynArray<const char*> s_strings;
static const char** s_string_index = nullptr;
static size_t s_string_slots = 0;

static size_t str_hash(const char* text)
{
    size_t h = 1469598103934665603ull;  // FNV-1a
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) h = (h ^ *p) * 1099511628211ull;
    return h;
}

static void str_index_put(const char** slots, size_t count, const char* copy)
{
    size_t i = str_hash(copy) & (count - 1);
    while (slots[i]) i = (i + 1) & (count - 1);
    slots[i] = copy;
}

// Room for one more copy at half load; 0 when the index cannot grow (lookups then fall
// back to the list, which holds every copy).
static int str_index_reserve()
{
    if (2 * (s_strings.count + 1) <= s_string_slots) return 1;
    size_t slots = s_string_slots ? 2 * s_string_slots : 256;
    auto* grown = static_cast<const char**>(calloc(slots, sizeof(const char*)));
    if (!grown) return 0;
    for (size_t i = 0; i < s_strings.count; i++) str_index_put(grown, slots, s_strings.items[i]);
    free(s_string_index);
    s_string_index = grown;
    s_string_slots = slots;
    return 1;
}

const char* str_intern(const char* text)
{
    // The index holds every stored copy while it keeps up; after a failed growth the
    // list is searched instead.
    if (s_string_index && 2 * s_strings.count <= s_string_slots) {
        for (size_t i = str_hash(text) & (s_string_slots - 1); s_string_index[i]; i = (i + 1) & (s_string_slots - 1))
            if (strcmp(s_string_index[i], text) == 0) return s_string_index[i];
    } else {
        for (size_t i = 0; i < s_strings.count; i++)
            if (strcmp(s_strings.items[i], text) == 0) return s_strings.items[i];
    }
    const char* copy = xstrdup(text);
    // When the store cannot grow the copy goes out unstored; a later call makes another.
    int indexed = str_index_reserve();
    if (dyn_push(s_strings, copy) && indexed) str_index_put(s_string_index, s_string_slots, copy);
    return copy;
}

void str_split(char* text, char sep, char** field, int n)
{
    if (n <= 0) return;
    field[0] = text;
    for (int f = 1; f < n; f++) field[f] = nullptr;
    for (int f = 1; f < n; f++) {
        char* at = strchr(field[f - 1], sep);
        if (!at) return;
        *at = '\0';
        field[f] = at + 1;
    }
    if (char* at = strchr(field[n - 1], sep)) *at = '\0';
}

static void swap_bytes(unsigned char* a, unsigned char* b, size_t size)
{
    unsigned char tmp[64];
    if (size == 16) {
        // A pointer and its key: swapped without a call to the library's copy.
        memcpy(tmp, a, 16);
        memcpy(a, b, 16);
        memcpy(b, tmp, 16);
        return;
    }
    while (size > 0) {
        size_t n = size < sizeof tmp ? size : sizeof tmp;
        memcpy(tmp, a, n);
        memcpy(a, b, n);
        memcpy(b, tmp, n);
        a += n;
        b += n;
        size -= n;
    }
}

static void sift_down(unsigned char* base, size_t a, size_t m, size_t size, int (*compare)(const void*, const void*))
{
    size_t c = 2 * a + 1;
    while (c < m) {
        if (c + 1 < m && compare(base + (c + 1) * size, base + c * size) > 0) c = c + 1;
        if (compare(base + c * size, base + a * size) <= 0) return;
        swap_bytes(base + a * size, base + c * size, size);
        a = c;
        c = 2 * c + 1;
    }
}

void heap_sort(void* base, size_t count, size_t element_size, int (*compare)(const void* a, const void* b))
{
    auto* bytes = static_cast<unsigned char*>(base);
    if (count < 2) return;
    for (size_t a = count / 2; a-- > 0;) sift_down(bytes, a, count, element_size, compare);
    for (size_t m = count - 1; m > 0; m--) {
        swap_bytes(bytes, bytes + m * element_size, element_size);
        sift_down(bytes, 0, m, element_size, compare);
    }
}
