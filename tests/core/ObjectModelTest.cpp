/*
 * Checks RefPtr's self-assignment and Attach, a Thread whose queue takes posts right after Start
 * and that can be started again after Join, and the manual and automatic kinds of Event.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "core/RefObject.h"
#include "core/Sync.h"
#include "core/Thread.h"

namespace {

// Raises an outside counter when destroyed, so a test sees exactly when the last reference goes.
struct Counted : RefObject {
    explicit Counted(int* deaths) : deaths(deaths) {}
    ~Counted() override { ++*deaths; }
    int* deaths;
};

TEST(RefPtrTest, AssignSelfKeepsAliveAndAttachReleasesOnce) {
    int deaths = 0;
    {
        RefPtr<Counted> p(new Counted(&deaths));
        p.Assign(p.Get());  // AddRef runs before Release
        EXPECT_EQ(deaths, 0);
        // The count stays at 1, since the assignment added one reference and then dropped one.
        EXPECT_EQ(p->GetUseCount(), 1);
    }
    EXPECT_EQ(deaths, 1);

    auto* fresh = new Counted(&deaths);
    fresh->AddRef();
    {
        RefPtr<Counted> p;
        // Attach takes over the reference added by hand and adds none, so the count stays 1 and
        // the pointer's end destroys the object once, making deaths 2.
        p.Attach(fresh);
        EXPECT_EQ(fresh->GetUseCount(), 1);
    }
    EXPECT_EQ(deaths, 2);
}

class Worker : public Thread {
public:
    std::atomic<int> sum{0};

protected:
    // Adds up the lParam of each message until message 0x8000 arrives, which ends the thread with
    // 7; a result of 0 or less from GetNextMessage ends it with 0.
    unsigned Run() override {
        win::MSG msg;
        while (GetNextMessage(&msg) > 0) {
            if (msg.message == 0x8000) return 7;
            sum += static_cast<int>(msg.lParam);
        }
        return 0;
    }
};

TEST(ThreadTest, PostRightAfterStartJoinAndRestart) {
    Worker worker;
    EXPECT_FALSE(worker.Post(0x8001, 0, 1));  // no thread yet
    EXPECT_FALSE(worker.Join(-1));
    ASSERT_TRUE(worker.SetPriority(win::THREAD_PRIORITY_ABOVE_NORMAL));
    ASSERT_TRUE(worker.Start());
    EXPECT_FALSE(worker.Start());
    EXPECT_TRUE(worker.Post(0x8001, 0, 2));
    EXPECT_TRUE(worker.Post(0x8001, 0, 3));
    // Posts made right after Start are queued, not lost: the sum 2 + 3 = 5 is checked once the
    // thread has ended.
    EXPECT_TRUE(worker.Post(0x8000, 0, 0));
    EXPECT_TRUE(worker.Join(5000));
    EXPECT_EQ(worker.sum.load(), 5);
    EXPECT_FALSE(worker.Post(0x8001, 0, 1));  // ended and forgotten
    // After Join the ended thread is forgotten, so Start works again.
    ASSERT_TRUE(worker.Start());               // startable again
    EXPECT_TRUE(worker.Post(0x8000, 0, 0));
    EXPECT_TRUE(worker.Join(-1));
}

TEST(EventTest, ManualStaysSetAutoIsConsumed) {
    Event manual;
    manual.Set();
    EXPECT_TRUE(manual.IsSet());
    EXPECT_TRUE(manual.IsSet());
    manual.Reset();
    EXPECT_FALSE(manual.IsSet());
    Event automatic;
    // As the checks show, this event starts out set and one IsSet consumes it.
    automatic.Create(false, true);
    EXPECT_TRUE(automatic.IsSet());
    EXPECT_FALSE(automatic.IsSet());
}

}  // namespace
