#pragma once
// A decoded block of interleaved 16-bit little-endian PCM with its time stamp
// (100-ns units). Immutable once made, so any thread may read it.
#include <cstdint>
#include <memory>

#include "core/RefObject.h"

class MediaSample : public RefObject {
public:
    virtual bool GetTime(std::int64_t* time) = 0;
    virtual bool GetDuration(std::int64_t* duration) = 0;
    virtual bool GetBuffer(const std::uint8_t** data) = 0;
    virtual bool GetLength(std::int32_t* length) = 0;
};

// The decoder's block. Starts with a use count of 0: its creator takes the
// first reference.
class PcmSample : public MediaSample {
public:
    // Every block reports this duration, whatever its length (the last,
    // shorter block of a stream too).
    static constexpr std::int64_t kDuration = 4791670;

    // Copies `length` bytes from `data`.
    PcmSample(std::int64_t time, std::int32_t length, const void* data);

    bool GetTime(std::int64_t* time) override;
    bool GetDuration(std::int64_t* duration) override;
    bool GetBuffer(const std::uint8_t** data) override;
    bool GetLength(std::int32_t* length) override;

private:
    bool hasTime_;
    std::int64_t time_;
    std::int32_t length_;
    std::unique_ptr<std::uint8_t[]> data_;
};
