#pragma once
// Byte ring between one writer thread and one reader thread. Each side locks
// a span (one piece, or two at the wrap), copies outside the ring's lock and
// then commits what it used. One byte always stays free, so a ring of
// capacity n holds at most n - 1 bytes and equal positions mean empty.
#include <cstddef>
#include <memory>

#include "core/Sync.h"

class RingBuffer {
public:
    explicit RingBuffer(std::size_t capacity);
    ~RingBuffer();
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    // Empties the ring; false while either side is locked.
    bool Reset();
    std::size_t GetReadable();
    std::size_t GetWritable();
    std::size_t GetCapacity() const { return capacity_; }

    // False when the side is already locked or fewer than n bytes are
    // available to it. Otherwise the n bytes are the first piece followed by
    // the second (null and 0 unless the span wraps).
    bool LockRead(std::size_t n, const unsigned char** first, std::size_t* firstLength,
                  const unsigned char** second, std::size_t* secondLength);
    bool LockWrite(std::size_t n, unsigned char** first, std::size_t* firstLength, unsigned char** second,
                   std::size_t* secondLength);
    // Clears the side's lock and consumes (or makes readable) n bytes; false,
    // with nothing moved, when the side is not locked or n exceeds its count.
    bool UnlockRead(std::size_t n);
    bool UnlockWrite(std::size_t n);
    // Consumes n readable bytes without a lock; false while the read side is
    // locked or fewer than n are readable.
    bool Skip(std::size_t n);

private:
    void Pieces(std::size_t position, std::size_t n, unsigned char** first, std::size_t* firstLength,
                unsigned char** second, std::size_t* secondLength);
    bool Advance(std::size_t* position, std::size_t n, std::size_t available);
    void Recount();

    CriticalSection lock_;
    std::unique_ptr<unsigned char[]> storage_;
    const std::size_t capacity_;
    // All below guarded by lock_.
    std::size_t readPosition_ = 0;
    std::size_t readable_ = 0;
    std::size_t writePosition_ = 0;
    std::size_t writable_ = 0;
    bool readLocked_ = false;
    bool writeLocked_ = false;
};
