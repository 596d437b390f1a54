/*
 * Checks how MessageText splits a message into shown lines and builds the ruby row above each
 * line. Each test sets a text through SetMessageText and reads back the base text of a line, its
 * ruby row, its ruby flag and the count of pending lines. The cases cover ruby padding by
 * position, line breaks, cutting long ruby, and the reset a new text causes.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/win_text.h"
#include "script/MessageText.h"

namespace {

// "｜" marks the base start, "《...》" holds the ruby; 　 is U+3000.
const std::u16string kMark = u"\uFF5C";
const std::u16string kOpen = u"\u300A";
const std::u16string kClose = u"\u300B";
// A break is two code units, a backslash and then 'n', not a newline character.
const std::u16string kBreak = u"\\n";

// Ruby rows are padded with ideographic spaces, so the expected rows are built from runs of this
// filler.
std::u16string Fill(std::size_t n) { return std::u16string(n, u'\u3000'); }

TEST(MessageTextTest, RubyLayoutExamples) {
    struct Case {
        const char* what;
        std::u16string text;
        std::u16string line;
        std::u16string ruby;
    };
    const Case cases[] = {
        {"three over two at the line start", kMark + u"AB" + kOpen + u"abc" + kClose, u"AB", u"abc"},
        {"three over two after four characters", u"wxyz" + kMark + u"AB" + kOpen + u"abc" + kClose, u"wxyzAB",
         Fill(6) + u"abc"},
        {"one over one at the line start", kMark + u"A" + kOpen + u"a" + kClose, u"A", u" a "},
        {"one over one after two characters", u"xy" + kMark + u"A" + kOpen + u"a" + kClose, u"xyA",
         Fill(3) + u" a\u3000"},
        {"ruby that would start before the line replaces what stands there",
         kMark + u"AB" + kOpen + u"ab" + kClose + kMark + u"C" + kOpen + u"cdefgh" + kClose, u"ABC", u"cdefgh"},
        {"ruby without a closing bracket runs to the end", kMark + u"AB" + kOpen + u"abc", u"AB", u"abc"},
    };
    for (const Case& c : cases) {
        MessageText message;
        message.SetMessageText(c.text);
        EXPECT_EQ(message.GetLine(0), c.line) << c.what;
        // The ruby row is printed as UTF-8, so a failure shows the actual padding next to the case
        // name.
        EXPECT_EQ(message.GetRuby(0), c.ruby) << c.what << ": " << win::WideToUtf8(message.GetRuby(0));
        EXPECT_EQ(message.GetRubyFlag(0), 1) << c.what;
        EXPECT_EQ(message.GetRubyFlag(1), 0) << c.what;
        EXPECT_EQ(message.GetPendingLineCount(), 1) << c.what;
    }
}

// A second group on a line is placed from where the first group's ruby ended, not from the line
// start.
TEST(MessageTextTest, SecondGroupOnALineCountsFromTheFirst) {
    MessageText message;
    // Groups over "AB" (cells 0-3) and "CD" (cells 4.5-7.5) after one plain character.
    message.SetMessageText(kMark + u"AB" + kOpen + u"ab" + kClose + u"x" + kMark + u"CD" + kOpen + u"cd" + kClose);
    EXPECT_EQ(message.GetLine(0), u"ABxCD");
    // First: x 3, n 2, d 1, P 1, one filler. Second: x 3, d 1, P 1 + 1.5 = 2.5,
    // one filler less for the group before, then a blank as n < 3.
    EXPECT_EQ(message.GetRuby(0), Fill(1) + u"ab" + Fill(1) + u" cd");
}

// A text yields at most two lines, and even empty text counts as one pending line.
TEST(MessageTextTest, LineBreaks) {
    struct Case {
        const char* what;
        std::u16string text;
        int pending;
        std::u16string line0, line1;
    };
    const Case cases[] = {
        {"empty text shows one empty line", u"", 1, u"", u""},
        {"one break", u"first" + kBreak + u"second", 2, u"first", u"second"},
        {"a backslash before another unit stays", u"a\\b\\", 1, u"a\\b\\", u""},
        {"a second break drops the rest", u"1" + kBreak + u"2" + kBreak + u"3" + kBreak + u"4", 2, u"1", u"2"},
        {"ruby after a second break goes nowhere",
         u"1" + kBreak + u"2" + kBreak + kMark + u"AB" + kOpen + std::u16string(600, u'r') + kClose, 2, u"1", u"2"},
    };
    for (const Case& c : cases) {
        MessageText message;
        message.SetMessageText(c.text);
        EXPECT_EQ(message.GetPendingLineCount(), c.pending) << c.what;
        EXPECT_EQ(message.GetLine(0), c.line0) << c.what;
        EXPECT_EQ(message.GetLine(1), c.line1) << c.what;
        EXPECT_EQ(message.GetRuby(1), u"") << c.what;
    }
}

TEST(MessageTextTest, RubyOnTheSecondLineAndANewTextClearsTheOld) {
    MessageText message;
    message.SetMessageText(u"top" + kBreak + kMark + u"AB" + kOpen + u"abc" + kClose);
    EXPECT_EQ(message.GetRubyFlag(0), 0);
    EXPECT_EQ(message.GetRubyFlag(1), 1);
    EXPECT_EQ(message.GetRuby(1), u"abc");
    message.SetMessageText(u"plain");
    EXPECT_EQ(message.GetRuby(1), u"");
    EXPECT_EQ(message.GetRubyFlag(1), 0);
    EXPECT_EQ(message.GetLine(1), u"");
}

// A 600-unit ruby keeps only its first 511 units, and the whole bracket is still skipped, so "C"
// after it reaches the line.
TEST(MessageTextTest, LongRubyIsCutAndSkippedWhole) {
    MessageText message;
    message.SetMessageText(kMark + u"AB" + kOpen + std::u16string(600, u'r') + kClose + u"C");
    EXPECT_EQ(message.GetLine(0), u"ABC");
    EXPECT_EQ(message.GetRuby(0), std::u16string(511, u'r'));
}

}  // namespace
