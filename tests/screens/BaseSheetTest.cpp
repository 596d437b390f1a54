#include "screens/BaseSheet.h"

#include <gtest/gtest.h>

#include "graphics/DXGraphicBase.h"
#include "tests/screens/ScreenFixture.h"

namespace {

constexpr std::uint32_t kBlack = 0xFF000000u;
constexpr std::uint32_t kBand = 0xFF182840u;  // SysBase rows 0-60 and 390-449
constexpr std::uint32_t kField = 0xFF101C2Cu;  // SysBase elsewhere

class BaseSheetTest : public ScreenTest {
protected:
    void TearDown() override {
        DXGraphicBase::RemoveRenderListener(&sheet);
        sheet.Unload();
        ScreenTest::TearDown();
    }
    std::vector<std::uint32_t> Draw() { return DrawWith(&sheet, 9250); }
    std::uint32_t CanvasPixel(const std::vector<std::uint32_t>& frame, float x, float y) {
        return At(frame, PixelX(x), PixelY(y));
    }
    FakeHost host;
    BaseSheet sheet{&host};
};

TEST_F(BaseSheetTest, FillsTheCanvasInEachLayout) {
    for (Layout layout : {Layout::kFourThree, Layout::kWide, Layout::kWideFull}) {
        SCOPED_TRACE(LayoutName(layout));
        StartIn(layout);
        ASSERT_EQ(1, sheet.Load(u"System/System/SysBase.png"));
        auto frame = Draw();
        EXPECT_EQ(kBand, CanvasPixel(frame, 0, 0));
        EXPECT_EQ(kBand, CanvasPixel(frame, 799, 30));
        EXPECT_EQ(kField, CanvasPixel(frame, 400, 200));
        EXPECT_EQ(kBand, CanvasPixel(frame, 799, 449));
        if (layout == Layout::kFourThree) {
            EXPECT_EQ(kBlack, At(frame, 400, 74));  // above the canvas
            EXPECT_EQ(kBlack, At(frame, 400, 525));  // below it
        }
        if (layout == Layout::kWideFull) {
            EXPECT_EQ(kBand, At(frame, 1279, 719));  // the whole content area
        }
        sheet.Unload();
    }
}

// Each step: time since the first call, the step's result, visible height, alpha.
struct Step {
    std::uint32_t at;
    int done;
    float height;
    std::uint32_t alpha;
};

TEST_F(BaseSheetTest, StretchInGrowsDownwardAndRampsAlphaOverItsTime) {
    StartIn(Layout::kFourThree);
    ASSERT_EQ(1, sheet.Load(u"System/System/SysBase.png"));
    const std::uint32_t start = host.now = 0xFFFFFF00u;  // the clock wraps during the stretch
    const Step steps[] = {{0, 0, 0.0f, 0},     {375, 0, 225.0f, 127}, {749, 0, 449.4f, 254},
                          {750, 1, 450.0f, 255}, {1000, 0, 0.0f, 0},  {1750, 1, 450.0f, 255}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at);
        host.now = start + step.at;
        EXPECT_EQ(step.done, sheet.StretchIn(750));
        EXPECT_NEAR(step.height, sheet.GetVisibleHeight(), 0.01f);
        EXPECT_EQ(step.alpha, sheet.GetColor() >> 24);
        EXPECT_EQ(0xFFFFFFu, sheet.GetColor() & 0xFFFFFFu);
    }

    // Halfway, the whole picture is squeezed into the upper half at half alpha.
    host.now = 0;
    sheet.StretchIn(750);
    host.now = 375;
    sheet.StretchIn(750);
    auto frame = Draw();
    const std::uint32_t halfBand = At(frame, 400, 75 + 20);  // band row 40 of 60, squeezed to row 20
    EXPECT_LE(ColorDistance(halfBand, 0xFF0C1420u), 2) << std::hex << halfBand;
    EXPECT_EQ(kBlack, At(frame, 400, 75 + 230));  // below the drawn half
}

