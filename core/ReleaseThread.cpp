/*
 * Runs a message loop that carries out release and delete actions posted as pairs of function and
 * object pointers. Every post first checks the running flag, so posts are refused once the end
 * command is queued. Flush queues a marker behind the earlier posts and waits until the loop
 * signals the event on reaching it.
 */
#include "core/ReleaseThread.h"

#include <cstdint>

ReleaseThread& ReleaseThread::Get() {
    static ReleaseThread thread;
    return thread;
}

ReleaseThread::~ReleaseThread() { Stop(); }

bool ReleaseThread::Start() {
    std::lock_guard<std::mutex> guard(stateLock_);
    if (running_) return false;
    if (!Thread::Start()) return false;
    running_ = true;
    return true;
}

void ReleaseThread::Stop() {
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        if (!running_) return;
        running_ = false;
        Thread::Post(kEnd, 0, 0);
    }
    // Joined outside the lock: an object released now may post again (and is
    // refused) without waiting for us.
    Join(-1);
}

bool ReleaseThread::Post(win::UINT command, Action action, void* object) {
    if (!object) return false;
    std::lock_guard<std::mutex> guard(stateLock_);
    if (!running_) return false;
    return Thread::Post(command, reinterpret_cast<win::WPARAM>(action), reinterpret_cast<win::LPARAM>(object));
}

void ReleaseThread::Flush() {
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        if (!running_ || !Thread::Post(kFlush, 0, 0)) return;
    }
    // Waits outside the lock so that other threads can keep posting meanwhile; the event is manual
    // reset, so Reset prepares it for the next Flush.
    flushed_.Wait();
    flushed_.Reset();
}

unsigned ReleaseThread::Run() {
    win::MSG msg;
    for (;;) {
        if (GetNextMessage(&msg) <= 0) continue;
        switch (msg.message) {
            case kEnd:
                return 0;
            case kFlush:
                flushed_.Set();
                break;
            case kRelease:
            case kDelete:
                if (msg.wParam && msg.lParam) {
                    // The action arrives in wParam and the object in lParam; the template instance
                    // picked at post time gives the object back its type.
                    reinterpret_cast<Action>(msg.wParam)(reinterpret_cast<void*>(msg.lParam));
                }
                break;
            default:
                break;
        }
    }
}
