#pragma once
// Decodes one Ogg Vorbis stream on a thread of its own into a short queue of
// half-second 16-bit PCM blocks, with an OggVorbisDecoder. It counts loops
// itself, so an endlessly looping part runs without a gap, and seeks by
// skipping whole Ogg pages.
//
// Threads: the decoder thread alone uses the decoder and the PCM buffer. The
// queue lock guards the block queue, the ended flag and the loop count
// against the consumers (the player's thread, and the clip's caller for
// SetLoopCount and WaitPrepared).
//
// The stream is data from outside: a stream that is not Vorbis, has an
// unusable rate or channel count, or is cut short ends the source cleanly.
#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/Sync.h"
#include "core/Thread.h"
#include "sound/OggVorbisDecoder.h"
#include "sound/SoundSource.h"

class OggVorbisSource final : public SoundDecoder, public Thread {
public:
    // How long WaitPrepared waits for the decoder by default.
    static constexpr win::DWORD kPrepareTimeout = 10000;

    // prepareTimeout: milliseconds that WaitPrepared waits at most.
    explicit OggVorbisSource(win::DWORD prepareTimeout = kPrepareTimeout);
    ~OggVorbisSource() override;

    bool IsReady() override;
    bool GetFormat(const dsound::WAVEFORMATEX** format) override;
    bool SetLoopCount(int count) override;
    int GetLoopCount() override;
    bool GetLength(std::int64_t* frames) override;
    bool Seek(std::int64_t frames) override;
    bool IsPrepared() override;
    // Waits until IsPrepared, at most the prepare timeout; false when the
    // decoder is not ready by then.
    bool WaitPrepared() override;
    bool IsEnd() override;
    bool GetNextSample(RefPtr<MediaSample>* sample) override;
    bool GetDuration(std::int64_t* frames) override;
    bool IsOpened() override;
    // Takes a reference to the stream and starts the thread; false when
    // already started.
    bool Open(StreamFile* stream) override;

protected:
    unsigned Run() override;

private:
    static constexpr std::size_t kQueueLimit = 8;
    static constexpr std::size_t kPreparedBlocks = 4;

    bool HandleMessage(const win::MSG& msg);
    void WaitReady();
    bool Restart();
    bool DecodeStep();
    void OnStreamEnd();
    void ClearQueue();

    // Decoder thread only (Abort aside).
    OggVorbisDecoder decoder_;
    int channels_ = 0;
    std::vector<std::int16_t> pcm_;
    int framesPerBlock_ = 0;
    std::int32_t blockCounter_ = 0;
    // The current pass began at the stream's start, and the frames it made:
    // a whole pass that makes nothing is not looped again.
    bool passFromStart_ = true;
    std::int64_t passFrames_ = 0;

    const win::DWORD prepareTimeout_;
    std::atomic<bool> threadStarted_{false};
    std::atomic<bool> threadFinished_{false};
    Event ready_;     // manual reset: the first pass is done, or the thread ended
    Event seekDone_;  // manual reset: opened, and after each seek
    std::atomic<bool> opened_{false};
    // Written by the decoder thread before ready_ is set; read after it.
    dsound::WAVEFORMATEX format_;
    double length_ = 0.0;

    CriticalSection queueLock_;
    std::atomic<bool> hasData_{false};         // written under queueLock_
    int loopCount_ = 1;                        // guarded by queueLock_
    bool ended_ = false;                       // guarded by queueLock_ (written by the thread)
    std::deque<RefPtr<MediaSample>> queue_;    // guarded by queueLock_
};
