/*
 * Converts text between UTF-16 wide strings and the ANSI code page through iconv, and between
 * UTF-16 and UTF-8 with hand-written encoders; it also formats printf-style wide text. AnsiToWide
 * and WideToAnsi lay wide text out as UTF-16LE bytes and pass them to Convert. The four UTF-8
 * entry points share EncodeUtf8 and DecodeUtf8, which differ only in whether bad input becomes
 * U+FFFD or becomes lone surrogates that carry the original bytes. FormatWideV walks the format
 * one conversion at a time: snprintf renders numbers, their ASCII output is widened, and strings
 * are handled directly.
 */
#include "platform/win_text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#ifndef QM_ANSI_CODEPAGE
// Any iconv encoding name can be set at build time; AnsiCodePageName returns whichever one is in
// effect.
#define QM_ANSI_CODEPAGE "CP932"
#endif

namespace win {
namespace {

// Converts with iconv. Without a substitute, false on any invalid or
// incomplete input; with one, each such sequence is skipped one byte at a time
// (so the byte after a stray lead byte is read as itself) and the substitute,
// already in the target encoding, stands for it. False when iconv does not
// know the encodings.
bool Convert(const char* to, const char* from, const char* in, std::size_t inBytes, std::string* out,
             std::string_view substitute = {}) {
    out->clear();
    // Empty input succeeds before iconv_open runs, so empty text converts even when the encodings
    // are unknown.
    if (inBytes == 0) return true;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // Four output bytes per input byte plus some slack usually holds the whole result in one pass.
    // When it does not, iconv stops with E2BIG and the loop drains the buffer and continues.
    std::vector<char> buffer(inBytes * 4 + 16);
    char* inPtr = const_cast<char*>(in);
    std::size_t inLeft = inBytes;
    bool ok = true;
    while (inLeft > 0) {
        char* outPtr = buffer.data();
        std::size_t outLeft = buffer.size();
        std::size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        // Whatever iconv wrote before it stopped is kept, whether it stopped on success, on a full
        // buffer or on a bad sequence.
        out->append(buffer.data(), buffer.size() - outLeft);
        // A result other than -1 means all input was consumed, which ends the loop; E2BIG only
        // means the buffer filled.
        if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        // EILSEQ means an invalid sequence and EINVAL an incomplete one at the end of the input.
        // Only these two are replaced, and only when a substitute was given.
        if ((errno != EILSEQ && errno != EINVAL) || substitute.empty()) {
            ok = false;
            break;
        }
        out->append(substitute);
        // Only one byte is skipped, not the whole sequence, so a following byte that is valid on
        // its own still converts. For example, a stray lead byte followed by 'A' gives the
        // substitute and then 'A'.
        ++inPtr;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    }
    if (ok) {
        char* outPtr = buffer.data();
        std::size_t outLeft = buffer.size();
        // A final call with no input writes any closing shift sequence the target encoding needs;
        // if it fails, the whole conversion fails.
        if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) ok = false;
        out->append(buffer.data(), buffer.size() - outLeft);
    }
    iconv_close(cd);
    if (!ok) out->clear();
    return ok;
}

// Writes one code point as 1 to 4 bytes, chosen by its range; for example, U+30FB is below 0x10000
// and becomes E3 83 BB. The only caller passes values up to U+10FFFF with lone surrogates already
// replaced.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Code points up to U+FFFF take one unit and higher ones take a surrogate pair. For U+1F600,
// subtracting 0x10000 gives 0xF600, which becomes D83D then DE00.
void AppendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

// A byte that is not part of valid UTF-8 (always 0x80 or above) kept in a
// path as a lone low surrogate, so that the path's bytes come back unchanged.
constexpr char16_t kEscapedByteBase = 0xDC00;
// Only bytes 0x80..0xFF are ever escaped, because every byte below 0x80 decodes as ASCII;
// EncodeUtf8 turns this range back into bytes.
constexpr char16_t kFirstEscapedByte = 0xDC80, kLastEscapedByte = 0xDCFF;

// Without `keepBytes`, unpaired surrogates become U+FFFD; with it, escaped
// bytes become their bytes again.
std::string EncodeUtf8(std::u16string_view wide, bool keepBytes) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t c = wide[i];
        // A high surrogate followed by a low one is joined first, so the low half of a valid pair
        // is never taken for an escaped byte.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (keepBytes && c >= kFirstEscapedByte && c <= kLastEscapedByte) {
            // For example, U+DC82 becomes the single byte 0x82. A lone high surrogate, or a low
            // one outside U+DC80..U+DCFF, still falls through to U+FFFD.
            out += static_cast<char>(c - kEscapedByteBase);
            continue;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
// Each byte that starts no valid sequence becomes U+FFFD, or with
// `keepBytes` its escape, and decoding goes on at the next byte.
std::u16string DecodeUtf8(std::string_view utf8, bool keepBytes) {
    // The smallest code point each sequence length may encode; any smaller value is an overlong
    // form.
    static constexpr char32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        // Continuation bytes announced by the lead byte: 0 for ASCII, 1 for 110xxxxx, 2 for
        // 1110xxxx, 3 for 11110xxx. A continuation byte, or 0xF8 and above, gives -1 and starts
        // nothing.
        int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        // A sequence cut off by the end of the text is invalid, and so is any lead byte with extra
        // -1.
        bool valid = extra == 0 || (extra > 0 && i + static_cast<std::size_t>(extra) < utf8.size());
        for (int k = 1; valid && k <= extra; ++k) {
            unsigned char cb = static_cast<unsigned char>(utf8[i + k]);
            if ((cb & 0xC0) != 0x80) valid = false;
            else c = (c << 6) | (cb & 0x3F);
        }
        // For example, C0 80 decodes to 0, which is below 0x80, so C0 is rejected on its own and
        // 80 is then rejected as a stray continuation. With keepBytes they become U+DCC0 U+DC80,
        // and WidePathToUtf8 turns those back into C0 80.
        if (!valid || c < kSmallest[extra < 0 ? 0 : extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += keepBytes ? static_cast<char16_t>(kEscapedByteBase + b) : u'\uFFFD';
            // Only the first byte is consumed, so a valid sequence that starts at the next byte is
            // still decoded.
            ++i;
            continue;
        }
        AppendUtf16(out, c);
        i += 1 + extra;
    }
    return out;
}

}  // namespace

