// Run alone: ctest --preset host -R 'HeapControl'
// The firmware's heap on the host: it gives back only what it handed out.
#include "sim/board/heap.h"

#include <gtest/gtest.h>

#include <memory>

namespace sim {
namespace {

// The firmware's statics outlive a board: a later flight in the same process frees a block that
// an earlier board's heap handed out and took back at its end. That must not free it again (the
// allocator aborts on a block freed twice, or worse, frees one handed out since).
TEST(HeapControl, GivesBackOnlyWhatItHandedOut) {
    auto earlier = std::make_unique<HeapControl>();
    void* stale = earlier->allocate(40, true);
    ASSERT_NE(stale, nullptr);
    earlier.reset();  // the board is gone, and the block with it

    HeapControl heap;
    void* mine = heap.allocate(24, false);
    ASSERT_NE(mine, nullptr);
    heap.release(stale);
    EXPECT_EQ(heap.liveBlocks(), 1u);
    heap.release(mine);
    EXPECT_EQ(heap.liveBlocks(), 0u);
    heap.release(mine);  // twice: nothing more
    heap.release(nullptr);
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

}  // namespace
}  // namespace sim
