/*
 * Runs the save and load screen: pages of ten slot rows with ten page buttons. Each row shows a
 * date text and a chapter text, drawn by glyph font into one offscreen picture and shown through
 * per-row sprites. Create loads the mode's base picture and chips, makes the text picture, its
 * texture and the sprites, then places the sprites and renders the current page's texts. A row
 * press saves into slot page x 10 + row, or in load mode sets the start point and requests screen
 * 7. Page turns and saves render the texts again; device loss and reset release and restore the
 * text texture.
 */
#include "screens/SaveLoad.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/DebugLog.h"
#include "graphics/GlyphFont.h"
#include "graphics/Image.h"
#include "graphics/PixelFormat.h"
#include "graphics/Quad.h"
#include "graphics/Texture.h"
#include "screens/ScreenFiles.h"
#include "screens/ScreenPicture.h"

namespace {

// Chip index = selection for the rows (0-9), the page buttons' hover (10-19)
// and back (20); then the current page's picture (21-30) and the hover of the
// current page's button (31-40), one per page.
constexpr int kCurrentPageChip = 21;
constexpr int kCurrentPageHoverChip = 31;
constexpr int kChipCount = 41;

constexpr float kPageX[] = {212, 270, 329, 387, 445, 504, 562, 620, 679, 737};
constexpr float kPageWidth[] = {57, 57, 57, 57, 58, 57, 57, 57, 57, 57};
constexpr float kPageSourceX[] = {1, 59, 117, 175, 233, 292, 350, 408, 466, 524};
constexpr float kPageY = 54, kPageHeight = 30;
// Source rows on the chip picture: y 347 for the current page, 378 for the hover of another page's
// button, 444 for the hover of the current page's button.
constexpr float kCurrentPageSourceY = 347, kPageHoverSourceY = 378, kCurrentPageHoverSourceY = 444;

struct SaveLoadChips {
    ChipRect rects[kChipCount];
    // Page button i puts its three chips at the same place, and only the source row differs. Page
    // 3 is chips 13, 24 and 34, all at x 387 with width 57.
    constexpr SaveLoadChips() : rects() {
        const ChipRect rows[] = {
            {278, 96, 511, 33, 1, 1},    {278, 130, 511, 34, 1, 35},  {278, 165, 511, 33, 1, 70},
            {278, 199, 511, 34, 1, 105}, {278, 234, 511, 33, 1, 140}, {278, 269, 511, 33, 1, 174},
            {278, 303, 511, 33, 1, 208}, {278, 337, 511, 34, 1, 242}, {278, 372, 511, 33, 1, 277},
            {278, 406, 511, 35, 1, 311},
        };
        for (int i = 0; i < 10; ++i) {
            rects[i] = rows[i];
            rects[10 + i] = {kPageX[i], kPageY, kPageWidth[i], kPageHeight, kPageSourceX[i], kPageHoverSourceY};
            rects[kCurrentPageChip + i] = {kPageX[i], kPageY, kPageWidth[i], kPageHeight, kPageSourceX[i],
                                           kCurrentPageSourceY};
            rects[kCurrentPageHoverChip + i] = {kPageX[i], kPageY, kPageWidth[i], kPageHeight, kPageSourceX[i],
                                                kCurrentPageHoverSourceY};
        }
        // Back, at index 20, is cut from source y 409.
        rects[SaveLoad::kBackButton] = {698, 11, 102, 34, 1, 409};
    }
};
constexpr SaveLoadChips kChips;

// Each row's texts: placed from the row's chip, cut from the text picture.
constexpr float kTextOffsetY = 5.5f;
constexpr float kDateOffsetX = 10, kChapterOffsetX = 372;
constexpr float kTextWidth = 288, kTextHeight = 24;
constexpr float kTextSourceWidth = 548, kTextSourceHeight = 48;
// Row i's texts sit 48 pixels apart in the picture, dates from x 0 and chapters from x 1024, so
// row 3 starts at y 144.
constexpr int kTextRowPitch = 48;
constexpr int kChapterColumn = 1024;
// Pen advance per UTF-16 unit: 24 for ASCII, 45 for anything else.
constexpr int kNarrowAdvance = 24, kWideAdvance = 45;

const char16_t* const kWeekdays[] = {u"日", u"月", u"火", u"水", u"木", u"金", u"土"};
const char kOwner[] = "SaveLoad";

void DrawText(GlyphFont* font, Image* picture, const std::u16string& text, int x, int y) {
    // Units past kMaxTextUnits are dropped. For "AB" followed by a wide unit, the pen stands at x,
    // x + 24 and x + 48.
    const std::size_t count = std::min<std::size_t>(text.size(), SaveLoad::kMaxTextUnits);
    for (std::size_t i = 0; i < count; ++i) {
        font->DrawCharMax(picture, x, y, text[i]);
        x += text[i] < 128 ? kNarrowAdvance : kWideAdvance;
    }
}

std::u16string Widen(const char* ascii) { return std::u16string(ascii, ascii + std::strlen(ascii)); }

}  // namespace

