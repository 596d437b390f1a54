#pragma once
// The 16-byte tagged block found at the ends of pack volumes and at the start
// of loose files: "TVNF", "ile0", a kind code and a little-endian value.
#include <cstdint>

#include "core/FourCC.h"

class TovanFileHeader {
public:
    static constexpr int kSize = 16;
    static constexpr FourCC kMagicHead{"TVNF"};
    static constexpr FourCC kMagicTail{"ile0"};

    // Throws NotTovanFileHeaderException for a block without the magic.
    explicit TovanFileHeader(const void* block);

    // Takes kind and value from the block; throws NotTovanFileHeaderException
    // and changes nothing when the magic is wrong.
    void Read(const void* block);

    std::uint32_t GetKind() const { return kind_.GetValue(); }
    std::uint32_t GetValue() const { return value_; }

private:
    FourCC kind_;
    std::uint32_t value_ = 0;
};
