#pragma once
// The read-ahead state of one open stream: a ring that the loader thread
// fills from the file and the stream's reader empties.
//
// Locks: the read lock (held by Read for its whole run, also while it waits)
// comes before the fill lock (held by Fill, MoveTo and the flag accessors);
// the loader only takes the fill lock, so a waiting reader never blocks it.
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/RefObject.h"
#include "core/RingBuffer.h"
#include "core/Sync.h"
#include "packfile/FileLocator.h"

class StreamLoader;

class StreamSource : public RefObject {
public:
    static constexpr std::uint32_t kDefaultBufferSize = 262144;
    // Smaller buffers are raised to this, so the ring always holds some bytes.
    static constexpr std::uint32_t kMinBufferSize = 8;

    // Whether a loader serves the source: its register command is queued
    // (pending), it is in the loader's list (served), or neither (none).
    enum Service { kServiceNone, kServicePending, kServiceServed };

    StreamSource(std::unique_ptr<FileLocator> locator, std::uint32_t bufferSize);

    // Opens the locator; only uncompressed data can be streamed.
    bool Open();

    std::uint32_t Read(void* buffer, std::uint32_t count);
    bool Seek(std::int64_t position);
    bool Skip(std::int64_t delta);
    std::uint64_t Tell();
    std::uint32_t GetAvailable();

    // Loader thread only: moves at most maxBytes from the file into the ring.
    // False when the ring has less room than its low water mark or nothing
    // is left to read (the stream needs no work now).
    bool Fill(std::uint32_t maxBytes);

    // Interlocked; returns the old value.
    int SetRegisteredFlag(int value) { return registered_.exchange(value); }
    void SetLoader(StreamLoader* loader) { loader_.store(loader); }
    StreamLoader* GetLoader() const { return loader_.load(); }
    void SetService(Service service);
    Service GetService() const { return service_.load(); }

    bool IsAtEnd();
    // Stored priority 1 to 16.
    int GetPriority();
    void SetPriority(int priority);

    FileLocator* GetLocator() { return locator_.get(); }

private:
    bool MoveTo(std::int64_t target);
    // Empties the ring and restarts reading and filling at `position`.
    bool Restart(std::uint64_t position);
    void WakeLoader();

    CriticalSection readLock_;
    CriticalSection fillLock_;
    std::atomic<int> registered_{0};
    // The loader that serves the source; atomic so that shutdown can clear
    // it while a reader waits under the read lock.
    std::atomic<StreamLoader*> loader_{nullptr};
    std::atomic<Service> service_{kServiceNone};
    int priority_ = 8;  // guarded by fillLock_
    Event dataEvent_;   // auto reset; set after every fill and when service ends
    RingBuffer ring_;
    std::uint32_t lowWater_;
    std::uint64_t readPosition_ = 0;       // guarded by readLock_ (and fillLock_ when it moves)
    std::uint64_t fillPosition_ = 0;       // guarded by fillLock_
    bool end_ = false;                     // guarded by fillLock_
    std::atomic<bool> readError_{false};   // set by Fill, cleared by a restart
    std::unique_ptr<FileLocator> locator_;
};
