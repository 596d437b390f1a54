/*
 * Checks the platform layer's text and variant conversions against fixed expectations: CP932 to
 * UTF-16 and back, UTF-8 to UTF-16 with U+FFFD for bad input, path bytes that round-trip through
 * UTF-16 by escaping each non-UTF-8 byte as a lone low surrogate U+DC80..U+DCFF, bounded wide
 * formatting, and VariantChangeType between strings, integers, floats and booleans. Each
 * table-driven case tags its failures with its name or text, so a failing row can be found.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/win_text.h"
#include "platform/win_variant.h"

namespace {

TEST(Text, Cp932RoundTripKeepsBackslashAndJapanese) {
    // 0x5C must stay a backslash (the "\n" escape of scripts depends on it).
    const std::string ansi = "\x82\xA0\x5Cn\x8A\xBF\x8E\x9A";  // あ \ n 漢 字
    std::u16string wide;
    ASSERT_TRUE(win::AnsiToWide(ansi, &wide));
    EXPECT_EQ(wide, u"\u3042\\n\u6F22\u5B57");
    std::string back;
    ASSERT_TRUE(win::WideToAnsi(wide, &back));
    EXPECT_EQ(back, ansi);
}

TEST(Text, BadAnsiBytesBecomeTheDefaultCharacter) {
    struct Case {
        const char* what;
        std::string ansi;
        std::u16string wide;
    } cases[] = {
        {"lead byte cut off at the end", "a\x82", u"a\u30FB"},
        {"byte that starts nothing", "a\xFD\x82\xA0", u"a\u30FB\u3042"},
        {"lead byte before a quote", "\x81\"b", u"\u30FB\"b"},
        {"two stray bytes", "\x80\xA0", u"\u30FB\u30FB"},
    };
    for (const Case& c : cases) {
        // Starting from "x" shows that the conversion replaces the output instead of appending to
        // it. Each bad byte becomes U+30FB. A lead byte followed by a byte that cannot complete
        // it, such as a quote, yields one U+30FB and keeps the quote.
        std::u16string wide = u"x";
        EXPECT_TRUE(win::AnsiToWide(c.ansi, &wide)) << c.what;
        EXPECT_EQ(wide, c.wide) << c.what;
    }
    // Seeded with "x" so the check below shows that a failed conversion leaves the output empty
    // rather than holding partial text.
    std::string ansi = "x";
    EXPECT_FALSE(win::WideToAnsi(u"\U0001F600", &ansi));  // not in CP932
    EXPECT_TRUE(ansi.empty());
}

TEST(Text, Utf8Conversions) {
    EXPECT_EQ(win::WideToUtf8(u"a\u3042"), "a\xE3\x81\x82");
    EXPECT_EQ(win::Utf8ToWide("a\xE3\x81\x82"), u"a\u3042");
    EXPECT_EQ(win::Utf8ToWide("\xFF"), u"\uFFFD");
    EXPECT_EQ(win::Utf8ToWide("\xC0\xAF"), u"\uFFFD\uFFFD");  // an overlong "/" is no "/"
    // Unlike WidePathToUtf8, the plain conversion does not turn the escape U+DC83 back into byte
    // 0x83. A lone surrogate becomes U+FFFD, whose UTF-8 is EF BF BD.
    EXPECT_EQ(win::WideToUtf8(std::u16string(u"\xDC83")), "\xEF\xBF\xBD");
}

// Path names are bytes: whatever they hold comes back unchanged from the
// wide form; the bytes that are not UTF-8 travel as U+DC80..U+DCFF.
TEST(Text, PathBytesRoundTrip) {
    const struct {
        const char* name;
        std::string bytes;
        std::u16string wide;
    } cases[] = {
        {"ASCII", "Game/Packs", u"Game/Packs"},
        {"UTF-8", "a\xE3\x81\x82\xF0\x9F\x98\x80", u"a\u3042\U0001F600"},
        {"CP932", "\x83\x51\x81\x5B\x83\x80", u"\xDC83Q\xDC81[\xDC83\xDC80"},
        {"cut sequence", "\xE3\x81/x", u"\xDCE3\xDC81/x"},
        {"overlong slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
        {"encoded surrogate", "\xED\xB2\x80", u"\xDCED\xDCB2\xDC80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
    };
    // Each row is checked both ways, so decoding must give exactly the listed wide form and
    // encoding must give back the exact bytes. In the cut sequence, E3 81 is followed by no
    // continuation byte, so each byte becomes 0xDC00 plus the byte: DCE3, DC81.
    for (const auto& c : cases) {
        EXPECT_EQ(win::Utf8PathToWide(c.bytes), c.wide) << c.name;
        EXPECT_EQ(win::WidePathToUtf8(c.wide), c.bytes) << c.name;
    }
    // Every byte, and byte strings of every kind, round-trip.
    std::string all;
    // Starts at 1, so the zero byte is never tried. The random strings below likewise replace a
    // zero byte with 0xE3.
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(win::WidePathToUtf8(win::Utf8PathToWide(all)), all);
    std::uint32_t seed = 12345;
    for (int n = 0; n < 2000; ++n) {
        std::string bytes;
        for (int i = 0; i < 12; ++i) {
            // Linear congruential step: the top eight bits of the 32-bit seed give each byte, and
            // the fixed seed makes a failure repeat.
            seed = seed * 1103515245u + 12345u;
            const auto b = static_cast<unsigned char>(seed >> 24);
            bytes += static_cast<char>(b == 0 ? 0xE3 : b);
        }
        ASSERT_EQ(win::WidePathToUtf8(win::Utf8PathToWide(bytes)), bytes);
    }
    // Other unpaired surrogates are no bytes of a name.
    EXPECT_EQ(win::WidePathToUtf8(std::u16string(u"\xD800/\xDC7F")), "\xEF\xBF\xBD/\xEF\xBF\xBD");
}

// The other way, from the wide form to bytes and back: text without lone
// surrogates, and escapes of bytes that are not UTF-8, come back unchanged.
// Other lone surrogates, and escapes whose bytes spell UTF-8, do not: a wide
// text that did not come from a path can name another file than it says.
TEST(Text, WidePathsRoundTripThroughBytesUnlessTheyHoldOtherSurrogates) {
    const struct {
        const char* name;
        std::u16string wide;
        std::u16string back;
    } cases[] = {
        {"ASCII", u"Save/Slot01", u"Save/Slot01"},
        {"Japanese", u"\u7B2C\u4E00\u8A71", u"\u7B2C\u4E00\u8A71"},
        {"pair", u"a\U0001F600", u"a\U0001F600"},
        {"escapes of bytes that are not UTF-8", u"\xDC83Q\xDC81[\xDCFF", u"\xDC83Q\xDC81[\xDCFF"},
        {"cut sequence", u"\xDCE3\xDC81/", u"\xDCE3\xDC81/"},
        {"escapes that spell UTF-8", u"\xDCC3\xDCA9", u"\u00E9"},
        {"no escape", u"\xDC41\xDC7F", u"\uFFFD\uFFFD"},
        {"high surrogate alone", u"a\xD800" u"b", u"a\uFFFDb"},
        {"pair reversed", u"\xDE00\xD83D", u"\uFFFD\uFFFD"},
    };
    // Round trip from the wide side. DC83 escapes a byte that is not UTF-8 and comes back
    // unchanged, while DCC3 DCA9 become the bytes C3 A9, which decode as U+00E9. DC41 and DC7F lie
    // below DC80, escape no byte, and become U+FFFD.
    for (const auto& c : cases) {
        EXPECT_EQ(win::Utf8PathToWide(win::WidePathToUtf8(c.wide)), c.back) << c.name;
    }
    // Any units outside the surrogates, and pairs, come back.
    std::uint32_t seed = 54321;
    for (int n = 0; n < 2000; ++n) {
        std::u16string wide;
        for (int i = 0; i < 8; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The top 16 bits make one unit. A high surrogate is always followed by a low one
            // built from the seed's low 10 bits, and lone low surrogates are dropped, so each
            // string is valid UTF-16 of at most 16 units.
            const auto unit = static_cast<char16_t>(seed >> 16);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                wide += unit;
                wide += static_cast<char16_t>(0xDC00 + (seed & 0x3FF));
            } else if (unit < 0xDC00 || unit > 0xDFFF) {
                wide += unit;
            }
        }
        ASSERT_EQ(win::Utf8PathToWide(win::WidePathToUtf8(wide)), wide) << n;
    }
}

TEST(Text, FormatWide) {
    // The first argument bounds the result length: with 5, "abcdefgh" is cut to its first five
    // units. %hs takes a narrow char string among the wide arguments.
    EXPECT_EQ(win::FormatWide(1024, u"[%s]=\"%d\"\n", u"Key", -5), u"[Key]=\"-5\"\n");
    EXPECT_EQ(win::FormatWide(1024, u"%02d|%-4s|%hs|%%", 7, u"ab", "n"), u"07|ab  |n|%");
    EXPECT_EQ(win::FormatWide(5, u"%s", u"abcdefgh"), u"abcde");
}

struct ToIntCase {
    const char16_t* text;
    win::HRESULT hr;
    int value;
};

TEST(Variant, StringToIntegerAsAutomationDoes) {
    // Fractions round half to even: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. A thousands comma,
    // an exponent and the &H hex prefix are accepted, so 1F gives 31. The int32 range is exact:
    // 2147483648 overflows while -2147483648 fits.
    const ToIntCase cases[] = {
        {u"800", win::S_OK, 800},   {u"-12", win::S_OK, -12},      {u" 42 ", win::S_OK, 42},
        {u"+3", win::S_OK, 3},      {u"2.5", win::S_OK, 2},        {u"3.5", win::S_OK, 4},
        {u"-2.5", win::S_OK, -2},   {u"1,000", win::S_OK, 1000},   {u"1e3", win::S_OK, 1000},
        {u"&H1F", win::S_OK, 31},   {u"", win::DISP_E_TYPEMISMATCH, 0},
        {u" ", win::DISP_E_TYPEMISMATCH, 0},     {u"abc", win::DISP_E_TYPEMISMATCH, 0},
        {u"12abc", win::DISP_E_TYPEMISMATCH, 0}, {u"True", win::DISP_E_TYPEMISMATCH, 0},
        {u"2147483648", win::DISP_E_OVERFLOW, 0}, {u"-2147483648", win::S_OK, INT32_MIN},
    };
    for (const auto& c : cases) {
        // Preloaded with -777 so a failed conversion can be shown to leave the destination
        // untouched.
        win::Variant out = win::Variant::FromInt(-777);
        win::HRESULT hr = win::VariantChangeType(&out, win::Variant::FromString(c.text), 0, win::VT_I4);
        EXPECT_EQ(hr, c.hr) << win::WideToUtf8(c.text);
        if (hr == win::S_OK) {
            EXPECT_EQ(out.vt, win::VT_I4);
            EXPECT_EQ(out.lVal, c.value) << win::WideToUtf8(c.text);
        } else {
            EXPECT_EQ(out.lVal, -777);  // unchanged on failure
        }
    }
}

TEST(Variant, StringToBoolean) {
    struct Case {
        const char16_t* text;
        win::HRESULT hr;
        win::VARIANT_BOOL value;
    } cases[] = {
        {u"True", win::S_OK, win::VARIANT_TRUE},  {u"false", win::S_OK, win::VARIANT_FALSE},
        {u"1", win::S_OK, win::VARIANT_TRUE},     {u"5", win::S_OK, win::VARIANT_TRUE},
        {u"0", win::S_OK, win::VARIANT_FALSE},    {u"-1", win::S_OK, win::VARIANT_TRUE},
        {u"0.0", win::S_OK, win::VARIANT_FALSE},  {u"", win::DISP_E_TYPEMISMATCH, 0},
        {u"yes", win::DISP_E_TYPEMISMATCH, 0},
    };
    for (const auto& c : cases) {
        // Any nonzero number, including 5 and -1, is true, and zero written as 0.0 is false. Of
        // the words, True and false are accepted in the capitalizations shown, while yes is a type
        // mismatch.
        win::Variant out;
        EXPECT_EQ(win::VariantChangeType(&out, win::Variant::FromString(c.text), 0, win::VT_BOOL), c.hr)
            << win::WideToUtf8(c.text);
        if (c.hr == win::S_OK) {
            EXPECT_EQ(out.boolVal, c.value) << win::WideToUtf8(c.text);
        }
    }
}

TEST(Variant, NumbersAndBooleansToString) {
    win::Variant out;
    // The same out is used for every conversion in this test.
    ASSERT_EQ(win::VariantChangeType(&out, win::Variant::FromInt(-15), 0, win::VT_BSTR), win::S_OK);
    EXPECT_EQ(out.bstrVal, u"-15");
    ASSERT_EQ(win::VariantChangeType(&out, win::Variant::FromFloat(1.5f), 0, win::VT_BSTR), win::S_OK);
    EXPECT_EQ(out.bstrVal, u"1.5");
    // 0.1f is not exactly 0.1, yet the text is 0.1, so the conversion does not print every digit
    // of the stored value.
    ASSERT_EQ(win::VariantChangeType(&out, win::Variant::FromFloat(0.1f), 0, win::VT_BSTR), win::S_OK);
    EXPECT_EQ(out.bstrVal, u"0.1");
    // VARIANT_ALPHABOOL asks for the word True instead of a number.
    ASSERT_EQ(win::VariantChangeType(&out, win::Variant::FromBool(true), win::VARIANT_ALPHABOOL, win::VT_BSTR),
              win::S_OK);
    EXPECT_EQ(out.bstrVal, u"True");
    // A float converts to an integer with the same half-to-even rounding as text: 2.5 gives 2.
    ASSERT_EQ(win::VariantChangeType(&out, win::Variant::FromFloat(2.5f), 0, win::VT_I4), win::S_OK);
    EXPECT_EQ(out.lVal, 2);
}

}  // namespace
