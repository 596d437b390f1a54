// Ogg streams from the packs through the engine's decoding core, the one
// OggVorbisSource runs on its thread, driven here on the caller's thread as
// the source drives it: the length, an opening, half-second blocks, a second
// pass when the first ends, then a seek into the middle. A stream that opens
// must report a usable format and fill whole frames of it; anything else
// must end cleanly. Only a few blocks are decoded, which bounds the work per
// input.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sound/OggVorbisDecoder.h"
#include "tests/packfile/MemoryStream.h"

namespace {

constexpr int kMaxBlocks = 3;

// Decodes one block and checks what came; false when the pass ended.
bool DecodeBlock(OggVorbisDecoder& decoder, std::vector<std::int16_t>& pcm, int frames, int channels) {
    const int got = decoder.Decode(pcm.data(), frames);
    const bool ended = decoder.TakePassEnd();
    if (got < 0 || got > frames || (got < frames && !ended) || (ended && decoder.IsOpen())) __builtin_trap();
    if (got > 0) {
        volatile std::int16_t sink = pcm[0] ^ pcm[static_cast<std::size_t>(got) * channels - 1];
        (void)sink;
    }
    return !ended;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RefPtr<packtest::MemoryStream> stream(
        new packtest::MemoryStream(std::string(reinterpret_cast<const char*>(data), size)));
    OggVorbisDecoder decoder;
    decoder.SetStream(stream.Get());
    const double length = decoder.ReadLength();
    if (!(length >= 0) || !std::isfinite(length) || decoder.IsOpen()) __builtin_trap();
    if (!decoder.Open()) return 0;
    const dsound::WAVEFORMATEX& format = decoder.GetFormat();
    if (!decoder.HasFormat() || format.nChannels < 1 || format.nChannels > 2 ||
        format.nSamplesPerSec < dsound::DSBFREQUENCY_MIN || format.nSamplesPerSec > dsound::DSBFREQUENCY_MAX ||
        format.nBlockAlign != format.nChannels * 2)
        __builtin_trap();
    const int channels = format.nChannels;
    const int frames = static_cast<int>(format.nSamplesPerSec / 2);
    // Kept between inputs: a fresh half-second buffer per input costs more
    // than decoding a short clip.
    static std::vector<std::int16_t> pcm;
    const std::size_t samples = static_cast<std::size_t>(frames) * channels;
    if (pcm.size() < samples) pcm.resize(samples);
    // Two passes, as a loop count of 2 plays them: the end of the first
    // opens the stream again, which must keep its format.
    int passes = 1;
    for (int i = 0; i < kMaxBlocks; ++i) {
        if (DecodeBlock(decoder, pcm, frames, channels)) continue;
        if (passes == 2 || !decoder.Open()) break;
        ++passes;
    }
    // A seek opens afresh and skips pages to the position.
    if (decoder.Open()) {
        decoder.SeekPages(static_cast<std::int64_t>(length / 2));
        if (decoder.TakePassEnd()) {
            if (decoder.IsOpen()) __builtin_trap();
        } else {
            DecodeBlock(decoder, pcm, frames, channels);
        }
    }
    return 0;
}
