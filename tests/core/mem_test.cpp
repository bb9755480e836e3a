#include "core/mem.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

TEST(Xmalloc, ZeroSizeGivesDistinctPointers)
{
    void* a = xmalloc(0);
    void* b = xmalloc(0);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_NE(a, b);
    free(a);
    free(b);
}

TEST(Xmalloc, DuplicateIsACopy)
{
    std::string text = "a text to copy";
    char* copy = xstrdup(text.c_str());
    EXPECT_STREQ(copy, text.c_str());
    EXPECT_NE(copy, text.c_str());
    free(copy);
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer ends the program on an impossible size unless told to return NULL,
// which is the failure xmalloc has to handle. Weak, so another test file may set it too.
extern "C" __attribute__((weak)) const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

TEST(XmallocDeathTest, FailureShowsMessageAndExitsOne)
{
    // No block this big exists; the failure path must end the program with code 1.
    EXPECT_EXIT(
        {
            volatile size_t huge = SIZE_MAX - 4096;
            xmalloc(huge);
        },
        testing::ExitedWithCode(1), "Out of virtual memory");
}

// Rider descriptions ("model|gear|bike|wheel|helmet") from demos and servers split this way:
// missing fields are NULL, and anything past the last field is cut off.
TEST(StrSplit, FieldsPresentMissingAndExtra)
{
    struct Case {
        const char* text;
        const char* want[3];
    } cases[] = {
        {"a|b|c", {"a", "b", "c"}},
        {"a", {"a", nullptr, nullptr}},
        {"a||", {"a", "", ""}},
        {"a|b", {"a", "b", nullptr}},
        {"a|b|c|d|e", {"a", "b", "c"}},
        {"", {"", nullptr, nullptr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char buf[32];
        std::strcpy(buf, c.text);
        char* field[3];
        str_split(buf, '|', field, 3);
        for (int i = 0; i < 3; i++) {
            if (!c.want[i]) {
                EXPECT_EQ(field[i], nullptr) << i;
            } else {
                ASSERT_NE(field[i], nullptr) << i;
                EXPECT_STREQ(field[i], c.want[i]) << i;
            }
        }
    }
}

TEST(StrIntern, OneCopyPerText)
{
    std::string hello = "hello";
    const char* a = str_intern(hello.c_str());
    const char* b = str_intern(std::string("hello").c_str());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, hello.c_str());  // the store keeps its own copy
    hello[0] = 'j';
    EXPECT_STREQ(a, "hello");
    const char* upper = str_intern("Hello");
    EXPECT_NE(upper, a);
    EXPECT_STREQ(upper, "Hello");
    EXPECT_NE(str_intern(""), nullptr);
    EXPECT_EQ(str_intern(""), str_intern(""));
}

TEST(StrIntern, ManyTextsSurviveGrowth)
{
    // Well past the first block of 16, so the store grows several times.
    std::vector<const char*> first;
    for (int i = 0; i < 500; i++) first.push_back(str_intern(("name" + std::to_string(i)).c_str()));
    for (int i = 0; i < 500; i++) {
        std::string name = "name" + std::to_string(i);
        EXPECT_EQ(str_intern(name.c_str()), first[i]);
        EXPECT_STREQ(first[i], name.c_str());
    }
}

TEST(DynArray, GrowsByDoublingFrom16)
{
    DynArray<int> a;
    EXPECT_EQ(dyn_at(a, 0), nullptr);
    std::vector<size_t> capacities;
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(dyn_push(a, i * 3), 1);
        if (capacities.empty() || capacities.back() != a.capacity) capacities.push_back(a.capacity);
    }
    EXPECT_EQ(capacities, (std::vector<size_t>{16, 32, 64, 128}));
    EXPECT_EQ(a.count, 100u);
    for (size_t i = 0; i < 100; i++) {
        ASSERT_NE(dyn_at(a, i), nullptr);
        EXPECT_EQ(*dyn_at(a, i), static_cast<int>(i) * 3);
    }
    EXPECT_EQ(dyn_at(a, 100), nullptr);
    EXPECT_EQ(dyn_at(a, static_cast<size_t>(-1)), nullptr);
    dyn_free(a);
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(dyn_at(a, 0), nullptr);
}

TEST(DynArray, FailedGrowthLeavesArrayUnchanged)
{
    // A capacity whose doubling would overflow the size: the push is refused, nothing moves.
    struct Big {
        char bytes[1024];
    };
    DynArray<Big> a;
    ASSERT_EQ(dyn_init(a), 1);
    Big* block = a.items;
    size_t real_capacity = a.capacity;
    a.capacity = a.count = SIZE_MAX / sizeof(Big) / 2 + 1;
    Big v{};
    EXPECT_EQ(dyn_push(a, v), 0);
    EXPECT_EQ(a.items, block);
    EXPECT_EQ(a.count, SIZE_MAX / sizeof(Big) / 2 + 1);
    a.capacity = real_capacity;
    a.count = 0;
    dyn_free(a);
}

namespace {

struct Keyed {
    int key;
    int tag;  // the input position, to see the order of ties
};

int by_key(const void* a, const void* b)
{
    return static_cast<const Keyed*>(a)->key - static_cast<const Keyed*>(b)->key;
}

int int_compare(const void* a, const void* b)
{
    int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    return (x > y) - (x < y);
}

uint32_t lcg(uint32_t& s)
{
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

}  // namespace

TEST(HeapSort, MatchesStdSort)
{
    struct Case {
        size_t count;
        uint32_t range;  // small ranges give many ties
    };
    const Case cases[] = {{0, 10}, {1, 10}, {2, 10}, {3, 2}, {7, 100}, {16, 3}, {17, 1000}, {1000, 1u << 30}, {1000, 4},
                          {4097, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        uint32_t seed = static_cast<uint32_t>(c.count) * 7919u + c.range;
        std::vector<int> v(c.count);
        for (int& x : v) x = static_cast<int>(lcg(seed) % c.range) - static_cast<int>(c.range / 2);
        std::vector<int> expected = v;
        std::sort(expected.begin(), expected.end());
        heap_sort(v.data(), v.size(), sizeof(int), int_compare);
        EXPECT_EQ(v, expected);
    }
}

TEST(HeapSort, WideElementsMoveWhole)
{
    struct Wide {
        int key;
        char payload[93];
    };
    std::vector<Wide> v(50);
    uint32_t seed = 5;
    for (Wide& w : v) {
        w.key = static_cast<int>(lcg(seed) % 1000);
        memset(w.payload, w.key & 0x7f, sizeof w.payload);
    }
    heap_sort(v.data(), v.size(), sizeof(Wide), int_compare);
    for (size_t i = 0; i < v.size(); i++) {
        if (i > 0) {
            EXPECT_LE(v[i - 1].key, v[i].key);
        }
        for (char b : v[i].payload) ASSERT_EQ(b, static_cast<char>(v[i].key & 0x7f));
    }
}

// Lists built later (standings, draw orders) depend on exactly this order of ties;
// the expected orders were worked out by hand-running the heap steps.
TEST(HeapSort, PinnedOrderOfTies)
{
    const int keys[] = {3, 1, 3, 2, 1, 3, 2, 1, 3, 2};
    std::vector<Keyed> v;
    for (int i = 0; i < 10; i++) v.push_back({keys[i], i});
    heap_sort(v.data(), v.size(), sizeof(Keyed), by_key);
    std::vector<int> order;
    for (const Keyed& k : v) order.push_back(k.tag);
    EXPECT_EQ(order, (std::vector<int>{1, 7, 4, 6, 9, 3, 5, 2, 8, 0}));

    // All equal: a permutation of the input, in the heap's own order.
    std::vector<Keyed> same;
    for (int i = 0; i < 6; i++) same.push_back({7, i});
    heap_sort(same.data(), same.size(), sizeof(Keyed), by_key);
    order.clear();
    for (const Keyed& k : same) order.push_back(k.tag);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 0}));
}
