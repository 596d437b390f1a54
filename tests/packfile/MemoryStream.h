/*
 * A StreamFile over an in-memory byte string: Read copies from a cursor and counts each call,
 * while Seek and Skip move that cursor within the bytes.
 */
#pragma once
// A stream over bytes in memory, with the operations of a pack stream.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "packfile/StreamFile.h"

namespace packtest {

class MemoryStream : public StreamFile {
public:
    explicit MemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}
    const char16_t* GetName() override { return u"memory"; }
    std::uint32_t Read(void* buffer, std::uint32_t count) override {
        // Read takes at most the bytes left after position_, so at the end it copies nothing and
        // returns 0.
        const std::size_t n = std::min<std::size_t>(count, bytes_.size() - position_);
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        reads_ += 1;
        return static_cast<std::uint32_t>(n);
    }
    bool Seek(std::int64_t position) override {
        // Positions from 0 to size minus 1 are accepted: for 10 bytes, Seek(10) fails, and the end
        // is reached only by reading.
        if (position < 0 || static_cast<std::uint64_t>(position) >= bytes_.size()) return false;
        position_ = static_cast<std::size_t>(position);
        return true;
    }
    bool Skip(std::int64_t delta) override { return Seek(static_cast<std::int64_t>(position_) + delta); }
    std::uint64_t Tell() override { return position_; }
    std::uint64_t GetSize() override { return bytes_.size(); }
    std::uint32_t GetEntryId() override { return 0; }
    // The priority is only range-checked (0..15), never stored.
    bool SetPriority(int priority) override { return priority >= 0 && priority <= 15; }
    std::uint32_t GetAvailable() override { return static_cast<std::uint32_t>(bytes_.size() - position_); }
    Win32File* GetHandle() override { return nullptr; }

    long reads() const { return reads_.load(); }

private:
    std::string bytes_;
    std::size_t position_ = 0;
    // reads_ is atomic, so reads() may be called while another thread reads.
    std::atomic<long> reads_{0};
};

}  // namespace packtest
