/*
 * Exercises the title and popup screens through a fake host: keyboard navigation, the results
 * buttons set, close and cancel handling, which chip each screen draws for the selection, and the
 * popup's question picture. Tests aim the pointer at button centres from the local tables, latch
 * one input on the host and run Update, whose 1 or 0 says whether the screen keeps running. Create
 * takes the first selection from the pointer, so each case points before creating and destroys
 * afterwards.
 */
#include "screens/Popup.h"
#include "screens/Title.h"

#include <gtest/gtest.h>

#include "graphics/DXGraphicBase.h"
#include "screens/ScreenFiles.h"
#include "tests/screens/ScreenFixture.h"

namespace {

// The chip tables, as the tests see them.
const ChipRect kTitleButtons[] = {{0, 339, 91, 85, 1, 1},     {94, 339, 93, 85, 93, 1},
                                  {191, 339, 93, 85, 185, 1}, {286, 339, 92, 85, 278, 1},
                                  {381, 339, 93, 85, 370, 1}};
// Popup button 0 is yes and 1 is no, as the answer cases index them.
const ChipRect kPopupButtons[] = {{259, 323, 125, 43, 1, 1}, {417, 323, 125, 42, 127, 1}};

enum Key { kUp, kDown, kLeft, kRight };

class PopupTitleTest : public ScreenTest {
protected:
    // Both listeners are removed before Destroy so no frame reaches a destroyed screen.
    void TearDown() override {
        DXGraphicBase::RemoveRenderListener(&title);
        DXGraphicBase::RemoveRenderListener(&popup);
        title.Destroy();
        popup.Destroy();
        ScreenTest::TearDown();
    }
    void PointAt(const ChipRect& r) { PointAtCanvas(host, r.x + r.width / 2, r.y + r.height / 2); }
    // (700, 100) is clear of every title and popup button, so Create starts with selection -1.
    void PointAtNothing() { PointAtCanvas(host, 700, 100); }
    void Press(Key key) {
        // The latch order must match the Key enum.
        int* latches[] = {&host.pending.up, &host.pending.down, &host.pending.left, &host.pending.right};
        *latches[key] = 1;
    }
    FakeHost host;
    Title title{&host};
    Popup popup{&host};
};

TEST_F(PopupTitleTest, TitleKeysMoveByItsNavigationTable) {
    StartIn(Layout::kWide);
    struct Case {
        int from;
        Key key;
        int to;
    };
    // Left and right follow a fixed table rather than index order: from 1 or 2, left goes to 0 and
    // right to 3. With nothing selected, left picks 4 and right picks 0. Up from 0 and down from 3
    // stay put.
    const Case cases[] = {
        {0, kLeft, 4},  {1, kLeft, 0},  {2, kLeft, 0},  {3, kLeft, 0},  {4, kLeft, 3},  {-1, kLeft, 4},
        {0, kRight, 3}, {1, kRight, 3}, {2, kRight, 3}, {3, kRight, 4}, {4, kRight, 0}, {-1, kRight, 0},
        {0, kUp, 0},    {3, kDown, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " key " << c.key);
        if (c.from < 0) PointAtNothing(); else PointAt(kTitleButtons[c.from]);
        ASSERT_EQ(1, title.Create());
        ASSERT_EQ(c.from, title.GetSelection());
        Press(c.key);
        EXPECT_EQ(1, title.Update());
        EXPECT_EQ(c.to, title.GetSelection());
        title.Destroy();
    }

    // Right four times from button 0 visits 3, 4, 0, 3.
    PointAt(kTitleButtons[0]);
    ASSERT_EQ(1, title.Create());
    // Right never lands on 1 or 2, so from 0 it cycles 3, 4, 0.
    for (int expected : {3, 4, 0, 3}) {
        Press(kRight);
        title.Update();
        EXPECT_EQ(expected, title.GetSelection());
    }
}

TEST_F(PopupTitleTest, TitleButtonsSetItsResult) {
    StartIn(Layout::kFourThree);
    // Button clicked -> Update's answer and the result.
    const struct {
        int button, update, result;
    } cases[] = {{0, 0, Title::kStartGame}, {1, 1, Title::kShowTitle}, {2, 1, Title::kShowTitle},
                 {3, 0, Title::kOpenOption}, {4, 0, Title::kQuit}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        title.SetResult(0);
        PointAt(kTitleButtons[c.button]);
        ASSERT_EQ(1, title.Create());
        host.pending.leftClick = 1;
        EXPECT_EQ(c.update, title.Update());
        EXPECT_EQ(c.result, title.GetResult());
        title.Destroy();
    }

    // No back action; the window closing (a close request) means quit, and
    // clearing it shows the title again. Create keeps the result.
    title.SetResult(0);
    PointAtNothing();
    ASSERT_EQ(1, title.Create());
    // Right-click and cancel change nothing. SetResult(1) acts as the close request, so the next
    // Update ends with kQuit.
    host.pending.rightClick = host.pending.cancel = 1;
    EXPECT_EQ(1, title.Update());
    title.SetResult(1);
    EXPECT_EQ(0, title.Update());
    EXPECT_EQ(Title::kQuit, title.GetResult());
    title.Destroy();
    // A second Create leaves kQuit in place. Only SetResult(0), which reads back as kShowTitle,
    // lets Update run on.
    ASSERT_EQ(1, title.Create());
    EXPECT_EQ(Title::kQuit, title.GetResult());
    title.SetResult(0);
    EXPECT_EQ(Title::kShowTitle, title.GetResult());
    EXPECT_EQ(1, title.Update());
}

TEST_F(PopupTitleTest, TitleHighlightsOnlyTheButtonsThatAct) {
    RefPtr<Image> base = LoadPackPicture(kTitleFiles.pictures[0]);
    RefPtr<Image> chip = LoadPackPicture(kTitleFiles.chip);
    ASSERT_TRUE(base && chip);
    // Runs in both layouts so the chip positions are checked in each.
    for (Layout layout : {Layout::kFourThree, Layout::kWideFull}) {
        SCOPED_TRACE(LayoutName(layout));
        StartIn(layout);
        for (int hovered = 0; hovered < 5; ++hovered) {
            SCOPED_TRACE(hovered);
            PointAt(kTitleButtons[hovered]);
            ASSERT_EQ(1, title.Create());
            EXPECT_EQ(hovered, title.GetSelection());
            auto frame = Draw(title);
            for (int i = 0; i < 5; ++i) {
                // Only buttons 0, 3 and 4 draw a hover chip.
                const bool lit = i == hovered && (i == 0 || i == 3 || i == 4);
                EXPECT_EQ(lit ? 1 : 0, ShowsChip(frame, *base, *chip, kTitleButtons[i])) << "chip " << i;
            }
            title.Destroy();
        }
    }
}

TEST_F(PopupTitleTest, PopupAnswersAndWhatTheyWriteBack) {
    StartIn(Layout::kWide);
    // How the question is answered -> confirmed flag and the screen request written.
    enum Answer { kClickYes, kClickNo, kKeysToNoAndDecide, kRightClick, kCancelKey };
    const struct {
        int exitPicture, returnScreen;
        Answer answer;
        int confirmedBefore, confirmed, menuType;
    } cases[] = {
        {1, 8, kClickYes, 0, 1, -1},         {1, 8, kClickNo, 1, 0, 8},  {0, 1, kKeysToNoAndDecide, 0, 0, 1},
        {1, 2, kClickNo, 0, 0, 2},           {0, 1, kRightClick, 1, 1, 1},  // cancel keeps the flag
        {1, 8, kCancelKey, 0, 0, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "answer " << c.answer << " return " << c.returnScreen);
        host.menuType = -1;
        popup.SetExitPicture(c.exitPicture);
        popup.SetReturnScreen(c.returnScreen);
        popup.SetConfirmed(c.confirmedBefore);
        PointAtNothing();
        ASSERT_EQ(1, popup.Create());
        // With the pointer on nothing, the first Update just runs; the answer's input is acted on
        // by the Update after the switch.
        EXPECT_EQ(1, popup.Update());
        switch (c.answer) {
        case kClickYes:
        case kClickNo:
            PointAt(kPopupButtons[c.answer == kClickYes ? 0 : 1]);
            popup.Update();
            host.pending.leftClick = 1;
            break;
        case kKeysToNoAndDecide:
            Press(kRight);  // -1 -> 0
            EXPECT_EQ(1, popup.Update());
            Press(kRight);
            EXPECT_EQ(1, popup.Update());
            Press(kRight);  // stays at 1
            EXPECT_EQ(1, popup.Update());
            EXPECT_EQ(1, popup.GetSelection());
            host.pending.decide = 1;
            break;
        case kRightClick:
            host.pending.rightClick = 1;
            break;
        case kCancelKey:
            host.pending.cancel = 1;
            break;
        }
        // Every answer ends the popup.
        EXPECT_EQ(0, popup.Update());
        EXPECT_EQ(c.confirmed, popup.IsConfirmed());
        EXPECT_EQ(c.menuType, host.menuType);
        popup.Destroy();
    }
}

TEST_F(PopupTitleTest, PopupShowsItsQuestionAndTheSelectedAnswer) {
    RefPtr<Image> chip = LoadPackPicture(kPopupFiles.chip);
    for (Layout layout : {Layout::kFourThree, Layout::kWide, Layout::kWideFull}) {
        SCOPED_TRACE(LayoutName(layout));
        StartIn(layout);
        for (int exitPicture : {1, 0}) {
            // exitPicture 1 shows pictures[0] and 0 shows pictures[1]. The other picture serves
            // only to find where the two questions differ.
            RefPtr<Image> base = LoadPackPicture(kPopupFiles.pictures[exitPicture ? 0 : 1]);
            RefPtr<Image> other = LoadPackPicture(kPopupFiles.pictures[exitPicture ? 1 : 0]);
            ASSERT_TRUE(base && other && chip);
            popup.SetExitPicture(exitPicture);
            // Pointing at no makes Create select 1, so its chip shows first.
            PointAt(kPopupButtons[1]);
            ASSERT_EQ(1, popup.Create());
            // Left moves to yes and stops there.
            auto frame = Draw(popup);
            EXPECT_EQ(0, ShowsChip(frame, *base, *chip, kPopupButtons[0]));
            EXPECT_EQ(1, ShowsChip(frame, *base, *chip, kPopupButtons[1]));
            for (int i = 0; i < 2; ++i) {
                Press(kLeft);
                popup.Update();
            }
            EXPECT_EQ(0, popup.GetSelection());
            frame = Draw(popup);
            EXPECT_EQ(1, ShowsChip(frame, *base, *chip, kPopupButtons[0]));
            EXPECT_EQ(0, ShowsChip(frame, *base, *chip, kPopupButtons[1]));
            // The question's own picture: a spot of its heading where the two pictures differ.
            bool found = false;
            // Looks for the first pixel where the two question pictures differ by more than 30 and
            // whose 2 by 2 block is one colour, so the centre sample does not fall on an edge. The
            // frame there must match the shown picture within 3.
            for (int y = 1; y + 1 < base->GetHeight() && !found; ++y) {
                for (int x = 1; x + 1 < base->GetWidth() && !found; ++x) {
                    if (ColorDistance(PixelOf(*base, x, y), PixelOf(*other, x, y)) > 30 &&
                        PixelOf(*base, x, y) == PixelOf(*base, x + 1, y) &&
                        PixelOf(*base, x, y) == PixelOf(*base, x, y + 1) &&
                        PixelOf(*base, x, y) == PixelOf(*base, x + 1, y + 1)) {
                        found = true;
                        EXPECT_LE(ColorDistance(PixelOf(*base, x, y), At(frame, PixelX(x + 0.5f), PixelY(y + 0.5f))), 3);
                    }
                }
            }
            EXPECT_TRUE(found);
            popup.Destroy();
        }
    }
}

TEST_F(PopupTitleTest, MissingPicturesLeaveAScreenThatDrawsNothingButRuns) {
    StartIn(Layout::kWide);
    // Nothing created: Destroy reports so, Update runs, and the close request still ends it.
    EXPECT_EQ(0, popup.Destroy());
    EXPECT_EQ(0, title.Destroy());
    EXPECT_EQ(1, title.Update());
    title.SetResult(1);
    EXPECT_EQ(0, title.Update());
    // With nothing created and drawn, the frame at (400, 400) must hold exactly this value.
    EXPECT_EQ(0xFF000000u, At(Draw(title), 400, 400));
}

}  // namespace
