// Movie files from the packs through the movie reader: a movie that opens
// must report its size and hand out whole frames of it, from the start and
// after a seek; anything else must fail cleanly. Only the first few frames
// are decoded, which bounds the work per input; opening the demuxer and the
// decoder takes most of the time.
#include <cstddef>
#include <cstdint>
#include <string>

#include "movie/MovieReader.h"
#include "tests/packfile/MemoryStream.h"

namespace {

constexpr int kMaxFrames = 2;

// Pulls up to kMaxFrames frames; each must hold a whole picture.
void Pull(MovieReader& reader, std::uint32_t pictureBytes) {
    RefPtr<MovieSample> sample;
    for (int i = 0; i < kMaxFrames && reader.GetNextSample(0, &sample); ++i) {
        win::BYTE* bytes = nullptr;
        win::DWORD length = 0;
        if (win::FAILED(sample->GetBuffer()->GetBufferAndLength(&bytes, &length)) || length < pictureBytes)
            __builtin_trap();
        volatile win::BYTE sink = bytes[0] ^ bytes[pictureBytes - 1];
        (void)sink;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RefPtr<packtest::MemoryStream> stream(
        new packtest::MemoryStream(std::string(reinterpret_cast<const char*>(data), size)));
    RefPtr<MovieReader> reader(new MovieReader);
    reader->SetVideoSubtype(wmf::MEDIASUBTYPE_RGB32);
    if (!reader->Open(stream.Get())) return 0;
    const wmf::VIDEOINFOHEADER* info = nullptr;
    std::uint64_t duration = 0;
    if (!reader->GetVideoInfo(&info) || !reader->GetDuration(&duration) || duration == 0) __builtin_trap();
    const std::int64_t width = info->bmiHeader.biWidth;
    const std::int64_t height = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) __builtin_trap();
    const auto pictureBytes = static_cast<std::uint32_t>(width * height * 4);
    Pull(*reader, pictureBytes);
    if (reader->SetRange(duration / 2)) Pull(*reader, pictureBytes);
    reader->Close();
    return 0;
}
