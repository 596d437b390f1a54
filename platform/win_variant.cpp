/*
 * Implements the Variant factories and VariantChangeType, which convert between empty, 32-bit
 * integer, float, boolean and UTF-16 string values. String-to-number conversion goes through
 * ParseNumber, which accepts an optional sign, parentheses for a negative value, thousands
 * separators, a decimal point, an exponent and &H or &O integers, and yields a double. Integer
 * targets then pass through DoubleToI4, which rounds half to even and range-checks.
 * Number-to-string output uses plain decimal for integers and at most seven significant digits for
 * floats. Each conversion builds a fresh Variant and assigns it to the destination only on
 * success.
 */
#include "platform/win_variant.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace win {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x3000; }

// Folds ASCII capitals only; any other letter is returned unchanged, so comparisons here ignore
// ASCII case alone.
char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// b must be null-terminated. The loop stops at the end of either string; the result is true only
// when both ended together, so "TRUE" equals u"true" but "TRUEX" does not.
bool EqualsNoCase(const std::u16string& a, const char16_t* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return i == a.size() && b[i] == 0;
}

// Strips blanks at both ends; an all-blank string gives an empty one.
std::u16string Trim(const std::u16string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && IsBlank(s[a])) ++a;
    while (b > a && IsBlank(s[b - 1])) --b;
    return s.substr(a, b - a);
}

// Parses a number as Automation does for the standard flags. Returns false
// when the text is not a number.
bool ParseNumber(const std::u16string& text, double* out) {
    std::u16string s = Trim(text);
    if (s.empty()) return false;
    bool negative = false;
    bool parens = false;
    std::size_t i = 0;
    // A parenthesised number is negative: "(12)" gives -12. The parentheses are removed and the
    // inside trimmed before any sign is looked at.
    if (s[i] == u'(' && s.back() == u')') {
        parens = true;
        s = Trim(s.substr(1, s.size() - 2));
        if (s.empty()) return false;
    }
    // A sign may lead, with blanks after it ("- 5"), or trail ("5-" gives -5); a trailing sign is
    // removed and the text trimmed again, which can leave it empty, caught at the next test.
    if (s[i] == u'+' || s[i] == u'-') {
        negative = s[i] == u'-';
        ++i;
        while (i < s.size() && IsBlank(s[i])) ++i;
    } else if (s.back() == u'-' || s.back() == u'+') {
        negative = s.back() == u'-';
        s.pop_back();
        s = Trim(s);
    }
    // Parentheses and a minus together ("(-5)") are rejected; parentheses with a plus pass and
    // give a negative value.
    if (parens && negative) return false;
    negative = negative || parens;
    if (i >= s.size()) return false;

    // &H hex and &O octal integers.
    if (s[i] == u'&' && i + 1 < s.size()) {
        char16_t kind = Lower(s[i + 1]);
        int base = kind == u'h' ? 16 : kind == u'o' ? 8 : 0;
        // Neither H nor O after the ampersand, or no digit after the prefix ("&H"), is not a
        // number.
        if (base == 0 || i + 2 >= s.size()) return false;
        double value = 0;
        for (std::size_t k = i + 2; k < s.size(); ++k) {
            char16_t c = Lower(s[k]);
            // 99 marks a character that is not a hex digit, so it fails the digit >= base test in
            // any base; in octal, '8' and '9' fail it as well.
            int digit = (c >= u'0' && c <= u'9') ? c - u'0' : (c >= u'a' && c <= u'f') ? c - u'a' + 10 : 99;
            if (digit >= base) return false;
            value = value * base + digit;
        }
        *out = negative ? -value : value;
        return true;
    }

    std::string plain;
    bool digits = false;
    bool seenPoint = false;
    for (; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c >= u'0' && c <= u'9') {
            plain += static_cast<char>(c);
            digits = true;
        } else if (c == u',' && !seenPoint && digits) {
            continue;  // thousands separator
        } else if (c == u'.' && !seenPoint) {
            seenPoint = true;
            plain += '.';
        } else {
            break;
        }
    }
    if (!digits) return false;
    // An exponent must have digits: "1e" and "1e+" fail, "1.5e2" gives 150.
    if (i < s.size() && Lower(s[i]) == u'e') {
        std::string exponent = "e";
        std::size_t k = i + 1;
        if (k < s.size() && (s[k] == u'+' || s[k] == u'-')) exponent += static_cast<char>(s[k++]);
        bool expDigits = false;
        for (; k < s.size() && s[k] >= u'0' && s[k] <= u'9'; ++k) {
            exponent += static_cast<char>(s[k]);
            expDigits = true;
        }
        if (!expDigits) return false;
        plain += exponent;
        i = k;
    }
    // Anything left after the number ("12abc") makes the whole text fail.
    if (i != s.size()) return false;
    // plain holds only digits, at most one point and an exponent, which strtod reads in full.
    double value = std::strtod(plain.c_str(), nullptr);
    *out = negative ? -value : value;
    return true;
}

