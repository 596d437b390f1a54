/*
 * Plays a movie on a decode thread that Run starts once the go event is set. Run opens the stream
 * and reader, then loops in ThreadStep, decoding samples into a queue whose stamps include the
 * pass offset, and handling posted commands. The caller thread waits on the ready event. Advance
 * then moves due frames from the queue into currentFrame_ and posts the clock time as a sync, and
 * CopyFrame copies that frame into a locked target. Commands carry a 64-bit time split across
 * WPARAM and LPARAM, and queueLock_ guards what both threads share.
 */
#include "movie/MoviePlayer.h"

#include <cstring>

#include "core/DebugLog.h"
#include "graphics/Texture.h"
#include "movie/MovieClock.h"
#include "packfile/FileSystem.h"
#include "packfile/StreamFile.h"

namespace {

constexpr std::uint32_t kMovieBufferSize = 524288;
constexpr int kHighestReadPriority = 15;
// At most this many frames wait in the queue, beyond the one that is added.
constexpr std::size_t kQueueLimit = 5;
// Movie files stamp frames in whole milliseconds, so a 24 fps frame carries
// 42 ms where the clock says 41.67 ms; without this slack every third frame
// would be due one engine frame late and then skipped.
constexpr std::uint64_t kStampTolerance = 10000;

// Pairs a texture format with the subtype the reader decodes to, its bytes per pixel, and whether
// rows must be flipped on copy.
struct OutputFormat {
    d3d::D3DFORMAT textureFormat;
    const wmf::GUID* subtype;
    int bytesPerPixel;
    bool flip;
};
// SetOutputFormat searches this table in order; a texture format not listed makes it return false
// without setting a subtype.
const OutputFormat kOutputFormats[] = {
    {d3d::D3DFMT_X8R8G8B8, &wmf::MEDIASUBTYPE_RGB32, 4, true},
    {d3d::D3DFMT_R5G6B5, &wmf::MEDIASUBTYPE_RGB565, 2, true},
    {d3d::D3DFMT_YUY2, &wmf::MEDIASUBTYPE_YUY2, 2, false},
    {d3d::D3DFMT_UYVY, &wmf::MEDIASUBTYPE_UYVY, 2, false},
};

// Adapts a Texture to FrameTarget so the texture overloads share one copy path; a null texture
// fails Lock, and CopyFrame reaches Unlock only after Lock succeeded.
class TextureTarget : public FrameTarget {
public:
    explicit TextureTarget(Texture* texture) : texture_(texture) {}
    bool Lock(win::RECT* rect, std::uint8_t** bits, int* rowBytes, int* rows, int* pitch) override {
        return texture_ && texture_->Lock(rect, bits, rowBytes, rows, pitch);
    }
    bool Unlock() override { return texture_->Unlock(); }

private:
    Texture* texture_;
};

// Converts an engine frame to 100-ns time through the current clock, clamping a negative clock
// result to 0 so the unsigned time cannot wrap.
std::uint64_t FrameToTime(std::uint32_t frame) {
    const std::int64_t time = GetMovieClock().FrameToTime(static_cast<int>(frame));
    return time < 0 ? 0 : static_cast<std::uint64_t>(time);
}

}  // namespace

// Copies `rows` rows of rowBytes bytes, stepping each pointer by its own pitch; a non-positive
// rowBytes or rows copies nothing.
void CopyRows(const std::uint8_t* source, int sourcePitch, std::uint8_t* dest, int destPitch, int rowBytes,
              int rows) {
    if (rowBytes <= 0) return;
    for (int y = 0; y < rows; ++y, source += sourcePitch, dest += destPitch)
        std::memcpy(dest, source, static_cast<std::size_t>(rowBytes));
}

void CopyRowsFlipped(const std::uint8_t* source, int sourcePitch, std::uint8_t* dest, int destPitch, int rowBytes,
                     int rows) {
    if (rows <= 0) return;
    // Starts at the source's last row and walks back with a negated pitch: with 3 rows and pitch
    // 100 it reads offsets 200, 100, 0.
    CopyRows(source + static_cast<std::ptrdiff_t>(sourcePitch) * (rows - 1), -sourcePitch, dest, destPitch, rowBytes,
             rows);
}

MoviePlayer::MoviePlayer(const char16_t* fileName, d3d::D3DFORMAT textureFormat)
    : Thread("qm-movie"), fileName_(fileName ? fileName : u""), textureFormat_(textureFormat) {}

