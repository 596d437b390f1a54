#pragma once
// Base of every worker thread. Commands are thread messages from 0x8000 that
// Run takes in a loop; posting never waits for a command to be carried out.
// Each subclass stops and joins its own thread before it is destroyed.
#include <memory>

#include "core/Sync.h"
#include "platform/win_threads.h"

class Thread {
public:
    Thread() = default;
    // `name` (a literal) names the thread for the system's tools.
    explicit Thread(const char* name) : name_(name) {}
    virtual ~Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // False when a thread already runs or cannot be made.
    bool Start();
    // Waits up to `milliseconds` (-1: no limit); false when no thread is
    // recorded. After a time-out the thread runs on, detached from the object.
    bool Join(int milliseconds);
    bool SetPriority(int priority);
    // Queues a command for the thread; false when no thread is recorded or it
    // has ended.
    bool Post(win::UINT command, win::WPARAM wParam, win::LPARAM lParam);

    bool IsRunning();
    win::ThreadId GetThreadId();

    // Queue access for the calling thread (the one running Run).
    static int GetNextMessage(win::MSG* msg);
    static bool PollMessage(win::MSG* msg);
    [[noreturn]] static void Exit(unsigned exitCode);

protected:
    virtual unsigned Run() = 0;

private:
    static unsigned ThreadEntry(void* self);

    const char* const name_ = nullptr;
    CriticalSection lock_;
    std::shared_ptr<win::ThreadHandle> handle_;  // guarded by lock_
    win::ThreadId id_ = 0;                       // guarded by lock_
    int priority_ = 0;                           // guarded by lock_
};
