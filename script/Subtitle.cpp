/*
 * Draws subtitle lines and one or two choice items as quads textured from CPU images that a glyph
 * font draws into. Changed images are uploaded in PreRender and drawn in Render, and the textures
 * are dropped and restored around device loss. OnAttach makes the images, textures and quads and
 * computes the layout; AddLine fills line slots until ClearText empties them. Choices go through
 * LoadChoiceFrame1 or 2, OpenChoices, PollChoice each frame, then SelectChoice and CloseChoices,
 * after which DrawChoiceItem fades the items and sets the count to -1. Layout values are shared
 * with the render side under the render mutex.
 */
#include "script/Subtitle.h"

#include <algorithm>
#include <cstring>

#include "core/DebugLog.h"
#include "core/Sync.h"
#include "graphics/DXGraphicBase.h"
#include "graphics/GlyphFont.h"
#include "graphics/Image.h"
#include "graphics/PixelFormat.h"
#include "graphics/Quad.h"
#include "graphics/Texture.h"
#include "packfile/FileSystem.h"
#include "script/ScriptText.h"
#include "shell/HitMap.h"
#include "shell/MouseInput.h"

namespace {

// These click maps are used only in the wide full-screen layout, one for a single item and one for
// two.
constexpr const char16_t* kClickMap1 = u"System/Select/Select_1_Full.cmap";
constexpr const char16_t* kClickMap2 = u"System/Select/Select_2_Full.cmap";
constexpr int kCellSize = 48;
constexpr int kCellTopMargin = 3;  // rows above a line's glyphs that are not shown
// This is added to a line's glyph cells when AddLine computes the line's width.
constexpr int kWidthPastLastCell = 12;
// These are the widths taken from the texture for ruby rows and choice rows.
constexpr int kRubyShownWidth = 1200;
constexpr int kItemShownWidth = 320;
// The sizes and offsets below are in unscaled layout units and are multiplied by the layout scale
// when drawn.
constexpr float kLineHeight = 42.0f;
constexpr float kRubyWidth = 829.5f;
constexpr float kRubyHeight = 18.0f;
constexpr float kLineBottom = 40.0f;
constexpr float kRubyAbove = 21.0f;
constexpr float kLineAbove = 39.0f;  // from a ruby line up to the line above
constexpr float kItemTop = 562.0f;
constexpr float kItemWidth = 400.0f;
constexpr float kItemHeight = 32.0f;
constexpr float kDepth = 1.0f;

// Makes an image and its texture; false (with a trace) when the texture
// cannot be made. The image stays whenever it could be made.
bool MakeImageTexture(int width, int height, RefPtr<Image>* image, RefPtr<Texture>* texture) {
    image->Assign(new Image());
    // An image without bits counts as failed and is dropped, so no texture is made from it.
    if (!(*image)->Create(width, height, PixelFormat::A8R8G8B8) || !(*image)->GetBits()) image->Reset();
    texture->Assign(new Texture());
    if (*image && (*texture)->CreateFromImage(image->Get())) return true;
    DebugLog(u"%s : テクスチャの確保に失敗しました。\n", u"Subtitle");
    return false;
}

void ClearImage(Image* image) {
    // Zero in every byte leaves A8R8G8B8 pixels with alpha 0, which draw nothing under the
    // blending set in Render.
    if (image && image->GetBits())
        std::memset(image->GetBits(), 0, static_cast<std::size_t>(image->GetPitch()) * image->GetHeight());
}

RefPtr<Quad> MakeQuad(int flags) {
    RefPtr<Quad> quad(new Quad());
    quad->Create(flags, 1);
    return quad;
}

// Binds the texture on stage 0 (modulated) with stage 1 off.
void BindTexture(d3d::Device* device, Texture* texture) {
    device->SetTextureStageState(0, d3d::D3DTSS_COLOROP, d3d::D3DTOP_MODULATE);
    device->SetTextureStageState(0, d3d::D3DTSS_ALPHAOP, d3d::D3DTOP_MODULATE);
    d3d::Texture* deviceTexture = texture->GetD3DTexture();
    device->SetTexture(0, deviceTexture);
    if (deviceTexture) deviceTexture->Release();
    device->SetTextureStageState(1, d3d::D3DTSS_COLOROP, d3d::D3DTOP_DISABLE);
    device->SetTextureStageState(1, d3d::D3DTSS_ALPHAOP, d3d::D3DTOP_DISABLE);
}

// Draws rows from `top` of the texture's image, `shownWidth` x 48 pixels of
// it, over the rectangle.
void DrawTextQuad(Quad* quad, const Texture& texture, float x, float y, float width, float height, int top,
                  int shownWidth) {
    if (!quad) return;
    quad->SetRectSize(x, y, width, height, kDepth);
    quad->SetUVSize(0, 0.0f, texture.PixelToV(static_cast<float>(top + kCellTopMargin)),
                    texture.PixelToU(static_cast<float>(shownWidth)), texture.PixelToV(static_cast<float>(kCellSize)));
    quad->Draw();
}

// The colour of a fade step from `from` by t of `length` frames: its alpha
// falls from 0xFF towards 0.
std::uint32_t FadingColor(std::uint32_t from, std::uint32_t t, std::uint32_t length) {
    const std::uint64_t fall = static_cast<std::uint64_t>(t) * 255u / length;
    // Callers pass t below length, so length is never 0 here. For t 12 of 24 the fall is 12 x 255
    // / 24 = 127, so an alpha of 0xFF becomes 0x80.
    return from - static_cast<std::uint32_t>(fall << 24);
}

}  // namespace

