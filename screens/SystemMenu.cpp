/*
 * Runs the in-game menu bar: a bar picture plus chip sprites cut from a chip sheet, drawn over the
 * top of the screen. The bar fades in while the pointer is on its click map and out once it
 * leaves. OnAttach loads the pictures, textures, sprites and hit map under the render mutex.
 * Update hit-tests the pointer, fades the bar, runs a clicked button through the SystemMenuHost
 * and refreshes the speed indicator and pause chips; Render draws from the state Update left.
 * entries_ records the kBarChips entry each sprite shows, so UpdateLayout can place them all again
 * after a scale change. created_ gates Update and Render; it is cleared on a lost device and set
 * again on reset.
 */
#include "screens/SystemMenu.h"

#include <utility>

#include "core/DebugLog.h"
#include "core/Sync.h"
#include "graphics/DXGraphicBase.h"
#include "graphics/Image.h"
#include "graphics/Quad.h"
#include "graphics/Texture.h"
#include "packfile/FileSystem.h"
#include "screens/ScreenFiles.h"
#include "screens/ScreenPicture.h"
#include "screens/menuBase.h"
#include "shell/HitMap.h"

namespace {

const char kOwner[] = "SystemMenu";
// In wide full screen (display type 1, screen mode 1), chip positions and sizes are multiplied by
// this.
constexpr float kFullScreenScale = 1.6f;
constexpr std::uint32_t kOpaqueWhite = 0xFFFFFFFFu;
constexpr std::uint32_t kFadeInMs = 300;
// The bar fades out more slowly than it fades in.
constexpr std::uint32_t kFadeOutMs = 1000;

// Canvas units from the top edge; source in the chip picture.
const ChipRect kBarChips[] = {
    {15, 4, 69, 63, 1, 101},     // 0 auto-off state; place of the auto icon
    {128, 7, 96, 39, 1, 1},      // 1 hover of pause while running
    {229, 7, 47, 39, 98, 1},     // 2 back
    {277, 7, 48, 39, 146, 1},    // 3 skip
    {331, 7, 48, 39, 195, 1},    // 4 x1; indicator x1
    {380, 7, 47, 39, 244, 1},    // 5 x2
    {428, 7, 49, 39, 292, 1},    // 6 x4
    {478, 7, 48, 39, 342, 1},    // 7 x16
    {527, 7, 48, 39, 391, 1},    // 8 x32
    {133, 48, 99, 19, 1, 41},    // 9 save
    {235, 48, 99, 19, 101, 41},  // 10 load
    {337, 48, 98, 19, 201, 41},  // 11 text history
    {439, 48, 98, 19, 300, 41},  // 12 options
    {540, 48, 99, 19, 399, 41},  // 13 return to title
    {128, 7, 96, 39, 1, 61},     // 14 hover of pause while paused
    {128, 7, 96, 39, 98, 61},    // 15 pause state while running
    {128, 7, 96, 39, 195, 61},   // 16 pause state while paused
    {15, 4, 69, 63, 71, 101},    // 17 hover of auto while off
    {15, 4, 69, 63, 141, 101},   // 18 hover of auto while on
    {15, 4, 69, 63, 211, 101},   // 19-28 auto icon frames 0-9
    {15, 4, 69, 63, 281, 101},  {15, 4, 69, 63, 351, 101}, {15, 4, 69, 63, 421, 101},
    {15, 4, 69, 63, 1, 165},    {15, 4, 69, 63, 71, 165},  {15, 4, 69, 63, 141, 165},
    {15, 4, 69, 63, 211, 165},  {15, 4, 69, 63, 281, 165}, {15, 4, 69, 63, 351, 165},
};
// 29 entries (0 to 28); ShowEntry ignores any entry outside that range.
constexpr int kEntryCount = static_cast<int>(sizeof(kBarChips) / sizeof(kBarChips[0]));
constexpr int kAutoOffEntry = 0;
constexpr int kPauseHoverRunning = 1;
// Speed index 0 to 4 maps to entries 4 to 8.
constexpr int kFirstIndicatorEntry = 4;
constexpr int kPauseHoverPaused = 14;
constexpr int kPauseRunning = 15;
constexpr int kPausePaused = 16;
constexpr int kAutoHoverOff = 17;
constexpr int kAutoHoverOn = 18;
// Auto icon frames are entries 19 to 28.
constexpr int kFirstAutoFrame = 19;
constexpr int kAutoFrameCount = 10;
constexpr int kSpeedCount = 5;

Mutex& RenderMutex() { return DXGraphicBase::GetRenderMutex(); }

bool IsWideFullScreen() { return DXGraphicBase::GetDisplayType() == 1 && DXGraphicBase::GetScreenMode() == 1; }

}  // namespace

