#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "platform/win_threads.h"

namespace {

unsigned EchoUntilQuit(void* arg) {
    auto* seen = static_cast<std::atomic<int>*>(arg);
    win::MSG msg;
    while (win::GetMessage(&msg) > 0) {
        if (msg.message == 0x8000) return static_cast<unsigned>(msg.wParam);
        seen->fetch_add(static_cast<int>(msg.wParam));
    }
    return 99;
}

TEST(Threads, PostRightAfterStartIsDeliveredInOrderAndPostAfterEndFails) {
    std::atomic<int> seen{0};
    win::ThreadId id = 0;
    auto thread = win::CreateThread(EchoUntilQuit, &seen, &id);
    ASSERT_TRUE(thread);
    EXPECT_TRUE(win::PostThreadMessage(id, 0x8001, 5, 0));
    EXPECT_TRUE(win::PostThreadMessage(id, 0x8001, 7, 0));
    EXPECT_TRUE(win::PostThreadMessage(id, 0x8000, 42, 0));
    ASSERT_TRUE(win::WaitForThread(thread, 5000));
    win::DWORD code = 0;
    EXPECT_TRUE(win::GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(seen.load(), 12);
    EXPECT_FALSE(win::PostThreadMessage(id, 0x8001, 1, 0));
}

TEST(Threads, WaitForThreadTimesOutWhileRunning) {
    win::ThreadId id = 0;
    std::atomic<int> seen{0};
    auto thread = win::CreateThread(EchoUntilQuit, &seen, &id);
    EXPECT_FALSE(win::WaitForThread(thread, 20));
    EXPECT_FALSE(win::HasThreadEnded(thread));
    win::PostThreadMessage(id, 0x8000, 0, 0);
    EXPECT_TRUE(win::WaitForThread(thread, 5000));
}

TEST(Events, AutoResetIsConsumedByZeroTimeTestManualResetStays) {
    win::Event automatic(false, false);
    win::Event manual(true, false);
    EXPECT_FALSE(automatic.IsSet());
    automatic.Set();
    EXPECT_TRUE(automatic.IsSet());
    EXPECT_FALSE(automatic.IsSet());
    manual.Set();
    EXPECT_TRUE(manual.IsSet());
    EXPECT_TRUE(manual.IsSet());
    manual.Reset();
    EXPECT_FALSE(manual.Wait(10));
}

TEST(Events, MsgWaitReturnsLowestSignalledEventThenMessageThenTimeout) {
    win::Event a(false), b(false);
    win::Event* both[] = {&a, &b};
    b.Set();
    a.Set();
    EXPECT_EQ(win::MsgWaitForMultipleObjects(2, both, 0), win::WAIT_OBJECT_0);
    EXPECT_EQ(win::MsgWaitForMultipleObjects(2, both, 0), win::WAIT_OBJECT_0 + 1);
    EXPECT_EQ(win::MsgWaitForMultipleObjects(2, both, 0), win::WAIT_TIMEOUT);
    ASSERT_TRUE(win::PostThreadMessage(win::GetCurrentThreadId(), 0x8123, 0, 0));
    EXPECT_EQ(win::MsgWaitForMultipleObjects(2, both, 0), win::WAIT_OBJECT_0 + 2);
    win::MSG msg;
    ASSERT_TRUE(win::PeekMessage(&msg, true));
    EXPECT_EQ(msg.message, 0x8123u);
    EXPECT_EQ(win::MsgWaitForMultipleObjects(2, both, 30), win::WAIT_TIMEOUT);
}

unsigned SetLater(void* arg) {
    win::Sleep(30);
    static_cast<win::Event*>(arg)->Set();
    return 0;
}

TEST(Events, WaitWakesWhenAnotherThreadSets) {
    win::Event event(false);
    win::ThreadId id;
    auto thread = win::CreateThread(SetLater, &event, &id);
    EXPECT_TRUE(event.Wait(5000));
    EXPECT_TRUE(win::WaitForThread(thread, 5000));
}

// A thread that waits without a time limit on two events and its queue,
// and reports which of them woke it; the waits stop at message 0x8000.
struct WaitReport {
    win::Event* events[2];
    std::atomic<int> waiting{0};
    std::vector<win::DWORD> woke;  // read after the thread ended
};

unsigned WaitAndReport(void* arg) {
    auto* report = static_cast<WaitReport*>(arg);
    for (;;) {
        report->waiting.fetch_add(1);
        const win::DWORD got = win::MsgWaitForMultipleObjects(2, report->events, win::INFINITE);
        report->woke.push_back(got);
        if (got == win::WAIT_OBJECT_0 + 2) {
            win::MSG msg;
            while (win::PeekMessage(&msg, true)) {
                if (msg.message == 0x8000) return 0;
            }
        }
    }
}

// Each event and the queue wakes a waiter that waits on it without a time
// limit, whichever is signalled, and a wait that ended unlists itself: an
// event set after its waiter left reaches nobody stale.
TEST(Events, EachEventAndTheQueueWakeAWaiterWithoutATimeLimit) {
    win::Event a(false), b(false);
    WaitReport report;
    report.events[0] = &a;
    report.events[1] = &b;
    win::ThreadId id = 0;
    auto thread = win::CreateThread(WaitAndReport, &report, &id);
    ASSERT_TRUE(thread);
    // Each signal is given once the thread waits again after the last one.
    auto signalWhenWaiting = [&](int waits, const std::function<void()>& signal) {
        while (report.waiting.load() < waits) std::this_thread::yield();
        signal();
    };
    signalWhenWaiting(1, [&] { b.Set(); });
    signalWhenWaiting(2, [&] { a.Set(); });
    signalWhenWaiting(3, [&] { win::PostThreadMessage(id, 0x8001, 0, 0); });
    signalWhenWaiting(4, [&] { b.Set(); });
    signalWhenWaiting(5, [&] { win::PostThreadMessage(id, 0x8000, 0, 0); });
    ASSERT_TRUE(win::WaitForThread(thread, 10000));
    const std::vector<win::DWORD> expected = {win::WAIT_OBJECT_0 + 1, win::WAIT_OBJECT_0, win::WAIT_OBJECT_0 + 2,
                                              win::WAIT_OBJECT_0 + 1, win::WAIT_OBJECT_0 + 2};
    EXPECT_EQ(report.woke, expected);
    a.Set();
    b.Set();
    EXPECT_TRUE(a.IsSet());
    EXPECT_TRUE(b.IsSet());
}

unsigned TakeOnce(void* arg) {
    auto* event = static_cast<win::Event*>(arg);
    return event->Wait(win::INFINITE) ? 1 : 0;
}

// An auto-reset event set once releases one of the threads that wait on it,
// and the next set releases the other: the first woken takes the signal, the
// rest wait on.
TEST(Events, AutoResetSetOnceReleasesOneOfTwoWaiters) {
    win::Event event(false);
    win::ThreadId first = 0, second = 0;
    auto one = win::CreateThread(TakeOnce, &event, &first);
    auto two = win::CreateThread(TakeOnce, &event, &second);
    ASSERT_TRUE(one && two);
    event.Set();
    // Whichever took it ends; the other still waits, whatever the order.
    while (!win::HasThreadEnded(one) && !win::HasThreadEnded(two)) std::this_thread::yield();
    auto& still = win::HasThreadEnded(one) ? two : one;
    EXPECT_FALSE(event.IsSet());
    event.Set();
    ASSERT_TRUE(win::WaitForThread(still, 10000));
    EXPECT_TRUE(win::WaitForThread(one, 10000));
    EXPECT_TRUE(win::WaitForThread(two, 10000));
    EXPECT_FALSE(event.IsSet());
}

unsigned TryUnlock(void* arg) { return static_cast<win::Mutex*>(arg)->Unlock() ? 1 : 0; }

TEST(MutexTest, RecursiveAndOwnerChecked) {
    win::Mutex mutex;
    ASSERT_TRUE(mutex.Lock());
    ASSERT_TRUE(mutex.Lock(0));
    win::ThreadId id;
    auto thread = win::CreateThread(TryUnlock, &mutex, &id);
    ASSERT_TRUE(win::WaitForThread(thread, 5000));
    win::DWORD code = 1;
    win::GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_FALSE(mutex.Unlock());
}

// The window layer installs its source on the main thread while other
// threads may already post there: a post must see the source or its absence,
// never half a store (ThreadSanitizer reports the race).
class CountingSource : public win::QueueSource {
public:
    void Collect() override {}
    void WaitExternal(win::DWORD) override {}
    void Wake() override { ++wakes; }
    std::atomic<int> wakes{0};
};

unsigned PostUntilQuit(void* arg) {
    const win::ThreadId target = *static_cast<win::ThreadId*>(arg);
    win::MSG msg;
    for (;;) {
        if (win::PeekMessage(&msg, true) && msg.message == 0x8000) return 0;
        win::PostThreadMessage(target, 0x8123, 0, 0);
        win::Sleep(0);
    }
}

TEST(Threads, SourceInstalledWhileAnotherThreadPosts) {
    CountingSource source;
    win::ThreadId self = win::GetCurrentThreadId();
    win::MSG msg;
    while (win::PeekMessage(&msg, true)) {
    }
    win::ThreadId id = 0;
    auto poster = win::CreateThread(PostUntilQuit, &self, &id);
    ASSERT_TRUE(poster);
    for (int i = 0; i < 2000; ++i) {
        win::SetQueueSource(&source);
        win::SetQueueSource(nullptr);
        while (win::PeekMessage(&msg, true)) {
        }
    }
    win::SetQueueSource(&source);
    const int before = source.wakes.load();
    for (int i = 0; i < 2000 && source.wakes.load() == before; ++i) win::Sleep(1);
    EXPECT_GT(source.wakes.load(), before);
    win::SetQueueSource(nullptr);
    win::PostThreadMessage(id, 0x8000, 0, 0);
    ASSERT_TRUE(win::WaitForThread(poster, 5000));
    while (win::PeekMessage(&msg, true)) {
    }
}

TEST(Time, TimeGetTimeAdvances) {
    win::DWORD t0 = win::timeGetTime();
    win::Sleep(20);
    EXPECT_GE(win::timeGetTime() - t0, 19u);
}

}  // namespace

namespace {

unsigned WaitForever(void*) {
    win::MSG msg;
    win::GetMessage(&msg);
    return 0;
}

TEST(ThreadsDeathTest, ProcessExitDoesNotHangOnAThreadStillWaiting) {
    EXPECT_EXIT(
        {
            alarm(10);  // a hang ends the child by signal, which fails the test
            win::ThreadId id;
            auto thread = win::CreateThread(WaitForever, nullptr, &id);
            win::Sleep(20);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

// The heap tests look at glibc's own allocator, which the address and thread
// sanitizers replace.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QM_GLIBC_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QM_GLIBC_HEAP 0
#endif
#endif
#if !defined(QM_GLIBC_HEAP) && defined(__GLIBC__)
#define QM_GLIBC_HEAP 1
#endif

#if QM_GLIBC_HEAP
namespace {

// The allocator's arenas, as malloc_info lists them.
int CountHeapArenas() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    if (!out) return -1;
    malloc_info(0, out);
    std::fclose(out);
    int count = 0;
    for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++count;
    std::free(text);
    return count;
}

TEST(HeapArenaTest, ThreadsAllocatingAtOnceShareTheLimitedArenas) {
    win::LimitHeapGrowth();
    const int before = CountHeapArenas();
    ASSERT_GT(before, 0);
    constexpr int kThreads = 8;
    std::atomic<int> holding{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            std::vector<void*> blocks;
            for (int k = 0; k < 64; ++k) blocks.push_back(std::malloc(4096));
            // Every thread holds its blocks until all have some (bounded).
            holding.fetch_add(1);
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (holding.load() < kThreads && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
            for (void* block : blocks) std::free(block);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_LE(CountHeapArenas(), std::max(before, win::kHeapArenas));
}

// Left alone, the allocator raises its mapping threshold past every large
// block freed, and later ones of that size stay in the arena for good.
TEST(HeapArenaTest, LargeBlocksAreMappedOnTheirOwnEvenAfterOthersWereFreed) {
    win::LimitHeapGrowth();
    // The allocator serves a request from free space it already holds before
    // it maps one; after other tests in this process have freed that much,
    // nothing here would be mapped whatever the threshold.
    if (mallinfo2().fordblks >= static_cast<std::size_t>(win::kHeapMappedBlockBytes))
        GTEST_SKIP() << "the heap already holds " << mallinfo2().fordblks << " free bytes; run this test alone";
    for (std::size_t bytes : {std::size_t(win::kHeapMappedBlockBytes), std::size_t(2 * 1024 * 1024)}) {
        for (int round = 0; round < 3; ++round) {
            const std::size_t before = mallinfo2().hblks;
            void* block = std::malloc(bytes);
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(mallinfo2().hblks, before + 1) << bytes << " bytes, round " << round;
            std::free(block);
        }
    }
}

// The resident pages of this process, in KiB.
long ResidentKib() {
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return -1;
    const int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
    std::fclose(statm);
    return read == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// Small blocks freed below one still in use stay resident: free() only gives
// back the top of the heap.
TEST(HeapArenaTest, FreePagesBelowBlocksInUseGoBackToTheSystem) {
    win::LimitHeapGrowth();
    ASSERT_GT(ResidentKib(), 0);
    std::vector<char*> blocks;
    for (int i = 0; i < 32 * 1024; ++i) {
        char* block = static_cast<char*>(std::malloc(1000));
        std::memset(block, 1, 1000);
        blocks.push_back(block);
    }
    // Keep every 256th block (one in ~256 KB) and the last one, which pins the top.
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i)
        if (i % 256 != 0) std::free(blocks[i]);
    const long before = ResidentKib();
    win::ReturnFreeHeap();
    const long after = ResidentKib();
    EXPECT_LT(after, before - 16 * 1024) << before << " KiB before, " << after << " after";
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (i % 256 == 0 || i + 1 == blocks.size()) std::free(blocks[i]);
}

}  // namespace
#endif