// Reads the C clock and converts it with POSIX localtime_r; if conversion fails, the zero-filled
// tm is returned.
std::tm SaveLoadHost::GetLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

SaveLoad::SaveLoad(ScreenHost* host, SaveLoadHost* saveHost) : menuBase(host), saveHost_(saveHost) {}

SaveLoad::~SaveLoad() { Destroy(); }

bool SaveLoad::OnLostDevice() {
    // Only the text texture's device copy goes; the picture stays for RenderSlotTexts.
    if (IsCreated() && textTexture_) textTexture_->ReleaseDeviceTexture();
    return menuBase::OnLostDevice();
}

bool SaveLoad::OnResetDevice() {
    if (!IsCreated()) return true;
    menuBase::OnResetDevice();
    // If the restore fails, the screen stays up without texts, because DrawContents stops before
    // the text sprites.
    textUsable_ = textTexture_ && textTexture_->Restore();
    if (!textUsable_) DebugLog("%s : テクスチャの確保に失敗しました。\n", kOwner);
    // The sprites are placed again with the current scale and offset, and the texts are drawn and
    // uploaded again.
    PlaceTextSprites();
    RenderSlotTexts();
    return true;
}

int SaveLoad::Create() {
    saveHost_->SetStartPoint(-1);
    // Save mode takes the first base picture and load mode the second.
    const char16_t* base = kSaveLoadFiles.pictures[mode_ == kSaveMode ? 0 : 1];
    if (!LoadPictures(base, kSaveLoadFiles.chip)) return 0;
    SelectHitMap(kSaveLoadFiles.mapStem);
    // From here each failure calls Destroy before returning 0, so a half-built screen is torn
    // down.
    if (!MakeChips(kChips.rects, kChipCount)) {
        Destroy();
        return 0;
    }
    RefPtr<Image> picture(new Image());
    RefPtr<Texture> texture(new Texture());
    // Four bytes a pixel. Rows are cleared by pitch because a row's stride can exceed its width x
    // 4.
    if (!picture->Create(kTextPictureWidth, kTextPictureHeight, PixelFormat::A8R8G8B8)) {
        Destroy();
        return 0;
    }
    // Cleared before the texture first takes it.
    for (int y = 0; y < kTextPictureHeight; ++y)
        std::memset(picture->GetBits() + static_cast<std::ptrdiff_t>(y) * picture->GetPitch(), 0,
                    kTextPictureWidth * 4);
    // A texture failure is logged but does not stop Create; the texts just stay hidden.
    textUsable_ = texture->CreateFromImage(picture.Get());
    if (!textUsable_) DebugLog("%s : テクスチャの確保に失敗しました。\n", kOwner);
    textPicture_ = picture;
    textTexture_ = texture;
    // If either sprite of any row fails, the whole screen is torn down and Create returns 0.
    for (int i = 0; i < kRowCount; ++i) {
        dateSprites_[i] = RefPtr<Quad>(new Quad());
        chapterSprites_[i] = RefPtr<Quad>(new Quad());
        if (!dateSprites_[i]->Create(0, 1) || !chapterSprites_[i]->Create(0, 1)) {
            Destroy();
            return 0;
        }
    }
    PlaceTextSprites();
    RenderSlotTexts();
    SetResult(0);
    return 1;
}

int SaveLoad::Destroy() {
    // Has no created check, so it resets the text members either way and returns the base's
    // result.
    const int destroyed = menuBase::Destroy();
    textTexture_.Reset();
    textPicture_.Reset();
    textUsable_ = false;
    for (int i = 0; i < kRowCount; ++i) {
        dateSprites_[i].Reset();
        chapterSprites_[i].Reset();
    }
    return destroyed;
}

