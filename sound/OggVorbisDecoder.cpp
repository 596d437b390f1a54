/*
 * Decodes an Ogg Vorbis stream read from a StreamFile into interleaved 16-bit PCM with libogg and
 * libvorbis. OpenHeaders reads from the start, parses the three Vorbis headers and sets up
 * synthesis. Open also fixes the output format on its first success, and later opens must match
 * that format. Decode pulls packets, synthesises them and converts the result, carrying leftover
 * PCM to the next call through pcmPending_. At the end of the data it closes and sets passEnded_,
 * which TakePassEnd reports once. ReadLength and SeekPages scan pages for granule positions. open_
 * tells Close which library states exist.
 */
#include "sound/OggVorbisDecoder.h"

#include <algorithm>

#include "packfile/StreamFile.h"
#include "sound/PcmConversion.h"

namespace {

// Far beyond any real clip; keeps a damaged granule position from
// overflowing the conversion to frames.
constexpr double kMaxLength = 1e12;

}  // namespace

OggVorbisDecoder::OggVorbisDecoder() = default;

OggVorbisDecoder::~OggVorbisDecoder() { Close(); }

void OggVorbisDecoder::SetStream(StreamFile* file) {
    if (file) file_.Assign(file);
    else file_.Reset();
}

std::uint32_t OggVorbisDecoder::ReadMore(std::uint32_t size) {
    // ogg_sync_buffer exposes room for size bytes, and ogg_sync_wrote records how many actually
    // arrived: 0 when aborted_ is set or there is no file.
    char* buffer = ogg_sync_buffer(&sync_, size);
    if (!buffer) return 0;
    // A short count (the file's end, a read error, a stopped loader) is the
    // end of the data.
    const std::uint32_t got = aborted_ || !file_ ? 0 : file_->Read(buffer, size);
    ogg_sync_wrote(&sync_, static_cast<long>(got));
    return got;
}

double OggVorbisDecoder::ReadLength() {
    Close();
    if (!OpenHeaders()) return 0.0;
    // Only pages of the first logical stream count.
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
        // Keeps the last non-negative granule position. For example, 441000 at 44100 Hz is 10
        // seconds, which is then scaled to frames.
        if (granule >= 0) last = granule;
        if (ogg_page_eos(&page)) break;
    }
    double length = 0.0;
    if (last >= 0) {
        const double seconds = vorbis_granule_time(&dsp_, last);
        length = std::clamp(seconds * kFramesPerSecond, 0.0, kMaxLength);
    }
    // Leaves the decoder closed, so Open must run before Decode.
    Close();
    return length;
}

bool OggVorbisDecoder::Open() {
    Close();
    if (!OpenHeaders()) return false;
    // Only the first successful open sets the format.
    if (!hasFormat_) {
        format_.wFormatTag = dsound::WAVE_FORMAT_PCM;
        format_.nChannels = static_cast<win::WORD>(info_.channels);
        format_.nSamplesPerSec = static_cast<win::DWORD>(info_.rate);
        // Two bytes per channel: stereo gives 4, and at 44100 Hz that is 176400 bytes per second.
        format_.nBlockAlign = static_cast<win::WORD>(info_.channels * 2);
        format_.nAvgBytesPerSec = format_.nBlockAlign * format_.nSamplesPerSec;
        format_.wBitsPerSample = 16;
        format_.cbSize = 0;
        hasFormat_ = true;
    }
    return true;
}

// Before stream initialisation only the sync state exists.
void OggVorbisDecoder::FailHeaders(bool streamInitialised) {
    if (streamInitialised) {
        ogg_stream_clear(&stream_);
        vorbis_comment_clear(&comment_);
        vorbis_info_clear(&info_);
    }
    ogg_sync_clear(&sync_);
}

