/*
 * Plays a SoundSource through a looping DirectSound buffer of two halves, on a thread of its own.
 * Caller methods only post commands, or update fades and finished_ under stateLock_. On the
 * thread, ThreadStep waits on the buffer's two position events and its message queue, refills the
 * half the cursor has just left and steps the volume ramp. Refills pull blocks through PullSample
 * and either copy them straight or, above speed 1, splice them with crossfades in CopySpliced
 * while the buffer frequency supplies the rest of the speed. finished_ climbs to 3 as silent
 * halves play after the source runs dry, and lip-sync flags are worked out per engine frame as
 * blocks are pulled.
 */
#include "sound/SoundStream.h"

#include <algorithm>
#include <cstring>

#include "sound/DXSoundBase.h"

namespace {

constexpr std::uint32_t kHalfFrames = 22050;
constexpr win::DWORD kBufferFlags = dsound::DSBCAPS_GETCURRENTPOSITION2 | dsound::DSBCAPS_GLOBALFOCUS |
                                    dsound::DSBCAPS_CTRLPOSITIONNOTIFY | dsound::DSBCAPS_CTRLVOLUME |
                                    dsound::DSBCAPS_CTRLFREQUENCY | dsound::DSBCAPS_LOCSOFTWARE;
constexpr win::DWORD kRampStepMilliseconds = 50;
constexpr std::int32_t kSilent = -10000;
constexpr std::uint32_t kMaxFrequency = 100000;
constexpr float kMaxSpeed = 32.0f;
constexpr std::int64_t kFrameTime = 416667;  // one engine frame in 100 ns, rounded up
constexpr std::int16_t kLipThreshold = 60;
// The player's polls of its source sleep this long between looks.
constexpr win::DWORD kPollMilliseconds = 1;

}  // namespace

SoundStream::SoundStream(bool lipSync) : Thread("qm-sound"), lipSync_(lipSync) {
    Start();
    SetPriority(win::THREAD_PRIORITY_NORMAL);
}

SoundStream::~SoundStream() {
    // Set before the message, so the thread's polling loops (Prepare, WaitSourcePrepared,
    // PullSample) give up without waiting for the quit to be read.
    quitting_ = true;
    Post(kQuit, 0, 0);
    Join(-1);
    CloseBuffer();
    FreeSplice();
}

// --- Caller side ------------------------------------------------------------

void SoundStream::SetSource(SoundSource* source) {
    // The message carries the reference: the thread takes it with Attach or releases it after
    // quitting; if the post fails, it is released here.
    if (source) source->AddRef();
    if (!Post(kSetSource, 0, reinterpret_cast<win::LPARAM>(source)) && source) source->Release();
}

void SoundStream::Prepare() { Post(kPrepare, 0, 0); }

void SoundStream::Play(std::int32_t volume) {
    // A sound that was just started must not read as finished before its
    // thread has run the command (the engine's system-sound tick polls it).
    PostPlayOrStop(kPlay, 0, static_cast<win::LPARAM>(volume));
}

void SoundStream::Stop() { PostPlayOrStop(kStop, 3, 0); }

// finished_ changes before posting, so IsFinished answers at once. The queued count stops the
// thread's SetFinished from overriding it until this command runs; a failed post lowers the count
// but keeps the new finished_.
void SoundStream::PostPlayOrStop(win::UINT command, std::int32_t finished, win::LPARAM lParam) {
    {
        CriticalSectionLock guard(stateLock_);
        finished_ = finished;
        ++playsAndStopsQueued_;
    }
    if (!Post(command, 0, lParam)) {
        CriticalSectionLock guard(stateLock_);
        --playsAndStopsQueued_;
    }
}

void SoundStream::SetSpeed(float speed) {
    std::uint32_t bits = 0;
    // The float's bits travel in the LPARAM, and HandleMessage copies them back.
    std::memcpy(&bits, &speed, sizeof bits);
    Post(kSetSpeed, 0, static_cast<win::LPARAM>(bits));
}