SystemMenu::SystemMenu(SystemMenuHost* host, const ScreenFileSet& files) : host_(host), files_(files) {}

SystemMenu::~SystemMenu() { ReleaseAll(); }

// created_ is cleared first, because Load returns at once while it is set.
void SystemMenu::OnAttach() {
    MutexLock lock(RenderMutex());
    created_ = false;
    Load();
    fading_ = false;
    fadeStart_ = 0;
    alpha_ = 0;
    indicatorRefresh_ = false;
}

void SystemMenu::OnDetach() {
    MutexLock lock(RenderMutex());
    ReleaseAll();
}

// Setting entries to -1 makes UpdateLayout skip every chip sprite until it is shown again.
void SystemMenu::ReleaseAll() {
    for (auto& sprite : sprites_) sprite.Reset();
    for (int& entry : entries_) entry = -1;
    created_ = false;
    hoverShown_ = false;
    barShown_ = false;
    barTexture_.Reset();
    chipTexture_.Reset();
    hitMap_.Reset();
    barPicture_.Reset();
    chipPicture_.Reset();
}

// On any failure the members are kept as they were and created_ stays false, so Update and Render
// do nothing.
void SystemMenu::Load() {
    if (created_) return;
    hovered_ = lastHovered_ = -1;
    SelectHitMap();
    RefPtr<Image> barPicture, chipPicture;
    RefPtr<Texture> barTexture, chipTexture;
    // Nothing is drawn unless both pictures and their textures are there.
    if (!LoadScreenPicture(files_.pictures[0], kOwner, &barPicture, &barTexture) ||
        !LoadScreenPicture(files_.chip, kOwner, &chipPicture, &chipTexture))
        return;
    // Sprites are made into locals first, so a failed Create leaves sprites_ untouched.
    RefPtr<Quad> sprites[kSpriteCount];
    for (auto& sprite : sprites) {
        sprite = RefPtr<Quad>(new Quad());
        if (!sprite->Create(1, 1)) return;
    }
    barPicture_ = barPicture;
    chipPicture_ = chipPicture;
    barTexture_ = barTexture;
    chipTexture_ = chipTexture;
    for (int i = 0; i < kSpriteCount; ++i) {
        sprites_[i] = sprites[i];
        entries_[i] = -1;
    }
    hoverShown_ = false;
    barShown_ = false;
    sprites_[kAutoIcon]->SetColor(kOpaqueWhite);
    sprites_[kIndicator]->SetColor(kOpaqueWhite);
    // The alpha goes in the top byte over white; alpha 128 gives 0x80FFFFFF. The auto icon and the
    // indicator stay opaque white because SetFadedColor never touches them.
    SetFadedColor(static_cast<std::uint32_t>(alpha_) << 24 | 0x00FFFFFFu);
    // The hover and indicator sprites keep entry -1, which hides them from UpdateLayout until they
    // are first shown.
    entries_[kAutoOff] = kAutoOffEntry;
    entries_[kPauseState] = kPauseRunning;
    entries_[kAutoIcon] = kFirstAutoFrame;
    UpdateLayout();
    created_ = true;
}

// Only two variants are chosen here, so 16:9 windowed uses ".cmap". The result is false when the
// file is missing or does not load, and hitMap_ then holds an unloaded map.
bool SystemMenu::SelectHitMap() {
    hitMap_ = RefPtr<HitMap>(new HitMap());
    const std::u16string path =
        std::u16string(files_.mapStem) + (IsWideFullScreen() ? u"_Wide_Full.cmap" : u".cmap");
    RefPtr<InputFile> file;
    file.Attach(OpenFile(path));
    return file && hitMap_->Load(file.Get());
}

