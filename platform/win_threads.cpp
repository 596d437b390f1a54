/*
 * Emulates Win32 threads, per-thread message queues, events and an owner-aware mutex using the
 * standard library. A single process-wide lock guards every event's signal and waiter list and
 * every queue. A blocked thread keeps its own condition on the stack and lists it, through
 * WaitListing, on each event and queue it waits for; Set or a post then notifies only those listed
 * conditions. Queues live in a map keyed by this layer's thread ids. CreateThread registers a
 * queue before its thread starts, other threads get one lazily on their first queue call, and
 * RunThread removes it when the thread's function returns. A queue with a QueueSource gets
 * external input through Collect and blocks in WaitExternal instead of on its condition.
 */
#include "platform/win_threads.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>

namespace win {

// Lives on the waiting thread's stack for the length of one wait, and is notified only under
// WaitLock while it is listed.
struct Waiter {
    std::condition_variable wake;
};

namespace {

using Clock = std::chrono::steady_clock;

// One lock for every event and queue, so that one wait can cover events and
// a queue together. Each blocked thread has a condition of its own, listed on
// what it waits for, and only a signal of one of those wakes it: threads
// without work stay asleep however busy the others are.
// Never destroyed: threads still running at process exit (a detached worker,
// a loader nobody stopped) may be waiting on them while statics are torn down.
std::mutex& WaitLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

struct Queue {
    std::deque<MSG> messages;  // guarded by WaitLock()
    bool ended = false;        // guarded by WaitLock()
    Waiter* waiter = nullptr;  // the owning thread while it waits here; guarded by WaitLock()
    QueueSource* source = nullptr;  // set on the owning thread under WaitLock(); posters read it under WaitLock()
};

// Entries are shared with the thread-local currentQueue and with ThreadHandle::queue, so a thread
// keeps its queue after the map entry is erased.
std::map<ThreadId, std::shared_ptr<Queue>>& Queues() {  // guarded by WaitLock(); never destroyed
    static auto* queues = new std::map<ThreadId, std::shared_ptr<Queue>>;
    return *queues;
}

// Starts at 1 so that 0 can mean "not yet assigned". CreateThread and GetCurrentThreadId draw from
// this one counter, so their ids never collide.
std::atomic<ThreadId> nextThreadId{1};
thread_local ThreadId currentThreadId = 0;
thread_local std::shared_ptr<Queue> currentQueue;

std::shared_ptr<Queue> CurrentQueue() {
    if (!currentQueue) {
        std::lock_guard<std::mutex> guard(WaitLock());
        auto& queues = Queues();
        auto it = queues.find(GetCurrentThreadId());
        if (it == queues.end()) it = queues.emplace(GetCurrentThreadId(), std::make_shared<Queue>()).first;
        currentQueue = it->second;
    }
    return currentQueue;
}

// Deadline helper: INFINITE means none.
struct Deadline {
    explicit Deadline(DWORD ms) : infinite(ms == INFINITE), at(Clock::now() + std::chrono::milliseconds(ms)) {}
    bool Expired() const { return !infinite && Clock::now() >= at; }
    DWORD Remaining() const {
        if (infinite) return INFINITE;
        // Rounds down to whole milliseconds and never goes below 0, so a passed deadline gives a
        // zero wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now()).count();
        return left <= 0 ? 0 : static_cast<DWORD>(left);
    }
    template <class Pred>
    bool WaitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, Pred pred) const {
        if (infinite) {
            condition.wait(lock, pred);
            return true;
        }
        // Returns the predicate's value at wake-up, so a condition that becomes true just as the
        // deadline passes still counts as success.
        return condition.wait_until(lock, at, pred);
    }
    bool infinite;
    Clock::time_point at;
};

// Caller holds WaitLock(): a listed waiter stays alive until it is unlisted
// under that lock, so it is woken before the lock is let go.
void WakeLocked(Waiter* waiter) {
    // The waiter sits on another thread's stack and is destroyed once that thread unlists it under
    // this same lock, so it cannot vanish while being notified here.
    if (waiter) waiter->wake.notify_one();
}

// Thrown by ExitThread and caught in RunThread, so the thread's function unwinds its stack before
// the thread ends.
struct ExitThreadSignal {
    unsigned code;
};

}  // namespace