Subtitle::Subtitle(SubtitleHost* host) : host_(host) {}

Subtitle::~Subtitle() {
    clickMap_.Reset();
    for (ChoiceItem& item : items_) item.quad.Reset();
}

bool Subtitle::OnLostDevice() {
    if (textTexture_) textTexture_->ReleaseDeviceTexture();
    if (choiceTexture_) choiceTexture_->ReleaseDeviceTexture();
    // Render checks these flags, so nothing is drawn with a released texture until OnResetDevice.
    textUsable_ = false;
    choiceUsable_ = false;
    return true;
}

bool Subtitle::OnResetDevice() {
    // A texture that fails to restore stays unusable until the next reset or attach.
    textUsable_ = textTexture_ && textTexture_->Restore();
    choiceUsable_ = choiceTexture_ && choiceTexture_->Restore();
    // The images may have changed while the textures were gone.
    textChanged_ = true;
    choiceChanged_ = true;
    return true;
}

bool Subtitle::UploadIfChanged(Texture* texture, bool usable, bool* changed, int* uploads) {
    if (!usable || !texture || !*changed) return true;
    if (texture->Upload(nullptr)) {
        *changed = false;
        ++*uploads;
    }
    return true;
}

bool Subtitle::PreRender() {
    UploadIfChanged(textTexture_.Get(), textUsable_, &textChanged_, &textUploads_);
    UploadIfChanged(choiceTexture_.Get(), choiceUsable_, &choiceChanged_, &choiceUploads_);
    return true;
}

bool Subtitle::Render() {
    d3d::Device* device = DXGraphicBase::GetDevice();
    if (!device) return true;
    const LayoutValues layout = GetLayout();
    // Source-alpha blending lets the zeroed parts of the images show nothing.
    device->SetRenderState(d3d::D3DRS_SRCBLEND, d3d::D3DBLEND_SRCALPHA);
    device->SetRenderState(d3d::D3DRS_DESTBLEND, d3d::D3DBLEND_INVSRCALPHA);
    device->SetRenderState(d3d::D3DRS_BLENDOPALPHA, d3d::D3DBLENDOP_ADD);
    if (textUsable_ && textTexture_) {
        BindTexture(device, textTexture_.Get());
        // Line text needs both textVisible_ and the host's text view; choice items carry their own
        // visibility.
        if (textVisible_ && host_->GetTextView()) DrawLines(layout);
    }
    if (choiceUsable_ && choiceTexture_) {
        BindTexture(device, choiceTexture_.Get());
        DrawChoices(layout);
    }
    // Unbinds the texture so later drawing does not sample it.
    device->SetTexture(0, nullptr);
    return true;
}

