/*
 * Drives the graphics base on the software device through its public calls. These cover Init from
 * the settings text and Config, screen and aspect switches, the choice of full-screen mode among
 * scripted adapter modes, drawing through render listeners, device loss and reset, texture sizing,
 * upload and locking, vertex layouts and the sprite state block. Picture is the listener that
 * draws. It builds its texture on the first PreRender, drops the texture on loss unless told to
 * keep it, and restores it on reset, so tests can count the callbacks and check pixels of the
 * frame read back through the fixture.
 */
#include "graphics/DXGraphicBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/graphics/GraphicBaseFixture.h"
#include "core/Config.h"
#include "core/EngineIni.h"
#include "core/SettingsFile.h"
#include "graphics/Image.h"
#include "graphics/Quad.h"
#include "graphics/RenderItem.h"
#include "graphics/SpriteStates.h"
#include "graphics/Texture.h"
#include "platform/win_present.h"

namespace {

using graphics_fixture::iniText;

// The states every 2D drawer sets before it draws.
void SpriteStates(d3d::Device* device) {
    // Blending uses source alpha, and texture colour is multiplied by vertex colour. With an
    // opaque image and a quad coloured 0xFFFFFFFF, each drawn pixel therefore equals the image's
    // colour, which the frame checks compare against.
    device->SetRenderState(d3d::D3DRS_ALPHABLENDENABLE, 1);
    device->SetRenderState(d3d::D3DRS_SRCBLEND, d3d::D3DBLEND_SRCALPHA);
    device->SetRenderState(d3d::D3DRS_DESTBLEND, d3d::D3DBLEND_INVSRCALPHA);
    device->SetTextureStageState(0, d3d::D3DTSS_COLOROP, d3d::D3DTOP_MODULATE);
    device->SetTextureStageState(0, d3d::D3DTSS_ALPHAOP, d3d::D3DTOP_MODULATE);
}

// Draws a picture (a solid colour in an Image) over a rectangle of pixels,
// keeping its texture across device loss the way every owner does.
class Picture : public RenderListener {
public:
    // Fills a w x h A8R8G8B8 image with argb, one 32-bit word per pixel, and makes the quad. No
    // device texture exists until the first PreRender.
    Picture(std::uint32_t argb, int x, int y, int w, int h, bool keepTextureOnLoss = false)
        : x_(x), y_(y), w_(w), h_(h), keep_(keepTextureOnLoss) {
        image_ = RefPtr<Image>(new Image());
        image_->Create(w, h, PixelFormat::A8R8G8B8);
        for (int i = 0; i < w * h; ++i) std::memcpy(image_->GetBits() + 4 * i, &argb, 4);
        quad_ = RefPtr<Quad>(new Quad());
        quad_->Create(1, 1);
    }
    // With keep_ false, the device texture is released so that the reset can go through. With
    // keep_ true it survives the loss, which is how the keeper test makes ResetDevice fail.
    bool OnLostDevice() override {
        ++lost;
        if (!keep_) texture_.ReleaseDeviceTexture();
        return true;
    }
    // Restore rebuilds the texture from the image it was made from, and its result becomes this
    // listener's reset result.
    bool OnResetDevice() override {
        ++reset;
        return texture_.Restore();
    }
    bool PreRender() override {
        // GetWidth is -1 while no device texture exists. The texture is therefore made from the
        // image on the first frame and again after every release.
        if (texture_.GetWidth() < 0 && !texture_.CreateFromImage(image_.Get())) return false;
        return true;
    }
    bool Render() override {
        ++rendered;
        d3d::Device* device = DXGraphicBase::GetDevice();
        SpriteStates(device);
        d3d::Texture* t = texture_.GetD3DTexture();
        device->SetTexture(0, t);
        // The reference is released straight after SetTexture binds it. A null result is bound as
        // no texture and is not released.
        if (t) t->Release();
        // The -0.5 offset puts the quad's edges on pixel edges under Direct3D 9's half-pixel rule,
        // so a 10-wide picture at x 0 covers exactly columns 0 to 9. PixelToU and PixelToV turn
        // the picture's pixel size into the texture coordinates that span it.
        quad_->SetRectSize(x_ - 0.5f, y_ - 0.5f, static_cast<float>(w_), static_cast<float>(h_), 1.0f);
        quad_->SetColor(0xFFFFFFFF);
        quad_->SetUV(0, 0, 0, texture_.PixelToU(static_cast<float>(w_)), texture_.PixelToV(static_cast<float>(h_)));
        bool ok = quad_->Draw();
        // Unbinds the texture after drawing, so the next listener to draw does not inherit it.
        device->SetTexture(0, nullptr);
        // The quad is drawn even when renderResult is false, so a test can make the frame fail
        // without changing what is drawn.
        return ok && renderResult;
    }
    // Runs when the listener is removed. Dropping the texture here is what lets the keeper test's
    // second ResetDevice succeed.
    void OnDetach() override { texture_.ReleaseDeviceTexture(); }

