#pragma once
// Reader of settings text: entries of a key in square brackets, an equals
// sign and a value in double quotes ([Width]="800"), anywhere in the text. A
// pattern is an entry's opening ([Width]=" with the quote); the callers build
// it. The first occurrence of the pattern wins, wherever it stands; the value
// runs to the next double quote, comma or line end (or the end of the text),
// unchanged.
// To read a repeated key, pass the text from behind the earlier occurrence.
#include <string>
#include <string_view>

namespace IniText {

// out = the value, or the fallback when the pattern does not occur.
void GetString(std::u16string* out, std::u16string_view text, std::u16string_view pattern,
               std::u16string_view fallback);
// The value converted by ToInt; the fallback when the pattern does not occur.
int GetInt(std::u16string_view text, std::u16string_view pattern, int fallback);
// The value converted by ToBool (-1 true, 0 false); the fallback when the
// pattern does not occur.
int GetBool(std::u16string_view text, std::u16string_view pattern, int fallback);

// The value of the entry whose pattern starts `fromPattern`.
void ExtractValue(std::u16string* out, std::u16string_view fromPattern, std::u16string_view pattern);

// Conversions as VariantChangeType does them from a string; a value that
// does not convert gives the fallback.
int ToInt(std::u16string_view value, int fallback = 0);
int ToBool(std::u16string_view value, int fallback = 0);

}  // namespace IniText
