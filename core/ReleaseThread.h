#pragma once
// The process-wide thread that releases or deletes objects handed to it, in
// the order they were handed over, so that their destruction (stopping
// threads, freeing textures, closing sound buffers) never runs inside a frame.
#include <mutex>

#include "core/Sync.h"
#include "core/Thread.h"

class ReleaseThread : public Thread {
public:
    // The one object of the process; EngineStartup starts it, EngineShutdown
    // stops it.
    static ReleaseThread& Get();

    ReleaseThread() : Thread("qm-release") {}
    // Stops the thread when it still runs.
    ~ReleaseThread() override;

    bool Start();
    // Refuses further posts, lets the thread finish what was posted before,
    // and joins it. Nothing happens when it is not running.
    void Stop();

    // Hands the caller's reference over: the object's Release runs on the
    // release thread. False, with the reference still the caller's, for a
    // null object or when the thread is not running.
    template <class T>
    bool PostRelease(T* object) {
        return Post(kRelease, &CallRelease<T>, object);
    }
    // Hands ownership over: the object is deleted on the release thread.
    // False, with ownership still the caller's, as for PostRelease.
    template <class T>
    bool PostDelete(T* object) {
        return Post(kDelete, &CallDelete<T>, object);
    }
    // Returns when everything posted before it was carried out; at once when
    // not running. One caller at a time; never from the release thread.
    void Flush();

protected:
    unsigned Run() override;

private:
    using Action = void (*)(void*);
    static constexpr win::UINT kEnd = 0x8000;
    static constexpr win::UINT kFlush = 0x8001;
    static constexpr win::UINT kRelease = 0x8002;
    static constexpr win::UINT kDelete = 0x8003;

    template <class T>
    static void CallRelease(void* object) {
        static_cast<T*>(object)->Release();
    }
    template <class T>
    static void CallDelete(void* object) {
        delete static_cast<T*>(object);
    }
    bool Post(win::UINT command, Action action, void* object);

    // The running check and the post happen under one lock, so no post can
    // slip in behind the end command.
    std::mutex stateLock_;
    bool running_ = false;  // guarded by stateLock_
    Event flushed_;
};