void Subtitle::DrawLines(const LayoutValues& layout) {
    const float s = layout.scale;
    const Texture& texture = *textTexture_;
    float y = static_cast<float>(layout.height) - (layout.textLift + kLineBottom) * s + layout.textShift;
    // Centres a line: a width of 1280 and a 600-pixel line give x = 339.5.
    auto lineX = [&](int k) { return (static_cast<float>(layout.width) - lineWidths_[k] * s) / 2.0f - 0.5f; };
    // From the bottom up: line 1 (when there are two), then line 0, each
    // with its ruby line above it.
    for (int k = std::min(lineCount_, kLineCount) - 1; k >= 0; --k) {
        const float x = lineX(k);
        // Line k reads its rows from kLineRows x k of the text image and shows as many pixels as
        // its measured width.
        DrawTextQuad(lineQuads_[k].Get(), texture, x, y, lineWidths_[k] * s, kLineHeight * s, kLineRows * k,
                     lineWidths_[k]);
        y -= kRubyAbove * s;
        if (rubyEnabled_ && rubyPresent_[k])
            DrawTextQuad(rubyQuads_[k].Get(), texture, x, y, kRubyWidth * s, kRubyHeight * s,
                         kLineRows * k + kRubyRowOffset, kRubyShownWidth);
        y -= kLineAbove * s;
    }
}

void Subtitle::DrawChoices(const LayoutValues& layout) {
    const int count = choiceCount_;
    // 0 means no choices have been loaded, and -1 means the items have faded out.
    if (count != 1 && count != 2) return;
    for (int i = 0; i < count; ++i) DrawChoiceItem(items_[i], layout);
}

void Subtitle::DrawChoiceItem(ChoiceItem& item, const LayoutValues& layout) {
    if (!item.visible || !item.quad) return;
    // A chosen item takes the chosen fade even when closing was also requested. Both changes
    // happen only from the shown state, so each fade starts once.
    if (item.chosen && item.state == kItemShown) {
        item.chosen = false;
        item.state = kItemClosingChosen;
    } else if (item.closeRequested && item.state == kItemShown) {
        item.closeRequested = false;
        item.state = kItemClosing;
    }
    // A frame rate of 0 (or below) ends every fade at once.
    const int rate = GetFrameRate();
    const std::uint32_t fade = rate > 0 ? static_cast<std::uint32_t>(rate) : 0u;
    // The difference is unsigned, so it stays correct when the frame counter wraps.
    const std::uint32_t t = currentFrame_ - item.fadeStart;
    std::uint32_t color = item.color;
    bool ended = false;
    switch (item.state) {
    case kItemClosing:
        // At 24 frames per second a closing item fades over 24 frames.
        if (t < fade)
            color = FadingColor(kNormalColor, t, fade);
        else
            ended = true;
        break;
    case kItemClosingChosen:
        // A chosen item holds the highlight for one fade length, then fades over a second. At 24
        // that is frames 0-23 bright, 24-47 fading, and ended at 48.
        if (t < fade)
            color = kHighlightColor;
        else if (t - fade < fade)
            color = FadingColor(kHighlightColor, t - fade, fade);
        else
            ended = true;
        break;
    default:
        break;
    }
    if (ended) {
        item.visible = false;
        // Later DrawChoices calls draw nothing; the other item is still drawn in this call,
        // because DrawChoices copied the count.
        choiceCount_ = -1;
        return;
    }
    const float s = layout.scale;
    // The item's index in items_ picks its row in the choice image.
    const int index = static_cast<int>(&item - items_);
    const Texture& texture = *choiceTexture_;
    item.quad->SetColor(color);
    // The wide full-screen layout puts items at y (70 + 562 + 48) x 1 = 680; the windowed layout
    // with display type 1 puts them at 562 x 0.75 = 421.5.
    item.quad->SetRectSize((item.centring + item.position) * s, (layout.choiceOffset + kItemTop + layout.choiceLift) * s,
                           kItemWidth * s, kItemHeight * s, kDepth);
    item.quad->SetUVSize(0, 0.0f, texture.PixelToV(static_cast<float>(kLineRows * index)),
                         texture.PixelToU(static_cast<float>(kItemShownWidth)),
                         texture.PixelToV(static_cast<float>(kCellSize)));
    item.quad->Draw();
}