    // Callback counts checked by the loss tests. renderResult lets a test force Render to report
    // failure.
    int lost = 0, reset = 0, rendered = 0;
    bool renderResult = true;

private:
    int x_, y_, w_, h_;
    bool keep_;
    RefPtr<Image> image_;
    RefPtr<Quad> quad_;
    Texture texture_;
};

}  // namespace

// Checks the defaults from kIni and SetUp, then a round trip to full screen and the 4:3 / 16:9
// toggle. SetScreenMode returns the mode in force after the call.
TEST_F(GraphicBase, ModesContentSizeAndScreenModes) {
    Start();
    EXPECT_EQ(0, DXGraphicBase::GetStatus());
    EXPECT_EQ(0, DXGraphicBase::GetScreenMode());
    EXPECT_EQ(0, DXGraphicBase::GetDisplayType());
    EXPECT_EQ(800, DXGraphicBase::GetContentWidth());
    EXPECT_EQ(600, DXGraphicBase::GetContentHeight());
    EXPECT_EQ(d3d::D3DFMT_X8R8G8B8, DXGraphicBase::GetDisplayFormat());
    EXPECT_EQ(static_cast<int>(d3d::kMaxTextureSize), DXGraphicBase::GetMaxTextureWidth());
    EXPECT_TRUE(DXGraphicBase::IsDynamicTextureUsable());

    // Full screen: the 4:3 monitor prefers 800 x 600.
    EXPECT_EQ(1, DXGraphicBase::SetScreenMode(1));
    // SetUp made the desktop 1280 x 1024, a 4:3 monitor, so full screen uses 800 x 600 and the
    // presented frame has that size.
    ASSERT_TRUE(DXGraphicBase::RenderFrame());
    int w, h;
    Frame(&w, &h);
    EXPECT_EQ(800, w);
    EXPECT_EQ(600, h);
    EXPECT_EQ(1, Config::GetInt(u"WindowMode", -1));
    EXPECT_EQ(0, DXGraphicBase::SetScreenMode(0));

    // 4:3 <-> 16:9 windows.
    DXGraphicBase::ToggleAspect();
    // In 16:9 the width stays 800 and the height becomes 800 * 9 / 16 = 450, which is also written
    // back to Config as WindowHeight.
    EXPECT_EQ(1, DXGraphicBase::GetDisplayType());
    EXPECT_EQ(450, DXGraphicBase::GetContentHeight());
    ASSERT_TRUE(DXGraphicBase::RenderFrame());
    Frame(&w, &h);
    EXPECT_EQ(450, h);
    EXPECT_EQ(450, Config::GetInt(u"WindowHeight", -1));
    DXGraphicBase::ToggleAspect();
    EXPECT_EQ(0, DXGraphicBase::GetDisplayType());
    EXPECT_EQ(600, DXGraphicBase::GetContentHeight());
}

// With windowed mode switched off in the settings, the base starts full screen. SetScreenMode(0)
// is refused and returns the mode still in force, 1.
TEST_F(GraphicBase, WithoutWindowedModeTheScreenStaysFull) {
    iniText = "[WindowModeUseable]=\"0\"\n[DisplayMode]=\"1\"\n[DisplayPixelMode]=\"X8R8G8B8\"\n";
    Start();
    EXPECT_EQ(1, DXGraphicBase::GetScreenMode());
    EXPECT_EQ(1, DXGraphicBase::SetScreenMode(0));
}

