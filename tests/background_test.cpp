// The background that reads and writes beside the arithmetic: its work runs
// one piece at a time in the order given, a failure reaches the caller, and
// nothing is left running when it goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/background.hpp"

namespace {

TEST(Background, RunsEachPieceAfterTheOneBefore) {
    std::vector<int> order;
    platform::background io;
    for (int i = 0; i < 100; ++i) {
        io.start([&order, i] {
            if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            order.push_back(i);
        });
    }
    io.wait();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(Background, AFailureReachesTheCallerAtTheNextWaitOrStart) {
    platform::background io;
    io.start([] { throw std::runtime_error("write failed"); });
    EXPECT_THROW(io.wait(), std::runtime_error);
    io.wait();  // reported once

    bool ran = false;
    io.start([] { throw std::runtime_error("read failed"); });
    EXPECT_THROW(io.start([&ran] { ran = true; }), std::runtime_error);
    EXPECT_FALSE(ran);  // the work after a failure is not started
}

TEST(Background, LeavingWaitsForTheWorkStillRunning) {
    std::atomic<bool> done = false;
    {
        platform::background io;
        io.start([&done] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            done = true;
        });
    }
    EXPECT_TRUE(done);
}

}  // namespace
