#pragma once
// COM-style values: a Variant holding empty, a 32-bit integer, a float, a
// UTF-16 string or a boolean, with the conversions of VariantChangeType.
// Route branches and settings depend on these rules, so they follow the
// Automation ones: numbers in strings may carry blanks around them, a sign,
// thousands separators, a decimal part and an exponent, "&H"/"&O" prefixes;
// a fraction is rounded half to even; "True"/"False" name booleans.
#include <cstdint>
#include <string>

#include "platform/win_types.h"

namespace win {

using VARTYPE = std::uint16_t;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_R4 = 4;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_BOOL = 11;

using VARIANT_BOOL = std::int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Flags of VariantChangeType: with VARIANT_ALPHABOOL a boolean becomes
// "True"/"False", else "-1"/"0".
constexpr std::uint16_t VARIANT_ALPHABOOL = 0x2;

struct Variant {
    VARTYPE vt = VT_EMPTY;
    std::int32_t lVal = 0;
    float fltVal = 0.0f;
    VARIANT_BOOL boolVal = VARIANT_FALSE;
    std::u16string bstrVal;

    static Variant FromInt(std::int32_t v);
    static Variant FromFloat(float v);
    static Variant FromBool(bool v);
    static Variant FromString(std::u16string v);
    void Clear() { *this = Variant(); }
};

// Converts src into *dest as type vt. On failure *dest is left unchanged and
// the result is DISP_E_TYPEMISMATCH (not a number or boolean) or
// DISP_E_OVERFLOW (out of range). dest may be &src.
HRESULT VariantChangeType(Variant* dest, const Variant& src, std::uint16_t flags, VARTYPE vt);

}  // namespace win