// Config values that no mode can hold fall back to the default 800 x 600 window. A settings file
// with no usable format, or no settings file at all, makes Init fail with status -1 and leaves no
// device.
TEST_F(GraphicBase, UnusableSettingsFallBackOrFailCleanly) {
    // A window size from Config.dat that no mode can hold: the default mode.
    Config::SetInt(u"WindowWidth", 5000);
    Config::SetInt(u"WindowHeight", -3);
    Config::SetInt(u"DisplayType", 7);
    Start();
    EXPECT_EQ(800, DXGraphicBase::GetContentWidth());
    EXPECT_EQ(600, DXGraphicBase::GetContentHeight());
    GraphicBaseHandler::Instance().Unuse();

    // No usable format in the settings file: status -1.
    iniText = "[DisplayMode]=\"1\"\n[DisplayPixelMode]=\"A8R8G8B8\"\n";
    // Unuse and then Use between attempts let Init run again on the changed settings text.
    GraphicBaseHandler::Instance().Use();
    EXPECT_FALSE(DXGraphicBase::Init());
    EXPECT_EQ(-1, DXGraphicBase::GetStatus());
    EXPECT_EQ(nullptr, DXGraphicBase::GetDevice());
    GraphicBaseHandler::Instance().Unuse();

    SetPackSettingsReader(nullptr);  // no settings file at all
    GraphicBaseHandler::Instance().Use();
    EXPECT_FALSE(DXGraphicBase::Init());
    EXPECT_EQ(-1, DXGraphicBase::GetStatus());
}

