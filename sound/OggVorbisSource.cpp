#include "sound/OggVorbisSource.h"

#include <algorithm>
#include <cmath>

#include "packfile/StreamFile.h"
#include "sound/PcmConversion.h"

namespace {

enum : win::UINT { kQuit = 0x8000, kWake = 0x8001, kSeek = 0x8002, kLoopChanged = 0x8003 };

constexpr std::int64_t kBlockTime = 4791670;  // 4,791,670.5 per block, the half added every second block
constexpr double kFramesPerSecond = 24.0;
// Far beyond any real clip; keeps a damaged granule position from
// overflowing the conversion to frames.
constexpr double kMaxLength = 1e12;
constexpr win::DWORD kPollMilliseconds = 1;

}  // namespace

OggVorbisSource::OggVorbisSource() {
    ready_.Create(true, false);
    seekDone_.Create(true, false);
}

OggVorbisSource::~OggVorbisSource() {
    aborting_ = true;
    if (threadStarted_) {
        ready_.Wait();
        if (opened_) Post(kQuit, 0, 0);
        Join(-1);
    }
    ClearDecoder();
    ClearQueue();
    file_.Reset();
}

// --- Consumer side ------------------------------------------------------------

void OggVorbisSource::WaitReady() {
    if (threadStarted_) ready_.Wait();
}

bool OggVorbisSource::IsReady() { return ready_.IsSet(); }

bool OggVorbisSource::GetFormat(const dsound::WAVEFORMATEX** format) {
    WaitReady();
    if (!hasData_) return false;
    *format = &format_;
    return true;
}

bool OggVorbisSource::SetLoopCount(int count) {
    CriticalSectionLock guard(queueLock_);
    loopCount_ = count;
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
    const auto bits = static_cast<std::uint64_t>(frames);
    if (!Post(kSeek, static_cast<win::WPARAM>(bits >> 32),
              static_cast<win::LPARAM>(static_cast<std::uint32_t>(bits)))) {
        seekDone_.Set();
        return false;
    }
    return true;
}

bool OggVorbisSource::IsPrepared() {
    WaitReady();
    if (!hasData_ || threadFinished_) return true;
    CriticalSectionLock guard(queueLock_);
    return seekDone_.IsSet() && (queue_.size() >= kPreparedBlocks || ended_);
}

