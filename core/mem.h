// Allocation that ends the program on failure, interned strings, the growable
// array and the in-place heap sort.
#pragma once
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// Never returns NULL: on failure closes audio and the window, shows
// "Out of virtual memory" and exits with code 1.
void* xmalloc(size_t size);
[[noreturn]] void xmalloc_fail();
char* xstrdup(const char* text);

// The one stored copy of a string equal to text; callers never free or change it.
const char* str_intern(const char* text);

// Cuts text in place at each sep into at most n fields: field[i] is NULL where text ran out
// of separators, and the last field ends at the next sep, so extra fields are dropped.
void str_split(char* text, char sep, char** field, int n);

// Ascending order; compare(a, b) > 0 means a belongs after b. Not stable.
void heap_sort(void* base, size_t count, size_t element_size, int (*compare)(const void* a, const void* b));

// The growable array: a block of 16 elements at first, doubled when full. A failed
// growth leaves the array unchanged and drops the new element. Elements are
// copied bytewise, so only trivially copyable records go in.
template <typename T>
struct DynArray {
    static_assert(std::is_trivially_copyable_v<T>);
    T* items = nullptr;
    size_t capacity = 0;
    size_t count = 0;
};

// Gives the array its first block of 16 elements; 0 when that block cannot be had.
template <typename T>
int dyn_init(DynArray<T>& a)
{
    a.count = 0;
    a.capacity = 0;
    a.items = static_cast<T*>(std::malloc(16 * sizeof(T)));
    if (!a.items) return 0;
    a.capacity = 16;
    return 1;
}

// Appends a copy of v; 0 (and the array unchanged) when it could not grow.
template <typename T>
int dyn_push(DynArray<T>& a, const T& v)
{
    if (!a.items && !dyn_init(a)) return 0;
    if (a.count == a.capacity) {
        if (a.capacity > (static_cast<size_t>(-1) / 2) / sizeof(T)) return 0;
        size_t grown = a.capacity * 2;
        T* p = static_cast<T*>(std::realloc(static_cast<void*>(a.items), grown * sizeof(T)));
        if (!p) return 0;
        a.items = p;
        a.capacity = grown;
    }
    std::memcpy(static_cast<void*>(&a.items[a.count]), &v, sizeof(T));
    a.count++;
    return 1;
}

// The element's address, or NULL outside 0..count-1.
template <typename T>
T* dyn_at(DynArray<T>& a, size_t index)
{
    return index < a.count ? &a.items[index] : nullptr;
}

template <typename T>
void dyn_free(DynArray<T>& a)
{
    std::free(static_cast<void*>(a.items));
    a.items = nullptr;
    a.capacity = 0;
    a.count = 0;
}