// The full-screen mode chosen among competing modes: nearest size to the
// monitor's preference first, then nearest refresh with the preferred format,
// then the mode found first, 4:3 modes before 16:9 ones.
TEST_F(GraphicBase, FullScreenModeChoiceAmongCompetingModes) {
    using d3d::D3DDISPLAYMODE;
    constexpr d3d::D3DFORMAT X8 = d3d::D3DFMT_X8R8G8B8, R5 = d3d::D3DFMT_R5G6B5;
    struct Case {
        const char* name;
        int desktopWidth, desktopHeight;
        bool wide;
        const char* formats;  // [DisplayPixelMode] entries in file order
        // The Format value in Config before Init: 0 means none is remembered, and 22 and 23 match
        // X8 and R5, as the read-back check at the end of the loop requires.
        int configFormat;
        std::vector<D3DDISPLAYMODE> modes;
        d3d::UINT width, height;
        d3d::D3DFORMAT format;
        int displayType;
    };
    const char* both = "X8R8G8B8 R5G6B5";
    // Distance is the width difference plus the height difference from the preferred size. In the
    // fourth case the preferred size is 800 x 600: 940 x 600 is 140 + 0 = 140 away and 880 x 660
    // is 80 + 60 = 140 away, so the 4:3 rule decides. In the fifth case, 960 x 720 is 280 away and
    // loses to 940 x 600 at 140. In the refresh and tie cases, 832 x 624 and 800 x 656 are both 56
    // away.
    const Case cases[] = {
        {"4:3 monitor prefers 800 x 600; too small and 16:9 modes dropped", 1280, 1024, false, both, 22,
         {{640, 480, 60, X8}, {1280, 720, 60, X8}, {1024, 768, 60, X8}, {800, 600, 60, X8}}, 800, 600, X8, 0},
        {"wide monitor prefers 1280 x 720", 1920, 1080, true, both, 22,
         {{1024, 768, 60, X8}, {1280, 960, 60, X8}, {1600, 900, 60, X8}, {1280, 720, 60, X8}}, 1280, 720, X8, 1},
        {"wide monitor without wide modes: the nearest 4:3 mode", 1920, 1080, false, both, 22,
         {{1024, 768, 60, X8}, {1280, 960, 60, X8}, {1280, 720, 60, X8}}, 1280, 960, X8, 0},
        {"4:3 before 16:9 at equal distance, whatever the adapter order", 1280, 1024, true, both, 22,
         {{940, 600, 60, X8}, {880, 660, 60, X8}}, 880, 660, X8, 0},
        {"a nearer 16:9 mode wins", 1280, 1024, true, both, 22,
         {{960, 720, 60, X8}, {940, 600, 60, X8}}, 940, 600, X8, 1},
        {"equal distance: the refresh nearer 60 Hz", 1280, 1024, false, both, 22,
         {{832, 624, 75, X8}, {800, 656, 60, X8}}, 800, 656, X8, 0},
        {"equal distance: the preferred format outweighs the refresh", 1280, 1024, false, "R5G6B5 X8R8G8B8", 22,
         {{832, 624, 60, R5}, {800, 656, 85, X8}}, 800, 656, X8, 0},
        {"full tie: the mode found first", 1280, 1024, false, both, 22,
         {{832, 624, 60, X8}, {800, 656, 60, X8}}, 832, 624, X8, 0},
        {"full tie in the other order", 1280, 1024, false, both, 22,
         {{800, 656, 60, X8}, {832, 624, 60, X8}}, 800, 656, X8, 0},
        {"the remembered format", 1280, 1024, false, both, 23,
         {{800, 600, 60, X8}, {800, 600, 60, R5}}, 800, 600, R5, 0},
        {"no remembered format: the window size in the first listed format", 1280, 1024, false, "R5G6B5 X8R8G8B8", 0,
         {{1024, 768, 60, X8}, {1024, 768, 60, R5}, {800, 600, 60, X8}, {800, 600, 60, R5}}, 800, 600, R5, 0},
        {"a monitor wider than 16:9 prefers the window size", 2560, 1080, true, both, 22,
         {{1024, 768, 60, X8}, {1280, 720, 60, X8}, {800, 600, 60, X8}}, 800, 600, X8, 0},
    };
    // Clears the scripted mode list when the test ends, including when an ASSERT returns early
    // from inside the loop.
    struct Restore {
        ~Restore() { d3d::SetDisplayModesForTest({}); }
    } restore;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case scripts the monitor size and the adapter's mode list before Init enumerates
        // them.
        win::SetDesktopSize(c.desktopWidth, c.desktopHeight);
        d3d::SetDisplayModesForTest(c.modes);
        // Without windowed mode the device starts in the chosen mode.
        iniText = std::string("[WindowModeUseable]=\"0\"\n[WideModeUseable]=\"") + (c.wide ? "1" : "0") +
                  "\"\n[DisplayMode]=\"2\"\n";
        // Splits the space-separated names into one [DisplayPixelMode] line each, in order. At the
        // last name, find returns npos, which min turns into the string's end.
        std::string formats = c.formats;
        for (std::size_t at = 0; at < formats.size();) {
            std::size_t end = std::min(formats.find(' ', at), formats.size());
            iniText += "[DisplayPixelMode]=\"" + formats.substr(at, end - at) + "\"\n";
            at = end + 1;
        }
        Config::SetInt(u"Format", c.configFormat);
        // Each case uses and initialises the base itself instead of calling Start, so that a
        // failure is reported under this case's trace.
        GraphicBaseHandler::Instance().Use();
        ASSERT_TRUE(DXGraphicBase::Init()) << DXGraphicBase::GetStatus();
        ASSERT_EQ(1, DXGraphicBase::GetScreenMode());
        d3d::Surface* target = nullptr;
        // The render target's description gives the back-buffer size and format the device was
        // made with. They are compared with the expected mode and with what the base reports and
        // writes back to Config.
        ASSERT_EQ(d3d::D3D_OK, DXGraphicBase::GetDevice()->GetRenderTarget(0, &target));
        d3d::D3DSURFACE_DESC desc;
        target->GetDesc(&desc);
        // Releases the reference GetRenderTarget added, as Direct3D 9 requires.
        target->Release();
        EXPECT_EQ(c.width, desc.Width);
        EXPECT_EQ(c.height, desc.Height);
        EXPECT_EQ(c.format, desc.Format);
        EXPECT_EQ(c.format, DXGraphicBase::GetDisplayFormat());
        EXPECT_EQ(static_cast<int>(c.format), Config::GetInt(u"Format", -1));
        EXPECT_EQ(c.displayType, DXGraphicBase::GetDisplayType());
        GraphicBaseHandler::Instance().Unuse();
    }
}

