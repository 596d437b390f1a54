/*
 * Keeps a read position and a write position into a fixed byte array and recomputes both counts
 * after every change, all under one critical section. Locking a span only reports where its bytes
 * lie; the matching unlock moves that side's position. Each side has its own lock flag, and a read
 * span and a write span never overlap, so both may be held at once.
 */
#include "core/RingBuffer.h"

RingBuffer::RingBuffer(std::size_t capacity)
    : storage_(new unsigned char[capacity > 0 ? capacity : 1]), capacity_(capacity > 0 ? capacity : 1) {
    Reset();
}

RingBuffer::~RingBuffer() {
    CriticalSectionLock guard(lock_);
    storage_.reset();
}

bool RingBuffer::Reset() {
    CriticalSectionLock guard(lock_);
    if (readLocked_ || writeLocked_) return false;
    readPosition_ = 0;
    writePosition_ = 0;
    Recount();
    return true;
}

std::size_t RingBuffer::GetReadable() {
    CriticalSectionLock guard(lock_);
    return readable_;
}

std::size_t RingBuffer::GetWritable() {
    CriticalSectionLock guard(lock_);
    return writable_;
}

void RingBuffer::Pieces(std::size_t position, std::size_t n, unsigned char** first, std::size_t* firstLength,
                        unsigned char** second, std::size_t* secondLength) {
    unsigned char* data = storage_.get();
    *first = data + position;
    // Example: capacity 8, position 6, n 4: 6 + 4 is not below 8, so the first piece is 2 bytes at
    // 6 and the second is 2 bytes at the start.
    if (position + n < capacity_) {
        *firstLength = n;
        *second = nullptr;
        *secondLength = 0;
    } else {
        *firstLength = capacity_ - position;
        *second = data;
        *secondLength = n - (capacity_ - position);
    }
}

bool RingBuffer::LockRead(std::size_t n, const unsigned char** first, std::size_t* firstLength,
                          const unsigned char** second, std::size_t* secondLength) {
    CriticalSectionLock guard(lock_);
    if (readLocked_ || n > readable_) return false;
    readLocked_ = true;
    // Pieces produces mutable pointers, so it fills locals, which are then stored into the const
    // out-parameters.
    unsigned char* a = nullptr;
    unsigned char* b = nullptr;
    Pieces(readPosition_, n, &a, firstLength, &b, secondLength);
    *first = a;
    *second = b;
    return true;
}

bool RingBuffer::LockWrite(std::size_t n, unsigned char** first, std::size_t* firstLength, unsigned char** second,
                           std::size_t* secondLength) {
    CriticalSectionLock guard(lock_);
    if (writeLocked_ || n > writable_) return false;
    writeLocked_ = true;
    Pieces(writePosition_, n, first, firstLength, second, secondLength);
    return true;
}

bool RingBuffer::Advance(std::size_t* position, std::size_t n, std::size_t available) {
    if (n > available) return false;
    *position += n;
    // One subtraction is enough: n never exceeds the available count, which is below the capacity.
    if (*position >= capacity_) *position -= capacity_;
    Recount();
    return true;
}

void RingBuffer::Recount() {
    // Example: capacity 8, read position 6, write position 2: (2 + 8 - 6) % 8 = 4 readable, and 8
    // - 1 - 4 = 3 writable.
    readable_ = (writePosition_ + capacity_ - readPosition_) % capacity_;
    writable_ = capacity_ - 1 - readable_;
}

bool RingBuffer::UnlockRead(std::size_t n) {
    CriticalSectionLock guard(lock_);
    if (!readLocked_) return false;
    readLocked_ = false;
    return Advance(&readPosition_, n, readable_);
}

bool RingBuffer::UnlockWrite(std::size_t n) {
    CriticalSectionLock guard(lock_);
    if (!writeLocked_) return false;
    writeLocked_ = false;
    return Advance(&writePosition_, n, writable_);
}

bool RingBuffer::Skip(std::size_t n) {
    CriticalSectionLock guard(lock_);
    if (readLocked_) return false;
    return Advance(&readPosition_, n, readable_);
}
