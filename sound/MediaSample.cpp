/*
 * PcmSample owns a private copy of its bytes. Each getter writes through its out-pointer and
 * returns false only when there is no time stamp or no data.
 */
#include "sound/MediaSample.h"

#include <cstring>

PcmSample::PcmSample(std::int64_t time, std::int32_t length, const void* data)
    : hasTime_(true), time_(time), length_(length > 0 ? length : 0) {
    // A zero or negative length allocates nothing, and GetBuffer then returns false.
    if (length_ > 0) {
        data_.reset(new std::uint8_t[static_cast<std::size_t>(length_)]);
        std::memcpy(data_.get(), data, static_cast<std::size_t>(length_));
    }
}

bool PcmSample::GetTime(std::int64_t* time) {
    if (!hasTime_) return false;
    *time = time_;
    return true;
}

bool PcmSample::GetDuration(std::int64_t* duration) {
    *duration = kDuration;
    return true;
}

bool PcmSample::GetBuffer(const std::uint8_t** data) {
    if (!data_) return false;
    *data = data_.get();
    return true;
}

bool PcmSample::GetLength(std::int32_t* length) {
    *length = length_;
    return true;
}