// Red and green share order 10 and blue has 5. A higher order is drawn later and ends up on top,
// and equal orders are drawn in insertion order.
TEST_F(GraphicBase, FramesDrawInDrawOrderThenInsertionOrder) {
    Start();
    win::SetFrameSink(nullptr);
    Picture red(0xFFFF0000, 0, 0, 10, 10), blue(0xFF0000FF, 5, 0, 10, 10), green(0xFF00FF00, 8, 0, 4, 4);
    DXGraphicBase::AddRenderListener(&red, 10);
    DXGraphicBase::AddRenderListener(&blue, 5);
    DXGraphicBase::AddRenderListener(&green, 10);
    ASSERT_TRUE(DXGraphicBase::RenderFrame());
    auto p = Frame();
    EXPECT_EQ(0xFFFF0000u, At(p, 6, 5));   // red above blue (higher order)
    EXPECT_EQ(0xFF0000FFu, At(p, 12, 5));  // blue alone
    EXPECT_EQ(0xFF00FF00u, At(p, 9, 1));   // green above red (same order, added later)
    EXPECT_EQ(0xFF000000u, At(p, 20, 20)); // cleared to opaque black

    // A failing render still ends the scene; the frame reports -5.
    blue.renderResult = false;
    // Blue's Render returns false, so the frame fails with status -5. The next frame, with blue
    // set back, succeeds.
    EXPECT_FALSE(DXGraphicBase::RenderFrame());
    EXPECT_EQ(-5, DXGraphicBase::GetStatus());
    blue.renderResult = true;
    EXPECT_TRUE(DXGraphicBase::RenderFrame());
    // The pictures live on this test's stack, so they are removed before they go out of scope.
    DXGraphicBase::RemoveRenderListener(&red);
    DXGraphicBase::RemoveRenderListener(&blue);
    DXGraphicBase::RemoveRenderListener(&green);
}

TEST_F(GraphicBase, LostDeviceResetsEveryListenerAndRefillsTextures) {
    Start();
    Picture a(0xFF123456, 0, 0, 8, 8), b(0xFF654321, 8, 0, 8, 8);
    DXGraphicBase::AddRenderListener(&a, 0);
    DXGraphicBase::AddRenderListener(&b, 100);
    ASSERT_TRUE(DXGraphicBase::RenderFrame());
    // The next Present reports the device as lost. RenderFrame still returns true and IsDeviceLost
    // turns true.
    DXGraphicBase::GetDevice()->MarkDeviceLost();
    ASSERT_TRUE(DXGraphicBase::RenderFrame());  // Present reports the loss
    EXPECT_TRUE(DXGraphicBase::IsDeviceLost());

    DXGraphicBase::SetResetSuspended(1);  // the engine thread's frames leave it to the main thread
    // While resets are suspended, the frame succeeds without notifying listeners, so a.lost stays
    // 0.
    EXPECT_TRUE(DXGraphicBase::RenderFrame());
    EXPECT_EQ(0, a.lost);
    DXGraphicBase::SetResetSuspended(0);

    // Lost first, then not reset: the second try resets.
    for (int i = 0; i < 3 && DXGraphicBase::IsDeviceLost(); ++i) EXPECT_TRUE(DXGraphicBase::RenderFrame());
    // Up to three frames are allowed. Each listener still hears of the loss once and of the reset
    // once, however many frames the recovery took.
    ASSERT_FALSE(DXGraphicBase::IsDeviceLost());
    EXPECT_EQ(1, a.lost);
    EXPECT_EQ(1, b.lost);
    EXPECT_EQ(1, a.reset);
    EXPECT_EQ(1, b.reset);
    // The pictures released their textures on loss, and PreRender rebuilds them, so both colours
    // show again.
    ASSERT_TRUE(DXGraphicBase::RenderFrame());
    auto p = Frame();
    EXPECT_EQ(0xFF123456u, At(p, 3, 3));
    EXPECT_EQ(0xFF654321u, At(p, 11, 3));
    DXGraphicBase::RemoveRenderListener(&a);
    DXGraphicBase::RemoveRenderListener(&b);
}

// keeper holds its texture through OnLostDevice, so ResetDevice fails with status -4. Removing
// keeper calls OnDetach, which releases the texture, and the second reset succeeds.
TEST_F(GraphicBase, AListenerThatKeepsItsTextureMakesTheResetFail) {
    Start();
    Picture keeper(0xFF00FF00, 0, 0, 4, 4, true);
    DXGraphicBase::AddRenderListener(&keeper, 0);
    ASSERT_TRUE(DXGraphicBase::RenderFrame());
    EXPECT_FALSE(DXGraphicBase::ResetDevice(0));
    EXPECT_EQ(-4, DXGraphicBase::GetStatus());
    DXGraphicBase::RemoveRenderListener(&keeper);  // OnDetach drops the texture
    EXPECT_TRUE(DXGraphicBase::ResetDevice(0));
}