void SoundStream::FadeTo(std::int32_t target, std::uint32_t duration) {
    {
        CriticalSectionLock guard(stateLock_);
        // The start time is taken here, so a ramp is timed from the caller's request rather than
        // from when the thread handles it; each kFadeTo starts the oldest queued fade.
        fades_.push_back({target, win::timeGetTime(), duration});
    }
    Post(kFadeTo, 0, 0);
}

void SoundStream::Seek(std::int64_t position) {
    const auto bits = static_cast<std::uint64_t>(position);
    Post(kSeek, static_cast<win::WPARAM>(bits >> 32),
         static_cast<win::LPARAM>(static_cast<std::uint32_t>(bits)));
}

void SoundStream::Pause() { Post(kPause, 0, 0); }
void SoundStream::Resume() { Post(kResume, 0, 0); }
void SoundStream::SetMute(bool on) { Post(kSetMute, 0, on ? 1 : 0); }

bool SoundStream::IsFinished() {
    CriticalSectionLock guard(stateLock_);
    return finished_ >= 3;
}

bool SoundStream::GetLipSyncFlag(std::int64_t time) {
    CriticalSectionLock guard(stateLock_);
    // Older entries are dropped until one matches exactly; with entries t0, t1, t2, asking for t1
    // pops t0 and returns t1's flag, leaving it in place. A time with no entry empties the list
    // and returns false.
    while (!lipSyncEntries_.empty()) {
        if (lipSyncEntries_.front().time == time) return lipSyncEntries_.front().flag;
        lipSyncEntries_.pop_front();
    }
    return false;
}

// --- Player thread ------------------------------------------------------------

unsigned SoundStream::Run() {
    while (ThreadStep()) {
    }
    CloseBuffer();
    source_.Reset();
    FreeSplice();
    // Sources posted after the quit still carry the reference SetSource added.
    win::MSG msg;
    while (PollMessage(&msg)) {
        if (msg.message == kSetSource && msg.lParam != 0)
            reinterpret_cast<SoundSource*>(msg.lParam)->Release();
    }
    return 0;
}

bool SoundStream::ThreadStep() {
    win::MSG msg;
    // Without a buffer, no events exist to wait on, so the thread blocks for one message and then
    // drains the rest.
    if (!buffer_) {
        const int got = GetNextMessage(&msg);
        if (got != 0 && got != -1 && !HandleMessage(msg)) return false;
        while (PollMessage(&msg)) {
            if (!HandleMessage(msg)) return false;
        }
        return true;
    }
    const auto count = static_cast<win::DWORD>(notifier_.count());
    // Refills come with the buffer's notifications and commands with the
    // queue; only a running volume ramp needs steps in between.
    const win::DWORD wait = ramp_.active() && !paused_ ? kRampStepMilliseconds : win::INFINITE;
    const win::DWORD woke = win::MsgWaitForMultipleObjects(count, notifier_.events(), wait, true);
    if (woke < count) {
        CriticalSectionLock guard(stateLock_);
        const int half = static_cast<int>(woke);
        // Event i fires as the cursor passes half i, so the other half has played out and is
        // refilled. expectedHalf_ alternates, so a repeated signal is ignored; after Rewind, event
        // 0 is expected and refills half 1, the half Rewind left unfilled.
        if (half == expectedHalf_) {
            expectedHalf_ = 1 - half;
            FillHalf(half == 0 ? 1 : 0);
            // The first refill after the data runs out gives 1, the next 2 and the next 3; by then
            // the half holding the last data has played out, and IsFinished turns true.
            if (exhausted_) SetFinished(std::min(finished_ + 1, 3));
        }
    } else if (woke == count) {
        while (PollMessage(&msg)) {
            if (!HandleMessage(msg)) return false;
        }
    }
    if (!paused_ && buffer_) {
        CriticalSectionLock guard(stateLock_);
        if (ramp_.Step(win::timeGetTime())) ApplyVolume();
    }
    return true;
}

