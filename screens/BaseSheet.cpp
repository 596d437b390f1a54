/*
 * Draws one loaded picture as a quad across the canvas and animates it. Load builds the picture,
 * texture and quad; UpdateLayout sets the offset and size from the display settings; and Render
 * draws the quad with the current colour, vertical offset and visible height. Fade, StretchIn and
 * StretchFromBottom share one clock through Elapsed: the first call stores the start time and each
 * call sets colour or height for the time passed. Finish then clears the flag, so the next call
 * starts a new animation.
 */
#include "screens/BaseSheet.h"

#include "core/DebugLog.h"
#include "graphics/DXGraphicBase.h"
#include "graphics/Image.h"
#include "graphics/Quad.h"
#include "graphics/Texture.h"
#include "screens/ScreenHost.h"
#include "screens/ScreenPicture.h"

namespace {

constexpr std::uint32_t kOpaqueWhite = 0xFFFFFFFFu;
// White with zero alpha, the end state of a fade-out.
constexpr std::uint32_t kClearWhite = 0x00FFFFFFu;
constexpr float kFourThreeOffset = 75.0f;

}  // namespace

BaseSheet::BaseSheet(ScreenHost* host) : host_(host) {}

BaseSheet::~BaseSheet() { Unload(); }

bool BaseSheet::OnLostDevice() {
    // Only the device texture is released; the picture is kept for Restore.
    if (loaded_) texture_->ReleaseDeviceTexture();
    return true;
}

bool BaseSheet::OnResetDevice() {
    // An unloaded sheet has nothing to restore; failing here would fail the
    // whole reset for a sheet whose load failed earlier.
    if (!loaded_) return true;
    // A failed restore is logged, but the reset still succeeds; the layout is read again from the
    // display settings.
    if (!texture_->Restore()) DebugLog("%s : テクスチャの確保に失敗しました。\n", "BaseSheet");
    UpdateLayout();
    return true;
}

int BaseSheet::Load(const char16_t* path) {
    RefPtr<Image> picture;
    RefPtr<Texture> texture;
    if (!LoadScreenPicture(path, "BaseSheet", &picture, &texture)) return 0;
    RefPtr<Quad> sprite(new Quad());
    if (!sprite->Create(1, 1)) return 0;
    picture_ = picture;
    texture_ = texture;
    sprite_ = sprite;
    UpdateLayout();
    // The UVs span the picture's own pixel size, so only the picture part of the texture is shown.
    sprite_->SetUV(0, 0.0f, 0.0f, texture_->PixelToU(static_cast<float>(picture_->GetWidth())),
                   texture_->PixelToV(static_cast<float>(picture_->GetHeight())));
    color_ = kOpaqueWhite;
    loaded_ = true;
    return 1;
}

int BaseSheet::Unload() {
    if (!loaded_) return 0;
    picture_.Reset();
    texture_.Reset();
    sprite_.Reset();
    loaded_ = false;
    return 1;
}

void BaseSheet::UpdateLayout() {
    const int displayType = DXGraphicBase::GetDisplayType();
    // Display type 1 draws from the top; every other type is drawn 75 units lower.
    yOffset_ = displayType == 1 ? 0.0f : kFourThreeOffset;
    // Outside this mode the picture's size is used; with no picture, the previous size stays.
    if (displayType == 1 && DXGraphicBase::GetScreenMode() == 1) {
        width_ = static_cast<float>(DXGraphicBase::GetContentWidth());
        fullHeight_ = static_cast<float>(DXGraphicBase::GetContentHeight());
    } else if (picture_) {
        width_ = static_cast<float>(picture_->GetWidth());
        fullHeight_ = static_cast<float>(picture_->GetHeight());
    }
    // Resets the visible height, cutting any stretch in progress back to full height.
    visibleHeight_ = fullHeight_;
}

bool BaseSheet::Render() {
    if (!loaded_) return true;
    BeginScreenDraw(texture_.Get());
    // Pre-transformed coordinates name pixel centres: whole pixels from (0, y).
    sprite_->SetRectSize(-0.5f, yOffset_ + animatedOffset_ - 0.5f, width_, visibleHeight_, 1.0f);
    sprite_->SetColor(color_);
    // A zero or negative height counts as drawn without a draw call.
    const bool drawn = visibleHeight_ <= 0.0f || sprite_->Draw();
    EndScreenDraw();
    return drawn;
}

std::uint32_t BaseSheet::Elapsed(std::uint32_t ms) {
    const std::uint32_t now = host_->GetTime();
    if (!animating_) {
        animating_ = true;
        animationStart_ = now;
    }
    // Unsigned subtraction survives the clock wrapping, e.g. start 0xFFFFFF00 and now 0x100 give
    // 512.
    const std::uint32_t elapsed = now - animationStart_;
    return elapsed < ms ? elapsed : ms;
}

int BaseSheet::Finish(std::uint32_t color) {
    color_ = color;
    animating_ = false;
    return 1;
}

std::uint32_t BaseSheet::RampColor(std::uint32_t elapsed, std::uint32_t ms) {
    // The 64-bit product cannot overflow, e.g. 250 of 1000 ms gives 250 × 255 / 1000 = 63. Callers
    // finish before this when ms is 0, because elapsed is clamped to ms.
    const auto alpha = static_cast<std::uint32_t>(static_cast<std::uint64_t>(elapsed) * 255u / ms);
    return (alpha << 24) | 0x00FFFFFFu;
}

int BaseSheet::Fade(int fadeIn, std::uint32_t ms) {
    const std::uint32_t elapsed = Elapsed(ms);
    if (elapsed >= ms) return Finish(fadeIn ? kOpaqueWhite : kClearWhite);
    const std::uint32_t ramp = RampColor(elapsed, ms);
    // A fade-out inverts the alpha, e.g. 63 becomes 192.
    color_ = fadeIn ? ramp : (((255u - (ramp >> 24)) << 24) | 0x00FFFFFFu);
    return 0;
}

int BaseSheet::StretchIn(std::uint32_t ms) {
    const bool starting = !animating_;
    const std::uint32_t elapsed = Elapsed(ms);
    if (starting) animatedOffset_ = 0.0f;
    if (elapsed >= ms) {
        visibleHeight_ = fullHeight_;
        return Finish(kOpaqueWhite);
    }
    // Grows from the top, e.g. full height 720 at 250 of 1000 ms shows 180.
    visibleHeight_ = fullHeight_ / static_cast<float>(ms) * static_cast<float>(elapsed);
    color_ = RampColor(elapsed, ms);
    return 0;
}

int BaseSheet::StretchFromBottom(std::uint32_t ms, int show) {
    const bool starting = !animating_;
    const std::uint32_t elapsed = Elapsed(ms);
    // Showing starts pushed down by the full height; hiding starts in place.
    if (starting) animatedOffset_ = show ? fullHeight_ : 0.0f;
    if (elapsed >= ms) {
        animatedOffset_ = show ? 0.0f : fullHeight_;
        visibleHeight_ = show ? fullHeight_ : 0.0f;
        return Finish(kOpaqueWhite);
    }
    const float grown = fullHeight_ * static_cast<float>(elapsed) / static_cast<float>(ms);
    // For example, with full height 720 at 500 of 1000 ms, the offset and visible height are both
    // 360, so the bottom edge stays fixed.
    animatedOffset_ = show ? fullHeight_ - grown : grown;
    visibleHeight_ = show ? grown : fullHeight_ - grown;
    color_ = RampColor(elapsed, ms);
    return 0;
}

int BaseSheet::CheckSkip() { return host_->TakeRightClick() ? 0 : 1; }