TEST_F(GraphicBase, TextureSizingUploadAndLocking) {
    Start();
    Texture yuv;
    // An odd YUY2 width, 801, is made 802 wide, since YUY2 stores pixels in pairs. The requested
    // width is still reported as 801.
    ASSERT_TRUE(yuv.Create(801, 600, PixelFormat::YUY2, true));
    EXPECT_EQ(802, yuv.GetWidth());
    EXPECT_EQ(801, yuv.GetRequestedWidth());
    Texture big;
    // Create fails for a width over the device maximum and for A4R4G4B4.
    EXPECT_FALSE(big.Create(static_cast<int>(d3d::kMaxTextureSize) + 1, 4, PixelFormat::A8R8G8B8, true));
    EXPECT_FALSE(big.Create(4, 4, PixelFormat::A4R4G4B4, true));

    RefPtr<Image> image(new Image());
    ASSERT_TRUE(image->Create(40, 40, PixelFormat::A8R8G8B8));
    // Each pixel holds its index y * 40 + x under opaque alpha, so every texel read back below
    // identifies its source pixel.
    for (int i = 0; i < 40 * 40; ++i) {
        std::uint32_t v = 0xFF000000u | static_cast<std::uint32_t>(i);
        std::memcpy(image->GetBits() + 4 * i, &v, 4);
    }
    Texture t;
    ASSERT_TRUE(t.Create(40, 40, PixelFormat::A8R8G8B8, true));
    std::uint8_t* bits;
    int rowBytes, rows, pitch;
    // Lock returns the bytes, the bytes per row, the rows and the pitch. A second Lock while
    // locked fails, and so does a second Unlock.
    ASSERT_TRUE(t.Lock(nullptr, &bits, &rowBytes, &rows, &pitch));
    std::memset(bits, 0, static_cast<std::size_t>(pitch) * rows);
    EXPECT_FALSE(t.Lock(nullptr, &bits, &rowBytes, &rows, &pitch));
    ASSERT_TRUE(t.Unlock());
    EXPECT_FALSE(t.Unlock());

    // The texture is made from the whole 40 x 40 image. PixelToU(10) is 10 / 40 = 0.25, so here
    // the texture is exactly as wide as the image.
    ASSERT_TRUE(t.CreateFromImageRect(image.Get(), nullptr));
    EXPECT_FLOAT_EQ(0.25f, t.PixelToU(10));
    // Clear, then upload one inclusive block of 10 x 10 and read it back through a lock.
    ASSERT_TRUE(t.Lock(nullptr, &bits, &rowBytes, &rows, &pitch));
    std::memset(bits, 0, static_cast<std::size_t>(pitch) * rows);
    t.Unlock();
    // The rect is inclusive: {10, 20, 19, 29} covers x 10..19 and y 20..29, 100 texels. Texel (10,
    // 20) gets 20 * 40 + 10 = 810, while the texels just outside, (20, 29), (19, 30) and (9, 20),
    // keep the 0 they were cleared to.
    win::RECT r{10, 20, 19, 29};
    ASSERT_TRUE(t.Upload(&r));
    ASSERT_TRUE(t.Lock(nullptr, &bits, &rowBytes, &rows, &pitch));
    auto texel = [&](int x, int y) {
        std::uint32_t v;
        std::memcpy(&v, bits + y * pitch + x * 4, 4);
        return v;
    };
    EXPECT_EQ(0xFF000000u | (20 * 40 + 10), texel(10, 20));
    EXPECT_EQ(0xFF000000u | (29 * 40 + 19), texel(19, 29));
    EXPECT_EQ(0u, texel(20, 29));
    EXPECT_EQ(0u, texel(19, 30));
    EXPECT_EQ(0u, texel(9, 20));
    t.Unlock();
    // A rect that runs past the 40 x 40 texture but overlaps it is accepted. One lying wholly
    // outside it is refused.
    win::RECT past{30, 30, 100, 100}, outside{50, 50, 60, 60};
    EXPECT_TRUE(t.Upload(&past));
    EXPECT_FALSE(t.Upload(&outside));

    // Lock then release: the locked flag goes with the texture.
    ASSERT_TRUE(t.Lock(nullptr, &bits, &rowBytes, &rows, &pitch));
    // Releasing while locked ends the lock along with the texture. The width becomes -1, the value
    // PreRender tests for, and PixelToU gives 0.
    t.ReleaseDeviceTexture();
    EXPECT_FALSE(t.IsLocked());
    EXPECT_EQ(-1, t.GetWidth());
    EXPECT_EQ(0.0f, t.PixelToU(10));
    // Restore works here because the texture can refill itself from its image. A texture made by
    // Create alone, with no image behind it, cannot be rebuilt, so its Restore fails.
    EXPECT_TRUE(t.Restore());  // made from the image: rebuilt and refilled
    EXPECT_EQ(40, t.GetWidth());
    Texture lockFilled;
    ASSERT_TRUE(lockFilled.Create(8, 8, PixelFormat::X8R8G8B8, true));
    lockFilled.ReleaseDeviceTexture();
    EXPECT_FALSE(lockFilled.Restore());

    // Sizing again never leaves the old device texture behind under the new
    // size: a lock would hand out rows wider and more than it holds.
    Texture resized;
    ASSERT_TRUE(resized.Create(8, 8, PixelFormat::X8R8G8B8, true));
    // Create with false sets the new size without making a device texture: the width reads -1 and
    // Lock fails. It does not hand out the old 8 x 8 texture under the 64 x 64 size.
    ASSERT_TRUE(resized.Create(64, 64, PixelFormat::X8R8G8B8, false));
    EXPECT_EQ(-1, resized.GetWidth());
    EXPECT_FALSE(resized.Lock(nullptr, &bits, &rowBytes, &rows, &pitch));
    ASSERT_TRUE(resized.Create(8, 8, PixelFormat::X8R8G8B8, true));
    // A failed Create over the maximum also drops the existing 8 x 8 texture, leaving no texture
    // at all.
    EXPECT_FALSE(resized.Create(static_cast<int>(d3d::kMaxTextureSize) + 1, 8, PixelFormat::X8R8G8B8, true));
    EXPECT_EQ(-1, resized.GetWidth());
    EXPECT_FALSE(resized.Lock(nullptr, &bits, &rowBytes, &rows, &pitch));
    ASSERT_TRUE(resized.Create(16, 4, PixelFormat::X8R8G8B8, true));
    ASSERT_TRUE(resized.Lock(nullptr, &bits, &rowBytes, &rows, &pitch));
    // 16 X8R8G8B8 pixels take 16 * 4 = 64 bytes a row, and rows equals the height, 4. Both come
    // from the latest size.
    EXPECT_EQ(64, rowBytes);
    EXPECT_EQ(4, rows);
    resized.Unlock();
}