bool SoundStream::HandleMessage(const win::MSG& msg) {
    switch (msg.message) {
        case kQuit:
            if (buffer_ && !stopped_) {
                buffer_->SetVolume(kSilent);
                buffer_->Stop();
            }
            return false;
        case kSetSource:
            // CloseBuffer drops the previous source as well; Attach then adopts the reference
            // SetSource added.
            CloseBuffer();
            source_.Attach(reinterpret_cast<SoundSource*>(msg.lParam));
            pending_.Reset();
            pendingLeft_ = 0;
            break;
        case kPrepare:
            if (source_) {
                // The thread blocks here until the source is ready; only quitting_ ends the wait
                // early.
                while (!source_->IsReady()) {
                    if (quitting_) return true;
                    win::Sleep(kPollMilliseconds);
                }
                const dsound::WAVEFORMATEX* format = nullptr;
                // A source without data gets no buffer, so a later Play marks the sound finished
                // at once.
                if (source_->GetFormat(&format)) CreateBuffer(format);
            }
            break;
        case kPlay:
            DoPlay(static_cast<std::int32_t>(msg.lParam));
            break;
        case kStop:
            DoStop();
            break;
        case kSetSpeed: {
            const auto bits = static_cast<std::uint32_t>(msg.lParam);
            float speed = 0;
            std::memcpy(&speed, &bits, sizeof speed);
            DoSetSpeed(speed);
            break;
        }
        case kFadeTo: {
            CriticalSectionLock guard(stateLock_);
            if (!fades_.empty()) {
                const FadeCommand fade = fades_.front();
                fades_.pop_front();
                ramp_.Start(fade.target, fade.duration, fade.start);
            }
            break;
        }
        case kSeek: {
            const std::uint64_t bits = (static_cast<std::uint64_t>(msg.wParam & 0xFFFFFFFFu) << 32) |
                                       static_cast<std::uint32_t>(msg.lParam);
            CriticalSectionLock guard(stateLock_);
            PauseOutput();
            // Output stops during the seek; needsRewind_ makes a playing sound wait for the new
            // blocks and refill from the start when it resumes.
            if (source_ && source_->Seek(static_cast<std::int64_t>(bits))) needsRewind_ = true;
            ResumeOutput();
            break;
        }
        case kPause: {
            CriticalSectionLock guard(stateLock_);
            PauseOutput();
            break;
        }
        case kResume: {
            CriticalSectionLock guard(stateLock_);
            ResumeOutput();
            break;
        }
        case kSetMute: {
            CriticalSectionLock guard(volumeLock_);
            // Mutes nest: two mutes need two unmutes before the ramp's level is heard again.
            muteCount_ += msg.lParam != 0 ? 1 : -1;
            ApplyVolume();
            break;
        }
        default:
            break;
    }
    return true;
}

void SoundStream::CreateBuffer(const dsound::WAVEFORMATEX* format) {
    if (buffer_ || !format) return;
    format_ = format;
    // Each half holds kHalfFrames frames, e.g. a block align of 4 gives 88200 bytes per half, and
    // the buffer holds two halves.
    halfSize_ = format->nBlockAlign * kHalfFrames;
    dsound::DSBUFFERDESC desc;
    desc.dwSize = 36;
    desc.dwFlags = kBufferFlags;
    desc.dwBufferBytes = 2 * halfSize_;
    desc.lpwfxFormat = format;
    dsound::Buffer* buffer = nullptr;
    if (!DXSoundBase::CreateBuffer(&desc, &buffer)) return;
    buffer_ = buffer;
    if (!notifier_.Bind(buffer_, 2, halfSize_, false)) CloseBuffer();
}