bool OggVorbisSource::WaitPrepared() {
    WaitReady();
    if (hasData_) {
        seekDone_.Wait();
        while (!IsPrepared()) win::Sleep(kPollMilliseconds);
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
    if (threadStarted_ || !stream) return false;
    file_.Assign(stream);
    ready_.Reset();
    opened_ = false;
    hasData_ = false;
    if (!Start()) {
        file_.Reset();
        return false;
    }
    SetPriority(win::THREAD_PRIORITY_ABOVE_NORMAL);
    threadStarted_ = true;
    return true;
}

// --- Decoder thread -------------------------------------------------------------

unsigned OggVorbisSource::Run() {
    ReadLength();
    if (OpenHeaders()) {
        framesPerBlock_ = static_cast<int>(format_.nSamplesPerSec / 2);
        channels_ = format_.nChannels;
        pcm_.assign(static_cast<std::size_t>(framesPerBlock_) * channels_, 0);
        seekDone_.Set();
        opened_ = true;
        while (DecodeStep()) {
        }
    }
    threadFinished_ = true;
    ready_.Set();
    ClearDecoder();
    ClearQueue();
    file_.Reset();
    return 0;
}

bool OggVorbisSource::HandleMessage(const win::MSG& msg) {
    switch (msg.message) {
        case kQuit:
            return false;
        case kSeek: {
            const std::uint64_t bits = (static_cast<std::uint64_t>(msg.wParam & 0xFFFFFFFFu) << 32) |
                                       static_cast<std::uint32_t>(msg.lParam);
            const auto position = static_cast<std::int64_t>(bits);
            ClearDecoder();
            const bool ok = OpenHeaders();
            if (!ok) {
                CriticalSectionLock guard(queueLock_);
                ended_ = true;
            } else if (position > 0) {
                passFromStart_ = false;
                SeekPages(position);
            }
            {
                CriticalSectionLock guard(queueLock_);
                queue_.clear();
                if (passEnded_) {
                    passEnded_ = false;
                    ended_ = true;
                }
            }
            seekDone_.Set();
            return true;
        }
        case kLoopChanged: {
            CriticalSectionLock guard(queueLock_);
            if (ended_) OnStreamEnd();
            return true;
        }
        default:
            return true;  // kWake and anything else only wake the thread
    }
}

std::uint32_t OggVorbisSource::ReadStream(void* buffer, std::uint32_t size) {
    // A short count (the file's end, a read error, a stopped loader) is the
    // end of the data.
    if (aborting_) return 0;
    return file_->Read(buffer, size);
}

std::uint32_t OggVorbisSource::ReadMore(std::uint32_t size) {
    char* buffer = ogg_sync_buffer(&sync_, size);
    if (!buffer) return 0;
    const std::uint32_t got = ReadStream(buffer, size);
    ogg_sync_wrote(&sync_, static_cast<long>(got));
    return got;
}

void OggVorbisSource::ReadLength() {
    length_ = 0.0;
    if (!OpenHeaders()) return;
    const int serial = stream_.serialno;
    ogg_int64_t last = -1;
    ogg_page page;
    for (;;) {
        const long result = ogg_sync_pageseek(&sync_, &page);
        if (result == 0) {
            if (ReadMore(kReadSize) == 0) break;
            continue;
        }
        if (result < 0) continue;
        if (ogg_page_serialno(&page) != serial) continue;
        const ogg_int64_t granule = ogg_page_granulepos(&page);
        if (granule >= 0) last = granule;
        if (ogg_page_eos(&page)) break;
    }
    if (last >= 0) {
        const double seconds = vorbis_granule_time(&dsp_, last);
        length_ = std::clamp(seconds * kFramesPerSecond, 0.0, kMaxLength);
    }
    ClearDecoder();
}

void OggVorbisSource::FailHeaders(bool streamInitialised) {
    if (streamInitialised) {
        ogg_stream_clear(&stream_);
        vorbis_comment_clear(&comment_);
        vorbis_info_clear(&info_);
    }
    ogg_sync_clear(&sync_);
}

bool OggVorbisSource::OpenHeaders() {
    file_->Seek(0);  // refused for an empty stream, which then reads nothing
    ogg_sync_init(&sync_);
    // The first page must lie within the first read size of the stream.
    std::uint32_t total = 0;
    int result = 0;
    for (;;) {
        result = ogg_sync_pageout(&sync_, &page_);
        if (result != 0 || total >= kReadSize) break;
        const std::uint32_t got = ReadMore(kReadSize - total);
        if (got == 0) break;
        total += got;
    }
    if (result != 1) {
        FailHeaders(false);
        return false;
    }
    ogg_stream_init(&stream_, ogg_page_serialno(&page_));
    vorbis_info_init(&info_);
    vorbis_comment_init(&comment_);
    if (ogg_stream_pagein(&stream_, &page_) < 0 || ogg_stream_packetout(&stream_, &packet_) != 1 ||
        vorbis_synthesis_headerin(&info_, &comment_, &packet_) < 0) {
        FailHeaders(true);
        return false;
    }
    // The comment and setup headers. A header that libvorbis rejects fails
    // the stream: synthesis on incomplete codec setup is not safe.
    int headers = 0;
    while (headers < 2) {
        const int page = ogg_sync_pageout(&sync_, &page_);
        if (page < 0) continue;
        if (page == 0) {
            if (ReadMore(kReadSize) == 0) {
                FailHeaders(true);
                return false;
            }
            continue;
        }
        ogg_stream_pagein(&stream_, &page_);
        while (headers < 2) {
            const int packet = ogg_stream_packetout(&stream_, &packet_);
            if (packet == 0) break;
            if (packet < 0 || vorbis_synthesis_headerin(&info_, &comment_, &packet_) < 0) {
                FailHeaders(true);
                return false;
            }
            ++headers;
        }
    }
    const int channels = info_.channels;
    const long rate = info_.rate;
    const bool usable = channels >= 1 && channels <= 2 && rate >= static_cast<long>(dsound::DSBFREQUENCY_MIN) &&
                        rate <= static_cast<long>(dsound::DSBFREQUENCY_MAX);
    // A later pass (loop or seek) must decode to the format the consumers hold.
    const bool same = !opened_ || (channels == format_.nChannels &&
                                   rate == static_cast<long>(format_.nSamplesPerSec));
    if (!usable || !same || vorbis_synthesis_init(&dsp_, &info_) != 0) {
        FailHeaders(true);
        return false;
    }
    if (vorbis_block_init(&dsp_, &block_) != 0) {
        vorbis_dsp_clear(&dsp_);
        FailHeaders(true);
        return false;
    }
    if (!opened_) {
        format_.wFormatTag = dsound::WAVE_FORMAT_PCM;
        format_.nChannels = static_cast<win::WORD>(channels);
        format_.nSamplesPerSec = static_cast<win::DWORD>(rate);
        format_.nBlockAlign = static_cast<win::WORD>(channels * 2);
        format_.nAvgBytesPerSec = format_.nBlockAlign * format_.nSamplesPerSec;
        format_.wBitsPerSample = 16;
        format_.cbSize = 0;
    }
    decoderReady_ = true;
    pcmPending_ = false;
    passEnded_ = false;
    pageValid_ = false;
    passFromStart_ = true;
    passFrames_ = 0;
    CriticalSectionLock guard(queueLock_);
    ended_ = false;
    return true;
}

void OggVorbisSource::ClearDecoder() {
    if (!decoderReady_) return;
    ogg_stream_clear(&stream_);
    vorbis_block_clear(&block_);
    vorbis_dsp_clear(&dsp_);
    vorbis_comment_clear(&comment_);
    vorbis_info_clear(&info_);
    ogg_sync_clear(&sync_);
    decoderReady_ = false;
}

void OggVorbisSource::ClearQueue() {
    CriticalSectionLock guard(queueLock_);
    queue_.clear();
}

bool OggVorbisSource::DecodeStep() {
    win::MSG msg;
    while (PollMessage(&msg)) {
        if (!HandleMessage(msg)) return false;
    }
    std::size_t queued;
    bool ended;
    {
        CriticalSectionLock guard(queueLock_);
        // Without decoding state nothing more can come (a failed restart).
        if (!decoderReady_) ended_ = true;
        queued = queue_.size();
        ended = ended_;
    }
    if (ended || queued >= kQueueLimit) {
        const int got = GetNextMessage(&msg);
        if (got != 0 && got != -1) return HandleMessage(msg);
        return true;
    }
    std::int16_t* write = pcm_.data();
    const int remaining = Decode(write, framesPerBlock_);
    RefPtr<MediaSample> sample;
    if (remaining < framesPerBlock_) {
        const std::int64_t n = blockCounter_;
        const std::int64_t time = kBlockTime * n + n / 2;
        const int frames = framesPerBlock_ - remaining;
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
            ++blockCounter_;
            hasData_ = true;
        }
        if (passEnded_) {
            passEnded_ = false;
            ended_ = true;
            OnStreamEnd();
        }
        // Under the lock, so that SetLoopCount either stores its count before
        // this pass's end was handled or sees ready and posts the change.
        ready_.Set();
    }
    return true;
}