// Setting stopRequested_ and go_ first releases a thread still waiting in Run, which then sets
// ready_ and returns. Waiting on ready_ settles opened_, and Quit is posted only when the message
// loop was entered. Join(-1) then waits for the thread to end.
MoviePlayer::~MoviePlayer() {
    stopRequested_ = true;
    go_.Set();
    if (started_) {
        ready_.Wait();
        if (opened_) Post(MoviePlayerQuit, 0, 0);
        Join(-1);
    }
    // The thread has ended here, so dropping the frames cannot race with decoding.
    CriticalSectionLock guard(queueLock_);
    currentFrame_.Reset();
    queue_.clear();
}

bool MoviePlayer::SetLoopCount(std::uint32_t count) {
    CriticalSectionLock guard(queueLock_);
    loopCount_ = count;
    // The decode thread is told only once it has opened; it then calls CheckLoopEnd, which can
    // resume a finished movie whose new count allows more passes.
    if (go_.IsSet() && ready_.IsSet() && !openFailed_.IsSet() && opened_) Post(MoviePlayerLoopCount, 0, 0);
    return true;
}

bool MoviePlayer::Start(bool defer) {
    // Without defer, go is set even on a repeated call, so a deferred player can be released by a
    // later Start(false); the second call still returns false.
    if (!defer) go_.Set();
    if (started_) return false;
    started_ = Thread::Start();
    if (!started_) {
        // No thread will ever answer: show nothing rather than wait for it.
        openFailed_.Set();
        ready_.Set();
    }
    return started_;
}

bool MoviePlayer::RaiseReadPriority() {
    // Takes streamLock_ because Run attaches stream_ on the decode thread; before that, or with no
    // stream, it does nothing and still returns true.
    CriticalSectionLock guard(streamLock_);
    if (stream_) stream_->SetPriority(kHighestReadPriority);
    return true;
}

void MoviePlayer::PostTime(win::UINT command, std::uint64_t time) {
    // The high 32 bits go in WPARAM and the low 32 bits in LPARAM; e.g. 0x100000002 posts 1 and 2,
    // and HandleThreadMessage rebuilds the time.
    Post(command, static_cast<win::WPARAM>(time >> 32), static_cast<win::LPARAM>(time & 0xFFFFFFFFu));
}

bool MoviePlayer::Advance(std::uint32_t frame) {
    // Without go, the decode thread has not opened the movie, so this returns at once instead of
    // blocking on ready_.
    if (!go_.IsSet()) return false;
    ready_.Wait();
    if (openFailed_.IsSet() || !hasFrame_) return false;
    const std::uint64_t time = FrameToTime(frame);
    if (!hasReader_) return false;
    bool changed = false;
    CriticalSectionLock guard(queueLock_);
    // Takes every frame stamped within kStampTolerance of the clock time and keeps the last one as
    // current; at 24 fps frame 1 is 416667, so a frame stamped 420000 is taken.
    while (!queue_.empty() && queue_.front().time <= time + kStampTolerance) {
        currentFrame_ = std::move(queue_.front().sample);
        currentTime_ = queue_.front().time;
        queue_.pop_front();
        changed = true;
    }
    // Posted on every call so the decode thread can seek ahead when its queue has fallen behind
    // the clock.
    PostTime(MoviePlayerSync, time);
    return changed;
}

bool MoviePlayer::CopyFrame(FrameTarget* target) {
    RefPtr<MovieSample> frame;
    {
        CriticalSectionLock guard(queueLock_);
        // The reference is copied under the lock, which keeps the sample alive while it is read
        // without holding queueLock_.
        frame = currentFrame_;
    }
    if (!frame || !target) return false;
    std::shared_ptr<wmf::NSSBuffer> buffer = frame->GetBuffer();
    win::BYTE* data = nullptr;
    win::DWORD length = 0;
    if (!buffer || win::FAILED(buffer->GetBufferAndLength(&data, &length))) return false;
    win::RECT rect{0, 0, width_, height_};
    std::uint8_t* dest = nullptr;
    int rowBytes = 0, rows = 0, pitch = 0;
    if (!target->Lock(&rect, &dest, &rowBytes, &rows, &pitch)) return false;
    // The lock may have grown the rectangle (alignment): never read past the
    // frame's rows or past the sample's bytes.
    const std::int64_t first = static_cast<std::int64_t>(rect.top) * rowBytes_ +
                               static_cast<std::int64_t>(rect.left) * bytesPerPixel_;
    // One past the last byte read: with rect at (0,0), 3 rows, rowBytes 8 and rowBytes_ 8, end =
    // 2*8 + 8 = 24.
    const std::int64_t end = first + static_cast<std::int64_t>(rows - 1) * rowBytes_ + rowBytes;
    const bool fits = rect.left >= 0 && rect.top >= 0 && rows >= 0 && rowBytes >= 0 &&
                      static_cast<std::int64_t>(rect.left) * bytesPerPixel_ + rowBytes <= rowBytes_ &&
                      (rows == 0 || end <= static_cast<std::int64_t>(length));
    if (fits) {
        const std::uint8_t* source = data + first;
        if (flip_) CopyRowsFlipped(source, rowBytes_, dest, pitch, rowBytes, rows);
        else CopyRows(source, rowBytes_, dest, pitch, rowBytes, rows);
    }
    // Unlocks even when the frame did not fit; the target is then left untouched and false is
    // returned.
    target->Unlock();
    return fits;
}

