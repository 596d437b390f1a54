/*
 * Checks ReleaseThread, which on its own thread calls Release on posted RefObjects or deletes
 * posted plain objects, one at a time in post order. Flush blocks until posted work is done, and
 * Stop carries out what it accepted before returning. Posts made before Start, after Stop or with
 * null are refused and leave the object with the caller. Tracked logs its id under a mutex when
 * destroyed, so tests read the order objects died in.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/RefObject.h"
#include "core/ReleaseThread.h"

namespace {

// Records the order of its last release; optionally slow to die.
struct Tracked : RefObject {
    Tracked(int id, std::vector<int>* order, std::mutex* lock, int delayMs = 0)
        : id(id), order(order), lock(lock), delayMs(delayMs) {}
    ~Tracked() override {
        if (delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        std::lock_guard<std::mutex> guard(*lock);
        order->push_back(id);
    }
    int id;
    std::vector<int>* order;
    std::mutex* lock;
    int delayMs;
};

// Not a RefObject: deleted, not released.
struct Plain {
    explicit Plain(std::atomic<int>* deaths) : deaths(deaths) {}
    ~Plain() { ++*deaths; }
    std::atomic<int>* deaths;
};

// Holds one reference, so a single Release destroys it.
Tracked* Fresh(int id, std::vector<int>* order, std::mutex* lock, int delayMs = 0) {
    auto* t = new Tracked(id, order, lock, delayMs);
    t->AddRef();
    return t;
}

TEST(ReleaseThreadTest, CarriesOutPostsInOrderAndFlushWaitsForThem) {
    ReleaseThread thread;
    ASSERT_TRUE(thread.Start());
    std::vector<int> order;
    std::mutex lock;
    std::atomic<int> deaths{0};
    // Object 0 sleeps 30 ms while dying, yet the order stays 0 to 4, so no later post overtakes
    // it.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(thread.PostRelease(Fresh(i, &order, &lock, i == 0 ? 30 : 0)));
    ASSERT_TRUE(thread.PostDelete(new Plain(&deaths)));
    thread.Flush();
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    }
    EXPECT_EQ(deaths, 1);

    // A second flush waits again (the first one's signal was reset).
    ASSERT_TRUE(thread.PostRelease(Fresh(5, &order, &lock, 50)));
    thread.Flush();
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(order.size(), 6u);
    }
    thread.Stop();
}

TEST(ReleaseThreadTest, RefusedPostsLeaveTheObjectWithTheCaller) {
    ReleaseThread thread;
    std::vector<int> order;
    std::mutex lock;
    Tracked* early = Fresh(1, &order, &lock);
    EXPECT_FALSE(thread.PostRelease(early));  // not started
    thread.Flush();                           // returns at once

    ASSERT_TRUE(thread.Start());
    EXPECT_FALSE(thread.PostRelease(static_cast<Tracked*>(nullptr)));
    EXPECT_FALSE(thread.PostDelete(static_cast<Plain*>(nullptr)));
    // Posted just before Stop: still carried out.
    ASSERT_TRUE(thread.PostRelease(Fresh(2, &order, &lock, 20)));
    ASSERT_TRUE(thread.PostRelease(Fresh(3, &order, &lock)));
    thread.Stop();
    EXPECT_EQ(order, (std::vector<int>{2, 3}));

    EXPECT_FALSE(thread.PostRelease(early));
    // The refused post left the reference with the caller, whose own Release then destroys the
    // object.
    EXPECT_EQ(early->GetUseCount(), 1);
    early->Release();
    EXPECT_EQ(order, (std::vector<int>{2, 3, 1}));

    // Startable again after Stop.
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(thread.PostRelease(Fresh(4, &order, &lock)));
    thread.Stop();
    EXPECT_EQ(order.back(), 4);
}

// Posters racing Stop: every accepted object is released exactly once, every
// refused one stays with its poster.
TEST(ReleaseThreadTest, PostsRacingStopAreEitherCarriedOutOrRefused) {
    ReleaseThread thread;
    ASSERT_TRUE(thread.Start());
    std::atomic<int> accepted{0};
    std::atomic<int> deaths{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                auto* p = new Plain(&deaths);
                if (thread.PostDelete(p)) {
                    ++accepted;
                } else {
                    delete p;
                    // Undoes the count from this delete, so deaths counts only objects the release
                    // thread deleted.
                    --deaths;
                    break;
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    thread.Stop();
    for (auto& p : posters) p.join();
    // Each accepted object was deleted exactly once by the time Stop returned.
    EXPECT_EQ(deaths.load(), accepted.load());
}

}  // namespace