// First case: XYZRHW (16 bytes) + DIFFUSE (4) + one two-float set (8) = 28, with diffuse at 16 and
// set 0 at 20. Second case: bit 18 is D3DFVF_TEXCOORDSIZE3(1), making set 1 three floats, so XYZ
// (12) + 8 + 12 = 32, with set 0 at 12 and set 1 at 20. The last two layouts are refused, with
// stride 0 and texture offsets -1.
TEST(VertexLayout, StridesAndOffsets) {
    struct Case {
        std::uint32_t fvf;
        bool ok;
        int stride, diffuse, set0, set1;
    } cases[] = {
        {d3d::D3DFVF_XYZRHW | d3d::D3DFVF_DIFFUSE | d3d::D3DFVF_TEX1, true, 28, 16, 20, -1},
        {d3d::D3DFVF_XYZ | d3d::D3DFVF_TEX2 | (1u << 18), true, 32, 0, 12, 20},
        {d3d::D3DFVF_XYZRHW | d3d::D3DFVF_NORMAL, false, 0, 0, -1, -1},
        {0x4002 /* XYZW */, false, 0, 0, -1, -1},
    };
    for (const Case& c : cases) {
        RefPtr<VertexArray> v(new VertexArray());
        EXPECT_EQ(c.ok, v->Create(c.fvf, 4)) << c.fvf;
        EXPECT_EQ(c.stride, v->GetStride());
        EXPECT_EQ(c.diffuse, v->GetDiffuseOffset());
        EXPECT_EQ(c.set0, v->GetTexCoordOffset(0));
        EXPECT_EQ(c.set1, v->GetTexCoordOffset(1));
    }
    RefPtr<VertexArray> v(new VertexArray());
    v->Create(d3d::D3DFVF_XYZ | d3d::D3DFVF_TEX2 | (1u << 18), 4);
    EXPECT_FALSE(v->SetTexCoord(0, 1, 0, 0));  // three-float set
    EXPECT_TRUE(v->SetTexCoord(0, 0, 0, 0));
    // Fails because the array holds only vertices 0 to 3.
    EXPECT_FALSE(v->SetPosition(4, 0, 0, 0));

    RefPtr<Quad> q(new Quad());
    // Before Create, SetRect fails. Of the two Create calls that follow, only the one with 7
    // succeeds, and the quad it makes refuses SetColor.
    EXPECT_FALSE(q->SetRect(0, 0, 1, 1, 1));
    EXPECT_FALSE(q->Create(0, 8));
    EXPECT_TRUE(q->Create(0, 7));
    EXPECT_FALSE(q->SetColor(0xFFFFFFFF));
    RefPtr<Quad> fade(new Quad());
    ASSERT_TRUE(fade->Create(1, 0));
    // Corners come out in the order top-left, top-right, bottom-left, bottom-right. A width of 800
    // from -0.5 ends at 799.5, a height of 450 from -0.5 ends at 449.5, and the fourth position
    // float is the 1.0 passed last.
    ASSERT_TRUE(fade->SetRectSize(-0.5f, -0.5f, 800, 450, 1.0f));
    const float expected[4][2] = {{-0.5f, -0.5f}, {799.5f, -0.5f}, {-0.5f, 449.5f}, {799.5f, 449.5f}};
    for (int i = 0; i < 4; ++i) {
        float xyzw[4];
        // Reads the four position floats at the start of each vertex, stepping by the stride.
        std::memcpy(xyzw, fade->GetVertices().GetData() + i * fade->GetVertices().GetStride(), 16);
        EXPECT_EQ(expected[i][0], xyzw[0]);
        EXPECT_EQ(expected[i][1], xyzw[1]);
        EXPECT_EQ(1.0f, xyzw[3]);
    }
}

