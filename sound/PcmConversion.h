#pragma once
// Float-to-16-bit PCM conversion of decoded Vorbis output. The path is chosen
// once per process from the processor's features (SelectPcmConversion); every
// path saturates to -32768..32767. Stereo on the SSE path rounds to nearest
// (ties to even); every other case truncates toward zero.
#include <cstdint>

enum class PcmConversionPath { Plain, Sse, ThreeDNow };

// Called once at engine start; 3DNow! is preferred over SSE. Always true.
bool SelectPcmConversion();
// Test hook and the selection's result.
void SetPcmConversionPath(PcmConversionPath path);
PcmConversionPath GetPcmConversionPath();

// Converts `frames` frames of one or two planar float channels into
// interleaved 16-bit samples at `out`, scaled by 32767.
void ConvertFloatFrames(const float* const* channels, int channelCount, int frames, std::int16_t* out);
