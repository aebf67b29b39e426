// The owner of a job's threads: it joins them, those that ended at its next
// start and the rest when it goes, and it may go on one of its own threads.
#include "core/thread_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

using namespace quarnel;
using namespace std::chrono_literals;

namespace {

// A gate the threads of a test wait at until it opens.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened_signal;
    bool opened = false;

    void open()
    {
        {
            std::lock_guard lock(mutex);
            opened = true;
        }
        opened_signal.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(mutex);
        opened_signal.wait(lock, [&] { return opened; });
    }
};

} // namespace

TEST(ThreadGroup, JoinsEndedThreadsAtTheNextStartAndTheRestWhenItGoes)
{
    Gate gate;
    std::atomic<int> finished { 0 };
    {
        core::ThreadGroup group;
        group.start([&] { finished.fetch_add(1); });
        // Ended, though not yet joined: the next start joins it.
        while (finished.load() < 1)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms);
        group.start([&] {
            gate.wait();
            finished.fetch_add(1);
        });
        EXPECT_EQ(group.size(), 1u);
        group.start([&] {
            gate.wait();
            finished.fetch_add(1);
        });
        EXPECT_EQ(group.size(), 2u);
        gate.open();
        // The group's end waits for both.
    }
    EXPECT_EQ(finished.load(), 3);
}

TEST(ThreadGroup, AThreadOfTheGroupMayStartAnotherAndJoinAllWaitsForBoth)
{
    core::ThreadGroup group;
    std::atomic<int> finished { 0 };
    group.start([&] {
        group.start([&] {
            std::this_thread::sleep_for(20ms);
            finished.fetch_add(1);
        });
        finished.fetch_add(1);
    });
    group.join_all();
    EXPECT_EQ(finished.load(), 2);
    EXPECT_EQ(group.size(), 0u);
}

TEST(ThreadGroup, AGroupThatGoesOnItsOwnThreadLeavesThatThreadToEnd)
{
    // The last holder of the group's owner is the group's own thread, as when
    // a job's waiter drops the application that holds the job's state.
    auto group = std::make_shared<core::ThreadGroup>();
    std::atomic<bool> released { false };
    Gate gate;
    group->start([&, held = group]() mutable {
        gate.wait();
        held.reset();
        released.store(true);
    });
    group.reset();
    gate.open();
    for (int i = 0; i < 500 && !released.load(); ++i)
        std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(released.load());
}
