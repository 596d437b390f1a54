/*
 * Finds a key's first entry in settings text and converts its value. The three getters share Find,
 * which locates the pattern and hands the text from that point to ExtractValue; ToInt and ToBool
 * use the Variant conversion and return the fallback when it fails.
 */
#include "core/IniText.h"

#include <algorithm>

#include "platform/win_variant.h"

namespace IniText {
namespace {

bool Find(std::u16string_view text, std::u16string_view pattern, std::u16string* value) {
    std::size_t at = text.find(pattern);
    if (at == std::u16string_view::npos) return false;
    // Passes the text from the match, so ExtractValue can skip the pattern by its length.
    ExtractValue(value, text.substr(at), pattern);
    return true;
}

}  // namespace

void GetString(std::u16string* out, std::u16string_view text, std::u16string_view pattern,
               std::u16string_view fallback) {
    std::u16string value;
    *out = Find(text, pattern, &value) ? std::move(value) : std::u16string(fallback);
}

int GetInt(std::u16string_view text, std::u16string_view pattern, int fallback) {
    std::u16string value;
    return Find(text, pattern, &value) ? ToInt(value, fallback) : fallback;
}

int GetBool(std::u16string_view text, std::u16string_view pattern, int fallback) {
    std::u16string value;
    return Find(text, pattern, &value) ? ToBool(value, fallback) : fallback;
}

void ExtractValue(std::u16string* out, std::u16string_view fromPattern, std::u16string_view pattern) {
    // Clamped, so a text shorter than the pattern gives an empty value. For [Width]="800", the
    // rest is 800", and the value stops at the quote as 800.
    std::u16string_view rest = fromPattern.substr(std::min(pattern.size(), fromPattern.size()));
    // A value that lost its closing quote ends with its line, so that it
    // cannot take in the entries of the lines below.
    *out = std::u16string(rest.substr(0, rest.find_first_of(u"\",\r\n")));
}

int ToInt(std::u16string_view value, int fallback) {
    win::Variant v = win::Variant::FromString(std::u16string(value));
    // Converted in place; text that does not parse as a 32-bit integer gives the fallback.
    if (win::FAILED(win::VariantChangeType(&v, v, 0, win::VT_I4))) return fallback;
    return v.lVal;
}

int ToBool(std::u16string_view value, int fallback) {
    win::Variant v = win::Variant::FromString(std::u16string(value));
    if (win::FAILED(win::VariantChangeType(&v, v, 0, win::VT_BOOL))) return fallback;
    // A true value comes back as -1, the Variant form of true.
    return v.boolVal;
}

}  // namespace IniText
