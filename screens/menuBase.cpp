/*
 * Implements the machinery every system screen shares. LoadPictures builds the base sprite and an
 * optional chip picture, and SelectHitMap loads the click map variant for the current display.
 * Update polls one input snapshot per frame, moves the selection by pointer or keys, and hands the
 * selection to the subclass's OnCommand and OnBack. Render draws the base picture and then
 * DrawContents. UpdateLayout computes yOffset_, scale_, width_ and height_, which PlaceBaseSprite
 * and PlaceChip then read. A device reset therefore lays out first, and only then re-places the
 * sprites, reloads the click map and re-places the chips.
 */
#include "screens/menuBase.h"

#include "core/DebugLog.h"
#include "graphics/DXGraphicBase.h"
#include "graphics/Image.h"
#include "graphics/Quad.h"
#include "graphics/Texture.h"
#include "packfile/FileSystem.h"
#include "screens/ScreenFiles.h"
#include "screens/ScreenPicture.h"
#include "shell/HitMap.h"
#include "shell/MouseInput.h"

namespace {

// Vertical offset, in canvas pixels, applied when the display type is not 1.
constexpr float kFourThreeOffset = 75.0f;
constexpr float kFullScreenScale = 1.6f;
const char kOwner[] = "menuBase";

}  // namespace

menuBase::menuBase(ScreenHost* host) : host_(host) {}

// ReleaseChips always runs; Unload returns at once when nothing was created.
menuBase::~menuBase() {
    ReleaseChips();
    Unload();
}

// The guard matters because baseTexture_ stays null until LoadPictures succeeds.
bool menuBase::OnLostDevice() {
    if (!created_) return true;
    hitMap_.Reset();
    baseTexture_->ReleaseDeviceTexture();
    if (chipLoaded_) chipTexture_->ReleaseDeviceTexture();
    return true;
}

bool menuBase::OnResetDevice() {
    if (!created_) return true;
    // A texture that fails to restore is only logged; layout, click map and chips are still
    // rebuilt.
    if (!baseTexture_->Restore() || (chipLoaded_ && !chipTexture_->Restore()))
        DebugLog("%s : テクスチャの確保に失敗しました。\n", kOwner);
    UpdateLayout();
    PlaceBaseSprite();
    if (hitMapStem_) SelectHitMap(hitMapStem_);
    // SelectHitMap runs HitTest against the new map, so the selection follows the pointer over the
    // new layout.
    PlaceChips();
    return true;
}

bool menuBase::Render() {
    if (!created_) return true;
    BeginScreenDraw(baseTexture_.Get());
    baseSprite_->Draw();
    DrawContents();
    EndScreenDraw();
    return true;
}

int menuBase::Destroy() {
    ReleaseChips();
    return Unload();
}

// The selection follows the pointer only once it is at rest. In the frame the pointer moves,
// keyboard mode turns off but the selection is left alone; in the next, still frame the selection
// becomes HitTest's result. A direction key turns keyboard mode on, so a still pointer does not
// overwrite the key's choice.
int menuBase::Update() {
    PollInput();
    const bool atRest = IsMouseAtRest();
    if (!atRest) {
        keyboardMode_ = false;
    } else if (!keyboardMode_) {
        selection_ = HitTest();
    }
    idle_ = atRest && !input_.leftClick && !input_.rightClick && !input_.wheel && !input_.up && !input_.down &&
            !input_.left && !input_.right && !input_.decide && !input_.cancel;
    // Directions are tried in the order up, down, left, right, and only the first one pressed is
    // acted on in a frame.
    const int directions[4] = {input_.up, input_.down, input_.left, input_.right};
    for (int direction = 0; direction < 4; ++direction) {
        if (!directions[direction]) continue;
        Navigate(direction);
        keyboardMode_ = true;
        break;
    }
    if (input_.leftClick) {
        // The click acts where the pointer is now, even when it moved there
        // in this same frame (a tap, or a move and press sent together).
        keyboardMode_ = false;
        selection_ = HitTest();
        // When OnCommand returns 1, the frame goes on, so the back check and the close request
        // still apply.
        if (OnCommand(selection_) == 0) return 0;
    } else if (input_.decide && OnCommand(selection_) == 0) {
        return 0;
    }
    // The default OnBack returns false, so a screen without a back action ignores right click and
    // cancel.
    if ((input_.rightClick || input_.cancel) && OnBack()) return 0;
    return closeRequest_ != 0 ? 0 : 1;
}

void menuBase::SetResult(int request) { closeRequest_ = request; }

// This is a no-op returning true once created. The new sprite is kept only after both the picture
// and the sprite are made. A chip picture that fails to load is not an error: chipLoaded_ stays
// false and chips draw nothing.
bool menuBase::LoadPictures(const char16_t* basePath, const char16_t* chipPath) {
    if (created_) return true;
    RefPtr<Quad> sprite(new Quad());
    if (!LoadScreenPicture(basePath, kOwner, &basePicture_, &baseTexture_) || !sprite->Create(0, 1)) return false;
    baseSprite_ = sprite;
    UpdateLayout();
    PlaceBaseSprite();
    if (chipPath) LoadChip(chipPath);
    // Clicks and keys latched before the screen opened are dropped.
    PollInput();
    // Seeding the stored position makes the first Update see the pointer at rest.
    storedPosition_[0] = position_[0];
    storedPosition_[1] = position_[1];
    created_ = true;
    return true;
}

void menuBase::LoadChip(const char16_t* path) {
    chipLoaded_ = LoadScreenPicture(path, kOwner, &chipPicture_, &chipTexture_);
}