// Round half to even, then range-check into a 32-bit integer.
HRESULT DoubleToI4(double v, std::int32_t* out) {
    // Infinity and NaN are reported as overflow, not as a type mismatch.
    if (!std::isfinite(v)) return DISP_E_OVERFLOW;
    double r = std::nearbyint(v);  // default rounding mode: to nearest, ties to even
    // The check is on the rounded value: 2147483647.4 rounds to 2147483647 and passes,
    // 2147483647.6 rounds up and overflows; 2.5 gives 2 and 3.5 gives 4.
    if (r < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
        r > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return DISP_E_OVERFLOW;
    }
    *out = static_cast<std::int32_t>(r);
    return S_OK;
}

// Each byte becomes one code unit; used only on the ASCII text that snprintf and to_string
// produce.
std::u16string Widen(const char* s) {
    std::u16string out;
    for (; *s; ++s) out += static_cast<char16_t>(*s);
    return out;
}

std::u16string FloatToString(float f) {
    // Automation gives up to 7 significant digits, without trailing zeros.
    char buffer[64];
    // "%.7G" pads with zeros and may switch to an exponent: 0.1f prints as "0.1000000", trimmed to
    // "0.1"; 100.0f prints "100.0000", trimmed to "100"; 1e10f prints "1E+10", whose mantissa has
    // no point and stays as it is.
    std::snprintf(buffer, sizeof buffer, "%.7G", static_cast<double>(f));
    std::string s = buffer;
    std::size_t e = s.find('E');
    std::string mantissa = s.substr(0, e);
    std::string exponent = e == std::string::npos ? "" : s.substr(e);
    // Zeros are trimmed only from a mantissa with a point, so the zeros of an integer such as
    // "100" are kept, and a point left alone at the end is dropped too.
    if (mantissa.find('.') != std::string::npos) {
        while (!mantissa.empty() && mantissa.back() == '0') mantissa.pop_back();
        if (!mantissa.empty() && mantissa.back() == '.') mantissa.pop_back();
    }
    return Widen((mantissa + exponent).c_str());
}

}  // namespace

Variant Variant::FromInt(std::int32_t v) {
    Variant r;
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}

Variant Variant::FromFloat(float v) {
    Variant r;
    r.vt = VT_R4;
    r.fltVal = v;
    return r;
}

Variant Variant::FromBool(bool v) {
    Variant r;
    r.vt = VT_BOOL;
    r.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    return r;
}

Variant Variant::FromString(std::u16string v) {
    Variant r;
    r.vt = VT_BSTR;
    r.bstrVal = std::move(v);
    return r;
}

