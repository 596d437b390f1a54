/*
 * MakeOgg feeds an OggSpec's sample function to the encoder in 1024-frame chunks and gathers the
 * finished pages into one string. MemoryStream serves those bytes to the engine's decoder as a
 * StreamFile and counts its reads. PullSamples and DecodeOnce collect the 16-bit samples the
 * decoder gives back. SineWave and ChirpWave supply sample functions; because the chirp's pitch
 * keeps rising, every stretch of its output is distinct.
 */
#pragma once
// Ogg Vorbis files made in memory with libvorbisenc, and a stream over bytes
// with the operations of a pack stream.
#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

#include "packfile/StreamFile.h"
#include "sound/OggVorbisSource.h"

namespace soundtest {

// Describes one clip to encode; sample must be set before MakeOgg calls it.
struct OggSpec {
    int channels = 2;
    long rate = 44100;
    long frames = 44100;
    // Sample value (-1..1) of frame i, channel c.
    std::function<float(long i, int c)> sample;
    // Written into the identification header in place of the real values
    // (the encoder itself leaks when asked for more than two channels).
    long patchedRate = 0;
    // Zero leaves the encoder's value in place; any other value overwrites it.
    int patchedChannels = 0;
    // Serial number of the single logical stream written.
    int serial = 1234;
};

// Gives every channel the same sine wave at amplitude times sin(2π·hz·i/rate).
inline std::function<float(long, int)> SineWave(double hz, long rate, float amplitude = 0.5f) {
    return [=](long i, int) { return amplitude * static_cast<float>(std::sin(2 * M_PI * hz * i / rate)); };
}

// A rising tone from `from` Hz, each channel shifted in phase.
inline std::function<float(long, int)> ChirpWave(long rate, double from) {
    // The phase is from·t + 120·t², so the pitch is from + 240·t Hz: with from = 300 it is 420 Hz
    // at t = 0.5 s. Channel c is offset by c radians.
    return [=](long i, int c) {
        const double t = static_cast<double>(i) / rate;
        return 0.4f * static_cast<float>(std::sin(2 * M_PI * (from * t + 120 * t * t) + c));
    };
}

inline std::string MakeOgg(const OggSpec& spec) {
    std::string out;
    vorbis_info vi;
    vorbis_info_init(&vi);
    // Quality 0.4 in variable bitrate mode; if the encoder refuses the channel count or rate, the
    // result is an empty string.
    if (vorbis_encode_init_vbr(&vi, spec.channels, spec.rate, 0.4f) != 0) {
        vorbis_info_clear(&vi);
        return out;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, spec.serial);
    ogg_packet header, comment, code;
    vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
    std::vector<unsigned char> patched;
    // The identification header is patched on a copy: byte 11 takes the channel count, and bytes
    // 12 to 15 take the rate, low byte first. For example, 400000 is written as 0x80, 0x1A, 0x06,
    // 0x00.
    if (spec.patchedRate != 0 || spec.patchedChannels != 0) {
        patched.assign(header.packet, header.packet + header.bytes);
        if (spec.patchedChannels != 0) patched[11] = static_cast<unsigned char>(spec.patchedChannels);
        if (spec.patchedRate != 0)
            for (int b = 0; b < 4; ++b) patched[12 + b] = static_cast<unsigned char>(spec.patchedRate >> (8 * b));
        header.packet = patched.data();
    }
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comment);
    ogg_stream_packetin(&os, &code);
    ogg_page og;
    // Writes one page's header bytes followed by its body bytes to the output.
    auto append = [&](const ogg_page& page) {
        out.append(reinterpret_cast<const char*>(page.header), static_cast<std::size_t>(page.header_len));
        out.append(reinterpret_cast<const char*>(page.body), static_cast<std::size_t>(page.body_len));
    };
    while (ogg_stream_flush(&os, &og) != 0) append(og);
    // Takes every block the analysis has ready, encodes it, and writes out each page that fills
    // up.
    auto drain = [&] {
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                ogg_stream_packetin(&os, &op);
                while (ogg_stream_pageout(&os, &og) != 0) append(og);
            }
        }
    };
    constexpr long kChunk = 1024;
    // For example, 30000 frames make 29 chunks of 1024 and one last chunk of 304. With 0 frames no
    // audio is written, and only the headers and the end-of-stream flush remain.
    for (long done = 0; done < spec.frames; done += kChunk) {
        const long n = std::min(kChunk, spec.frames - done);
        float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
        for (long i = 0; i < n; ++i)
            for (int c = 0; c < spec.channels; ++c) buffer[c][i] = spec.sample(done + i, c);
        vorbis_analysis_wrote(&vd, static_cast<int>(n));
        drain();
    }
    // A zero-length write marks the end of the stream, so the analysis releases its last blocks.
    vorbis_analysis_wrote(&vd, 0);
    drain();
    while (ogg_stream_flush(&os, &og) != 0) append(og);
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

// A stream over bytes in memory, with a pack stream's operations.
class MemoryStream : public StreamFile {
public:
    explicit MemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}
    const char16_t* GetName() override { return u"memory"; }
    std::uint32_t Read(void* buffer, std::uint32_t count) override {
        // Copies what remains, up to count bytes; at the end it returns 0. Each call counts as one
        // read, even an empty one.
        const std::size_t n = std::min<std::size_t>(count, bytes_.size() - position_);
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        reads_ += 1;
        return static_cast<std::uint32_t>(n);
    }
    bool Seek(std::int64_t position) override {
        // Positions at or past the last byte are refused, and the position stays where it was.
        if (position < 0 || static_cast<std::uint64_t>(position) >= bytes_.size()) return false;
        position_ = static_cast<std::size_t>(position);
        return true;
    }
    bool Skip(std::int64_t delta) override { return Seek(static_cast<std::int64_t>(position_) + delta); }
    std::uint64_t Tell() override { return position_; }
    std::uint64_t GetSize() override { return bytes_.size(); }
    std::uint32_t GetEntryId() override { return 0; }
    bool SetPriority(int priority) override { return priority >= 0 && priority <= 15; }
    std::uint32_t GetAvailable() override { return static_cast<std::uint32_t>(bytes_.size() - position_); }
    Win32File* GetHandle() override { return nullptr; }

    long reads() const { return reads_.load(); }

private:
    std::string bytes_;
    std::size_t position_ = 0;
    // Atomic so that a thread other than the one reading can read the count.
    std::atomic<long> reads_{0};
};

// Up to `samples` samples pulled from a source, in whole blocks.
inline std::vector<std::int16_t> PullSamples(SoundSource* source, std::size_t samples) {
    std::vector<std::int16_t> out;
    RefPtr<MediaSample> s;
    // Takes whole blocks, so the result can exceed samples by up to one block. A failed
    // GetNextSample stops it early. A block's length is in bytes, so n / 2 gives its 16-bit
    // samples.
    while (out.size() < samples && source->GetNextSample(&s)) {
        const std::uint8_t* p = nullptr;
        std::int32_t n = 0;
        s->GetBuffer(&p);
        s->GetLength(&n);
        out.insert(out.end(), reinterpret_cast<const std::int16_t*>(p), reinterpret_cast<const std::int16_t*>(p) + n / 2);
    }
    return out;
}

// Everything one pass of an Ogg file decodes to with the engine's decoder.
inline std::vector<std::int16_t> DecodeOnce(const std::string& bytes) {
    RefPtr<OggVorbisSource> source(new OggVorbisSource());
    RefPtr<MemoryStream> stream(new MemoryStream(bytes));
    source->Open(stream.Get());
    return PullSamples(source.Get(), SIZE_MAX);
}

}  // namespace soundtest
