/*
 * Parses the 16-byte tagged block. The little-endian words at offsets 0 and 4 must match the two
 * magic codes, and then the kind at offset 8 and the value at offset 12 are stored.
 */
#include "core/TovanFileHeader.h"

#include "core/Exception.h"

namespace {

// Builds the word from its bytes lowest first, so the result does not depend on the host's byte
// order.
std::uint32_t LittleEndian32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

TovanFileHeader::TovanFileHeader(const void* block) { Read(block); }

void TovanFileHeader::Read(const void* block) {
    const auto* p = static_cast<const unsigned char*>(block);
    if (!p || LittleEndian32(p) != kMagicHead.GetValue() || LittleEndian32(p + 4) != kMagicTail.GetValue()) {
        throw NotTovanFileHeaderException();
    }
    kind_ = FourCC::FromValue(LittleEndian32(p + 8));
    value_ = LittleEndian32(p + 12);
}
