/*
 * Runs an OggVorbisDecoder on a thread of its own and turns the stream into half-second PCM blocks
 * in a bounded queue, which the player's thread drains through GetNextSample. Open stores the
 * stream and starts the thread. Run measures the length, opens the decoder, publishes the format
 * and then loops DecodeStep, which handles posted messages (seek, loop change, quit, wake) and
 * decodes one block whenever the queue is below its limit and not ended. ready_ is set after the
 * first block or when the thread ends, and most consumer calls wait on it before reading format_,
 * length_ or hasData_. Loops reopen the decoder inside OnStreamEnd, so a looping stream keeps
 * feeding the same queue without a gap.
 */
#include "sound/OggVorbisSource.h"

#include <chrono>

namespace {

enum : win::UINT { kQuit = 0x8000, kWake = 0x8001, kSeek = 0x8002, kLoopChanged = 0x8003 };

constexpr std::int64_t kBlockTime = 4791670;  // 4,791,670.5 per block, the half added every second block
constexpr win::DWORD kPollMilliseconds = 1;

}  // namespace

OggVorbisSource::OggVorbisSource(win::DWORD prepareTimeout) : Thread("qm-vorbis"), prepareTimeout_(prepareTimeout) {
    ready_.Create(true, false);
    seekDone_.Create(true, false);
}

// Abort comes first so that any read the decoder thread is inside sees the end of the data. Quit
// is posted only once opened_ is set; a thread that never opened has already left Run by the time
// ready_ is set.
OggVorbisSource::~OggVorbisSource() {
    decoder_.Abort();
    if (threadStarted_) {
        ready_.Wait();
        if (opened_) Post(kQuit, 0, 0);
        Join(-1);
    }
    ClearQueue();
}

// --- Consumer side ------------------------------------------------------------

void OggVorbisSource::WaitReady() {
    // Before Open no thread runs, so the call returns at once and the caller sees hasData_ still
    // false.
    if (threadStarted_) ready_.Wait();
}

bool OggVorbisSource::IsReady() { return ready_.IsSet(); }

bool OggVorbisSource::GetFormat(const dsound::WAVEFORMATEX** format) {
    WaitReady();
    // hasData_ is set only when a block is queued, so a stream that opened but decoded nothing
    // reports no format.
    if (!hasData_) return false;
    *format = &format_;
    return true;
}

bool OggVorbisSource::SetLoopCount(int count) {
    CriticalSectionLock guard(queueLock_);
    loopCount_ = count;
    // Before ready, nothing is posted: the decoder thread reads loopCount_ under this same lock
    // when the pass ends.
    if (ready_.IsSet() && opened_) Post(kLoopChanged, 0, 0);
    return true;
}

int OggVorbisSource::GetLoopCount() {
    CriticalSectionLock guard(queueLock_);
    return loopCount_;
}

bool OggVorbisSource::GetLength(std::int64_t* frames) {
    WaitReady();
    CriticalSectionLock guard(queueLock_);
    // Endless gives -1 and true; otherwise length_ is truncated, e.g. 240.7 frames gives 240, and
    // the answer is false.
    if (hasData_ && loopCount_ == 0) {
        *frames = -1;
        return true;
    }
    *frames = static_cast<std::int64_t>(length_);
    return false;
}

bool OggVorbisSource::Seek(std::int64_t frames) {
    WaitReady();
    if (!opened_) return false;
    seekDone_.Reset();
    // The 64-bit position is split into high and low halves across the two message words, e.g. -1
    // sends all ones in both; HandleMessage joins them again.
    const auto bits = static_cast<std::uint64_t>(frames);
    if (!Post(kSeek, static_cast<win::WPARAM>(bits >> 32),
              static_cast<win::LPARAM>(static_cast<std::uint32_t>(bits)))) {
        // A message that could not be posted will never set seekDone_, so it is set here to keep
        // waiters from stalling.
        seekDone_.Set();
        return false;
    }
    return true;
}

bool OggVorbisSource::IsPrepared() {
    WaitReady();
    // Without data, or with the thread gone, nothing more can arrive, so waiting longer gains
    // nothing.
    if (!hasData_ || threadFinished_) return true;
    CriticalSectionLock guard(queueLock_);
    return seekDone_.IsSet() && (queue_.size() >= kPreparedBlocks || ended_);
}