void SoundStream::CloseBuffer() {
    if (!buffer_) return;
    notifier_.Close();
    buffer_->Release();
    buffer_ = nullptr;
    pending_.Reset();
    pendingLeft_ = 0;
    // The source goes with the buffer, so a new buffer needs another SetSource.
    source_.Reset();
    format_ = nullptr;
}

// Runs under stateLock_; it clears the splice phase, the finished count and stale events, and
// prefills half 0 before the cursor is moved to 0.
void SoundStream::Rewind() {
    pending_.Reset();
    pendingLeft_ = 0;
    phase_ = 0;
    fadeBuilt_ = false;
    SetFinished(0);
    exhausted_ = false;
    expectedHalf_ = 0;
    notifier_.ResetEvents();
    FillHalf(0);
    buffer_->SetCurrentPosition(0);
    needsRewind_ = false;
}

void SoundStream::PlayBuffer() {
    win::HRESULT hr = buffer_->Play(0, 0, dsound::DSBPLAY_LOOPING);
    // A lost buffer is restored and played again; if it cannot be restored, the play is given up.
    while (hr == dsound::DSERR_BUFFERLOST) {
        if (buffer_->Restore() != dsound::DS_OK) break;
        hr = buffer_->Play(0, 0, dsound::DSBPLAY_LOOPING);
    }
}

void SoundStream::SetFinished(std::int32_t count) {
    // A Play or Stop still queued has already set the count its caller
    // expects; the work of an earlier command must not undo it.
    if (playsAndStopsQueued_ == 0) finished_ = count;
}

void SoundStream::DoPlay(std::int32_t volume) {
    CriticalSectionLock guard(stateLock_);
    --playsAndStopsQueued_;
    if (!buffer_) {
        SetFinished(3);  // nothing to play: the caller's early "not finished" is undone
        return;
    }
    ramp_.SetLevel(volume);
    // The buffer is silenced and marked stopped while it is rewound and refilled, and the real
    // volume is applied only afterwards.
    buffer_->SetVolume(kSilent);
    stopped_ = true;
    Rewind();
    ApplyVolume();
    // Rate times the speed factor, e.g. 44100 Hz at 0.5 gives 22050.
    buffer_->SetFrequency(static_cast<win::DWORD>(static_cast<float>(format_->nSamplesPerSec) * frequencyFactor_));
    if (!paused_) PlayBuffer();
    stopped_ = false;
    playing_ = true;
}

void SoundStream::DoStop() {
    CriticalSectionLock guard(stateLock_);
    --playsAndStopsQueued_;
    if (buffer_ && !stopped_) {
        buffer_->SetVolume(kSilent);
        buffer_->Stop();
    }
    stopped_ = true;
    playing_ = false;
    SetFinished(3);
}

void SoundStream::FreeSplice() {
    splice_ = false;
    std::vector<std::int16_t>().swap(spliceBuffer_);
}

SoundStream::SpeedSettings SoundStream::ComputeSpeed(std::uint32_t rate, float speed) {
    SpeedSettings out;
    // Up to speed 1, only the frequency changes, e.g. 0.5 halves it.
    if (speed <= 1.0f) {
        out.speed = speed;
        out.frequencyFactor = speed;
    } else if (speed <= kMaxSpeed) {
        // Example: 44100 Hz at 1.5 gives c=2205, x=353, o=3307, skip 749 and straight 1852. Each
        // cycle outputs 2205 frames while it consumes 1852+353+749+353 = 3307, and the frequency
        // factor 2205×1.5/3307 makes up the rest (about 44106 Hz). Above 2, o is capped at 2c and
        // the frequency carries the remainder.
        const float h = speed < 2.0f ? speed : 2.0f;
        const std::uint32_t c = (rate * 50 + 999) / 1000;
        std::uint32_t x = (rate * 8 + 999) / 1000;
        const auto o = static_cast<std::uint32_t>(static_cast<float>(c) * h);
        if (o - c < x) x = o - c;
        if (x != 0) {
            out.speed = speed;
            out.chunk = static_cast<std::int32_t>(c);
            out.crossFade = static_cast<std::int32_t>(x);
            out.skip = static_cast<std::int32_t>(o - x - c);
            out.straight = static_cast<std::int32_t>(c - x);
            out.frequencyFactor = static_cast<float>(c) * speed / static_cast<float>(o);
            out.splice = true;
        }
    }
    const auto frequency = static_cast<std::uint32_t>(static_cast<float>(rate) * out.frequencyFactor);
    // The frequency is capped at kMaxFrequency.
    out.frequency = std::min(frequency, kMaxFrequency);
    return out;
}