TEST_F(BaseSheetTest, FadeFinishesExactlyOnceAndStartsOverWhenCalledAgain) {
    StartIn(Layout::kWide);
    ASSERT_EQ(1, sheet.Load(u"System/System/SysBase.png"));
    for (int fadeIn : {1, 0}) {
        SCOPED_TRACE(fadeIn);
        int finished = 0;
        std::uint32_t previousAlpha = fadeIn ? 0 : 256;
        for (std::uint32_t t = 0; t <= 512; t += 16) {
            host.now = 100000 + t;
            finished += sheet.Fade(fadeIn, 500);
            std::uint32_t alpha = sheet.GetColor() >> 24;
            if (fadeIn) {
                EXPECT_GE(alpha, previousAlpha);
            } else {
                EXPECT_LE(alpha, previousAlpha);
            }
            previousAlpha = alpha;
        }
        EXPECT_EQ(1, finished);
        EXPECT_EQ(fadeIn ? 0xFFFFFFFFu : 0x00FFFFFFu, sheet.GetColor());
        // The last call finished; the next one is the first of a new fade.
        host.now = 200000;
        EXPECT_EQ(0, sheet.Fade(fadeIn, 500));
        EXPECT_EQ(fadeIn ? 0u : 255u, sheet.GetColor() >> 24);
        host.now = 200500;
        EXPECT_EQ(1, sheet.Fade(fadeIn, 500));
    }
    // Faded out: nothing shows.
    EXPECT_EQ(kBlack, Draw()[100 * 800 + 400]);
}

TEST_F(BaseSheetTest, StretchFromBottomGrowsUpAndShrinksDown) {
    StartIn(Layout::kWide);
    ASSERT_EQ(1, sheet.Load(u"System/System/SysBase.png"));
    struct Case {
        int show;
        std::uint32_t at;
        int done;
        float offset, height;
    };
    const Case cases[] = {{1, 0, 0, 450, 0},    {1, 250, 0, 225, 225}, {1, 500, 1, 0, 450},
                          {0, 0, 0, 0, 450},    {0, 100, 0, 90, 360},  {0, 500, 1, 450, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "show " << c.show << " at " << c.at);
        host.now = 7000 + c.at;
        EXPECT_EQ(c.done, sheet.StretchFromBottom(500, c.show));
        EXPECT_NEAR(c.offset, sheet.GetAnimatedOffset(), 0.01f);
        EXPECT_NEAR(c.height, sheet.GetVisibleHeight(), 0.01f);
        if (c.done) {
            EXPECT_EQ(0xFFFFFFFFu, sheet.GetColor());
        }
    }
    // Hidden: the whole sheet has moved off the bottom.
    EXPECT_EQ(kBlack, Draw()[440 * 800 + 400]);
}

TEST_F(BaseSheetTest, BadPicturesFailCleanlyAndKeepWhatWasLoaded) {
    StartIn(Layout::kFourThree);
    // Missing, and a file that is no PNG: nothing loads, nothing draws, time still runs.
    for (const char16_t* path : {u"System/System/Missing.png", u"System/Title/Title.cmap"}) {
        EXPECT_EQ(0, sheet.Load(path));
        EXPECT_FALSE(sheet.IsLoaded());
        EXPECT_EQ(0, sheet.Unload());
    }
    EXPECT_EQ(kBlack, Draw()[300 * 800 + 400]);
    host.now = 1;
    EXPECT_EQ(0, sheet.StretchIn(500));
    host.now = 501;
    EXPECT_EQ(1, sheet.StretchIn(500));

    // A failed reload leaves the loaded picture in place.
    ASSERT_EQ(1, sheet.Load(u"System/System/SysBase.png"));
    EXPECT_EQ(0, sheet.Load(u"System/Title/Title.cmap"));
    EXPECT_TRUE(sheet.IsLoaded());
    EXPECT_EQ(kField, Draw()[300 * 800 + 400]);
    // A successful one replaces it.
    ASSERT_EQ(1, sheet.Load(u"System/System/Logo.png"));
    EXPECT_EQ(kBlack, Draw()[300 * 800 + 10]);
}

TEST_F(BaseSheetTest, SurvivesADeviceResetAndRightClickEndsTheHold) {
    StartIn(Layout::kWide);
    ASSERT_EQ(1, sheet.Load(u"System/System/SysBase.png"));
    // A sheet whose load failed stands in the draw list too, as its users add it.
    BaseSheet unloaded(&host);
    EXPECT_EQ(0, unloaded.Load(u"System/System/Missing.png"));
    DXGraphicBase::AddRenderListener(&sheet, 0);
    DXGraphicBase::AddRenderListener(&unloaded, 1);
    EXPECT_TRUE(DXGraphicBase::ResetDevice(DXGraphicBase::GetScreenMode()));
    ASSERT_TRUE(DXGraphicBase::RenderFrame());
    DXGraphicBase::RemoveRenderListener(&unloaded);
    DXGraphicBase::RemoveRenderListener(&sheet);
    EXPECT_EQ(kField, At(Frame(), 400, 200));

    EXPECT_EQ(1, sheet.CheckSkip());
    host.pending.rightClick = 1;
    EXPECT_EQ(0, sheet.CheckSkip());
    EXPECT_EQ(1, sheet.CheckSkip());  // the latch was taken
}

}  // namespace