// Lists `waiter` on what it waits for while alive (caller holds WaitLock()).
class WaitListing {
public:
    // Adds the waiter to the list of every non-null event and makes it the queue's single waiter;
    // one slot is enough because only a queue's owning thread waits on it.
    WaitListing(Waiter* waiter, DWORD count, Event* const* events, Queue* queue)
        : waiter_(waiter), count_(count), events_(events), queue_(queue) {
        for (DWORD i = 0; i < count_; ++i) {
            if (events_[i]) events_[i]->waiters_.push_back(waiter_);
        }
        if (queue_) queue_->waiter = waiter_;
    }
    // Removes every occurrence of the waiter, so an event passed twice in one wait is fully
    // unlisted.
    ~WaitListing() {
        for (DWORD i = 0; i < count_; ++i) {
            if (!events_[i]) continue;
            auto& listed = events_[i]->waiters_;
            listed.erase(std::remove(listed.begin(), listed.end(), waiter_), listed.end());
        }
        if (queue_) queue_->waiter = nullptr;
    }
    WaitListing(const WaitListing&) = delete;
    WaitListing& operator=(const WaitListing&) = delete;

private:
    Waiter* waiter_;
    DWORD count_;
    Event* const* events_;
    Queue* queue_;
};

class ThreadHandle {
public:
    ThreadProc proc = nullptr;
    void* argument = nullptr;
    ThreadId id = 0;
    std::shared_ptr<Queue> queue;
    std::thread thread;
    std::mutex lock;
    std::condition_variable endedCondition;
    bool ended = false;  // guarded by lock
    DWORD exitCode = 0;  // guarded by lock
    std::atomic<int> priority{0};

    ~ThreadHandle() {
        // A joinable std::thread must not be destroyed, so a thread nobody joined is detached;
        // this also covers the last reference being dropped on the thread itself.
        if (thread.joinable()) thread.detach();
    }
};

DWORD timeGetTime() {
    static const Clock::time_point start = Clock::now();
    // The cast to DWORD wraps every 2^32 ms, and the first reading is 1000.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // Start a little above zero so that "last time 0 = never" tests in callers stay sound.
    return static_cast<DWORD>(static_cast<std::uint64_t>(ms) + 1000u);
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void SetCurrentThreadName(const char* name) {
    // The system rejects names longer than 15 bytes, so the name is cut first; the zeroed array
    // keeps the terminator when strncpy fills all 15 bytes.
    char shortened[16] = {};
    std::strncpy(shortened, name, sizeof shortened - 1);
    pthread_setname_np(pthread_self(), shortened);
}

ThreadId GetCurrentThreadId() {
    // RunThread sets this for threads made by CreateThread; any other thread takes the next id on
    // its first call.
    if (currentThreadId == 0) currentThreadId = nextThreadId++;
    return currentThreadId;
}

Event::Event(bool manualReset, bool initialState) : manualReset_(manualReset), signalled_(initialState) {}

void Event::Set() {
    std::lock_guard<std::mutex> guard(WaitLock());
    signalled_ = true;
    // Every listed waiter is woken. For an auto-reset event, only the first to run TryTakeLocked
    // takes the signal; the others find it gone and go back to waiting.
    for (Waiter* waiter : waiters_) WakeLocked(waiter);
}

void Event::Reset() {
    std::lock_guard<std::mutex> guard(WaitLock());
    signalled_ = false;
}

bool Event::TryTakeLocked() {
    if (!signalled_) return false;
    // An auto-reset signal is consumed by the one waiter that sees it, while a manual-reset one
    // stays set for every waiter.
    if (!manualReset_) signalled_ = false;
    return true;
}

bool Event::Wait(DWORD milliseconds) {
    Event* self = this;
    // With wakeOnMessages false, the only success is WAIT_OBJECT_0, meaning this event.
    return MsgWaitForMultipleObjects(1, &self, milliseconds, false) == WAIT_OBJECT_0;
}

bool Mutex::Lock(DWORD milliseconds) {
    const ThreadId me = GetCurrentThreadId();
    std::unique_lock<std::mutex> guard(lock_);
    // When the owner locks again, only the depth grows; each Lock needs its own matching Unlock.
    if (owner_ == me) {
        ++depth_;
        return true;
    }
    auto free = [this] { return owner_ == 0; };
    if (milliseconds == INFINITE) {
        freed_.wait(guard, free);
    } else if (!freed_.wait_for(guard, std::chrono::milliseconds(milliseconds), free)) {
        return false;
    }
    owner_ = me;
    depth_ = 1;
    return true;
}

bool Mutex::Unlock() {
    std::lock_guard<std::mutex> guard(lock_);
    // A thread that does not own the mutex gets false and changes nothing.
    if (owner_ != GetCurrentThreadId() || depth_ == 0) return false;
    if (--depth_ == 0) {
        owner_ = 0;
        freed_.notify_one();
    }
    return true;
}

void SetQueueSource(QueueSource* source) {
    // The queue is fetched before WaitLock is taken, because CurrentQueue may take that same
    // non-recursive lock itself.
    auto queue = CurrentQueue();
    std::lock_guard<std::mutex> guard(WaitLock());
    queue->source = source;
}

bool PostThreadMessage(ThreadId thread, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG msg;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    return PostQueuedMessage(thread, msg);
}

bool PostQueuedMessage(ThreadId thread, const MSG& message) {
    QueueSource* source = nullptr;
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        auto& queues = Queues();
        auto it = queues.find(thread);
        // A missing entry covers both an unknown id and a thread that has ended, because RunThread
        // erases its entry.
        if (it == queues.end() || it->second->ended) return false;
        MSG msg = message;
        // Stamps the post time, replacing any time already in the message.
        msg.time = timeGetTime();
        it->second->messages.push_back(msg);
        source = it->second->source;
        WakeLocked(it->second->waiter);
    }
    // Called after WaitLock is released, so Wake runs without holding it.
    if (source) source->Wake();
    return true;
}