bool menuBase::LoadHitMap(const std::u16string& path) {
    // The old map is replaced before the file is opened, so a failed load leaves the new, unloaded
    // map and not the previous one.
    hitMap_ = RefPtr<HitMap>(new HitMap());
    RefPtr<InputFile> file;
    file.Attach(OpenFile(path));
    return file && hitMap_->Load(file.Get());
}

bool menuBase::SelectHitMap(const char16_t* stem) {
    hitMapStem_ = stem;
    const bool loaded =
        LoadHitMap(HitMapVariant(stem, DXGraphicBase::GetDisplayType(), DXGraphicBase::GetScreenMode()));
    selection_ = HitTest();
    keyboardMode_ = false;
    return loaded;
}

// Area ids are button index + 1: area 3 gives button 2. Both area 0 and kNoArea give -1.
int menuBase::HitTest() const {
    if (!hitMap_) return -1;
    const std::uint32_t area = hitMap_->HitTest(position_[0], position_[1]);
    if (area == HitMap::kNoArea || area == 0) return -1;
    return static_cast<int>(area) - 1;
}

void menuBase::PollInput() {
    host_->TakeInput(&input_);
    // Without a position in the snapshot, the last known position is kept.
    if (input_.hasPosition) {
        position_[0] = input_.position[0];
        position_[1] = input_.position[1];
    }
}

// A changed position is stored, so a pointer that moves and then stops reads as at rest one frame
// later.
bool menuBase::IsMouseAtRest() {
    if (IsSamePoint(position_, storedPosition_)) return true;
    storedPosition_[0] = position_[0];
    storedPosition_[1] = position_[1];
    return false;
}

// Display type 1 gives no y offset. Display type 1 with screen mode 1 also gives scale 1.6 and the
// content size. In every other case the scale is 1 and the size is the base picture's; if no
// picture is loaded yet, the previous width and height stay.
void menuBase::UpdateLayout() {
    const int displayType = DXGraphicBase::GetDisplayType();
    const bool fullWide = displayType == 1 && DXGraphicBase::GetScreenMode() == 1;
    yOffset_ = displayType == 1 ? 0.0f : kFourThreeOffset;
    scale_ = fullWide ? kFullScreenScale : 1.0f;
    if (fullWide) {
        width_ = static_cast<float>(DXGraphicBase::GetContentWidth());
        height_ = static_cast<float>(DXGraphicBase::GetContentHeight());
    } else if (basePicture_) {
        width_ = static_cast<float>(basePicture_->GetWidth());
        height_ = static_cast<float>(basePicture_->GetHeight());
    }
}

// Returning 0 when nothing was created lets Destroy report that. Chips are left to ReleaseChips.
int menuBase::Unload() {
    if (!created_) return 0;
    hitMap_.Reset();
    hitMapStem_ = nullptr;
    baseTexture_.Reset();
    baseSprite_.Reset();
    basePicture_.Reset();
    chipTexture_.Reset();
    chipPicture_.Reset();
    chipLoaded_ = false;
    created_ = false;
    return 1;
}

void menuBase::SetChipSource(Quad* sprite, float x, float y, float width, float height) {
    if (!chipLoaded_) return;
    sprite->SetUV(0, chipTexture_->PixelToU(x), chipTexture_->PixelToV(y), chipTexture_->PixelToU(x + width),
                  chipTexture_->PixelToV(y + height));
}

// Only the table pointer is kept, so the table must outlive the chips; Title passes a static
// array. When a sprite fails, every chip made so far is dropped and the table is cleared.
bool menuBase::MakeChips(const ChipRect* table, int count) {
    ReleaseChips();
    chipTable_ = table;
    for (int i = 0; i < count; ++i) {
        RefPtr<Quad> sprite(new Quad());
        if (!sprite->Create(0, 1)) {
            ReleaseChips();
            return false;
        }
        chips_.push_back(sprite);
    }
    PlaceChips();
    return true;
}

void menuBase::PlaceChips() {
    // Each chip i is placed from chipTable_[i], so the table needs at least as many entries as
    // there are chips.
    for (std::size_t i = 0; i < chips_.size(); ++i) PlaceChip(chips_[i].Get(), chipTable_[i]);
}

void menuBase::ReleaseChips() {
    chips_.clear();
    chipTable_ = nullptr;
}

void menuBase::DrawChip(int index) {
    // The bounds check is needed because selection_ may name an area id beyond the chips.
    if (!chipLoaded_ || index < 0 || index >= GetChipCount()) return;
    BindScreenTexture(chipTexture_.Get());
    chips_[static_cast<std::size_t>(index)]->Draw();
}

void menuBase::PlaceBaseSprite() {
    // Pre-transformed coordinates name pixel centres: whole pixels from (0, y offset).
    baseSprite_->SetRectSize(-0.5f, yOffset_ - 0.5f, width_, height_, 1.0f);
    // The UV rectangle covers only the picture's own width and height, converted through the
    // texture's pixel-to-coordinate functions.
    baseSprite_->SetUV(0, 0.0f, 0.0f, baseTexture_->PixelToU(static_cast<float>(basePicture_->GetWidth())),
                       baseTexture_->PixelToV(static_cast<float>(basePicture_->GetHeight())));
}

void menuBase::PlaceChip(Quad* sprite, const ChipRect& rect) {
    // The y offset is added before scaling, while the base sprite adds it unscaled. The two agree
    // because a scale of 1.6 only occurs with display type 1, whose offset is 0. Example at scale
    // 1.6: x 94, y 339, width 93 give a left edge of 149.9, a top of 541.9 and a width of 148.8.
    // The source rectangle stays unscaled.
    sprite->SetRectSize(rect.x * scale_ - 0.5f, (rect.y + yOffset_) * scale_ - 0.5f, rect.width * scale_,
                        rect.height * scale_, 1.0f);
    SetChipSource(sprite, rect.sourceX, rect.sourceY, rect.width, rect.height);
}