bool OggVorbisDecoder::OpenHeaders() {
    if (!file_) return false;
    file_->Seek(0);  // refused for an empty stream, which then reads nothing
    ogg_sync_init(&sync_);
    // The first page must lie within the first read size of the stream.
    std::uint32_t total = 0;
    int result = 0;
    for (;;) {
        result = ogg_sync_pageout(&sync_, &page_);
        // Stops at a page, at a hole (result -1, which then fails), or once kReadSize bytes have
        // been read without a page.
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
    // The first page must hold the identification header as its first packet.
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
        // A hole in the page data is skipped.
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
    // Allows only mono or stereo, at a rate within DirectSound's buffer frequency limits.
    const bool usable = channels >= 1 && channels <= 2 && rate >= static_cast<long>(dsound::DSBFREQUENCY_MIN) &&
                        rate <= static_cast<long>(dsound::DSBFREQUENCY_MAX);
    // A later pass (loop or seek) must decode to the format already handed out.
    const bool same = !hasFormat_ || (channels == format_.nChannels &&
                                      rate == static_cast<long>(format_.nSamplesPerSec));
    if (!usable || !same || vorbis_synthesis_init(&dsp_, &info_) != 0) {
        FailHeaders(true);
        return false;
    }
    // FailHeaders does not clear the DSP state, so it is cleared here.
    if (vorbis_block_init(&dsp_, &block_) != 0) {
        vorbis_dsp_clear(&dsp_);
        FailHeaders(true);
        return false;
    }
    // Each open starts a new pass with no pending PCM and no current page.
    open_ = true;
    pcmPending_ = false;
    passEnded_ = false;
    pageValid_ = false;
    return true;
}

void OggVorbisDecoder::Close() {
    if (!open_) return;
    ogg_stream_clear(&stream_);
    vorbis_block_clear(&block_);
    vorbis_dsp_clear(&dsp_);
    vorbis_comment_clear(&comment_);
    vorbis_info_clear(&info_);
    ogg_sync_clear(&sync_);
    open_ = false;
}

bool OggVorbisDecoder::TakePassEnd() {
    const bool ended = passEnded_;
    passEnded_ = false;
    return ended;
}

// Closing at the end of a pass means the next pass must reopen from the start.
void OggVorbisDecoder::EndPass() {
    passEnded_ = true;
    Close();
}

bool OggVorbisDecoder::NextPage() {
    for (;;) {
        const int result = ogg_sync_pageout(&sync_, &page_);
        if (result == 1) {
            ogg_stream_pagein(&stream_, &page_);
            pageValid_ = true;
            return true;
        }
        // A hole (result -1) loops again without reading more data.
        if (result == 0 && ReadMore(kReadSize) == 0) return false;
    }
}

int OggVorbisDecoder::Decode(std::int16_t* out, int frames) {
    if (!open_ || frames <= 0) return 0;
    std::int16_t* write = out;
    int wanted = frames;
    // PCM left over from the previous call is drained first; if it fills the request, pcmPending_
    // is set again.
    if (pcmPending_) {
        pcmPending_ = false;
        if (ConvertFloatToPcm16(write, wanted)) {
            pcmPending_ = true;
            return frames;
        }
    }
    for (;;) {
        const int packet = ogg_stream_packetout(&stream_, &packet_);
        if (packet == 0) {
            // The data's end without an end-of-stream page ends the pass too.
            if ((pageValid_ && ogg_page_eos(&page_)) || !NextPage()) {
                EndPass();
                return frames - wanted;
            }
            continue;
        }
        if (packet < 0) continue;  // a hole in the data: skip it
        // A packet that fails synthesis adds no PCM, but any earlier PCM is still converted.
        if (vorbis_synthesis(&block_, &packet_) == 0) vorbis_synthesis_blockin(&dsp_, &block_);
        if (ConvertFloatToPcm16(write, wanted)) {
            pcmPending_ = true;
            return frames;
        }
    }
}

// write and wanted are advanced through references, which moves Decode's cursor. True means the
// request was filled; false means the decoded PCM ran out first.
bool OggVorbisDecoder::ConvertFloatToPcm16(std::int16_t*& write, int& wanted) {
    float** pcm = nullptr;
    int available = vorbis_synthesis_pcmout(&dsp_, &pcm);
    if (available <= 0) return false;
    const int channels = info_.channels;
    for (;;) {
        const int take = std::min(available, wanted);
        ConvertFloatFrames(pcm, channels, take, write);
        write += static_cast<std::ptrdiff_t>(take) * channels;
        wanted -= take;
        // Marks the taken frames as consumed so the next pcmout returns the rest.
        vorbis_synthesis_read(&dsp_, take);
        if (wanted == 0) return true;
        available = vorbis_synthesis_pcmout(&dsp_, &pcm);
        if (available <= 0) return false;
    }
}

// Skips whole pages with ogg_sync_pageseek, without feeding them to stream_, until a page's
// granule time in frames reaches the position. Running out of data or reaching an end-of-stream
// page first ends the pass.
void OggVorbisDecoder::SeekPages(std::int64_t position) {
    if (!open_) return;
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
