// The queue between the poll thread and a helper: bounded without ever waiting, drops
// counted, nothing taken in once closed or given up.
#include "host/base/handoff_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace pelhost {
namespace {

using Put = HandoffQueue<int>::Put;

// With room for two, the third and fourth puts are both lost, but only the third returns
// first_drop, so a caller can report the overflow once. The count is a running total: it is still
// 2 after room is made again.
TEST(HandoffQueue, AFullQueueDropsAndCountsAndSaysSoOnce) {
    HandoffQueue<int> queue(2);
    EXPECT_EQ(queue.put(1), Put::queued);
    EXPECT_EQ(queue.put(2), Put::queued);
    EXPECT_EQ(queue.put(3), Put::first_drop);
    EXPECT_EQ(queue.put(4), Put::dropped);
    EXPECT_EQ(queue.dropped(), 2u);

    std::vector<int> taken;
    ASSERT_TRUE(queue.take(taken, 1));
    EXPECT_EQ(taken, std::vector<int>({1}));
    EXPECT_EQ(queue.put(5), Put::queued) << "room again";
    // The vector is not cleared after the first take, so it still holds 1 and gains 2 and 5.
    ASSERT_TRUE(queue.take(taken));
    EXPECT_EQ(taken, std::vector<int>({1, 2, 5})) << "oldest first, appended";
    EXPECT_EQ(queue.dropped(), 2u);
}

// After close(false) the queued items can still be taken; after close(true) they are gone. In both
// cases a false from take marks the end.
TEST(HandoffQueue, CloseHandsOutWhatIsLeftOrDiscardsIt) {
    HandoffQueue<int> kept(4);
    kept.put(1);
    kept.put(2);
    kept.close(false);
    EXPECT_EQ(kept.put(3), Put::refused);
    std::vector<int> taken;
    ASSERT_TRUE(kept.take(taken));
    EXPECT_EQ(taken, std::vector<int>({1, 2}));
    EXPECT_FALSE(kept.take(taken)) << "closed and empty: no wait";

    HandoffQueue<int> discarded(4);
    discarded.put(1);
    discarded.close(true);
    // take appends, so the 1 and 2 from the first queue must go before the emptiness check.
    taken.clear();
    EXPECT_FALSE(discarded.take(taken));
    EXPECT_TRUE(taken.empty());
}

TEST(HandoffQueue, GivingUpDropsWhatWaitsAndRefusesMore) {
    HandoffQueue<int> queue(4);
    queue.put(1);
    queue.give_up();
    EXPECT_EQ(queue.put(2), Put::refused);
    std::vector<int> taken;
    EXPECT_FALSE(queue.take(taken));
    EXPECT_EQ(queue.dropped(), 0u) << "only a full queue's drops are counted";
}

// The output thread's wait between cycles: it ends at the time given, items or not.
TEST(HandoffQueue, TakeUntilComesBackEmptyHandedWhenTheTimeIsUp) {
    using Clock = std::chrono::steady_clock;
    HandoffQueue<int> queue(4);
    std::vector<int> taken;
    // True with nothing appended means still open, so a caller must look at the vector as well as
    // the result.
    EXPECT_TRUE(queue.take_until(taken, 1, Clock::now())) << "open: only the time ran out";
    EXPECT_TRUE(taken.empty());
    queue.put(1);
    queue.put(2);
    ASSERT_TRUE(queue.take_until(taken, 1, Clock::now()));
    EXPECT_EQ(taken, std::vector<int>({1}));
    queue.close(false);
    // The hour would hang the test if a closed queue waited for its deadline.
    ASSERT_TRUE(queue.take_until(taken, 1, Clock::now() + std::chrono::hours(1)));
    EXPECT_EQ(taken, std::vector<int>({1, 2}));
    EXPECT_FALSE(queue.take_until(taken, 1, Clock::now() + std::chrono::hours(1))) << "closed and empty: no wait";
}

}  // namespace
}  // namespace pelhost
