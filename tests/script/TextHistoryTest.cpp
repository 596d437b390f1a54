/*
 * Tests for TextHistory. It keeps (name, text) pairs numbered from 0 in the order they were added.
 * Get copies both into caller buffers whose capacities count the terminator. It fails for a bad
 * index or a part that does not fit, even though the name may already have been copied.
 */
#include <gtest/gtest.h>

#include <vector>

#include "script/TextHistory.h"

namespace {

TEST(TextHistoryTest, LinesAreNumberedInOrder) {
    RefPtr<TextHistory> history(new TextHistory);
    EXPECT_EQ(history->GetLineCount(), 0);
    history->Add(u"A", u"first");
    history->Add(u"", u"second");
    history->Add(u"C", u"third");
    EXPECT_EQ(history->GetLineCount(), 3);

    char16_t name[8], text[16];
    // Index 1 is the second Add; its empty name comes back as an empty string.
    ASSERT_TRUE(history->Get(1, name, 8, text, 16));
    EXPECT_EQ(std::u16string(name), u"");
    EXPECT_EQ(std::u16string(text), u"second");
    ASSERT_TRUE(history->Get(2, name, 8, text, 16));
    EXPECT_EQ(std::u16string(text), u"third");
    EXPECT_FALSE(history->Get(3, name, 8, text, 16));
    EXPECT_FALSE(history->Get(-1, name, 8, text, 16));
}

TEST(TextHistoryTest, PartsThatDoNotFitFailWhole) {
    RefPtr<TextHistory> history(new TextHistory);
    // 63 and 511 units fit capacities of 64 and 512 with their terminators; 64 and 512 units do
    // not.
    history->Add(std::u16string(63, u'n'), std::u16string(511, u't'));
    history->Add(std::u16string(64, u'n'), u"x");
    history->Add(u"n", std::u16string(512, u't'));

    struct Case {
        int id;
        int nameCap, textCap;
        bool result;
        bool nameCopied, textCopied;
    };
    const Case cases[] = {
        {0, 64, 512, true, true, true},
        {1, 64, 512, false, false, false},   // 64 units need 65
        {2, 64, 512, false, true, false},    // the name is copied first
        {0, 0, 512, false, false, false},
        {0, -1, 512, false, false, false},   // a negative capacity holds nothing
        {0, 64, -512, false, true, false},
    };
    for (const Case& c : cases) {
        // The buffers are prefilled with '#' so any write, or any cell left untouched, shows; 600
        // is more than every capacity used.
        std::vector<char16_t> name(600, u'#'), text(600, u'#');
        EXPECT_EQ(history->Get(c.id, name.data(), c.nameCap, text.data(), c.textCap), c.result) << c.id;
        EXPECT_EQ(name[0] != u'#', c.nameCopied) << c.id << " " << c.nameCap;
        EXPECT_EQ(text[0] != u'#', c.textCopied) << c.id << " " << c.textCap;
        // Nothing beyond the capacity is touched.
        if (c.nameCap >= 0) {
            EXPECT_EQ(name[c.nameCap], u'#');
        }
        if (c.textCap >= 0) {
            EXPECT_EQ(text[c.textCap], u'#');
        }
    }
    std::vector<char16_t> text(512);
    // A null name buffer makes Get fail.
    EXPECT_FALSE(history->Get(0, nullptr, 64, text.data(), 512));
}

}  // namespace
