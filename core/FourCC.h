#pragma once
// A four-character code, stored and compared as one 32-bit value whose low
// byte is the first character.
#include <cstdint>

class FourCC {
public:
    // Four blanks.
    constexpr FourCC() = default;
    // The first four characters of the text, padded with blanks.
    constexpr explicit FourCC(const char* text) {
        std::uint32_t v = 0;
        bool ended = text == nullptr;
        for (int i = 0; i < 4; ++i) {
            if (!ended && text[i] == '\0') ended = true;
            std::uint32_t c = ended ? 0x20u : static_cast<unsigned char>(text[i]);
            v |= c << (8 * i);
        }
        value_ = v;
    }
    static constexpr FourCC FromValue(std::uint32_t value) {
        FourCC code;
        code.value_ = value;
        return code;
    }

    constexpr std::uint32_t GetValue() const { return value_; }
    constexpr bool operator==(FourCC other) const { return value_ == other.value_; }
    constexpr bool operator!=(FourCC other) const { return value_ != other.value_; }

private:
    std::uint32_t value_ = 0x20202020u;
};