bool MoviePlayer::CopyFrame(Texture* texture) {
    TextureTarget target(texture);
    return CopyFrame(&target);
}

bool MoviePlayer::RestoreFrame(Texture* texture) {
    TextureTarget target(texture);
    return RestoreFrame(&target);
}

bool MoviePlayer::RestoreFrame(FrameTarget* target) {
    // Waits only when go is set, because before that ready_ may never be set.
    if (go_.IsSet()) ready_.Wait();
    bool hasCurrent = false;
    {
        CriticalSectionLock guard(queueLock_);
        hasCurrent = static_cast<bool>(currentFrame_);
    }
    if (openFailed_.IsSet() || !hasFrame_ || !hasCurrent) return false;
    return CopyFrame(target);
}

bool MoviePlayer::Seek(std::uint32_t frame) {
    // Setting go releases a deferred decode thread to open the movie. A failed movie still answers
    // true, since there is nothing to seek.
    go_.Set();
    ready_.Wait();
    if (openFailed_.IsSet() || !hasFrame_) return true;
    const std::uint64_t time = FrameToTime(frame);
    // The seek is posted only when the current frame and queue do not already cover the time, so
    // seeking within buffered frames sends no command.
    if (!IsTimeQueued(time) && opened_) PostTime(MoviePlayerSeek, time);
    return true;
}

bool MoviePlayer::StopDecoding() {
    if (go_.IsSet()) {
        ready_.Wait();
        if (opened_ && !openFailed_.IsSet()) Post(MoviePlayerStop, 0, 0);
    }
    return true;
}

// Treats the current frame and each queued frame as an interval from its stamp to the next stamp,
// and reports whether time falls in one. Past the last stamp it answers finished_, since a
// finished movie queues nothing more. E.g. with current 0 and queue 416667, 833333, time 500000
// lies in the second interval.
bool MoviePlayer::IsTimeQueued(std::uint64_t time) {
    CriticalSectionLock guard(queueLock_);
    // With an empty queue the time counts as covered only when a current frame exists and the
    // movie is finished.
    if (queue_.empty()) return currentFrame_ && finished_;
    auto entry = queue_.begin();
    std::uint64_t lower = 0;
    if (currentFrame_) {
        lower = currentTime_;
    } else {
        // Without a current frame, the first queued stamp is the lower bound of the first
        // interval.
        lower = entry->time;
        ++entry;
    }
    for (; entry != queue_.end(); ++entry) {
        if (lower <= time && time < entry->time) return true;
        lower = entry->time;
    }
    return finished_;
}

// Caller holds queueLock_; duration_ is never 0 once the movie has opened.
void MoviePlayer::SplitTime(std::uint64_t time, std::uint32_t* pass, std::uint64_t* passOffset,
                            std::uint64_t* target) const {
    // With duration_ 100 and loopCount_ 2, time 250 gives pass 2. The shown pass is clamped to 1,
    // so the offset is 100 and the target 150 is clamped to 99, the last position of the last
    // pass.
    const std::uint64_t quotient = time / duration_;
    *pass = quotient > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(quotient);
    std::uint32_t shown = *pass;
    if (loopCount_ != 0 && shown >= loopCount_) shown = loopCount_ - 1;
    *passOffset = static_cast<std::uint64_t>(shown) * duration_;
    *target = time - *passOffset;
    if (*target >= duration_) *target = duration_ - 1;
}