void Subtitle::OnAttach() {
    textUsable_ = true;
    choiceUsable_ = true;
    textVisible_ = false;
    rubyEnabled_ = host_->IsRubyEnabled();
    // Ruby rows need twice the image height.
    textImageHeight_ = rubyEnabled_ ? 512 : 256;
    textUploads_ = 0;
    choiceUploads_ = 0;

    // A failed texture makes the text unusable, but attach goes on, and ClearText still resets the
    // line state.
    if (!MakeImageTexture(kTextImageWidth, textImageHeight_, &textImage_, &textTexture_)) textUsable_ = false;
    ClearText();
    if (!MakeImageTexture(kChoiceImageWidth, kChoiceImageHeight, &choiceImage_, &choiceTexture_))
        choiceUsable_ = false;
    ClearChoiceTexture();

    for (int k = 0; k < kLineCount; ++k) {
        lineQuads_[k] = MakeQuad(0);
        // Ruby quads exist only with ruby on; DrawTextQuad ignores a missing quad.
        if (rubyEnabled_) rubyQuads_[k] = MakeQuad(0);
    }
    for (ChoiceItem& item : items_) item.quad = MakeQuad(1);
    // No choices exist until a LoadChoiceFrame call.
    choiceCount_ = 0;
    Layout();
}

void Subtitle::OnDetach() {
    for (ChoiceItem& item : items_) item.quad.Reset();
    for (int k = 0; k < kLineCount; ++k) {
        lineQuads_[k].Reset();
        rubyQuads_[k].Reset();
    }
    // Quads go first, then the textures, then their images.
    textTexture_.Reset();
    choiceTexture_.Reset();
    textImage_.Reset();
    choiceImage_.Reset();
}

bool Subtitle::AddLine(const std::u16string& text, const std::u16string& ruby, bool rubyFlag) {
    const int k = lineCount_;
    // At most kLineCount lines are accepted before ClearText; later calls fail.
    if (k < 0 || k >= kLineCount) return false;
    // This is cleared before the empty check, so an empty line still drops a ruby flag left in its
    // slot.
    rubyPresent_[k] = false;
    if (text.empty()) return false;
    GlyphFont* font = host_->GetGlyphFont();
    Image* image = textImage_.Get();
    const int imageWidth = kTextImageWidth;
    if (font && image) {
        for (std::size_t j = 0; j < text.size(); ++j) {
            const long long x = static_cast<long long>(j) * kGlyphAdvance;
            // Glyphs whose cell would start past the image width are dropped.
            if (x >= imageWidth) break;
            font->DrawCharMax(image, static_cast<int>(x), kLineRows * k, text[j]);
        }
    }
    if (rubyEnabled_ && rubyFlag) {
        rubyPresent_[k] = true;
        long long x = 0;
        for (char16_t r : ruby) {
            // A space steps back half an advance before it is drawn, so it takes half a cell: for
            // "a b" the glyphs start at 0, half an advance, and one and a half advances.
            if (r == u' ') x -= kGlyphAdvance / 2;
            if (x >= imageWidth) break;
            // Cells lying wholly left of the image, as after leading spaces, are skipped.
            if (font && image && x > -kCellSize)
                font->DrawCharMax(image, static_cast<int>(x), kLineRows * k + kRubyRowOffset, r);
            x += kGlyphAdvance;
        }
    }
    // The right edge of the last cell, no wider than the image.
    const long long width = static_cast<long long>(text.size()) * kGlyphAdvance + kWidthPastLastCell;
    // Taking the max keeps a slot from narrowing until ClearText resets both widths.
    lineWidths_[k] = std::max(lineWidths_[k], static_cast<int>(std::min<long long>(width, imageWidth)));
    lineCount_ = k + 1;
    textChanged_ = true;
    return true;
}

void Subtitle::ClearText() {
    ClearImage(textImage_.Get());
    lineCount_ = 0;
    lineWidths_[0] = lineWidths_[1] = 0;
    textVisible_ = false;
    textChanged_ = true;
}

