/*
 * Checks RingBuffer, a byte ring whose write and read sides are each claimed by a Lock call and
 * closed by an Unlock call giving the bytes to commit. Lock returns the span as two pieces: up to
 * the end of storage, then from the start. A ring of 8 bytes holds at most 7. Refused calls must
 * move no position, and a writer thread and a reader thread must pass a byte stream through
 * unchanged.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/RingBuffer.h"

namespace {

// Writes `bytes` through the write side in one lock.
bool Put(RingBuffer& ring, const std::vector<unsigned char>& bytes) {
    unsigned char* a;
    unsigned char* b;
    std::size_t la, lb;
    if (!ring.LockWrite(bytes.size(), &a, &la, &b, &lb)) return false;
    std::memcpy(a, bytes.data(), la);
    if (lb) std::memcpy(b, bytes.data() + la, lb);
    return ring.UnlockWrite(bytes.size());
}

std::vector<unsigned char> Take(RingBuffer& ring, std::size_t n) {
    const unsigned char* a;
    const unsigned char* b;
    std::size_t la, lb;
    // A refused lock yields an empty vector.
    if (!ring.LockRead(n, &a, &la, &b, &lb)) return {};
    std::vector<unsigned char> out(a, a + la);
    if (lb) out.insert(out.end(), b, b + lb);
    ring.UnlockRead(n);
    return out;
}

TEST(RingBufferTest, OneByteStaysFreeAndSpansWrapInTwoPieces) {
    RingBuffer ring(8);
    EXPECT_EQ(ring.GetWritable(), 7u);
    unsigned char* a;
    unsigned char* b;
    std::size_t la, lb;
    EXPECT_FALSE(ring.LockWrite(8, &a, &la, &b, &lb));

    // The put and take here leave both positions at offset 5, so the next six bytes fill 5, 6, 7
    // and wrap to 0, 1, 2.
    ASSERT_TRUE(Put(ring, {1, 2, 3, 4, 5}));
    EXPECT_EQ(Take(ring, 5), (std::vector<unsigned char>{1, 2, 3, 4, 5}));
    ASSERT_TRUE(Put(ring, {6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(ring.GetReadable(), 6u);
    // 7 writable minus the 6 now readable.
    EXPECT_EQ(ring.GetWritable(), 1u);

    const unsigned char* ra;
    const unsigned char* rb;
    ASSERT_TRUE(ring.LockRead(6, &ra, &la, &rb, &lb));
    // The read span splits the same way: 3 bytes before the end, 3 after the wrap.
    EXPECT_EQ(la, 3u);
    EXPECT_EQ(lb, 3u);
    EXPECT_EQ((std::vector<unsigned char>(ra, ra + 3)), (std::vector<unsigned char>{6, 7, 8}));
    EXPECT_EQ((std::vector<unsigned char>(rb, rb + 3)), (std::vector<unsigned char>{9, 10, 11}));
    EXPECT_FALSE(ring.Reset());  // refused while a side is locked
    EXPECT_TRUE(ring.UnlockRead(6));
    EXPECT_EQ(ring.GetReadable(), 0u);
}

TEST(RingBufferTest, SpanEndingExactlyAtTheEndHasAnEmptySecondPiece) {
    RingBuffer ring(8);
    ASSERT_TRUE(Put(ring, {0, 0, 0, 0, 0}));
    ASSERT_TRUE(ring.Skip(5));
    unsigned char* a;
    unsigned char* b;
    std::size_t la, lb;
    // Both positions sit at offset 5, so a 3-byte span ends exactly at offset 8 and needs no
    // second piece.
    ASSERT_TRUE(ring.LockWrite(3, &a, &la, &b, &lb));
    EXPECT_EQ(la, 3u);
    EXPECT_EQ(lb, 0u);
    ASSERT_TRUE(ring.UnlockWrite(3));
    EXPECT_EQ(ring.GetReadable(), 3u);
}

TEST(RingBufferTest, RefusedOperationsMoveNothing) {
    RingBuffer ring(8);
    ASSERT_TRUE(Put(ring, {1, 2, 3}));
    const unsigned char* a;
    const unsigned char* b;
    std::size_t la, lb;

    EXPECT_FALSE(ring.LockRead(4, &a, &la, &b, &lb));  // more than readable
    EXPECT_FALSE(ring.UnlockRead(1));                  // not locked
    ASSERT_TRUE(ring.LockRead(2, &a, &la, &b, &lb));
    EXPECT_FALSE(ring.LockRead(1, &a, &la, &b, &lb));  // locked twice
    EXPECT_FALSE(ring.Skip(1));                        // skip while locked
    // Unlocking with too many bytes clears the lock and consumes nothing.
    EXPECT_FALSE(ring.UnlockRead(4));
    EXPECT_EQ(ring.GetReadable(), 3u);
    // Take succeeding shows the read lock was cleared.
    EXPECT_EQ(Take(ring, 3), (std::vector<unsigned char>{1, 2, 3}));

    unsigned char* wa;
    unsigned char* wb;
    ASSERT_TRUE(ring.LockWrite(2, &wa, &la, &wb, &lb));
    EXPECT_FALSE(ring.UnlockWrite(8));
    EXPECT_EQ(ring.GetReadable(), 0u);
    // Reset is refused while a side is locked, so its success shows the failed unlock cleared the
    // write lock too.
    EXPECT_TRUE(ring.Reset());
}

// One writer and one reader thread move a counting sequence through a small
// ring in pieces of changing sizes; every byte must arrive once, in order.
// The limit only ends a hang: on a loaded machine under ThreadSanitizer the
// run takes seconds, and it must not be cut short.
TEST(RingBufferTest, WriterAndReaderThreadsKeepTheSequence) {
    constexpr std::size_t kTotal = 1 << 18;
    RingBuffer ring(97);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    std::thread writer([&] {
        std::size_t sent = 0;
        unsigned step = 1;
        while (sent < kTotal && std::chrono::steady_clock::now() < deadline) {
            // Sizes follow step % 61 + 1: step 1 gives 2, step 10 gives 11, step 73 gives 13; each
            // is capped by what is left and what is writable.
            std::size_t n = std::min<std::size_t>({step % 61 + 1, kTotal - sent, ring.GetWritable()});
            step = step * 7 + 3;
            unsigned char* a;
            unsigned char* b;
            std::size_t la, lb;
            // A size of 0 means the ring is full; the writer yields and retries, as it does on a
            // refused lock.
            if (n == 0 || !ring.LockWrite(n, &a, &la, &b, &lb)) {
                std::this_thread::yield();
                continue;
            }
            // Byte k holds (k * 31) mod 256, so byte 9 holds 279 - 256 = 23; the reader recomputes
            // it from its own count.
            for (std::size_t i = 0; i < la; ++i) a[i] = static_cast<unsigned char>((sent + i) * 31);
            for (std::size_t i = 0; i < lb; ++i) b[i] = static_cast<unsigned char>((sent + la + i) * 31);
            ring.UnlockWrite(n);
            sent += n;
        }
    });
    std::size_t received = 0;
    std::size_t wrong = 0;
    unsigned step = 5;
    while (received < kTotal && std::chrono::steady_clock::now() < deadline) {
        std::size_t n = std::min<std::size_t>({step % 53 + 1, ring.GetReadable()});
        step = step * 5 + 1;
        const unsigned char* a;
        const unsigned char* b;
        std::size_t la, lb;
        if (n == 0 || !ring.LockRead(n, &a, &la, &b, &lb)) {
            std::this_thread::yield();
            continue;
        }
        // Mismatches are counted rather than asserted per byte, so one check reports them.
        for (std::size_t i = 0; i < la; ++i) wrong += a[i] != static_cast<unsigned char>((received + i) * 31);
        for (std::size_t i = 0; i < lb; ++i) wrong += b[i] != static_cast<unsigned char>((received + la + i) * 31);
        ring.UnlockRead(n);
        received += n;
    }
    writer.join();
    // If the deadline ends either loop early, received falls short and this fails.
    EXPECT_EQ(received, kTotal);
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