// Caller holds queueLock_.
void MoviePlayer::ComputeSeek(std::uint64_t time) {
    // Only records the seek; the next ThreadStep calls ApplySeek, which moves the reader. Clearing
    // finished_ lets WantsMoreSamples resume decoding.
    seekPending_ = true;
    finished_ = false;
    SplitTime(time, &pass_, &passOffset_, &seekTarget_);
}

// Caller holds queueLock_.
void MoviePlayer::CheckLoopEnd() {
    // Restarts a finished movie from position 0 when the loop count allows another pass. pass_ and
    // passOffset_ keep their values, so new stamps continue after the previous pass.
    if (!finished_) return;
    if (loopCount_ != 0 && pass_ >= loopCount_) return;
    finished_ = false;
    passSamples_ = 0;
    reader_->SetRange(0);
}

bool MoviePlayer::SetOutputFormat(d3d::D3DFORMAT textureFormat) {
    for (const OutputFormat& f : kOutputFormats) {
        if (f.textureFormat != textureFormat) continue;
        bytesPerPixel_ = f.bytesPerPixel;
        flip_ = f.flip;
        return reader_->SetVideoSubtype(*f.subtype);
    }
    return false;
}

unsigned MoviePlayer::Run() {
    // When the destructor set stopRequested_ before go, the thread ends without opening anything,
    // and ready_ releases the destructor's wait.
    go_.Wait();
    if (stopRequested_) {
        ready_.Set();
        return 0;
    }
    {
        CriticalSectionLock guard(queueLock_);
        finished_ = false;
    }
    seekPending_ = false;
    reader_.Assign(new MovieReader);
    hasReader_ = true;
    StreamFile* stream = nullptr;
    {
        CriticalSectionLock guard(streamLock_);
        stream_.Attach(OpenStreamFile(fileName_.c_str(), kMovieBufferSize));
        stream = stream_.Get();
    }
    if (stream) {
        // The subtype must be set before Open, because Open chooses the reader's output format
        // from it.
        SetOutputFormat(textureFormat_);
        const wmf::VIDEOINFOHEADER* format = nullptr;
        if (reader_->Open(stream)) {
            if (reader_->GetVideoInfo(&format)) {
                reader_->GetDuration(&duration_);
                width_ = format->bmiHeader.biWidth;
                height_ = format->bmiHeader.biHeight;
                // A movie without length or picture would divide by zero and
                // loop without end: it counts as failed.
                if (duration_ > 0 && width_ > 0 && height_ > 0) {
                    videoFormat_ = format;
                    pass_ = 0;
                    passOffset_ = 0;
                    passSamples_ = 0;
                    queuedEnd_ = 0;
                    // Source rows are packed without padding: width 320 at 4 bytes per pixel gives
                    // 1280.
                    rowBytes_ = width_ * bytesPerPixel_;
                    seekInProgress_ = false;
                    // Set before the loop so the caller thread starts posting commands only once
                    // the message loop will run.
                    opened_ = true;
                    while (ThreadStep()) {
                    }
                }
            }
            reader_->Close();
        }
    } else {
        DebugLog(u"ファイル「%s」を開くことができません。\n", fileName_.c_str());
        DebugLog(u"CreateError File \"%s\"\n", fileName_.c_str());
    }
    // ready_ is set on every exit, so callers waiting for a first frame are also released after a
    // failure or a stop.
    if (!opened_) openFailed_.Set();
    ready_.Set();
    // Only the queue is dropped; currentFrame_ stays and can still be copied after decoding ends.
    FlushQueue();
    hasReader_ = false;
    reader_.Reset();
    return 0;
}

// Handles every pending message first, then applies a pending seek before decoding, so no sample
// from the old position is queued after the seek. When more samples are wanted it decodes one and
// yields; otherwise it blocks for the next message.
bool MoviePlayer::ThreadStep() {
    win::MSG msg;
    while (PollMessage(&msg))
        if (!HandleThreadMessage(msg)) return false;
    if (seekPending_) ApplySeek();
    if (WantsMoreSamples()) {
        DecodeNextSample();
        // Set after each decode attempt; the first attempt releases callers waiting in Advance or
        // Seek.
        ready_.Set();
        win::Sleep(0);
    } else if (GetNextMessage(&msg) > 0) {
        if (!HandleThreadMessage(msg)) return false;
    }
    return true;
}

