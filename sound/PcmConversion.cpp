/*
 * Converts Vorbis's planar float output to interleaved 16-bit samples. When built with SSE2, a
 * vector loop handles eight mono samples or four stereo frames at a time, and a scalar loop takes
 * the rest. The path chosen by SelectPcmConversion is kept in an atomic and read on each stereo
 * call. It only decides between rounding and truncation: whether the vector loops are used depends
 * on the build, not on the path.
 */
#include "sound/PcmConversion.h"

#include "core/Cpu.h"

#include <atomic>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Plain until SelectPcmConversion or the test hook sets it.
std::atomic<PcmConversionPath> g_path{PcmConversionPath::Plain};

constexpr float kScale = 32767.0f;

// Clamped first, so that huge values and NaN (taken as the minimum) cannot
// reach an undefined conversion.
inline float Saturate(float v) {
    if (!(v > -32768.0f)) return -32768.0f;
    if (!(v < 32767.0f)) return 32767.0f;
    return v;
}

// Example: 1.5 scales to 49150.5 and saturates to 32767.
inline std::int16_t Truncate(float sample) { return static_cast<std::int16_t>(Saturate(sample * kScale)); }
inline std::int16_t Round(float sample) {
    return static_cast<std::int16_t>(std::nearbyint(Saturate(sample * kScale)));
}

void ConvertMonoTruncating(const float* in, int count, std::int16_t* out) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(kScale), lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
    // Two vectors of four are clamped, converted and packed with signed saturation into one store
    // of eight samples. max_ps yields its second operand for NaN, so NaN becomes -32768 just as in
    // Saturate.
    for (; i + 8 <= count; i += 8) {
        const __m128 a = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(in + i), scale), lo), hi);
        const __m128 b = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(in + i + 4), scale), lo), hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_packs_epi32(_mm_cvttps_epi32(a), _mm_cvttps_epi32(b)));
    }
#endif
    for (; i < count; ++i) out[i] = Truncate(in[i]);
}

void ConvertStereo(const float* left, const float* right, int frames, std::int16_t* out, bool round) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(kScale), lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
    for (; i + 4 <= frames; i += 4) {
        const __m128 l = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(left + i), scale), lo), hi);
        const __m128 r = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(right + i), scale), lo), hi);
        // The default rounding mode of the SSE unit is to nearest, ties to even.
        const __m128i li = round ? _mm_cvtps_epi32(l) : _mm_cvttps_epi32(l);
        const __m128i ri = round ? _mm_cvtps_epi32(r) : _mm_cvttps_epi32(r);
        // unpacklo gives l0 r0 l1 r1 and unpackhi gives l2 r2 l3 r3; packing both yields four
        // interleaved frames.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i),
                         _mm_packs_epi32(_mm_unpacklo_epi32(li, ri), _mm_unpackhi_epi32(li, ri)));
    }
#endif
    for (; i < frames; ++i) {
        out[2 * i] = round ? Round(left[i]) : Truncate(left[i]);
        out[2 * i + 1] = round ? Round(right[i]) : Truncate(right[i]);
    }
}

}  // namespace

bool SelectPcmConversion() {
    // 3DNow! is tested first; with it the stereo path truncates, because only Sse rounds.
    if (Has3DNow())
        SetPcmConversionPath(PcmConversionPath::ThreeDNow);
    else if (HasSse())
        SetPcmConversionPath(PcmConversionPath::Sse);
    else
        SetPcmConversionPath(PcmConversionPath::Plain);
    return true;
}

void SetPcmConversionPath(PcmConversionPath path) { g_path = path; }
PcmConversionPath GetPcmConversionPath() { return g_path.load(); }

void ConvertFloatFrames(const float* const* channels, int channelCount, int frames, std::int16_t* out) {
    if (frames <= 0) return;
    if (channelCount == 1) {
        ConvertMonoTruncating(channels[0], frames, out);
        return;
    }
    // Any count other than 1 is converted as stereo from channels 0 and 1 only.
    ConvertStereo(channels[0], channels[1], frames, out, g_path.load() == PcmConversionPath::Sse);
}
