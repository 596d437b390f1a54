#pragma once
// The pack volume format, shared by the reader and the pack writer.
//
// A volume ends with a 16-byte tagged block of kind "PACK" and value "FILE";
// volume 0 has a "PIDX" block before it whose value is the size N of the
// index block that precedes it. The index block, XOR-enciphered with the pack
// key, holds the inflated size U (4 bytes) and a zlib stream of the records.
#include <cstddef>
#include <cstdint>

namespace PACKFILE {

// Four characters as one little-endian 32-bit value (byte 0 lowest).
constexpr std::uint32_t MakeTag(const char (&text)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

constexpr std::uint32_t kTagPack = MakeTag("PACK");
constexpr std::uint32_t kTagFile = MakeTag("FILE");
constexpr std::uint32_t kTagIndex = MakeTag("PIDX");
constexpr std::uint32_t kTagDeflate = MakeTag("DFLT");
constexpr std::uint32_t kTagBlank = MakeTag("    ");

constexpr std::size_t kTrailerSize = 16;
constexpr int kMaxVolumes = 16;
// A record: name length (2), name (2n), entry id (4), volume (2), offset (4),
// stored size (4), storage tag (4), unpacked size (4), head length (1), head.
constexpr std::size_t kRecordFixedSize = 25;

// Limits that keep a damaged header from asking for a huge allocation: the
// largest index block and inflated index (a million records fit), the
// largest "DFLT" entry, and the most that zlib expands one stored byte.
constexpr std::uint64_t kMaxIndexSize = 64ull << 20;
constexpr std::uint64_t kMaxInflatedSize = 256ull << 20;
constexpr std::uint64_t kMaxInflateRatio = 1032;

// True when `unpacked` bytes (at most `limit`) can come out of `stored`
// bytes of zlib data.
constexpr bool IsPlausibleInflate(std::uint64_t stored, std::uint64_t unpacked,
                                  std::uint64_t limit = kMaxInflatedSize) {
    return stored <= limit && unpacked <= limit && unpacked <= stored * kMaxInflateRatio + 64;
}

inline bool IsRawTag(std::uint32_t tag) { return tag == 0 || tag == kTagBlank; }

}  // namespace PACKFILE