bool MoviePlayer::HandleThreadMessage(const win::MSG& msg) {
    const std::uint64_t time = (static_cast<std::uint64_t>(msg.wParam) << 32) |
                               (static_cast<std::uint64_t>(msg.lParam) & 0xFFFFFFFFu);
    switch (msg.message) {
    case MoviePlayerQuit:
        return false;
    case MoviePlayerSync: {
        // While a posted seek waits for ApplySeek, syncs are ignored so they cannot replace its
        // target.
        if (seekInProgress_) break;
        MovieClock& clock = GetMovieClock();
        CriticalSectionLock guard(queueLock_);
        // The queue counts as behind only when the clock is more than two engine frames past the
        // last queued stamp; at 24 fps, queuedEnd_ 1000000 gives slack 1000000 + 833333.
        const std::uint64_t slack = queuedEnd_ + static_cast<std::uint64_t>(clock.FrameToTime(2));
        if (finished_ || time <= slack) break;
        // Aims one second of engine frames ahead, scaled by the speed: 24 fps at factor 1.5 gives
        // 36 frames.
        const int ahead = static_cast<int>(static_cast<float>(clock.GetFrameRate()) * clock.GetSpeedFactor());
        const std::uint64_t wanted = time + static_cast<std::uint64_t>(clock.FrameToTime(ahead));
        // Past the end of a counted movie the seek lands at the end of its last
        // pass; when decoding is already there, seeking again would only
        // decode the last frame over and over.
        std::uint32_t pass = 0;
        std::uint64_t passOffset = 0, target = 0;
        SplitTime(wanted, &pass, &passOffset, &target);
        if (passOffset + target > slack) ComputeSeek(wanted);
        break;
    }
    case MoviePlayerStop: {
        // Drains messages until Quit arrives or GetNextMessage returns a negative value, so the
        // destructor's Quit is consumed; returning false then ends the loop and keeps the current
        // frame.
        win::MSG next;
        while (GetNextMessage(&next) >= 0)
            if (next.message == MoviePlayerQuit) break;
        return false;
    }
    case MoviePlayerLoopCount: {
        CriticalSectionLock guard(queueLock_);
        if (finished_) CheckLoopEnd();
        break;
    }
    case MoviePlayerSeek: {
        // Drops queued frames first so Advance cannot take stale ones. Setting seekInProgress_
        // then blocks syncs until ApplySeek.
        FlushQueue();
        CriticalSectionLock guard(queueLock_);
        ComputeSeek(time);
        seekInProgress_ = true;
        break;
    }
    default:
        break;
    }
    return true;
}

void MoviePlayer::FlushQueue() {
    CriticalSectionLock guard(queueLock_);
    queue_.clear();
}

void MoviePlayer::ApplySeek() {
    // queuedEnd_ moves to the target, so the sync slack is measured from the new position.
    // passSamples_ restarts so this stretch counts its own samples.
    queuedEnd_ = seekTarget_ + passOffset_;
    passSamples_ = 0;
    reader_->SetRange(seekTarget_);
    seekPending_ = false;
    seekInProgress_ = false;
}

bool MoviePlayer::WantsMoreSamples() {
    CriticalSectionLock guard(queueLock_);
    // The check passes at size 5, so up to kQueueLimit + 1 frames can wait.
    return !finished_ && queue_.size() <= kQueueLimit;
}

void MoviePlayer::DecodeNextSample() {
    RefPtr<MovieSample> sample;
    if (reader_->GetNextSample(0, &sample)) {
        // Stamps add passOffset_ so they keep rising across loops: in the second pass of a movie
        // with duration 100000000, a sample at 0 is stamped 100000000.
        queuedEnd_ = sample->GetTime() + passOffset_;
        ++passSamples_;
        CriticalSectionLock guard(queueLock_);
        queue_.push_back({std::move(sample), queuedEnd_});
        hasFrame_ = true;
        return;
    }
    // The reader has no passing errors: any failure ends the pass. A pass that
    // delivered nothing would only restart into the same end again, so the
    // movie counts as finished.
    CriticalSectionLock guard(queueLock_);
    // The offset and pass advance even when the movie then finishes, so a later CheckLoopEnd
    // resumes after this pass.
    passOffset_ += duration_;
    ++pass_;
    if ((loopCount_ != 0 && pass_ >= loopCount_) || passSamples_ == 0) {
        finished_ = true;
    } else {
        finished_ = false;
        passSamples_ = 0;
        reader_->SetRange(0);
    }
}