void SaveLoad::DrawContents() {
    // Rows hover with the chip of their own index, and the current page's picture always draws. A
    // hovered page button draws the current-page hover when it is the current page: page 2 hovered
    // on page 2 draws chip 33, while on page 5 it draws chip 12.
    if (selection_ >= 0 && selection_ < kRowCount) DrawChip(selection_);
    DrawChip(kCurrentPageChip + page_);
    if (selection_ >= 10 && selection_ < 10 + kPageCount)
        DrawChip(selection_ - 10 == page_ ? kCurrentPageHoverChip + page_ : selection_);
    if (selection_ == kBackButton) DrawChip(kBackButton);
    // Texts draw only while the texture was made or restored.
    if (!textUsable_) return;
    BindScreenTexture(textTexture_.Get());
    for (int i = 0; i < kRowCount; ++i) {
        if (dateSprites_[i]) dateSprites_[i]->Draw();
        if (chapterSprites_[i]) chapterSprites_[i]->Draw();
    }
}

int SaveLoad::OnCommand(int index) {
    // Save mode stays open and renders the texts again so the new header shows. Load mode closes
    // only when LoadSlot succeeds; otherwise it renders again and stays.
    if (index >= 0 && index < kRowCount) {
        if (mode_ == kSaveMode) {
            SaveToSlot(index);
            RenderSlotTexts();
            return 1;
        }
        if (LoadSlot(index)) return 0;
        RenderSlotTexts();
        return 1;
    }
    if (index >= 10 && index < 10 + kPageCount) {
        if (index - 10 != page_) TurnPage(index - 10);
        return 1;
    }
    if (index == kBackButton) {
        // Back asks for screen 0 and closes.
        host_->SetMenuType(0);
        return 0;
    }
    return 1;
}

// The year is padded to four places, month and day to two with spaces, hour and minute to two with
// zeros. tm_mon 2 and tm_mday 5 become " 3" and " 5"; hour 9, minute 7 become ")09:07".
void SaveLoad::FormatSlotTexts(const std::tm& time, int root, std::u16string* date, std::u16string* chapter) {
    char text[96];
    std::snprintf(text, sizeof text, "%4d", time.tm_year + 1900);
    *date = Widen(text) + u"年";
    std::snprintf(text, sizeof text, "%2d", time.tm_mon + 1);
    *date += Widen(text) + u"月";
    std::snprintf(text, sizeof text, "%2d", time.tm_mday);
    *date += Widen(text) + u"日(";
    // A clock out of range shows no weekday rather than reading past the table.
    if (time.tm_wday >= 0 && time.tm_wday < 7) *date += kWeekdays[time.tm_wday];
    std::snprintf(text, sizeof text, ")%02d:%02d", time.tm_hour, time.tm_min);
    *date += Widen(text);
    *chapter = u"第" + Widen(root == 0 ? "1" : "0") + u"話";
}

bool SaveLoad::SaveToSlot(int row) {
    // Rows outside 0 to 9 save nothing. Slot = page x 10 + row, so page 3, row 4 is slot 34; the
    // texts come from the host's clock and root.
    if (row < 0 || row >= kRowCount) return false;
    std::u16string date, chapter;
    FormatSlotTexts(saveHost_->GetLocalTime(), saveHost_->GetRoot(), &date, &chapter);
    if (saveHost_->SaveSlot(page_ * kRowCount + row, date, chapter)) return true;
    DebugLog("%s : slot %d was not saved\n", kOwner, page_ * kRowCount + row);
    return false;
}

bool SaveLoad::LoadSlot(int row) {
    if (!SlotExists(row)) return false;
    // The start point is the slot number, so page 1, row 2 gives 12; screen 7 is requested next.
    saveHost_->SetStartPoint(page_ * kRowCount + row);
    host_->SetMenuType(7);
    return true;
}