// The same check runs twice, once with no recorded block and once after RecordSpriteStateBlock.
// ApplySpriteStateBlock must restore the sprite states either way.
TEST_F(GraphicBase, SpriteStateBlockRestoresTheSpriteStates) {
    Start();
    d3d::Device* device = DXGraphicBase::GetDevice();
    auto state = [&](d3d::D3DRENDERSTATETYPE type) {
        d3d::DWORD value = 0;
        device->GetRenderState(type, &value);
        return value;
    };
    auto stage = [&](d3d::DWORD index, d3d::D3DTEXTURESTAGESTATETYPE type) {
        d3d::DWORD value = 0;
        device->GetTextureStageState(index, type, &value);
        return value;
    };
    for (bool recorded : {false, true}) {
        SCOPED_TRACE(recorded ? "with a recorded block" : "without a block");
        if (recorded) RecordSpriteStateBlock();
        // Disturbs four states. After ApplySpriteStateBlock each must be back at its sprite value:
        // blending and vertex colour on, stage 1 colour disabled, stage 0 alpha from the texture.
        device->SetRenderState(d3d::D3DRS_ALPHABLENDENABLE, 0);
        device->SetRenderState(d3d::D3DRS_COLORVERTEX, 0);
        device->SetTextureStageState(1, d3d::D3DTSS_COLOROP, d3d::D3DTOP_MODULATE);
        device->SetTextureStageState(0, d3d::D3DTSS_ALPHAARG1, d3d::D3DTA_DIFFUSE);
        EXPECT_TRUE(ApplySpriteStateBlock());
        EXPECT_EQ(state(d3d::D3DRS_ALPHABLENDENABLE), 1u);
        EXPECT_EQ(state(d3d::D3DRS_COLORVERTEX), 1u);
        EXPECT_EQ(stage(1, d3d::D3DTSS_COLOROP), d3d::D3DTOP_DISABLE);
        EXPECT_EQ(stage(0, d3d::D3DTSS_ALPHAARG1), d3d::D3DTA_TEXTURE);
    }
    // Frees the block recorded in the second pass.
    ReleaseSpriteStateBlock();
}