bool PeekMessage(MSG* msg, bool remove) {
    auto queue = CurrentQueue();
    // Collect posts to this same thread, which takes WaitLock, so it must run before the lock is
    // taken here.
    if (queue->source) queue->source->Collect();
    std::lock_guard<std::mutex> guard(WaitLock());
    if (queue->messages.empty()) return false;
    if (msg) *msg = queue->messages.front();
    if (remove) queue->messages.pop_front();
    return true;
}

int GetMessage(MSG* msg) {
    auto queue = CurrentQueue();
    MSG local;
    for (;;) {
        if (queue->source) {
            // With a source, messages can also arrive from outside: check the queue, block in the
            // source if it is empty, then check again.
            if (PeekMessage(&local, true)) break;
            queue->source->WaitExternal(INFINITE);
            continue;
        }
        std::unique_lock<std::mutex> guard(WaitLock());
        if (queue->messages.empty()) {
            Waiter waiter;
            // The listing ends with this block while guard still holds the lock, which unlisting
            // requires.
            WaitListing listing(&waiter, 0, nullptr, queue.get());
            waiter.wake.wait(guard, [&] { return !queue->messages.empty(); });
        }
        local = queue->messages.front();
        queue->messages.pop_front();
        break;
    }
    if (msg) *msg = local;
    // WM_QUIT is still copied to msg; only the return value marks it.
    return local.message == WM_QUIT ? 0 : 1;
}

// No events and no time limit: returns once the queue is non-empty, leaving the message in place.
void WaitMessage() { MsgWaitForMultipleObjects(0, nullptr, INFINITE, true); }

void PostQuitMessage(int exitCode) {
    PostThreadMessage(GetCurrentThreadId(), WM_QUIT, static_cast<WPARAM>(exitCode), 0);
}

DWORD MsgWaitForMultipleObjects(DWORD count, Event* const* events, DWORD milliseconds, bool wakeOnMessages) {
    std::shared_ptr<Queue> queue = wakeOnMessages ? CurrentQueue() : nullptr;
    if (queue && queue->source) queue->source->Collect();
    Deadline deadline(milliseconds);
    std::unique_lock<std::mutex> guard(WaitLock());
    DWORD result = WAIT_TIMEOUT;
    // Events are checked before messages, in array order. For example, with two events, event 1
    // set and a message queued, the result is WAIT_OBJECT_0 + 1.
    auto ready = [&] {
        for (DWORD i = 0; i < count; ++i) {
            if (events[i] && events[i]->TryTakeLocked()) {
                result = WAIT_OBJECT_0 + i;
                return true;
            }
        }
        if (queue && !queue->messages.empty()) {
            result = WAIT_OBJECT_0 + count;
            return true;
        }
        return false;
    };
    if (queue && queue->source) {
        // The main thread: external input arrives through its source, so wait
        // there; a set event does not wake that wait, so with events to watch
        // it waits in short slices and looks at them in between.
        while (!ready()) {
            // The deadline is checked only after ready, so a zero time-out still gets one check.
            if (deadline.Expired()) return WAIT_TIMEOUT;
            guard.unlock();
            // For example, with no events and 250 ms left, it waits the full 250 ms in the source;
            // with events, it waits at most 10 ms before checking them again.
            queue->source->WaitExternal(count == 0 ? deadline.Remaining() : std::min<DWORD>(deadline.Remaining(), 10));
            queue->source->Collect();
            guard.lock();
        }
        return result;
    }
    if (ready()) return result;
    if (milliseconds == 0) return WAIT_TIMEOUT;
    Waiter waiter;
    // Declared after guard, so it is destroyed first and unlisting happens under the lock.
    WaitListing listing(&waiter, count, events, queue.get());
    return deadline.WaitFor(waiter.wake, guard, ready) ? result : WAIT_TIMEOUT;
}