bool OggVorbisSource::WaitPrepared() {
    if (!threadStarted_) return true;
    // A stream that never arrives (a stalled loader) must not hold the
    // clip's caller for ever: past the bound the wait fails instead.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(prepareTimeout_);
    // Remaining milliseconds, rounded up, e.g. 0.3 ms left gives 1; once it reaches 0, every later
    // wait fails at once, so the three waits share one deadline.
    const auto left = [&]() -> win::DWORD {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return 0;
        return static_cast<win::DWORD>(
            std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
    };
    if (!ready_.Wait(left())) return false;
    if (!hasData_) return true;
    if (!seekDone_.Wait(left())) return false;
    while (!IsPrepared()) {
        if (left() == 0) return false;
        win::Sleep(kPollMilliseconds);
    }
    return true;
}

bool OggVorbisSource::IsEnd() {
    CriticalSectionLock guard(queueLock_);
    return hasData_ ? ended_ : true;
}

bool OggVorbisSource::GetNextSample(RefPtr<MediaSample>* sample) {
    WaitReady();
    if (!hasData_) return false;
    for (;;) {
        {
            CriticalSectionLock guard(queueLock_);
            if (!queue_.empty()) {
                *sample = std::move(queue_.front());
                queue_.pop_front();
                break;
            }
            if (ended_ || threadFinished_) return false;
        }
        win::Sleep(kPollMilliseconds);
    }
    // The decoder thread may be blocked in GetNextMessage with a full queue; the wake lets it
    // decode the next block.
    Post(kWake, 0, 0);
    return true;
}

bool OggVorbisSource::GetDuration(std::int64_t* frames) {
    WaitReady();
    *frames = static_cast<std::int64_t>(length_);
    return hasData_;
}

bool OggVorbisSource::IsOpened() { return opened_; }

bool OggVorbisSource::Open(StreamFile* stream) {
    CriticalSectionLock guard(queueLock_);
    // threadStarted_ is never cleared, so a source is opened only once.
    if (threadStarted_ || !stream) return false;
    decoder_.SetStream(stream);
    ready_.Reset();
    opened_ = false;
    hasData_ = false;
    if (!Start()) {
        decoder_.SetStream(nullptr);
        return false;
    }
    SetPriority(win::THREAD_PRIORITY_ABOVE_NORMAL);
    threadStarted_ = true;
    return true;
}

// --- Decoder thread -------------------------------------------------------------

unsigned OggVorbisSource::Run() {
    length_ = decoder_.ReadLength();
    if (Restart()) {
        format_ = decoder_.GetFormat();
        // Half a second per block: 44100 Hz stereo gives 22050 frames, and pcm_ then holds 44100
        // samples.
        framesPerBlock_ = static_cast<int>(format_.nSamplesPerSec / 2);
        channels_ = format_.nChannels;
        pcm_.assign(static_cast<std::size_t>(framesPerBlock_) * channels_, 0);
        // Set before opened_ becomes true, so a Seek that sees opened_ always resets it after this
        // point.
        seekDone_.Set();
        opened_ = true;
        while (DecodeStep()) {
        }
    }
    // threadFinished_ comes before ready_, so a consumer woken by ready_ already sees the thread
    // as gone.
    threadFinished_ = true;
    ready_.Set();
    decoder_.Close();
    decoder_.SetStream(nullptr);
    ClearQueue();
    return 0;
}

bool OggVorbisSource::HandleMessage(const win::MSG& msg) {
    switch (msg.message) {
        case kQuit:
            return false;
        case kSeek: {
            // The mask keeps only the low 32 bits of wParam where WPARAM is wider.
            const std::uint64_t bits = (static_cast<std::uint64_t>(msg.wParam & 0xFFFFFFFFu) << 32) |
                                       static_cast<std::uint32_t>(msg.lParam);
            const auto position = static_cast<std::int64_t>(bits);
            // Every seek reopens from the start; a position of 0 or less stays there.
            // passFromStart_ is cleared so that a remainder that decodes nothing still loops.
            const bool ok = Restart();
            if (!ok) {
                CriticalSectionLock guard(queueLock_);
                ended_ = true;
            } else if (position > 0) {
                passFromStart_ = false;
                decoder_.SeekPages(position);
            }
            {
                CriticalSectionLock guard(queueLock_);
                // Blocks from the old position are dropped, and a seek past the end marks the
                // source ended.
                queue_.clear();
                if (decoder_.TakePassEnd()) ended_ = true;
            }
            // Set only after the queue is cleared, so IsPrepared counts blocks from the new
            // position only.
            seekDone_.Set();
            return true;
        }
        case kLoopChanged: {
            CriticalSectionLock guard(queueLock_);
            // If the pass has already ended, the new count is applied now, e.g. a change from 1 to
            // 0 after the end restarts the stream.
            if (ended_) OnStreamEnd();
            return true;
        }
        default:
            return true;  // kWake and anything else only wake the thread
    }
}

// On failure ended_ is left as it was and the decoder is closed; DecodeStep then marks the source
// ended.
bool OggVorbisSource::Restart() {
    if (!decoder_.Open()) return false;
    passFromStart_ = true;
    passFrames_ = 0;
    CriticalSectionLock guard(queueLock_);
    ended_ = false;
    return true;
}

void OggVorbisSource::ClearQueue() {
    CriticalSectionLock guard(queueLock_);
    queue_.clear();
}

bool OggVorbisSource::DecodeStep() {
    win::MSG msg;
    // Every pending message is handled before decoding, so a seek or quit takes effect before more
    // data is made.
    while (PollMessage(&msg)) {
        if (!HandleMessage(msg)) return false;
    }
    std::size_t queued;
    bool ended;
    {
        CriticalSectionLock guard(queueLock_);
        // Without decoding state nothing more can come (a failed restart).
        if (!decoder_.IsOpen()) ended_ = true;
        queued = queue_.size();
        ended = ended_;
    }
    if (ended || queued >= kQueueLimit) {
        // With the queue full or the pass ended, the thread sleeps here until a consumer's wake, a
        // seek, a loop change or quit; results 0 and -1 dispatch nothing.
        const int got = GetNextMessage(&msg);
        if (got != 0 && got != -1) return HandleMessage(msg);
        return true;
    }
    const int frames = decoder_.Decode(pcm_.data(), framesPerBlock_);
    const bool passEnded = decoder_.TakePassEnd();
    RefPtr<MediaSample> sample;
    if (frames > 0) {
        const std::int64_t n = blockCounter_;
        // Block n starts at kBlockTime*n + n/2, e.g. n=3 gives 14,375,010 + 1 = 14,375,011.
        const std::int64_t time = kBlockTime * n + n / 2;
        // Bytes: frames times channels times 2 bytes per sample.
        const auto length = static_cast<std::int32_t>(frames * channels_ * 2);
        sample.Assign(new PcmSample(time, length, pcm_.data()));
        passFrames_ += frames;
    }
    {
        // The pass's last block and its end become visible together, so no
        // consumer sees the end while that block is still to come.
        CriticalSectionLock guard(queueLock_);
        if (sample) {
            queue_.push_back(std::move(sample));
            // blockCounter_ is never reset, so block times keep rising across loops and seeks.
            ++blockCounter_;
            hasData_ = true;
        }
        if (passEnded) {
            ended_ = true;
            // When OnStreamEnd restarts, it clears ended_ again within this same locked section,
            // so a looping source never shows an end.
            OnStreamEnd();
        }
        // Under the lock, so that SetLoopCount either stores its count before
        // this pass's end was handled or sees ready and posts the change.
        ready_.Set();
    }
    return true;
}

// A count of 0 loops for ever, and a count above 1 is lowered by one per restart (3 gives two more
// passes). A count of 1 or less leaves ended_ set.
void OggVorbisSource::OnStreamEnd() {
    // A whole pass that decoded to nothing is not looped: it would only
    // produce nothing again, for ever.
    if (passFromStart_ && passFrames_ == 0) return;
    if (loopCount_ == 0) {
        Restart();
    } else if (loopCount_ > 1) {
        --loopCount_;
        Restart();
    }
}