void SoundStream::DoSetSpeed(float speed) {
    // Only positive speeds count (NaN fails the test), only changed ones, and only with 16-bit
    // data.
    if (!buffer_ || !(speed > 0.0f) || speed == speed_ || format_->wBitsPerSample != 16) return;
    const SpeedSettings settings = ComputeSpeed(format_->nSamplesPerSec, speed);
    speed_ = settings.speed;
    frequencyFactor_ = settings.frequencyFactor;
    if (settings.splice) {
        chunk_ = settings.chunk;
        crossFade_ = settings.crossFade;
        skip_ = settings.skip;
        straight_ = settings.straight;
        // Room for x crossfaded stereo frames, two samples each.
        spliceBuffer_.assign(2 * static_cast<std::size_t>(crossFade_), 0);
        phase_ = 0;
        fadeBuilt_ = false;
        splice_ = true;
    } else {
        FreeSplice();
    }
    buffer_->SetFrequency(settings.frequency);
}

void SoundStream::PauseOutput() {
    // A pause while paused keeps the first start, so the resume moves the
    // ramp by the whole time spent paused.
    if (!paused_) pauseStart_ = win::timeGetTime();
    paused_ = true;
    if (buffer_ && playing_ && !stopped_) buffer_->Stop();
}

void SoundStream::ResumeOutput() {
    if (buffer_ && playing_ && !stopped_) {
        if (needsRewind_) {
            // Polls until the source has blocks again after the seek, and only then rewinds and
            // refills.
            WaitSourcePrepared();
            Rewind();
        }
        PlayBuffer();
    }
    // Only a real pause moves the ramp; a stray Resume must not make it jump.
    if (paused_) ramp_.ShiftStart(win::timeGetTime() - pauseStart_);
    paused_ = false;
}

void SoundStream::ApplyVolume() {
    CriticalSectionLock guard(volumeLock_);
    if (!buffer_) return;
    // A mute overrides the ramp's level without changing it.
    buffer_->SetVolume(muteCount_ > 0 ? kSilent : ramp_.level());
}

bool SoundStream::WaitSourcePrepared() {
    while (source_ && !source_->IsPrepared()) {
        if (quitting_) return false;
        win::Sleep(kPollMilliseconds);
    }
    return true;
}

bool SoundStream::FillHalf(int half) {
    void* p1 = nullptr;
    void* p2 = nullptr;
    win::DWORD n1 = 0, n2 = 0;
    const win::DWORD offset = static_cast<win::DWORD>(half) * halfSize_;
    win::HRESULT hr = buffer_->Lock(offset, halfSize_, &p1, &n1, &p2, &n2, 0);
    if (hr == dsound::DSERR_BUFFERLOST) {
        if (buffer_->Restore() != dsound::DS_OK) return false;
        hr = buffer_->Lock(offset, halfSize_, &p1, &n1, &p2, &n2, 0);
    }
    if (hr != dsound::DS_OK) return false;
    void* pieces[2] = {p1, p2};
    const win::DWORD sizes[2] = {n1, n2};
    for (int i = 0; i < 2; ++i) {
        if (!pieces[i] || sizes[i] == 0) continue;
        auto* dest = static_cast<std::uint8_t*>(pieces[i]);
        // Once the source has run dry, each later refill is pure silence.
        if (exhausted_)
            std::memset(dest, 0, sizes[i]);
        else if (splice_)
            CopySpliced(dest, sizes[i]);
        else
            CopyPlain(dest, sizes[i]);
    }
    buffer_->Unlock(p1, n1, p2, n2);
    return true;
}