void SaveLoad::RenderSlotTexts() {
    // There is no picture to draw into before Create.
    if (!textPicture_) return;
    Image* picture = textPicture_.Get();
    // The whole picture is cleared first, so a slot that is now empty shows no leftover text.
    for (int y = 0; y < kTextPictureHeight; ++y)
        std::memset(picture->GetBits() + static_cast<std::ptrdiff_t>(y) * picture->GetPitch(), 0,
                    kTextPictureWidth * 4);
    GlyphFont* font = saveHost_->GetGlyphFont();
    for (int i = 0; i < kRowCount; ++i) {
        std::u16string date, chapter;
        // exists_ is recorded for every row even when there is no font, so a missing font only
        // hides the text.
        exists_[i] = saveHost_->ReadSaveHeader(page_ * kRowCount + i, &date, &chapter);
        if (!exists_[i] || !font) continue;
        DrawText(font, picture, date, 0, kTextRowPitch * i);
        DrawText(font, picture, chapter, kChapterColumn, kTextRowPitch * i);
    }
    // The freshly drawn picture is handed to the texture in one upload.
    if (textTexture_) textTexture_->Upload(nullptr);
}

void SaveLoad::Navigate(int direction) {
    const int s = selection_;
    // Moving up or down to the page buttons lands on the current page's button.
    const int pageButton = 10 + page_;
    int next = s;
    switch (direction) {
    case 0:  // up
        if (s <= 0) next = pageButton;
        else if (s <= 9) next = s - 1;
        else if (s <= 19) next = kBackButton;
        else if (s == 20) next = 9;
        else if (s == 21) next = kBackButton;
        break;
    case 1:  // down
        // Down from no selection (-1) goes to row 0, and from row 0 to row 1.
        if (s == -1 || s == 0) next = s + 1;
        else if (s >= 1 && s <= 8) next = s + 1;
        else if (s == 9) next = kBackButton;
        else if (s >= 10 && s <= 19) next = 0;
        else if (s == 20) next = pageButton;
        else if (s == 21) next = 0;
        break;
    case 2:  // left
        // Left and right wrap among the page buttons: left from 10 goes to 19 and right from 19
        // goes to 10.
        if (s >= 10 && s <= 19) next = s == 10 ? 19 : s - 1;
        break;
    case 3:  // right
        if (s >= 10 && s <= 19) next = s == 19 ? 10 : s + 1;
        break;
    default:
        return;
    }
    selection_ = next;
    // Left and right turn the page at once; up and down never do.
    if ((direction == 2 || direction == 3) && next >= 10 && next <= 19 && next - 10 != page_) TurnPage(next - 10);
}

bool SaveLoad::OnBack() {
    host_->SetMenuType(0);
    return true;
}

void SaveLoad::PlaceTextSprites() {
    const float scale = GetScale();
    const float offset = GetYOffset();
    for (int i = 0; i < kRowCount; ++i) {
        const ChipRect& row = kChips.rects[i];
        // For row 2: y = (165 + 5.5 + offset) x scale - 0.5, and its source row starts at y 48 x 2
        // + 2 = 98.
        const float y = (row.y + kTextOffsetY + offset) * scale - 0.5f;
        const float sourceY = static_cast<float>(kTextRowPitch * i + 2);
        struct {
            Quad* sprite;
            float offsetX, sourceX;
        } texts[] = {{dateSprites_[i].Get(), kDateOffsetX, 0.0f},
                     {chapterSprites_[i].Get(), kChapterOffsetX, static_cast<float>(kChapterColumn)}};
        // Each text shows 288 x 24 on screen from a 548 x 48 cut, so the glyphs are scaled to fit
        // the row; the date starts at the row's x + 10 and the chapter at x + 372.
        for (const auto& text : texts) {
            if (!text.sprite) continue;
            text.sprite->SetRectSize((row.x + text.offsetX) * scale - 0.5f, y, kTextWidth * scale,
                                     kTextHeight * scale, 1.0f);
            // UVs are set only when the texture object exists.
            if (textTexture_)
                text.sprite->SetUV(0, textTexture_->PixelToU(text.sourceX), textTexture_->PixelToV(sourceY),
                                   textTexture_->PixelToU(text.sourceX + kTextSourceWidth),
                                   textTexture_->PixelToV(sourceY + kTextSourceHeight));
        }
    }
}

void SaveLoad::TurnPage(int page) {
    // Out-of-range pages are ignored; otherwise the new page's headers are read and drawn again.
    if (page < 0 || page >= kPageCount) return;
    page_ = page;
    RenderSlotTexts();
}
