// The upper halves of the AVX registers, left in use by Qt's painting, are cleared where a long run
// of scalar arithmetic begins (see geo/vector_state.h).
#include <gtest/gtest.h>

#include "geo/track_shape.h"
#include "geo/vector_state.h"

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Leaves the upper half of YMM1 in use, as AVX code that ends without vzeroupper does. The
// instruction is written out in a function the compiler does not compile for AVX, so that it adds
// no vzeroupper of its own (run only where the processor reports AVX).
void DirtyUpperHalves()
{
    static const float kOne = 1.0f;
    __asm__ volatile("vbroadcastss %0, %%ymm1" : : "m"(kOne) : "xmm1");
}
#else
void DirtyUpperHalves() {}
#endif

// Dirties the state and tells whether the processor reports it; skips the test when it cannot.
#define DIRTY_OR_SKIP()                                                               \
    do {                                                                              \
        bool known = false;                                                           \
        zelm::geo::UpperVectorStateInUse(&known);                                     \
        if (!known)                                                                   \
            GTEST_SKIP() << "this processor does not report the AVX state in use";    \
        DirtyUpperHalves();                                                           \
        ASSERT_TRUE(zelm::geo::UpperVectorStateInUse(&known)) << "the state was not dirtied"; \
    } while (false)

TEST(VectorState, ClearingMarksTheUpperHalvesUnused)
{
    DIRTY_OR_SKIP();
    zelm::geo::ClearUpperVectorState();
    bool known = false;
    EXPECT_FALSE(zelm::geo::UpperVectorStateInUse(&known));
}

TEST(VectorState, PlacingATrackBeginsWithTheStateClear)
{
    // What every geometry pass starts with: measured or not, shifted or not.
    for (const bool measure : {true, false}) {
        DIRTY_OR_SKIP();
        const zelm::geo::TrackShape shape(nullptr, measure);
        bool known = false;
        EXPECT_FALSE(zelm::geo::UpperVectorStateInUse(&known)) << "measure " << measure;
    }
}

}  // namespace