void SystemMenu::UpdateLayout() {
    float width, height;
    if (IsWideFullScreen()) {
        scale_ = kFullScreenScale;
        width = static_cast<float>(DXGraphicBase::GetContentWidth()) + 0.1f;
        // The bar spans the content width and a sixth of the content height; 1920 x 1080 gives
        // 1920.1 x 180.1.
        height = static_cast<float>(DXGraphicBase::GetContentHeight()) * 0.16666667f + 0.1f;
    } else {
        scale_ = 1.0f;
        // In other modes the bar is drawn at its texture size plus 1.
        width = static_cast<float>(barTexture_->GetWidth()) + 1.0f;
        height = static_cast<float>(barTexture_->GetHeight()) + 1.0f;
    }
    // From the top edge of the back buffer in every mode: no canvas offset.
    sprites_[kBar]->SetRectSize(-0.5f, -0.5f, width, height, 1.0f);
    // The UV ends at the picture's size converted through the texture, so it covers just the
    // picture's pixels.
    sprites_[kBar]->SetUV(0, 0.0f, 0.0f, barTexture_->PixelToU(static_cast<float>(barPicture_->GetWidth())),
                          barTexture_->PixelToV(static_cast<float>(barPicture_->GetHeight())));
    // Every chip sprite again, so a new scale reaches all of them.
    for (int sprite = kHover; sprite < kSpriteCount; ++sprite)
        if (entries_[sprite] >= 0) ShowEntry(static_cast<Sprite>(sprite), entries_[sprite]);
}

// For entry 9 at scale 1.6, the rect is (212.3, 76.3, 158.4 x 30.4) and the UV runs from source
// pixel (1, 41) to (100, 60).
void SystemMenu::ShowEntry(Sprite sprite, int entry) {
    // An entry of -1, as IndicatorEntry returns for an unknown speed, leaves the sprite and its
    // recorded entry unchanged.
    if (entry < 0 || entry >= kEntryCount || !sprites_[sprite]) return;
    const ChipRect& r = kBarChips[entry];
    Quad* quad = sprites_[sprite].Get();
    quad->SetRectSize(r.x * scale_ - 0.5f, r.y * scale_ - 0.5f, r.width * scale_, r.height * scale_, 1.0f);
    quad->SetUV(0, chipTexture_->PixelToU(r.sourceX), chipTexture_->PixelToV(r.sourceY),
                chipTexture_->PixelToU(r.sourceX + r.width), chipTexture_->PixelToV(r.sourceY + r.height));
    entries_[sprite] = entry;
}

void SystemMenu::ShowHover(int entry) {
    if (!sprites_[kHover]) return;
    hoverShown_ = true;
    ShowEntry(kHover, entry);
}

// Only these four sprites follow the fade.
void SystemMenu::SetFadedColor(std::uint32_t argb) {
    for (Sprite sprite : {kBar, kHover, kAutoOff, kPauseState})
        if (sprites_[sprite]) sprites_[sprite]->SetColor(argb);
}

// Any speed index outside 0 to 4 yields -1, which shows nothing.
int SystemMenu::IndicatorEntry() const {
    const int index = host_->GetSpeedIndex();
    return index >= 0 && index < kSpeedCount ? kFirstIndicatorEntry + index : -1;
}

// The pictures and sprites are kept so OnResetDevice can restore them; only the device textures
// and the hit map go.
bool SystemMenu::OnLostDevice() {
    MutexLock lock(RenderMutex());
    if (!created_) return true;
    barTexture_->ReleaseDeviceTexture();
    chipTexture_->ReleaseDeviceTexture();
    hitMap_.Reset();
    created_ = false;
    hoverShown_ = false;
    // The next Update shows the hover chip again, laid out anew.
    lastHovered_ = -1;
    return true;
}

bool SystemMenu::OnResetDevice() {
    MutexLock lock(RenderMutex());
    // Nothing to restore unless attached with its pictures (a failed load
    // holds none); the sprites are made together with the pictures.
    if (created_ || !barPicture_ || !sprites_[kBar]) return true;
    // The hit map is chosen again for the display mode in effect now.
    SelectHitMap();
    // On failure created_ stays false, so the bar stays hidden until the next reset.
    if (!barTexture_->Restore() || !chipTexture_->Restore()) {
        DebugLog("%s : テクスチャの確保に失敗しました。\n", kOwner);
        return true;
    }
    UpdateLayout();
    created_ = true;
    // The alpha restarts at 0, so the bar fades in from transparent on the next hover.
    alpha_ = 0;
    return true;
}

