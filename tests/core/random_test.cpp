#include "core/random.h"
#include <gtest/gtest.h>
#include <random>

TEST(Random, ReferenceOutputsFor5489)
{
    mt_seed(5489);
    const uint32_t expected[] = {3499211612u, 581869302u, 3890346734u, 3586334585u, 545404204u};
    for (uint32_t e : expected) EXPECT_EQ(mt_next(), e);
}

TEST(Random, MatchesStdMt19937)
{
    // Several full renewals of the state, so the wrap of the one-word renewal is covered.
    const uint32_t seeds[] = {0u, 1u, 5489u, 19800u, 0x80000000u, 0xffffffffu, 123456789u};
    for (uint32_t seed : seeds) {
        SCOPED_TRACE(seed);
        std::mt19937 reference(seed);
        mt_seed(seed);
        for (int i = 0; i < 624 * 3 + 5; i++) ASSERT_EQ(mt_next(), reference()) << "output " << i;
    }
}

TEST(Random, ReseedingRestartsTheSequence)
{
    mt_seed(77);
    uint32_t first = mt_next();
    for (int i = 0; i < 1000; i++) mt_next();
    mt_seed(77);
    EXPECT_EQ(mt_next(), first);
}

TEST(Random, AllZeroStateYieldsZeros)
{
    // The state before any seed; set here so the test does not depend on running first.
    g_mt_state = MtState{{}, 624};
    for (int i = 0; i < 700; i++) ASSERT_EQ(mt_next(), 0u);
}
