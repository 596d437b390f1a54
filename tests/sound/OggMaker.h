#pragma once
// Ogg Vorbis files made in memory with libvorbisenc, and what the engine
// decodes them to.
#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

#include "sound/OggVorbisSource.h"
#include "tests/packfile/MemoryStream.h"

namespace soundtest {

using packtest::MemoryStream;

struct OggSpec {
    int channels = 2;
    long rate = 44100;
    long frames = 44100;
    // Sample value (-1..1) of frame i, channel c.
    std::function<float(long i, int c)> sample;
    // Written into the identification header in place of the real values
    // (the encoder itself leaks when asked for more than two channels).
    long patchedRate = 0;
    int patchedChannels = 0;
    int serial = 1234;
};

inline std::function<float(long, int)> SineWave(double hz, long rate, float amplitude = 0.5f) {
    return [=](long i, int) { return amplitude * static_cast<float>(std::sin(2 * M_PI * hz * i / rate)); };
}

// A rising tone from `from` Hz, each channel shifted in phase.
inline std::function<float(long, int)> ChirpWave(long rate, double from) {
    return [=](long i, int c) {
        const double t = static_cast<double>(i) / rate;
        return 0.4f * static_cast<float>(std::sin(2 * M_PI * (from * t + 120 * t * t) + c));
    };
}

inline std::string MakeOgg(const OggSpec& spec) {
    std::string out;
    vorbis_info vi;
    vorbis_info_init(&vi);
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
    auto append = [&](const ogg_page& page) {
        out.append(reinterpret_cast<const char*>(page.header), static_cast<std::size_t>(page.header_len));
        out.append(reinterpret_cast<const char*>(page.body), static_cast<std::size_t>(page.body_len));
    };
    while (ogg_stream_flush(&os, &og) != 0) append(og);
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
    for (long done = 0; done < spec.frames; done += kChunk) {
        const long n = std::min(kChunk, spec.frames - done);
        float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
        for (long i = 0; i < n; ++i)
            for (int c = 0; c < spec.channels; ++c) buffer[c][i] = spec.sample(done + i, c);
        vorbis_analysis_wrote(&vd, static_cast<int>(n));
        drain();
    }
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

// Up to `samples` samples pulled from a source, in whole blocks.
inline std::vector<std::int16_t> PullSamples(SoundSource* source, std::size_t samples) {
    std::vector<std::int16_t> out;
    RefPtr<MediaSample> s;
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