HRESULT VariantChangeType(Variant* dest, const Variant& src, std::uint16_t flags, VARTYPE vt) {
    if (!dest) return E_POINTER;
    // The result is built apart from dest so that dest may be &src and so that any failure returns
    // before dest is touched.
    Variant result;
    result.vt = vt;
    switch (vt) {
        case VT_EMPTY:
            break;
        case VT_I4:
            switch (src.vt) {
                case VT_EMPTY: result.lVal = 0; break;
                case VT_I4: result.lVal = src.lVal; break;
                // A true boolean is VARIANT_TRUE, -1, and converts to the integer -1, not 1.
                case VT_BOOL: result.lVal = src.boolVal; break;
                case VT_R4: {
                    HRESULT hr = DoubleToI4(src.fltVal, &result.lVal);
                    if (FAILED(hr)) return hr;
                    break;
                }
                case VT_BSTR: {
                    double v;
                    // A string that is not a number is a type mismatch; a number out of the 32-bit
                    // range ("3000000000") is an overflow.
                    if (!ParseNumber(src.bstrVal, &v)) return DISP_E_TYPEMISMATCH;
                    HRESULT hr = DoubleToI4(v, &result.lVal);
                    if (FAILED(hr)) return hr;
                    break;
                }
                default: return DISP_E_TYPEMISMATCH;
            }
            break;
        case VT_R4:
            switch (src.vt) {
                case VT_EMPTY: result.fltVal = 0; break;
                case VT_I4: result.fltVal = static_cast<float>(src.lVal); break;
                // As for integers, true converts to -1.0f.
                case VT_BOOL: result.fltVal = src.boolVal; break;
                case VT_R4: result.fltVal = src.fltVal; break;
                case VT_BSTR: {
                    double v;
                    if (!ParseNumber(src.bstrVal, &v)) return DISP_E_TYPEMISMATCH;
                    // Only magnitudes above the largest float overflow; a value too small for a
                    // float is not rejected.
                    if (std::fabs(v) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
                    result.fltVal = static_cast<float>(v);
                    break;
                }
                default: return DISP_E_TYPEMISMATCH;
            }
            break;
        case VT_BOOL:
            switch (src.vt) {
                case VT_EMPTY: result.boolVal = VARIANT_FALSE; break;
                case VT_I4: result.boolVal = src.lVal ? VARIANT_TRUE : VARIANT_FALSE; break;
                case VT_R4: result.boolVal = src.fltVal != 0.0f ? VARIANT_TRUE : VARIANT_FALSE; break;
                case VT_BOOL: result.boolVal = src.boolVal ? VARIANT_TRUE : VARIANT_FALSE; break;
                case VT_BSTR: {
                    // The words are matched on trimmed text, so " True " is true; any other text
                    // falls back to ParseNumber, and any nonzero number is true.
                    std::u16string t = Trim(src.bstrVal);
                    if (EqualsNoCase(t, u"true")) {
                        result.boolVal = VARIANT_TRUE;
                    } else if (EqualsNoCase(t, u"false")) {
                        result.boolVal = VARIANT_FALSE;
                    } else {
                        double v;
                        if (!ParseNumber(src.bstrVal, &v)) return DISP_E_TYPEMISMATCH;
                        result.boolVal = v != 0.0 ? VARIANT_TRUE : VARIANT_FALSE;
                    }
                    break;
                }
                default: return DISP_E_TYPEMISMATCH;
            }
            break;
        case VT_BSTR:
            switch (src.vt) {
                // An empty source converts to the empty string.
                case VT_EMPTY: break;
                case VT_I4: result.bstrVal = Widen(std::to_string(src.lVal).c_str()); break;
                case VT_R4: result.bstrVal = FloatToString(src.fltVal); break;
                case VT_BOOL:
                    // With VARIANT_ALPHABOOL the text is "True" or "False"; without it, the
                    // numeric form "-1" or "0".
                    if (flags & VARIANT_ALPHABOOL) {
                        result.bstrVal = src.boolVal ? u"True" : u"False";
                    } else {
                        result.bstrVal = src.boolVal ? u"-1" : u"0";
                    }
                    break;
                case VT_BSTR: result.bstrVal = src.bstrVal; break;
                default: return DISP_E_TYPEMISMATCH;
            }
            break;
        // Only the five types declared in win_variant.h are targets; any other vt is a type
        // mismatch.
        default:
            return DISP_E_TYPEMISMATCH;
    }
    *dest = std::move(result);
    return S_OK;
}

}  // namespace win