bool SoundStream::CopyPlain(std::uint8_t* dest, std::uint32_t count) {
    for (;;) {
        // When the current block is used up, the next one is pulled; if none comes, the rest of
        // the piece is silence and the sound is marked exhausted.
        if (pendingLeft_ == 0 && !PullSample()) {
            exhausted_ = true;
            std::memset(dest, 0, count);
            return false;
        }
        if (count < pendingLeft_) {
            std::memcpy(dest, pendingPtr_, count);
            pendingPtr_ += count;
            pendingLeft_ -= count;
            return true;
        }
        std::memcpy(dest, pendingPtr_, pendingLeft_);
        dest += pendingLeft_;
        count -= pendingLeft_;
        pendingLeft_ = 0;
        pending_.Reset();
    }
}

bool SoundStream::PullSample() {
    pending_.Reset();
    pendingLeft_ = 0;
    pendingPtr_ = nullptr;
    if (!source_) return false;
    RefPtr<MediaSample> sample;
    // Polls each millisecond until a block arrives, the source ends or the player quits.
    while (!source_->GetNextSample(&sample)) {
        if (source_->IsEnd() || quitting_) return false;
        win::Sleep(kPollMilliseconds);
    }
    const std::uint8_t* data = nullptr;
    std::int32_t length = 0;
    // A block without a buffer, without a length or of zero length is taken as the end.
    if (!sample->GetBuffer(&data) || !sample->GetLength(&length) || length <= 0) return false;
    pending_ = std::move(sample);
    pendingPtr_ = data;
    pendingLeft_ = static_cast<std::uint32_t>(length);
    if (lipSync_) {
        std::int64_t time = 0, duration = 0;
        pending_->GetTime(&time);
        pending_->GetDuration(&duration);
        AnalyzeLipSync(data, length, time + duration);
    }
    return true;
}

// One 4-byte frame (a stereo frame, or two mono samples). A frame may span
// two blocks (mono blocks of odd sample count); a source that ends inside a
// frame completes it with silence.
bool SoundStream::NextFrame(std::int16_t frame[2]) {
    std::uint8_t bytes[4];
    std::uint32_t have = 0;
    while (have < 4) {
        if (pendingLeft_ == 0 && !PullSample()) {
            if (have == 0) return false;
            std::memset(bytes + have, 0, 4 - have);
            break;
        }
        const std::uint32_t take = std::min(4 - have, pendingLeft_);
        std::memcpy(bytes + have, pendingPtr_, take);
        pendingPtr_ += take;
        pendingLeft_ -= take;
        have += take;
    }
    std::memcpy(frame, bytes, 4);
    return true;
}

bool SoundStream::SkipFrames(std::uint32_t frames) {
    // Skips frames times 4 bytes across as many blocks as needed; false when the source runs out
    // first.
    std::uint64_t bytes = static_cast<std::uint64_t>(frames) * 4;
    while (bytes > 0) {
        if (pendingLeft_ == 0 && !PullSample()) return false;
        if (pendingLeft_ > bytes) {
            pendingPtr_ += bytes;
            pendingLeft_ -= static_cast<std::uint32_t>(bytes);
            return true;
        }
        bytes -= pendingLeft_;
        pendingLeft_ = 0;
    }
    return true;
}