void Subtitle::ClearChoiceTexture() {
    ClearImage(choiceImage_.Get());
    choiceChanged_ = true;
}

void Subtitle::SetChoiceText(int item, const std::u16string& text, float position) {
    if (item < 0 || item >= kItemCount) return;
    ChoiceItem& choice = items_[item];
    choice.text = text;
    choice.position = position;
    choice.visible = false;
    choice.closeRequested = false;
    choice.chosen = false;
    // The item starts half its cell width plus 4 to the left of position, so position is where the
    // item's centre lands.
    choice.centring = -(static_cast<float>(text.size()) * (kGlyphAdvance / 2) + 4.0f);
    choice.state = kItemShown;
    choice.color = kNormalColor;
    GlyphFont* font = host_->GetGlyphFont();
    Image* image = choiceImage_.Get();
    if (font && image) {
        for (std::size_t k = 0; k < text.size(); ++k) {
            const long long x = static_cast<long long>(k) * kGlyphAdvance;
            if (x >= kChoiceImageWidth) break;
            // The text goes into row kLineRows x item of the choice image; only ClearChoiceTexture
            // clears that image.
            font->DrawChar(image, static_cast<int>(x), kLineRows * item, text[k]);
        }
    }
    choiceChanged_ = true;
}

void Subtitle::LoadClickMap(const char16_t* path) {
    // A file that cannot be read leaves an empty map: no item is under the
    // pointer, and the keys still work.
    RefPtr<HitMap> map(new HitMap());
    if (InputFile* file = OpenFile(path)) {
        map->Load(file);
        file->Release();
    }
    clickMap_ = map;
}

bool Subtitle::LoadChoiceFrame1(const std::u16string& text) {
    const LayoutValues layout = GetLayout();
    choiceCount_ = 1;
    // In the wide layout the single item is centred at 640, half of 1280.
    SetChoiceText(0, text, 2.0f * layout.choiceOffset + 500.0f);
    if (layout.fullScreenWide) LoadClickMap(kClickMap1);
    return true;
}

bool Subtitle::LoadChoiceFrame2(const std::u16string& text1, const std::u16string& text2) {
    const LayoutValues layout = GetLayout();
    choiceCount_ = 2;
    // In the wide layout the two items are centred at 320 and 960.
    SetChoiceText(0, text1, layout.choiceOffset + 250.0f);
    SetChoiceText(1, text2, 3.0f * layout.choiceOffset + 750.0f);
    if (layout.fullScreenWide) LoadClickMap(kClickMap2);
    return true;
}

bool Subtitle::OpenChoices() {
    // 0 is the only count refused; after a fade-out (-1) nothing is made visible and true is
    // returned.
    if (choiceCount_ == 0) return false;
    for (int i = 0; i < choiceCount_ && i < kItemCount; ++i) items_[i].visible = true;
    const SubtitleInput input = host_->GetInput();
    lastPointer_[0] = input.pointer[0];
    lastPointer_[1] = input.pointer[1];
    // The highlight starts on the item under the pointer; in auto mode the colours are left
    // unchanged.
    highlighted_ = HitTestChoice(lastPointer_);
    if (!host_->IsAutoMode()) SetHighlight(highlighted_);
    return true;
}

// Returns the chosen item, -1 for cancel or a right click, and -2 while there is no answer yet.
int Subtitle::PollChoice() {
    const SubtitleInput input = host_->GetInput();
    // The highlight follows the pointer only when the pointer moves, so a key move survives a
    // still pointer.
    if (!IsSamePoint(input.pointer, lastPointer_)) {
        lastPointer_[0] = input.pointer[0];
        lastPointer_[1] = input.pointer[1];
        highlighted_ = HitTestChoice(lastPointer_);
    }
    if (input.leftClick) {
        // Only a click on the highlighted item answers: after the keys moved
        // the highlight away from the pointer, a click is ignored.
        const int hit = HitTestChoice(input.pointer);
        if (hit >= 0 && hit == highlighted_) return hit;
    } else if (input.rightClick) {
        return -1;
    }
    const int count = choiceCount_;
    if (input.padLeft) {
        // The highlight wraps: with two items, left from item 0 goes to 1, and left from no item
        // (-1) also goes to 1.
        if (--highlighted_ < 0) highlighted_ = count - 1;
    } else if (input.padRight) {
        if (++highlighted_ >= count) highlighted_ = 0;
    }
    // Decide answers with the highlighted item; with none highlighted it falls through to the
    // cancel check.
    if (input.decide && highlighted_ >= 0) return highlighted_;
    if (input.cancel) return -1;
    if (!host_->IsAutoMode()) {
        SetHighlight(highlighted_);
    } else {
        // In auto mode both items show the normal colour.
        items_[0].color = kNormalColor;
        items_[1].color = kNormalColor;
    }
    return -2;
}

