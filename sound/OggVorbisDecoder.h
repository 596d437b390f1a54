#pragma once
// The synchronous core of Ogg Vorbis playback: it parses a stream's headers,
// measures its length, decodes it to 16-bit PCM and seeks by skipping whole
// Ogg pages. OggVorbisSource drives it on its decoder thread; it can as well
// be driven directly on the caller's thread.
//
// The stream is data from outside: a stream that is not Vorbis, has an
// unusable rate or channel count, or is cut short fails or ends cleanly.
//
// Threads: one thread at a time uses a decoder; only Abort may come from
// another thread.
#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <atomic>
#include <cstdint>

#include "core/RefObject.h"
#include "platform/dsound.h"

class StreamFile;

class OggVorbisDecoder {
public:
    static constexpr double kFramesPerSecond = 24.0;  // engine frames

    OggVorbisDecoder();
    ~OggVorbisDecoder();
    OggVorbisDecoder(const OggVorbisDecoder&) = delete;
    OggVorbisDecoder& operator=(const OggVorbisDecoder&) = delete;

    // The stream read from here on (a reference is kept); null lets it go.
    void SetStream(StreamFile* file);
    // Every later read sees the end of the data. Any thread may call it.
    void Abort() { aborted_ = true; }

    // The stream's length in engine frames from its last granule position;
    // 0 when it has none. Leaves the decoder closed.
    double ReadLength();
    // Opens the stream afresh from its start: headers, then decoding state.
    // The first opening fixes the format; a later one (a loop or a seek)
    // must find the same rate and channel count. False for a stream that
    // cannot play; the decoder is then closed.
    bool Open();
    bool IsOpen() const { return open_; }
    void Close();
    bool HasFormat() const { return hasFormat_; }
    // 16-bit PCM at the stream's rate and channel count; valid once HasFormat.
    const dsound::WAVEFORMATEX& GetFormat() const { return format_; }

    // Decodes up to `frames` frames into `out` (interleaved) and answers how
    // many came. Fewer than asked means the pass ended (the end-of-stream
    // page or the data's end); the decoder is then closed.
    int Decode(std::int16_t* out, int frames);
    // Skips whole pages up to the first one that reaches `position` (engine
    // frames); output resumes after it. Past the end, the pass ends.
    void SeekPages(std::int64_t position);
    // Whether a pass ended since the last call; clears the mark.
    bool TakePassEnd();

private:
    static constexpr std::uint32_t kReadSize = 16384;

    bool OpenHeaders();
    void FailHeaders(bool streamInitialised);
    void EndPass();
    bool NextPage();
    bool ConvertFloatToPcm16(std::int16_t*& write, int& wanted);
    std::uint32_t ReadMore(std::uint32_t size);

    ogg_sync_state sync_{};
    ogg_stream_state stream_{};
    ogg_page page_{};
    ogg_packet packet_{};
    vorbis_info info_{};
    vorbis_comment comment_{};
    vorbis_dsp_state dsp_{};
    vorbis_block block_{};
    RefPtr<StreamFile> file_;
    bool open_ = false;
    bool pcmPending_ = false;
    bool pageValid_ = false;
    bool passEnded_ = false;
    bool hasFormat_ = false;
    dsound::WAVEFORMATEX format_{};
    std::atomic<bool> aborted_{false};  // set by any thread, read by the user's
};
