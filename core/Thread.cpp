/*
 * Wraps one system thread whose handle and id are recorded under a critical section from Start
 * until Join; a recorded handle means a thread was started. The new thread names itself and then
 * enters the subclass's Run.
 */
#include "core/Thread.h"

unsigned Thread::ThreadEntry(void* self) {
    auto* thread = static_cast<Thread*>(self);
    if (thread->name_) win::SetCurrentThreadName(thread->name_);
    return thread->Run();
}

bool Thread::Start() {
    CriticalSectionLock guard(lock_);
    if (handle_) return false;
    win::ThreadId id = 0;
    handle_ = win::CreateThread(&Thread::ThreadEntry, this, &id);
    if (!handle_) {
        id_ = 0;
        return false;
    }
    id_ = id;
    // A priority stored by SetPriority before Start is applied here.
    win::SetThreadPriority(handle_, priority_);
    return true;
}

bool Thread::Join(int milliseconds) {
    CriticalSectionLock guard(lock_);
    if (!handle_) return false;
    win::WaitForThread(handle_, milliseconds < 0 ? win::INFINITE : static_cast<win::DWORD>(milliseconds));
    // The handle is dropped even after a time-out, which lets Start make a new thread.
    handle_.reset();
    id_ = 0;
    return true;
}

bool Thread::SetPriority(int priority) {
    CriticalSectionLock guard(lock_);
    priority_ = priority;
    if (!handle_) return true;
    return win::SetThreadPriority(handle_, priority);
}

bool Thread::Post(win::UINT command, win::WPARAM wParam, win::LPARAM lParam) {
    CriticalSectionLock guard(lock_);
    if (!handle_) return false;
    // Retries with a zero sleep until the post goes through, and gives up only once the thread has
    // ended.
    while (!win::PostThreadMessage(id_, command, wParam, lParam)) {
        if (win::HasThreadEnded(handle_)) return false;
        win::Sleep(0);
    }
    return true;
}

bool Thread::IsRunning() {
    CriticalSectionLock guard(lock_);
    return handle_ && !win::HasThreadEnded(handle_);
}

win::ThreadId Thread::GetThreadId() {
    CriticalSectionLock guard(lock_);
    return id_;
}

int Thread::GetNextMessage(win::MSG* msg) { return win::GetMessage(msg); }

bool Thread::PollMessage(win::MSG* msg) { return win::PeekMessage(msg, true); }

void Thread::Exit(unsigned exitCode) { win::ExitThread(exitCode); }