const char* AnsiCodePageName() { return QM_ANSI_CODEPAGE; }

bool AnsiToWide(std::string_view ansi, std::u16string* out) {
    std::string bytes;
    // kAnsiDefaultChar in UTF-16LE.
    const char substitute[2] = {static_cast<char>(kAnsiDefaultChar & 0xFF), static_cast<char>(kAnsiDefaultChar >> 8)};
    if (!Convert("UTF-16LE", AnsiCodePageName(), ansi.data(), ansi.size(), &bytes, std::string_view(substitute, 2))) {
        out->clear();
        return false;
    }
    // Two output bytes make each code unit, read little-endian whatever the host's byte order.
    out->resize(bytes.size() / 2);
    for (std::size_t i = 0; i < out->size(); ++i) {
        (*out)[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                          (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    return true;
}

bool WideToAnsi(std::u16string_view wide, std::string* out) {
    // The wide text is laid out as UTF-16LE by hand, so the iconv source name matches on any host
    // byte order.
    std::string bytes(wide.size() * 2, '\0');
    for (std::size_t i = 0; i < wide.size(); ++i) {
        bytes[2 * i] = static_cast<char>(wide[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(wide[i] >> 8);
    }
    // No substitute is passed, so a character the code page lacks fails the call and leaves out
    // empty.
    return Convert(AnsiCodePageName(), "UTF-16LE", bytes.data(), bytes.size(), out);
}

std::string WideToUtf8(std::u16string_view wide) { return EncodeUtf8(wide, false); }
std::u16string Utf8ToWide(std::string_view utf8) { return DecodeUtf8(utf8, false); }
// The path variants keep non-UTF-8 bytes as escapes, so running Utf8PathToWide and then
// WidePathToUtf8 returns the original bytes.
std::string WidePathToUtf8(std::u16string_view wide) { return EncodeUtf8(wide, true); }
std::u16string Utf8PathToWide(std::string_view utf8) { return DecodeUtf8(utf8, true); }

std::size_t WideLength(const char16_t* text) {
    // A null pointer counts as empty text.
    if (!text) return 0;
    std::size_t n = 0;
    while (text[n]) ++n;
    return n;
}

std::size_t WideFind(std::u16string_view text, std::u16string_view needle, std::size_t from) {
    // Returns npos when the needle is absent or from is past the end. An empty needle matches at
    // from whenever from is within the text.
    return text.find(needle, from);
}

// Each % conversion is rebuilt as a narrow printf spec from its flags, width and precision. args
// is consumed in format order, so the arguments must match the conversions in number and type.
std::u16string FormatWideV(std::size_t maxChars, const char16_t* format, va_list args) {
    std::u16string out;
    if (!format) return out;
    for (const char16_t* p = format; *p; ++p) {
        if (*p != u'%') {
            out += *p;
            continue;
        }
        // Collect one conversion spec into a narrow printf spec.
        std::string spec = "%";
        bool leftAlign = false;
        long width = 0;
        long precision = -1;
        ++p;
        // Flags go into the narrow spec unchanged; '-' is also remembered because %s pads by hand.
        while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') {
            if (*p == u'-') leftAlign = true;
            spec += static_cast<char>(*p++);
        }
        if (*p == u'*') {
            width = va_arg(args, int);
            ++p;
        } else {
            while (*p >= u'0' && *p <= u'9') width = width * 10 + (*p++ - u'0');
        }
        // A negative '*' width means left alignment. For example, "%*d" with -5 produces the spec
        // "%-5d".
        if (width < 0) {
            leftAlign = true;
            width = -width;
            spec += '-';
        }
        if (width > 0) spec += std::to_string(width);
        if (*p == u'.') {
            ++p;
            precision = 0;
            if (*p == u'*') {
                precision = va_arg(args, int);
                ++p;
            } else {
                while (*p >= u'0' && *p <= u'9') precision = precision * 10 + (*p++ - u'0');
            }
            // A negative '*' precision is dropped, as printf treats it as absent, and it then cuts
            // no string either.
            if (precision >= 0) spec += "." + std::to_string(precision);
        }
        int longs = 0;
        bool half = false;
        // 'l' counts up to 'll' and 'z' means size_t. 'h' only selects a narrow string for %hs;
        // for integers, %h is read as a plain int.
        while (*p == u'l' || *p == u'h' || *p == u'z') {
            if (*p == u'l') ++longs;
            if (*p == u'h') half = true;
            if (*p == u'z') longs = 3;
            ++p;
        }
        // A non-ASCII conversion character maps to '?', which falls through to the default branch.
        char conv = *p < 0x80 ? static_cast<char>(*p) : '?';
        char buffer[512];
        switch (conv) {
            case '%':
                out += u'%';
                break;
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o':
                // The argument is read at the type the modifier names, and the same modifier is
                // put back into the spec, so va_arg and snprintf agree.
                if (longs == 3) {
                    spec += "z";
                    spec += conv;
                    std::snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(args, std::size_t));
                } else if (longs == 2) {
                    spec += "ll";
                    spec += conv;
                    std::snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(args, long long));
                } else if (longs == 1) {
                    spec += "l";
                    spec += conv;
                    std::snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(args, long));
                } else {
                    spec += conv;
                    std::snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(args, int));
                }
                // Numeric output is ASCII, so each byte widens to exactly one code unit.
                for (const char* b = buffer; *b; ++b) out += static_cast<char16_t>(*b);
                break;
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'e':
            case 'E':
                spec += conv;
                std::snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(args, double));
                for (const char* b = buffer; *b; ++b) out += static_cast<char16_t>(*b);
                break;
            case 'p':
                // Flags and width are not applied to %p.
                std::snprintf(buffer, sizeof buffer, "%p", va_arg(args, void*));
                for (const char* b = buffer; *b; ++b) out += static_cast<char16_t>(*b);
                break;
            case 'c':
                out += static_cast<char16_t>(va_arg(args, int));
                break;
            case 's':
            case 'S': {
                std::u16string text;
                // %hs and %S both read a narrow const char* and decode it as UTF-8.
                if (half || conv == 'S') {
                    const char* s = va_arg(args, const char*);
                    text = Utf8ToWide(s ? s : "(null)");
                } else {
                    const char16_t* s = va_arg(args, const char16_t*);
                    text = s ? std::u16string(s) : std::u16string(u"(null)");
                }
                // Width and precision of %s: precision cuts, width pads.
                if (precision >= 0 && text.size() > static_cast<std::size_t>(precision)) text.resize(precision);
                // For example, %-6s with "abc" gives "abc   ", and %.2s gives "ab".
                if (text.size() < static_cast<std::size_t>(width)) {
                    std::u16string pad(width - text.size(), u' ');
                    text = leftAlign ? text + pad : pad + text;
                }
                out += text;
                break;
            }
            case '\0':
                // Steps back onto the terminator so that the loop's ++p stops there.
                --p;  // a lone % at the end
                break;
            default:
                // An unknown conversion is copied through as % plus its character; any flags and
                // width read before it are dropped.
                out += u'%';
                out += *p;
                break;
        }
        // Formatting stops once the limit is reached, and the final resize trims any overshoot.
        // For example, with maxChars 5 and %s of "abcdefg", 7 units are built and then cut to 5.
        if (out.size() >= maxChars) break;
    }
    if (out.size() > maxChars) out.resize(maxChars);
    return out;
}

std::u16string FormatWide(std::size_t maxChars, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::u16string out = FormatWideV(maxChars, format, args);
    va_end(args);
    return out;
}

}  // namespace win