void OggVorbisSource::EndPass() {
    passEnded_ = true;
    ClearDecoder();
}

bool OggVorbisSource::NextPage() {
    for (;;) {
        const int result = ogg_sync_pageout(&sync_, &page_);
        if (result == 1) {
            ogg_stream_pagein(&stream_, &page_);
            pageValid_ = true;
            return true;
        }
        if (result == 0 && ReadMore(kReadSize) == 0) return false;
    }
}

int OggVorbisSource::Decode(std::int16_t*& write, int wanted) {
    if (!decoderReady_) return wanted;
    if (pcmPending_) {
        pcmPending_ = false;
        if (ConvertFloatToPcm16(write, wanted)) {
            pcmPending_ = true;
            return 0;
        }
    }
    for (;;) {
        const int packet = ogg_stream_packetout(&stream_, &packet_);
        if (packet == 0) {
            // The data's end without an end-of-stream page ends the pass too.
            if ((pageValid_ && ogg_page_eos(&page_)) || !NextPage()) {
                EndPass();
                return wanted;
            }
            continue;
        }
        if (packet < 0) continue;  // a hole in the data: skip it
        if (vorbis_synthesis(&block_, &packet_) == 0) vorbis_synthesis_blockin(&dsp_, &block_);
        if (ConvertFloatToPcm16(write, wanted)) {
            pcmPending_ = true;
            return 0;
        }
    }
}

bool OggVorbisSource::ConvertFloatToPcm16(std::int16_t*& write, int& wanted) {
    float** pcm = nullptr;
    int available = vorbis_synthesis_pcmout(&dsp_, &pcm);
    if (available <= 0) return false;
    for (;;) {
        const int take = std::min(available, wanted);
        ConvertFloatFrames(pcm, channels_, take, write);
        write += static_cast<std::ptrdiff_t>(take) * channels_;
        wanted -= take;
        vorbis_synthesis_read(&dsp_, take);
        if (wanted == 0) return true;
        available = vorbis_synthesis_pcmout(&dsp_, &pcm);
        if (available <= 0) return false;
    }
}

void OggVorbisSource::SeekPages(std::int64_t position) {
    if (!decoderReady_) return;
    ogg_page page;
    for (;;) {
        const long result = ogg_sync_pageseek(&sync_, &page);
        if (result == 0) {
            if (ReadMore(kReadSize) == 0) {
                EndPass();
                return;
            }
            continue;
        }
        if (result < 0) continue;
        const ogg_int64_t granule = ogg_page_granulepos(&page);
        if (granule >= 0) {
            const double frames = vorbis_granule_time(&dsp_, granule) * kFramesPerSecond;
            if (frames >= static_cast<double>(position)) return;
        }
        if (ogg_page_eos(&page)) {
            EndPass();
            return;
        }
    }
}

void OggVorbisSource::OnStreamEnd() {
    // A whole pass that decoded to nothing is not looped: it would only
    // produce nothing again, for ever.
    if (passFromStart_ && passFrames_ == 0) return;
    if (loopCount_ == 0) {
        OpenHeaders();
    } else if (loopCount_ > 1) {
        --loopCount_;
        OpenHeaders();
    }
}