// The result is 1 on every path; the time argument is unused and fades read host_->GetTime.
int SystemMenu::Update(std::uint32_t) {
    // While a choice is pending nothing runs: no hover, no clicks and no replay cancel.
    if (host_->IsChoicePending()) return 1;

    int clicked = -1;
    {
        MutexLock lock(RenderMutex());
        if (created_) {
            UpdateHover();
            // The click is consumed (and sounds) even on a disabled button.
            if (hovered_ >= 0 && host_->TakeLeftClick()) clicked = hovered_;
        }
    }
    // The engine's requests run outside the render mutex: they may wait for
    // threads that draw.
    if (clicked >= 0) {
        host_->PlaySystemSe(0);
        if (IsCommandEnabled(clicked)) RunButton(clicked);
    }

    // Leaving a replay needs no picture of the bar.
    if (host_->IsReplayMode() && host_->IsCancelPressed()) {
        // On cancel during a replay, the result is set to -1 before the screen request 7 goes out.
        host_->SetResult(-1);
        host_->OpenMenu(7);
    }

    // The flag is read and cleared together, before the mutex is taken.
    const bool refresh = std::exchange(indicatorRefresh_, false);
    MutexLock lock(RenderMutex());
    if (!created_) return 1;
    // The indicator is moved only at a speed factor of 2 or more, and only when the wheel changed
    // the speed or a speed button set the refresh flag.
    if (host_->GetSpeedFactor() >= 2.0f && (host_->WheelChangedSpeed() || refresh))
        ShowEntry(kIndicator, IndicatorEntry());
    if (host_->GetEngineState() == 1) UpdatePauseButton();
    return 1;
}

void SystemMenu::UpdateHover() {
    if (hitMap_) {
        float x, y;
        host_->GetPointer(&x, &y);
        const std::uint32_t area = hitMap_->HitTest(x, y);
        // Area numbers are one-based: area 3 is button 2, area 0 gives -1, and no area gives -2.
        // At -1 the bar stays shown but the hover chip is hidden.
        hovered_ = area == HitMap::kNoArea ? -2 : static_cast<int>(area) - 1;
    }
    if (hovered_ != lastHovered_) {
        if (hovered_ < 0) {
            hoverShown_ = false;
            lastHovered_ = -1;
        } else {
            if (IsCommandEnabled(hovered_)) {
                int entry = hovered_;
                // Other buttons use their own index as the kBarChips entry; auto and pause pick
                // the hover chip that fits their current state.
                if (hovered_ == kAuto) entry = host_->IsAutoMode() ? kAutoHoverOn : kAutoHoverOff;
                if (hovered_ == kPause) entry = host_->IsUserPaused() ? kPauseHoverPaused : kPauseHoverRunning;
                ShowHover(entry);
            }
            // A disabled button leaves the hover chip as it was.
            lastHovered_ = hovered_;
        }
    }
    // Fade is called every frame until it ends. barShown_ turns true at once on entry, but false
    // only after the fade-out reaches alpha 0.
    if (hovered_ == -2) {
        if (alpha_ != 0) Fade(0, kFadeOutMs);
        if (alpha_ == 0) barShown_ = false;
    } else {
        if (alpha_ != 255) Fade(1, kFadeInMs);
        barShown_ = true;
    }
}

void SystemMenu::RunButton(int button) {
    switch (button) {
    case kAuto:
        ToggleAuto();
        break;
    case kPause:
        host_->TogglePause();
        break;
    case kBack:
        ToggleJump();
        break;
    case kSkip:
        if (host_->IsSkipAllowed()) host_->RequestJump(2);
        break;
    case kSpeedX1:
        host_->SetSpeedIndex(0);
        break;
    case kTextHistory:
        host_->OpenMenu(3);
        break;
    case kOptions:
        host_->OpenMenu(2);
        break;
    case kReturnToTitle:
        host_->OpenMenu(1);
        break;
    default:
        // Speed index is the offset from kSpeedX1; for x2 to x32 it changes only when skipping is
        // allowed, but the indicator refresh is set either way.
        if (button > kSpeedX1 && button <= kSpeedX32) {
            if (host_->IsSkipAllowed()) host_->SetSpeedIndex(button - kSpeedX1);
            indicatorRefresh_ = true;
        }
        break;
    }
}

// The engine toggles outside the mutex, and only the chip change is done under it.
void SystemMenu::ToggleAuto() {
    host_->ToggleAutoMode();
    MutexLock lock(RenderMutex());
    ShowHover(host_->IsAutoMode() ? kAutoHoverOn : kAutoHoverOff);
}

