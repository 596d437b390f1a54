/*
 * Pins the stored record form written and read by RecordCoding: packed integers, masked UTF-16
 * strings and four-byte floats, all through a MemoryRecordStream. Writers append to the stream,
 * and readers consume from its read position, which lets each test check exactly how many bytes a
 * read took. Readers must fail on cut-off input and on a count that does not fit the capacity, and
 * must leave their outputs untouched when they do. Writers must fail when the stream's write limit
 * is too small or the stream is null.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "script/RecordCoding.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Encodes one value into a fresh stream. A failed write is reported by the EXPECT inside this
// helper.
Bytes PackedBytes(int value) {
    MemoryRecordStream stream;
    EXPECT_TRUE(WritePackedInt(&stream, value));
    return stream.GetBytes();
}

TEST(RecordCodingTest, PackedIntegersMatchTheStoredForm) {
    struct Case {
        int value;
        Bytes bytes;
    };
    const Case cases[] = {
        {0, {0x00}},
        {1, {0x01}},
        {63, {0x3F}},
        {64, {0x80, 0x40}},
        {300, {0x82, 0x2C}},
        {1024, {0x88, 0x00}},
        {8192, {0x80, 0xC0, 0x00}},
        {-1, {0x40}},
        {-64, {0x7F}},
        {-65, {0xC0, 0x40}},
        {2147483647, {0x87, 0xFF, 0xFF, 0xFF, 0x7F}},
        {-2147483647 - 1, {0xC7, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PackedBytes(c.value), c.bytes) << c.value;
        MemoryRecordStream stream(c.bytes);
        // The value is preset so that a read which returns true without storing anything would
        // still fail the comparison.
        int value = 12345;
        EXPECT_TRUE(ReadPackedInt(&stream, &value));
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(stream.GetReadPosition(), c.bytes.size());
    }
}

// The encoded length grows with magnitude. It is 1 byte for -64..63, 2 up to 8191 or down to
// -8192, 3 up to 1048575, 4 up to 134217727 or down to -134217728, and 5 beyond that.
TEST(RecordCodingTest, PackedIntegerLengthSteps) {
    struct Case {
        int value;
        std::size_t size;
    };
    const Case cases[] = {{63, 1},        {64, 2},         {-64, 1},       {-65, 2},        {8191, 2},
                          {8192, 3},      {1048575, 3},    {1048576, 4},   {134217727, 4},  {134217728, 5},
                          {-8192, 2},     {-8193, 3},      {-134217728, 4}, {-134217729, 5}};
    for (const Case& c : cases) {
        Bytes bytes = PackedBytes(c.value);
        EXPECT_EQ(bytes.size(), c.size) << c.value;
        MemoryRecordStream stream(bytes);
        int value;
        ASSERT_TRUE(ReadPackedInt(&stream, &value));
        EXPECT_EQ(value, c.value);
    }
}

TEST(RecordCodingTest, CutOffPackedIntegerFails) {
    // 134217728 takes 5 bytes, so every prefix of 0 to 4 bytes must be rejected.
    Bytes full = PackedBytes(134217728);
    for (std::size_t size = 0; size < full.size(); ++size) {
        MemoryRecordStream stream(Bytes(full.begin(), full.begin() + size));
        int value;
        EXPECT_FALSE(ReadPackedInt(&stream, &value)) << size;
    }
    // Extra continuation bytes are read; bits beyond 32 fall away.
    MemoryRecordStream longer(Bytes{0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x05});
    int value;
    EXPECT_TRUE(ReadPackedInt(&longer, &value));
    EXPECT_EQ(value, 5);
}

TEST(RecordCodingTest, MaskedStringsMatchTheStoredForm) {
    MemoryRecordStream stream;
    ASSERT_TRUE(WriteMaskedString(&stream, u"abc"));
    ASSERT_TRUE(WriteMaskedString(&stream, u""));
    EXPECT_EQ(stream.GetBytes(), (Bytes{0x03, 0x61, 0x00, 0x63, 0x00, 0x61, 0x00, 0x00}));

    // Only units 0 to 3 hold 'x'. Unit 3 would survive in the result unless the read writes a
    // terminator right after "abc".
    char16_t buffer[8] = {u'x', u'x', u'x', u'x'};
    ASSERT_TRUE(ReadMaskedString(&stream, buffer, 8));
    EXPECT_EQ(std::u16string(buffer), u"abc");
    // The read must replace the string's old contents, not append to them.
    std::u16string empty = u"old";
    ASSERT_TRUE(ReadMaskedString(&stream, &empty));
    EXPECT_EQ(empty, u"");
}

TEST(RecordCodingTest, MaskingUsesTheLow16BitsOfTheIndex) {
    // 70000 units run past index 65535, so the mask's index has to wrap at 16 bits.
    std::u16string text(70000, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(i * 7);
    MemoryRecordStream stream;
    ASSERT_TRUE(WriteMaskedString(&stream, text));
    const Bytes& bytes = stream.GetBytes();
    // Every unit i holds (i * 7) ^ i, also past index 65535.
    std::size_t header = 3;
    for (std::size_t i : {std::size_t{0}, std::size_t{65535}, std::size_t{65536}, std::size_t{69999}}) {
        unsigned unit = bytes[header + 2 * i] | (bytes[header + 2 * i + 1] << 8);
        EXPECT_EQ(unit, ((i * 7) ^ i) & 0xFFFF) << i;
    }
    std::u16string back;
    // Capacity must exceed the count, so 70000 units need at least 70001.
    ASSERT_TRUE(ReadMaskedString(&stream, &back, 70001));
    EXPECT_EQ(back, text);
}

// The cases show a count is accepted only if it is non-negative and strictly less than the
// capacity. A capacity of 0 therefore refuses even an empty string.
TEST(RecordCodingTest, MaskedStringCountIsCheckedAgainstTheCapacity) {
    struct Case {
        int storedCount;
        unsigned capacity;
        bool accepted;
    };
    const Case cases[] = {{3, 4, true}, {4, 4, false}, {0, 1, true}, {0, 0, false}, {-1, 4, false}, {1023, 1024, true},
                          {1024, 1024, false}};
    for (const Case& c : cases) {
        MemoryRecordStream stream;
        WritePackedInt(&stream, c.storedCount);
        // The units are written raw after a hand-written count, so only the count check is being
        // tested, not the masking.
        for (int i = 0; i < c.storedCount; ++i) stream.Write("\x41\x00", 2);
        std::vector<char16_t> buffer(c.capacity + 1, u'#');
        EXPECT_EQ(ReadMaskedString(&stream, buffer.data(), c.capacity), c.accepted) << c.storedCount;
        if (!c.accepted) {
            EXPECT_EQ(buffer[0], u'#');  // refused before any unit is read
            // On refusal the read stops right after the packed count.
            EXPECT_EQ(stream.GetReadPosition(), PackedBytes(c.storedCount).size());
        }
    }
}

// Every truncation of a stored "hello" must fail and leave the caller's string as it was.
TEST(RecordCodingTest, MaskedStringCutOffFails) {
    MemoryRecordStream full;
    WriteMaskedString(&full, u"hello");
    for (std::size_t size = 0; size < full.GetBytes().size(); ++size) {
        MemoryRecordStream stream(Bytes(full.GetBytes().begin(), full.GetBytes().begin() + size));
        std::u16string text = u"kept";
        EXPECT_FALSE(ReadMaskedString(&stream, &text)) << size;
        EXPECT_EQ(text, u"kept");
    }
}

TEST(RecordCodingTest, FloatsAreTheFourBytesLittleEndian) {
    MemoryRecordStream stream;
    ASSERT_TRUE(WriteFloat(&stream, 1.0f));
    ASSERT_TRUE(WriteFloat(&stream, -2.5f));
    EXPECT_EQ(stream.GetBytes(), (Bytes{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0}));
    // Only c is preset. The third read runs past the end, so c must keep 7.0f.
    float a, b, c = 7.0f;
    EXPECT_TRUE(ReadFloat(&stream, &a));
    EXPECT_TRUE(ReadFloat(&stream, &b));
    EXPECT_FALSE(ReadFloat(&stream, &c));
    EXPECT_EQ(a, 1.0f);
    EXPECT_EQ(b, -2.5f);
    EXPECT_EQ(c, 7.0f);
}

TEST(RecordCodingTest, EveryWriterFailsWhenTheFileIsShort) {
    // Each item needs more bytes than the file takes: 3, 4 and 1 + 4.
    for (std::size_t limit : {0u, 1u, 2u}) {
        MemoryRecordStream a, b, c;
        a.SetWriteLimit(limit);
        b.SetWriteLimit(limit);
        c.SetWriteLimit(limit);
        EXPECT_FALSE(WritePackedInt(&a, 8192)) << limit;
        EXPECT_FALSE(WriteFloat(&b, 1.0f)) << limit;
        EXPECT_FALSE(WriteMaskedString(&c, u"ab")) << limit;
    }
    // An empty string still needs its count byte, so a stream taking no bytes refuses it.
    MemoryRecordStream none;
    none.SetWriteLimit(0);
    EXPECT_FALSE(WriteMaskedString(&none, u""));
    // A null stream is refused rather than written through, for both writing and reading.
    EXPECT_FALSE(WritePackedInt(nullptr, 1));
    int value;
    EXPECT_FALSE(ReadPackedInt(nullptr, &value));
}

}  // namespace
