// Ogg streams from the packs through the engine's decoder: a stream it opens
// must report a usable format and hand out whole blocks of it; anything else
// must end cleanly. The decoder thread runs ahead at most a few blocks, and
// only the first few are pulled, which bounds the work per input. Each input
// starts and joins a decoder thread of its own, which costs more than the
// decoding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sound/OggVorbisSource.h"
#include "tests/packfile/MemoryStream.h"

namespace {

constexpr int kMaxBlocks = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RefPtr<OggVorbisSource> source(new OggVorbisSource());
    RefPtr<packtest::MemoryStream> stream(
        new packtest::MemoryStream(std::string(reinterpret_cast<const char*>(data), size)));
    // Two passes: the end of the first reopens the stream.
    source->SetLoopCount(2);
    if (!source->Open(stream.Get())) __builtin_trap();
    const dsound::WAVEFORMATEX* format = nullptr;
    if (!source->GetFormat(&format)) return 0;
    if (format->nChannels < 1 || format->nChannels > 2 || format->nSamplesPerSec < dsound::DSBFREQUENCY_MIN ||
        format->nSamplesPerSec > dsound::DSBFREQUENCY_MAX || format->nBlockAlign != format->nChannels * 2)
        __builtin_trap();
    std::int64_t frames = 0;
    source->GetDuration(&frames);
    if (frames < 0) __builtin_trap();
    // A block holds at most half a second, in whole frames.
    const std::int32_t most = static_cast<std::int32_t>(format->nSamplesPerSec / 2) * format->nBlockAlign;
    RefPtr<MediaSample> sample;
    for (int i = 0; i < kMaxBlocks && source->GetNextSample(&sample); ++i) {
        const std::uint8_t* bytes = nullptr;
        std::int32_t length = 0;
        sample->GetBuffer(&bytes);
        sample->GetLength(&length);
        if (length <= 0 || length > most || length % format->nBlockAlign != 0) __builtin_trap();
        volatile std::uint8_t sink = bytes[0] ^ bytes[length - 1];
        (void)sink;
    }
    return 0;
}