void Subtitle::SelectChoice(int item) {
    if (item < 0 || item >= kItemCount) return;
    // DrawChoiceItem turns this flag into the chosen fade once the item is shown.
    items_[item].chosen = true;
}

bool Subtitle::CloseChoices() {
    for (int i = 0; i < choiceCount_ && i < kItemCount; ++i) {
        items_[i].closeRequested = true;
        // Fades count from this frame.
        items_[i].fadeStart = currentFrame_;
    }
    // After this, hit tests in the wide layout return -1.
    clickMap_.Reset();
    return true;
}

void Subtitle::SetHighlight(int item) {
    // Any other value, such as -1 or -2, leaves both items in the normal colour.
    items_[0].color = item == 0 ? kHighlightColor : kNormalColor;
    items_[1].color = item == 1 ? kHighlightColor : kNormalColor;
}

int Subtitle::HitTestChoice(const float point[2]) {
    const int count = choiceCount_;
    if (GetLayout().fullScreenWide) {
        if (!clickMap_) return -1;
        const std::uint32_t area = clickMap_->HitTest(point[0], point[1]);
        // -2 keeps "no area" apart from an area that is no item (-1).
        if (area == HitMap::kNoArea) return -2;
        // Area n is item n - 1; areas beyond the offered items are no item.
        if (area == 0 || area > static_cast<std::uint32_t>(std::max(count, 0))) return -1;
        return static_cast<int>(area) - 1;
    }
    const float x = point[0], y = point[1];
    // Outside the wide layout the point is in 0..1 units; a NaN fails every comparison and gives
    // -1.
    if (!(y >= 0.0f && y < 1.0f)) return -1;
    if (count == 1 && x >= 0.0f && x < 1.0f) return 0;
    if (count == 2 && x >= 0.0f && x < 0.5f) return 0;
    // With two items, x 0.7 gives item 1 and x 0.3 gives item 0.
    if (count == 2 && x >= 0.5f && x < 1.0f) return 1;
    return -1;
}

void Subtitle::Layout() {
    // The mutex is held while layout_ is rewritten, so GetLayout never copies a half-written
    // value.
    MutexLock lock(DXGraphicBase::GetRenderMutex());
    const int displayType = DXGraphicBase::GetDisplayType();
    const bool fullScreen = DXGraphicBase::GetScreenMode() == 1;
    LayoutValues values;
    // Only full screen with display type 1 gets the 1280 x 720 layout at scale 1; every other case
    // gets 800 x 450 at 0.75.
    if (fullScreen && displayType == 1) {
        values.width = 1280;
        values.height = 720;
        values.scale = 1.0f;
        values.choiceOffset = 70.0f;
        values.fullScreenWide = true;
    } else {
        values.width = 800;
        values.height = 450;
        values.scale = 0.75f;
        values.choiceOffset = 0.0f;
        values.fullScreenWide = false;
    }
    if (displayType == 1) {
        values.textLift = 48.0f;
        values.textShift = -0.5f;
        values.choiceLift = fullScreen ? 48.0f : 0.0f;
    } else {
        // The 450-row content stands 75 rows down in a 4:3 back buffer.
        values.textLift = 0.0f;
        values.textShift = 74.5f;
        values.choiceLift = values.textShift + 72.0f;
    }
    layout_ = values;
}

Subtitle::LayoutValues Subtitle::GetLayout() const {
    MutexLock lock(DXGraphicBase::GetRenderMutex());
    // A copy is returned, so Render draws a whole pass with one consistent layout.
    return layout_;
}
