#pragma once
// The one loader thread of the process: fills the rings of every registered
// stream in a weighted rotation (a stream of stored priority P is filled in
// about P of every 16 passes) and sleeps while none can take more.
#include <atomic>
#include <vector>

#include "core/RefObject.h"
#include "core/Sync.h"
#include "core/Thread.h"
#include "packfile/StreamSource.h"

class StreamLoader : public Thread {
public:
    // Thread commands; lParam carries a StreamSource* where it names one.
    static constexpr win::UINT kQuit = 0x8400;
    static constexpr win::UINT kWake = 0x8401;
    static constexpr win::UINT kRegister = 0x8402;
    static constexpr win::UINT kUnregister = 0x8403;
    static constexpr win::UINT kDropAll = 0x8404;
    // Bytes moved into one stream per step.
    static constexpr std::uint32_t kFillStep = 131072;
    // Passes tried, a yield apart, before the thread sleeps.
    static constexpr int kIdleSpins = 32;

    StreamLoader() : Thread("qm-loader") {}
    ~StreamLoader() override;

    // Starts the thread and accepts registrations until Stop.
    bool Start();
    // Hands the source to the loader thread (once per source). False when no
    // loader thread takes it; the caller then drops the stream.
    bool Register(StreamSource* source);
    void Unregister(StreamSource* source);
    void Wake();
    // Ends the thread and releases every source; false when it was not
    // running. Readers of the dropped sources stop waiting.
    bool Stop();

    // Test hook: whether Stop has asked the thread to end (any thread).
    bool IsStopRequested() const { return quitRequested_.load(); }
    // Test hook: called on the loader thread after every fill that moved data.
    using FillObserver = void (*)(StreamSource* source, void* context);
    void SetFillObserver(FillObserver observer, void* context);

protected:
    unsigned Run() override;

private:
    struct Entry {
        int credit;
        RefPtr<StreamSource> source;
    };
    // False for the quit command.
    bool HandleMessage(const win::MSG& msg);
    bool RunPass();
    void DropAll();

    std::vector<Entry> list_;  // loader thread while it runs; Stop after it ended
    CriticalSection registerLock_;
    bool accepting_ = false;   // guarded by registerLock_
    std::atomic<bool> idle_{false};
    std::atomic<bool> quitRequested_{false};
    std::atomic<FillObserver> observer_{nullptr};
    std::atomic<void*> observerContext_{nullptr};
};
