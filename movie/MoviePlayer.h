#pragma once
// Plays one movie in step with the engine clock: a decode thread keeps a few
// frames ahead of the clock; the rendering thread takes the due frame with
// Advance and copies it into its texture.
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "core/RefObject.h"
#include "core/Sync.h"
#include "core/Thread.h"
#include "movie/FrameTarget.h"
#include "movie/MovieReader.h"
#include "platform/d3d.h"
#include "platform/wmf.h"

class StreamFile;
class Texture;

// Thread commands of the decode thread.
constexpr win::UINT MoviePlayerQuit = 0x8000;
constexpr win::UINT MoviePlayerSync = 0x8001;
constexpr win::UINT MoviePlayerStop = 0x8002;
constexpr win::UINT MoviePlayerLoopCount = 0x8003;
constexpr win::UINT MoviePlayerSeek = 0x8004;

// Copies rows of bytes between two pitches; the Flipped form reads the source
// from its last row up, which turns a bottom-up frame upright.
void CopyRows(const std::uint8_t* source, int sourcePitch, std::uint8_t* dest, int destPitch, int rowBytes, int rows);
void CopyRowsFlipped(const std::uint8_t* source, int sourcePitch, std::uint8_t* dest, int destPitch, int rowBytes,
                     int rows);

// Every public call comes from one caller thread (the engine or the main
// thread); Run and the commands run on the decode thread. A movie that cannot
// be opened or decoded shows nothing: Advance and RestoreFrame answer false.
class MoviePlayer : public Thread {
public:
    // textureFormat: the texture's Direct3D format (X8R8G8B8, R5G6B5, 'YUY2'
    // or 'UYVY'); any other never opens.
    MoviePlayer(const char16_t* fileName, d3d::D3DFORMAT textureFormat);
    ~MoviePlayer() override;

    // 0 plays endlessly, n plays n passes.
    bool SetLoopCount(std::uint32_t count);
    // Starts the decode thread; with defer, it waits for the first Seek before opening.
    bool Start(bool defer);
    bool RaiseReadPriority();
    // Makes the frame due at engine frame `frame` (counted from the movie's
    // start) current; true when the current frame changed. The first call
    // waits until the movie has opened and decoded its first frame, or failed.
    bool Advance(std::uint32_t frame);
    // Copies the current frame into the texture; false without a frame, when
    // the texture cannot be locked, or when the frame does not fill what the
    // lock asks for. Called on the thread that renders.
    bool CopyFrame(Texture* texture);
    bool CopyFrame(FrameTarget* target);
    // CopyFrame after a device reset, once the movie is known to have a frame.
    bool RestoreFrame(Texture* texture);
    bool RestoreFrame(FrameTarget* target);
    bool Seek(std::uint32_t frame);
    // Stops decoding; the current frame stays and can still be copied.
    bool StopDecoding();

protected:
    unsigned Run() override;
    virtual void FlushQueue();
    virtual void ApplySeek();
    virtual bool WantsMoreSamples();
    virtual void DecodeNextSample();

private:
    struct QueuedFrame {
        RefPtr<MovieSample> sample;
        std::uint64_t time;
    };

    bool IsTimeQueued(std::uint64_t time);
    void ComputeSeek(std::uint64_t time);
    // A presentation time as the pass it falls in, that pass's offset (of the
    // last pass, for a time past a counted movie's end) and the position in it.
    void SplitTime(std::uint64_t time, std::uint32_t* pass, std::uint64_t* passOffset, std::uint64_t* target) const;
    void CheckLoopEnd();
    bool SetOutputFormat(d3d::D3DFORMAT textureFormat);
    bool HandleThreadMessage(const win::MSG& msg);
    bool ThreadStep();
    void PostTime(win::UINT command, std::uint64_t time);

    // Written by the decode thread before the ready event is set, read by the
    // caller thread after it has waited for it.
    const wmf::VIDEOINFOHEADER* videoFormat_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int bytesPerPixel_ = 0;
    int rowBytes_ = 0;
    bool flip_ = false;
    Event ready_;
    std::atomic<bool> opened_{false};
    std::atomic<bool> hasFrame_{false};
    const std::u16string fileName_;
    const d3d::D3DFORMAT textureFormat_;

    CriticalSection streamLock_;
    RefPtr<StreamFile> stream_;  // guarded by streamLock_

    // The decode thread's alone, while it runs.
    RefPtr<MovieReader> reader_;
    std::atomic<bool> hasReader_{false};
    std::uint64_t duration_ = 0;

    CriticalSection queueLock_;
    std::deque<QueuedFrame> queue_;      // guarded by queueLock_
    std::uint64_t currentTime_ = 0;      // guarded by queueLock_
    RefPtr<MovieSample> currentFrame_;   // guarded by queueLock_
    bool finished_ = false;              // guarded by queueLock_
    std::uint32_t loopCount_ = 1;        // guarded by queueLock_

    // Decode thread only (changed under queueLock_ where the caller's thread
    // could be affected).
    std::uint64_t queuedEnd_ = 0;
    bool seekPending_ = false;
    std::uint64_t seekTarget_ = 0;
    bool seekInProgress_ = false;
    std::uint32_t pass_ = 0;
    std::uint64_t passOffset_ = 0;
    std::uint32_t passSamples_ = 0;  // samples delivered since the pass (or seek) began

    Event openFailed_;
    Event go_;
    std::atomic<bool> stopRequested_{false};
    bool started_ = false;  // caller thread
};
