#pragma once
// Threads, their message queues, events, mutexes and time.
//
// Every thread has a FIFO queue of {message, wParam, lParam}. A thread made by
// CreateThread has its queue from the moment CreateThread returns, so a post
// right after the start succeeds; other threads (the main thread, test
// threads) get theirs on their first queue call. Posting to a thread that has
// ended fails. Events and queues share one wait mechanism, so one wait can
// cover both (MsgWaitForMultipleObjects).
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win_types.h"

namespace win {

using ThreadId = DWORD;

// A thread blocked in a wait; what it waits on wakes it alone.
struct Waiter;
class WaitListing;

// Milliseconds from a steady clock, wrapping at 2^32: compare unsigned differences.
DWORD timeGetTime();
// The clock here is always fine-grained; kept so that call sites read as designed.
inline UINT timeBeginPeriod(UINT) { return 0; }
void Sleep(DWORD milliseconds);

// The calling thread's id in this layer (not the OS id); never 0.
ThreadId GetCurrentThreadId();
// Names the calling thread for the system's tools (ps, top, /proc, debuggers);
// the system keeps the first 15 bytes.
void SetCurrentThreadName(const char* name);

// A Win32-style event: manual or auto reset. Set() is safe from any thread,
// the audio callback included.
class Event {
public:
    explicit Event(bool manualReset = true, bool initialState = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Waits up to `milliseconds` (INFINITE for no limit); true when signalled.
    // An auto-reset event is consumed by a successful wait.
    bool Wait(DWORD milliseconds = INFINITE);
    // Zero-time test; consumes an auto-reset signal like any wait.
    bool IsSet() { return Wait(0); }
    bool IsManualReset() const { return manualReset_; }

private:
    friend DWORD MsgWaitForMultipleObjects(DWORD, Event* const*, DWORD, bool);
    friend class WaitListing;
    bool TryTakeLocked();  // caller holds the shared wait lock
    const bool manualReset_;
    bool signalled_;               // guarded by the shared wait lock
    std::vector<Waiter*> waiters_;  // guarded by the shared wait lock
};

// Recursive mutex that knows its owner; Unlock by another thread fails.
class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    bool Lock(DWORD milliseconds = INFINITE);
    bool Unlock();

private:
    std::mutex lock_;
    std::condition_variable freed_;
    ThreadId owner_ = 0;
    int depth_ = 0;
};

// Recursive lock for short sections.
class CriticalSection {
public:
    void Enter() { lock_.lock(); }
    void Leave() { lock_.unlock(); }
    bool TryEnter() { return lock_.try_lock(); }

private:
    std::recursive_mutex lock_;
};

// Where the main thread's queue gets input from besides posts: the window
// layer turns SDL events and timers into messages. Called on the owning thread
// except Wake, which any thread may call.
class QueueSource {
public:
    virtual ~QueueSource() = default;
    // Moves whatever input is ready into the queue (PostThreadMessage to self).
    virtual void Collect() = 0;
    // Blocks until external input may be ready, Wake is called, or the time-out.
    virtual void WaitExternal(DWORD milliseconds) = 0;
    virtual void Wake() = 0;
};

// Installs (or removes, with null) the source of the calling thread's queue.
void SetQueueSource(QueueSource* source);

bool PostThreadMessage(ThreadId thread, UINT message, WPARAM wParam, LPARAM lParam);
// Queues a whole message, its window included: how the window layer posts
// window messages to the thread that owns the window.
bool PostQueuedMessage(ThreadId thread, const MSG& msg);
// Waits for the next message of the calling thread's queue; 0 for WM_QUIT,
// else 1. (Never -1 here: the queue cannot fail.)
int GetMessage(MSG* msg);
// Takes (remove) or looks at the next message without waiting.
bool PeekMessage(MSG* msg, bool remove);
// Waits until the calling thread's queue holds a message (its source's input
// included), without taking it.
void WaitMessage();
// Queues WM_QUIT with the exit code on the calling thread.
void PostQuitMessage(int exitCode);

// Returns WAIT_OBJECT_0 + i for the lowest signalled event i (consuming an
// auto-reset one), WAIT_OBJECT_0 + count when wakeOnMessages and the calling
// thread's queue holds a message, or WAIT_TIMEOUT.
DWORD MsgWaitForMultipleObjects(DWORD count, Event* const* events, DWORD milliseconds,
                                bool wakeOnMessages = true);
inline DWORD WaitForMultipleObjects(DWORD count, Event* const* events, DWORD milliseconds) {
    return MsgWaitForMultipleObjects(count, events, milliseconds, false);
}

// The heap for a long-running process of short-lived threads. Worker threads
// come and go with every clip, movie and picture, and each would keep an
// allocator arena whose freed blocks the process never gets back: all threads
// share a few arenas instead. Large blocks (frames, pictures, sound buffers)
// are mapped on their own, so freeing one returns it; left to the allocator's
// sliding threshold they end up inside the arenas, whose free space grows with
// every scene played. Call once at start, before any thread is made.
void LimitHeapGrowth();
constexpr int kHeapArenas = 2;
constexpr int kHeapMappedBlockBytes = 512 * 1024;
// Hands the heap's whole free pages back to the system. For quiet points after
// much was freed, such as the end of a game run.
void ReturnFreeHeap();

// A native thread with its own queue.
class ThreadHandle;
using ThreadProc = unsigned (*)(void* argument);

// Starts proc(argument) on a new thread; its queue exists on return. Null on failure.
std::shared_ptr<ThreadHandle> CreateThread(ThreadProc proc, void* argument, ThreadId* id);
// Waits for the thread to end; true when it has ended within the time.
bool WaitForThread(const std::shared_ptr<ThreadHandle>& thread, DWORD milliseconds);
bool HasThreadEnded(const std::shared_ptr<ThreadHandle>& thread);
bool GetExitCodeThread(const std::shared_ptr<ThreadHandle>& thread, DWORD* code);
// Priorities are advisory here (no privileges): stored, tried, failure ignored.
bool SetThreadPriority(const std::shared_ptr<ThreadHandle>& thread, int priority);
int GetThreadPriority(const std::shared_ptr<ThreadHandle>& thread);
// Ends the calling thread (made by CreateThread) at once with the code.
[[noreturn]] void ExitThread(unsigned code);

constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

}  // namespace win
