/*
 * Checks the small core helpers one behaviour at a time: four-character codes and the 16-byte file
 * header built on them, zlib packing, the fit-or-empty rule of the wide and ANSI conversions, CPU
 * feature flags, the no-position point marker, and the message box's fallback to standard error.
 * The only state the tests share is windowCommands, which the message-box hook fills; the hook is
 * cleared before the checks so nothing later can add to it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/Compression.h"
#include "core/Cpu.h"
#include "core/Exception.h"
#include "core/FourCC.h"
#include "core/MessageBox.h"
#include "core/Point.h"
#include "core/TextUtil.h"
#include "core/TovanFileHeader.h"

namespace {

// Spells a code's four bytes lowest first, so FourCC("PI") reads back as "PI" followed by two
// blanks.
std::string Chars(std::uint32_t value) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(value >> (8 * i));
    return s;
}

TEST(FourCCTest, PaddedWithBlanksAndCutAtFour) {
    const std::pair<const char*, const char*> cases[] = {
        {"PI", "PI  "}, {"PIDXQ", "PIDX"}, {"", "    "}, {"DFLT", "DFLT"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Chars(FourCC(text).GetValue()), expected) << text;
    EXPECT_EQ(FourCC().GetValue(), 0x20202020u);
    EXPECT_EQ(FourCC("TVNF").GetValue(), 0x464E5654u);  // first character in the low byte
}

TEST(TovanFileHeaderTest, ReadsKindAndValueOrThrows) {
    unsigned char block[16];
    // The block is eight bytes of magic, then the kind's four characters, then a little-endian
    // value: 10 00 00 00 gives 16.
    std::memcpy(block, "TVNFile0PIDX\x10\x00\x00\x00", 16);
    TovanFileHeader header(block);
    EXPECT_EQ(header.GetKind(), FourCC("PIDX").GetValue());
    EXPECT_EQ(header.GetValue(), 16u);

    unsigned char other[16];
    // Read lowest byte first, 88 13 00 80 gives 0x80001388, so the top bit comes through as part
    // of an unsigned value.
    std::memcpy(other, "TVNFile0DFLT\x88\x13\x00\x80", 16);
    header.Read(other);
    EXPECT_EQ(header.GetValue(), 0x80001388u);

    unsigned char bad[16];
    std::memcpy(bad, "TVNFile1PACK\x01\x00\x00\x00", 16);
    // Only the eighth byte differs from a good header, and a Read that throws leaves the earlier
    // kind in place.
    EXPECT_THROW(header.Read(bad), NotTovanFileHeaderException);
    EXPECT_EQ(header.GetKind(), FourCC("DFLT").GetValue());  // unchanged
    std::memcpy(bad, "TVNGile0PACK\x01\x00\x00\x00", 16);
    EXPECT_THROW(TovanFileHeader{bad}, NotTovanFileHeaderException);
}

TEST(CompressionTest, RoundTripAndTooSmallOutput) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "[Key" + std::to_string(i) + "]=\"" + std::to_string(i * 7) + "\"\n";
    std::vector<unsigned char> packed(text.size() + 64);
    int packedLength = DeflateBuffer(text.data(), static_cast<int>(text.size()), packed.data(),
                                     static_cast<int>(packed.size()), -1);
    ASSERT_GT(packedLength, 2);
    EXPECT_EQ(packed[0], 0x78);  // zlib stream, not raw deflate or gzip

    std::vector<char> out(text.size());
    EXPECT_EQ(InflateBuffer(packed.data(), packedLength, out.data(), static_cast<int>(out.size())),
              static_cast<int>(text.size()));
    EXPECT_EQ(std::string(out.begin(), out.end()), text);
    // A buffer one byte short of the text, a stream missing its last byte, and bytes that form no
    // zlib stream all give -1, never a partial length.
    EXPECT_EQ(InflateBuffer(packed.data(), packedLength, out.data(), static_cast<int>(out.size()) - 1), -1);
    EXPECT_EQ(InflateBuffer(packed.data(), packedLength - 1, out.data(), static_cast<int>(out.size())), -1);
    EXPECT_EQ(InflateBuffer("garbage!", 8, out.data(), static_cast<int>(out.size())), -1);
    EXPECT_EQ(DeflateBuffer(text.data(), static_cast<int>(text.size()), packed.data(), 4, -1), -1);
}

TEST(TextUtilTest, ConversionsFitTheBufferOrGiveEmpty) {
    const char16_t* wide = u"設定A";  // 2 + 2 + 1 bytes in the ANSI code page
    char ansi[8];
    // The size counts the terminating zero: five bytes and the zero need 6, and with 5 the call
    // returns 0 and leaves an empty string.
    EXPECT_EQ(WideToAnsi(wide, ansi, 6), 6);
    EXPECT_EQ(std::strlen(ansi), 5u);
    std::memset(ansi, 'x', sizeof ansi);
    EXPECT_EQ(WideToAnsi(wide, ansi, 5), 0);
    EXPECT_EQ(ansi[0], '\0');

    char16_t back[8];
    const char* narrow = "\x90\xdd\x92\xe8" "A";
    // Three wide characters and the zero need 4 units, and the narrow bytes convert back to
    // exactly wide.
    EXPECT_EQ(AnsiToWide(narrow, back, 4), 4);
    EXPECT_EQ(std::u16string(back), wide);
    EXPECT_EQ(AnsiToWide(narrow, back, 3), 0);
    EXPECT_EQ(back[0], u'\0');
    // A lead byte without its trail is one default character, not an empty
    // text; it still has to fit.
    EXPECT_EQ(AnsiToWide("A\x81", back, 3), 3);
    EXPECT_EQ(std::u16string(back), u"A\u30FB");
    EXPECT_EQ(AnsiToWide("A\x81", back, 2), 0);
    EXPECT_EQ(back[0], u'\0');
}

TEST(CpuTest, SseFollowsTheFeatureBits) {
    DetectCpu();
#if defined(__x86_64__)
    EXPECT_TRUE(HasSse());  // part of every x86-64 processor
#endif
    // DetectCpu runs first so that both queries read detected flags; usability is expected to
    // match the feature bit.
    EXPECT_EQ(HasSse(), IsSseUsable());
}

TEST(PointTest, NoPositionMarker) {
    // 0x7FFFFFFF in either coordinate marks a point with no position, while a negative coordinate
    // such as -5 is an ordinary position.
    win::POINT p{0x7FFFFFFF, 3};
    EXPECT_FALSE(IsValidPoint(&p));
    p = {3, 0x7FFFFFFF};
    EXPECT_FALSE(IsValidPoint(&p));
    p = {-5, 7};
    EXPECT_TRUE(IsValidPoint(&p));
}

std::vector<int> windowCommands;

TEST(MessageBoxTest, WithoutDisplayGoesToStandardErrorBetweenWindowSteps) {
    SetMessageBoxWindowHook([](int command) { windowCommands.push_back(command); });
    testing::internal::CaptureStderr();
    ShowMessageBoxF(u"ExeModule", u"GraphicBase初期化エラー\nエラー番号「%d」です。%s", -3, u"!");
    std::u16string longText(3000, u'x');
    ShowMessageBox(longText.c_str(), u"cap", 0);
    std::string err = testing::internal::GetCapturedStderr();
    SetMessageBoxWindowHook(nullptr);

    EXPECT_NE(err.find("ExeModule"), std::string::npos);
    EXPECT_NE(err.find("エラー番号「-3」です。!"), std::string::npos);
    // The 3000-character text reaches standard error cut to exactly 1024 characters.
    EXPECT_NE(err.find(std::string(1024, 'x')), std::string::npos);
    EXPECT_EQ(err.find(std::string(1025, 'x')), std::string::npos);
    // Each of the two boxes sends a minimize command before its text and a restore after it, which
    // gives four commands.
    EXPECT_EQ(windowCommands, (std::vector<int>{win::SW_SHOWMINIMIZED, win::SW_RESTORE, win::SW_SHOWMINIMIZED,
                                                win::SW_RESTORE}));
}

}  // namespace
