/*
 * Implements the in-memory record stream and the record coding on any RecordStream. A packed
 * integer keeps a sign flag and 6 bits in its first byte and 7 bits in each following byte, with
 * bit 7 marking that more follow; a negative value is stored as its bitwise complement. Strings
 * are a packed count followed by units XORed with their index, and floats are their raw bits,
 * least significant byte first.
 */
#include "script/RecordCoding.h"

#include <algorithm>
#include <cstring>

std::uint64_t MemoryRecordStream::Read(void* buffer, std::uint32_t count) {
    // Reads what is left, so at the end it returns 0; readPosition_ never passes the end.
    std::size_t n = std::min<std::size_t>(count, bytes_.size() - readPosition_);
    if (n) std::memcpy(buffer, bytes_.data() + readPosition_, n);
    readPosition_ += n;
    return n;
}

std::uint64_t MemoryRecordStream::Write(const void* buffer, std::uint32_t count) {
    // Room is 0 once the limit is reached; a write that only partly fits appends the part that
    // fits and returns its length, which callers treat as failure.
    std::size_t room = writeLimit_ > bytes_.size() ? writeLimit_ - bytes_.size() : 0;
    std::size_t n = std::min<std::size_t>(count, room);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    bytes_.insert(bytes_.end(), bytes, bytes + n);
    return n;
}

namespace {

bool ReadByte(RecordStream* file, std::uint8_t* out) { return file->Read(out, 1) == 1; }

// Reads the masked units after a count that has been checked against the
// capacity. Units read so far stay in `units` on failure.
bool ReadMaskedUnits(RecordStream* file, char16_t* units, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t bytes[2];
        if (file->Read(bytes, 2) != 2) return false;
        // Example: u'A' (0x41) at index 1 is stored as 0x40 0x00 and restored by the same XOR.
        units[i] = static_cast<char16_t>((bytes[0] | (bytes[1] << 8)) ^ (i & 0xFFFF));
    }
    return true;
}

}  // namespace

bool WritePackedInt(RecordStream* file, int value) {
    if (!file) return false;
    std::uint32_t sign = 0;
    std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        sign = 0x40;
        // Complement rather than negation: -1 becomes magnitude 0 and is written as the single
        // byte 0x40.
        magnitude = ~magnitude;
    }
    // The limits are 2 to the power 6, 13, 20 and 27: the first byte carries 6 bits and each
    // further byte 7.
    int count = magnitude < 0x40 ? 1 : magnitude < 0x2000 ? 2 : magnitude < 0x100000 ? 3 : magnitude < 0x8000000 ? 4 : 5;
    std::uint8_t bytes[5];
    // Example: 100 needs two bytes: the first is 0x80 (no high bits, more to come), the second
    // 0x64.
    bytes[0] = static_cast<std::uint8_t>(sign | ((magnitude >> (7 * (count - 1))) & 0x3F) | (count > 1 ? 0x80 : 0));
    for (int k = count - 2, i = 1; k >= 0; --k, ++i)
        bytes[i] = static_cast<std::uint8_t>(((magnitude >> (7 * k)) & 0x7F) | (k > 0 ? 0x80 : 0));
    return file->Write(bytes, static_cast<std::uint32_t>(count)) == static_cast<std::uint64_t>(count);
}

bool ReadPackedInt(RecordStream* file, int* out) {
    *out = 0;
    if (!file) return false;
    std::uint8_t b;
    if (!ReadByte(file, &b)) return false;
    // Unsigned, so that groups shifted beyond bit 31 are simply lost.
    std::uint32_t value = b & 0x3F;
    bool negative = (b & 0x40) != 0;
    *out = static_cast<int>(value);
    // Any number of continuation bytes is accepted; the highest groups shift out of the 32 bits.
    while (b & 0x80) {
        if (!ReadByte(file, &b)) return false;
        value = (value << 7) | (b & 0x7F);
        *out = static_cast<int>(value);
    }
    // Undoes the writer's complement: a stored 0 with the sign flag reads back as -1.
    if (negative) value = ~value;
    *out = static_cast<int>(value);
    return true;
}

bool WriteMaskedString(RecordStream* file, std::u16string_view text) {
    if (!file) return false;
    // The count must fit the int that WritePackedInt takes.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    if (!WritePackedInt(file, static_cast<int>(text.size()))) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Indices past 65535 wrap, so the mask repeats every 65536 units.
        unsigned unit = static_cast<unsigned>(text[i]) ^ (i & 0xFFFF);
        std::uint8_t bytes[2] = {static_cast<std::uint8_t>(unit & 0xFF), static_cast<std::uint8_t>(unit >> 8)};
        if (file->Write(bytes, 2) != 2) return false;
    }
    return true;
}

bool ReadMaskedString(RecordStream* file, char16_t* buffer, unsigned capacity) {
    int stored;
    if (!ReadPackedInt(file, &stored)) return false;
    // A negative count becomes huge here and is refused with the rest.
    std::uint32_t count = static_cast<std::uint32_t>(stored);
    // Room for the terminator: with capacity 1024 a count of 1023 is accepted, 1024 is refused.
    if (count >= capacity || !buffer) return false;
    if (!ReadMaskedUnits(file, buffer, count)) return false;
    buffer[count] = 0;
    return true;
}

bool ReadMaskedString(RecordStream* file, std::u16string* out, unsigned capacity) {
    int stored;
    if (!ReadPackedInt(file, &stored)) return false;
    std::uint32_t count = static_cast<std::uint32_t>(stored);
    if (count >= capacity) return false;
    // Decoded into a local string so a read that stops part way leaves *out as it was.
    std::u16string text(count, u'\0');
    if (!ReadMaskedUnits(file, text.data(), count)) return false;
    *out = std::move(text);
    return true;
}

bool WriteFloat(RecordStream* file, float value) {
    if (!file) return false;
    std::uint32_t bits;
    // memcpy takes the float's bits without aliasing rules coming into play; the bytes are then
    // written least significant first whatever the host order.
    std::memcpy(&bits, &value, 4);
    std::uint8_t bytes[4] = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                             static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
    return file->Write(bytes, 4) == 4;
}

bool ReadFloat(RecordStream* file, float* out) {
    if (!file) return false;
    std::uint8_t bytes[4];
    if (file->Read(bytes, 4) != 4) return false;
    // The top byte is widened to 32 bits before the shift, since an int shifted into the sign bit
    // overflows.
    std::uint32_t bits = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    std::memcpy(out, &bits, 4);
    return true;
}
