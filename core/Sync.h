#pragma once
// Locks and events of the engine, with their scoped guards.
#include <memory>

#include "platform/win_threads.h"

// Recursive lock for short sections.
class CriticalSection {
public:
    void Enter() { section_.Enter(); }
    void Leave() { section_.Leave(); }

private:
    win::CriticalSection section_;
};

class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection* section) : section_(section) { section_->Enter(); }
    explicit CriticalSectionLock(CriticalSection& section) : CriticalSectionLock(&section) {}
    ~CriticalSectionLock() { section_->Leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CriticalSection* section_;
};

// Recursive mutex that knows its owner; it may be held across calls that
// re-enter the same thread (the window procedure). Construction would throw
// CanNotOpenMutexExpection where the system cannot make one.
class Mutex {
public:
    Mutex() = default;
    bool Lock() { return mutex_.Lock(win::INFINITE); }
    bool Unlock() { return mutex_.Unlock(); }
    void Close() {}

private:
    win::Mutex mutex_;
};

class MutexLock {
public:
    explicit MutexLock(Mutex* mutex) : mutex_(mutex) { mutex_->Lock(); }
    explicit MutexLock(Mutex& mutex) : MutexLock(&mutex) {}
    ~MutexLock() { mutex_->Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex* mutex_;
};

// An event: manual reset and not signalled unless made otherwise with Create.
class Event {
public:
    Event() : event_(std::make_unique<win::Event>(true, false)) {}
    // Re-creates the event with the given kind and state.
    bool Create(bool manualReset, bool initialState) {
        event_ = std::make_unique<win::Event>(manualReset, initialState);
        return true;
    }
    void Set() { event_->Set(); }
    void Reset() { event_->Reset(); }
    bool Wait() { return event_->Wait(win::INFINITE); }
    bool Wait(win::DWORD milliseconds) { return event_->Wait(milliseconds); }
    // A test that never blocks (consumes an auto-reset signal).
    bool IsSet() { return event_->IsSet(); }
    void Close() {}
    win::Event* GetHandle() { return event_.get(); }

private:
    std::unique_ptr<win::Event> event_;
};