void SystemMenu::UpdatePauseButton() {
    MutexLock lock(RenderMutex());
    if (!sprites_[kPauseState]) return;
    const bool paused = host_->IsUserPaused();
    // The pause chip follows the engine's paused state, and the hover chip follows too while the
    // pointer is on pause.
    ShowEntry(kPauseState, paused ? kPausePaused : kPauseRunning);
    if (hovered_ == kPause) ShowHover(paused ? kPauseHoverPaused : kPauseHoverRunning);
}

int SystemMenu::Fade(int fadeIn, std::uint32_t ms) {
    MutexLock lock(RenderMutex());
    const std::uint32_t now = host_->GetTime();
    // One start time for both directions: a turn before the end continues
    // from the running start.
    if (!fading_) {
        fading_ = true;
        fadeStart_ = now;
    }
    // An unsigned difference still gives the right elapsed time after the clock wraps.
    const std::uint32_t elapsed = now - fadeStart_;
    if (elapsed < ms) {
        // The product is taken in 64 bits, because elapsed x 255 can pass 2^32. Fading in over 300
        // ms with 150 ms elapsed gives ramp 127. Fading out over 1000 ms with 250 ms elapsed gives
        // alpha 255 - 63 = 192.
        const auto ramp = static_cast<int>(static_cast<std::uint64_t>(elapsed) * 255u / ms);
        alpha_ = fadeIn ? ramp : 255 - ramp;
        SetFadedColor(static_cast<std::uint32_t>(alpha_) << 24 | 0x00FFFFFFu);
        return 0;
    }
    // At or past ms the alpha is clamped and the fade ends, returning 1; while it runs the result
    // is 0.
    alpha_ = fadeIn ? 255 : 0;
    SetFadedColor(static_cast<std::uint32_t>(alpha_) << 24 | 0x00FFFFFFu);
    fading_ = false;
    fadeStart_ = 0;
    return 1;
}

int SystemMenu::IsCommandEnabled(int button) const {
    // Any button index not named here returns 0; text history returns 0 only during a replay.
    if ((button >= kAuto && button <= kSpeedX32) || button == kOptions || button == kReturnToTitle) return 1;
    if (button == kTextHistory) return host_->IsReplayMode() ? 0 : 1;
    return 0;
}

bool SystemMenu::Render() {
    if (!created_) return true;
    const bool choice = host_->IsChoicePending();
    // During a choice the bar and the hover chip are hidden, but the indicator and the auto icon
    // are still drawn.
    const bool bar = !choice && barShown_;
    const bool autoMode = host_->IsAutoMode();
    BeginScreenDraw(barTexture_.Get());
    if (bar) sprites_[kBar]->Draw();
    BindScreenTexture(chipTexture_.Get());
    if (bar) {
        sprites_[kPauseState]->Draw();
        // The auto-off chip and the auto icon share one rect, so only one of them shows.
        if (!autoMode) sprites_[kAutoOff]->Draw();
    }
    // The indicator and the auto icon stand even while the bar is hidden.
    if (host_->GetSpeedFactor() >= 2.0f) {
        // Speed changes that set no refresh (a choice's own speed) show too.
        const int entry = IndicatorEntry();
        if (entry != entries_[kIndicator]) ShowEntry(kIndicator, entry);
        if (entry >= 0) sprites_[kIndicator]->Draw();
    }
    if (autoMode) {
        if (!host_->IsUserPaused()) {
            const int index = host_->GetSpeedIndex();
            // Speed index 0 gives 1000 ms per frame and index 3 gives 250 ms; an index outside 0
            // to 4 falls back to 1000 ms.
            const auto period = 1000u / static_cast<std::uint32_t>(index >= 0 && index < kSpeedCount ? index + 1 : 1);
            // Frames count from the auto-mode start time. At index 1 (500 ms) and 2600 ms in, the
            // frame is 5, which is entry 24.
            const std::uint32_t frame = (host_->GetTime() - host_->GetAutoModeTime()) / period % kAutoFrameCount;
            ShowEntry(kAutoIcon, kFirstAutoFrame + static_cast<int>(frame));
        }
        // While the user has paused, the icon keeps its last frame.
        sprites_[kAutoIcon]->Draw();
    }
    // The hover chip is drawn last, on top of the others.
    if (!choice && hoverShown_) sprites_[kHover]->Draw();
    EndScreenDraw();
    return true;
}