bool SoundStream::CopySpliced(std::uint8_t* dest, std::uint32_t count) {
    // phase_ counts frames within one cycle: frames below straight_ are copied, then a crossfade
    // is built once and played up to chunk_. phase_ and fadeBuilt_ persist, so a cycle may span
    // refills.
    const std::uint32_t frames = count / 4;
    std::uint32_t out = 0;
    auto silenceRest = [&] { std::memset(dest + out * 4, 0, count - out * 4); };
    auto put = [&](const std::int16_t* frame) {
        std::memcpy(dest + out * 4, frame, 4);
        ++out;
    };
    for (;;) {
        while (phase_ < straight_) {
            if (out == frames) {
                silenceRest();
                return true;
            }
            std::int16_t frame[2];
            if (!NextFrame(frame)) {
                exhausted_ = true;
                silenceRest();
                return false;
            }
            put(frame);
            ++phase_;
        }
        if (!fadeBuilt_) {
            // Fade out the frames after the straight part, skip S frames, and
            // fade in the frames found there.
            const std::int32_t x = crossFade_;
            std::fill(spliceBuffer_.begin(), spliceBuffer_.end(), 0);
            std::int16_t frame[2];
            bool ok = true;
            for (std::int32_t j = 0; j < x && ok; ++j) {
                ok = NextFrame(frame);
                if (!ok) break;
                for (int c = 0; c < 2; ++c)
                    spliceBuffer_[2 * j + c] = static_cast<std::int16_t>(frame[c] * (x - j) / (x + 1));
            }
            ok = ok && SkipFrames(static_cast<std::uint32_t>(skip_));
            for (std::int32_t j = 0; j < x && ok; ++j) {
                ok = NextFrame(frame);
                if (!ok) break;
                for (int c = 0; c < 2; ++c)
                    spliceBuffer_[2 * j + c] = static_cast<std::int16_t>(
                        spliceBuffer_[2 * j + c] + frame[c] * (j + 1) / (x + 1));
            }
            // If the source ends inside the crossfade, the frames built so far still play,
            // followed by silence.
            if (!ok) exhausted_ = true;
            fadeBuilt_ = true;
        }
        while (phase_ < chunk_) {
            if (out == frames) {
                silenceRest();
                return true;
            }
            put(&spliceBuffer_[2 * static_cast<std::size_t>(phase_ - straight_)]);
            ++phase_;
        }
        phase_ = 0;
        fadeBuilt_ = false;
        if (exhausted_) {
            silenceRest();
            return false;
        }
    }
}

void SoundStream::AnalyzeLipSync(const std::uint8_t* data, std::int32_t length, std::int64_t endTime) {
    const auto* samples = reinterpret_cast<const std::int16_t*>(data);
    const std::int64_t sampleCount = length / 2;
    while (endTime > 0 && lipFrame_ * kFrameTime < endTime) {
        // Maps a frame time to a sample index in proportion, taking all the bytes so far to span
        // 0..endTime. With lipBytes_ 0, length 88200 and endTime 5,000,000, frame 1 gives
        // 88200×416667/10,000,000 = sample 3675.
        const auto scaled = static_cast<std::uint64_t>(lipBytes_ + length) *
                            static_cast<std::uint64_t>(lipFrame_ * kFrameTime) /
                            (2 * static_cast<std::uint64_t>(endTime));
        const std::int64_t index = static_cast<std::int64_t>(scaled) - lipBytes_ / 2;
        // An index outside this block (rounding at its edges) reads as closed.
        bool flag = false;
        if (index >= 0 && index < sampleCount) {
            std::int16_t v;
            std::memcpy(&v, samples + index, sizeof v);
            // Open when the sample's size passes the threshold on either side.
            flag = v > kLipThreshold || v <= -kLipThreshold;
        }
        const std::int64_t n = lipFrame_;
        // Subtracting n/3, and one more when n%3 is 2, gives 416667, 833333 and 1250000 for frames
        // 1 to 3.
        const std::int64_t time = n * kFrameTime - n / 3 - (n % 3 == 2 ? 1 : 0);
        {
            CriticalSectionLock guard(stateLock_);
            lipSyncEntries_.push_back({flag, time});
        }
        ++lipFrame_;
    }
    // The running byte total places the next block after this one on the time scale.
    lipBytes_ += length;
}