namespace {
void RunThread(std::shared_ptr<ThreadHandle> handle) {
    // Set before proc runs, so the thread uses the id and queue that CreateThread registered.
    currentThreadId = handle->id;
    currentQueue = handle->queue;
    DWORD code = 0;
    try {
        code = handle->proc(handle->argument);
    } catch (const ExitThreadSignal& signal) {
        code = signal.code;
    }
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        // Queued messages are dropped and the entry is erased, so later posts to this id fail.
        handle->queue->ended = true;
        handle->queue->messages.clear();
        Queues().erase(handle->id);
    }
    currentQueue.reset();
    {
        std::lock_guard<std::mutex> guard(handle->lock);
        handle->ended = true;
        handle->exitCode = code;
    }
    // Notified after the lock is released; WaitForThread rechecks ended under the lock, so no wake
    // is lost.
    handle->endedCondition.notify_all();
}
}  // namespace

std::shared_ptr<ThreadHandle> CreateThread(ThreadProc proc, void* argument, ThreadId* id) {
    if (!proc) return nullptr;
    auto handle = std::make_shared<ThreadHandle>();
    handle->proc = proc;
    handle->argument = argument;
    handle->id = nextThreadId++;
    handle->queue = std::make_shared<Queue>();
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        // Registered before the thread starts, so a post made right after CreateThread returns
        // already finds the queue.
        Queues()[handle->id] = handle->queue;
    }
    try {
        handle->thread = std::thread(RunThread, handle);
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> guard(WaitLock());
        Queues().erase(handle->id);
        return nullptr;
    }
    if (id) *id = handle->id;
    return handle;
}

bool WaitForThread(const std::shared_ptr<ThreadHandle>& thread, DWORD milliseconds) {
    if (!thread) return false;
    std::unique_lock<std::mutex> guard(thread->lock);
    auto ended = [&] { return thread->ended; };
    bool done;
    if (milliseconds == INFINITE) {
        thread->endedCondition.wait(guard, ended);
        done = true;
    } else {
        done = thread->endedCondition.wait_for(guard, std::chrono::milliseconds(milliseconds), ended);
    }
    guard.unlock();
    // Joins only after ended is seen, so the join waits just for RunThread's last steps. A thread
    // waiting on its own handle skips the join, because joining itself would throw.
    if (done && thread->thread.joinable() && thread->thread.get_id() != std::this_thread::get_id()) {
        thread->thread.join();
    }
    return done;
}

bool HasThreadEnded(const std::shared_ptr<ThreadHandle>& thread) {
    // A null handle counts as ended.
    if (!thread) return true;
    std::lock_guard<std::mutex> guard(thread->lock);
    return thread->ended;
}

bool GetExitCodeThread(const std::shared_ptr<ThreadHandle>& thread, DWORD* code) {
    if (!thread) return false;
    std::lock_guard<std::mutex> guard(thread->lock);
    // Returns false while the thread is still running, the same result as for a null handle.
    if (!thread->ended) return false;
    if (code) *code = thread->exitCode;
    return true;
}

bool SetThreadPriority(const std::shared_ptr<ThreadHandle>& thread, int priority) {
    if (!thread) return false;
    // Only records the value, which GetThreadPriority reads back.
    thread->priority = priority;
    return true;
}

int GetThreadPriority(const std::shared_ptr<ThreadHandle>& thread) {
    return thread ? thread->priority.load() : THREAD_PRIORITY_NORMAL;
}

// RunThread is the only place that catches this and turns it into the exit code.
void ExitThread(unsigned code) { throw ExitThreadSignal{code}; }

void LimitHeapGrowth() {
#ifdef M_ARENA_MAX
    // Each option is set only where the allocator defines it; otherwise the function does nothing.
    mallopt(M_ARENA_MAX, kHeapArenas);
#endif
#ifdef M_MMAP_THRESHOLD
    mallopt(M_MMAP_THRESHOLD, kHeapMappedBlockBytes);
#endif
}

void ReturnFreeHeap() {
#ifdef __GLIBC__
    // Padding 0 keeps no extra free space at the top of the heap; without glibc this does nothing.
    malloc_trim(0);
#endif
}

}  // namespace win
