/*
 * Builds the scene gallery from a fixed table of flag names and script lists, and lays out one
 * page of fifteen thumbnail sprites cut from one chapter-view picture. Create loads the pictures
 * and chips, makes the sprites and lays out the kept page. LayoutPage asks IsAvailable for each
 * position, which reads that entry's flag from the host's global flags. OnCommand queues an
 * available entry's scripts and closes, or turns pages; Navigate moves the selection and also
 * turns pages from the page buttons. Device loss releases the thumbnail texture, and reset
 * restores it and lays the page out again.
 */
#include "screens/Replay.h"

#include "core/DebugLog.h"
#include "graphics/Image.h"
#include "graphics/Quad.h"
#include "graphics/Texture.h"
#include "screens/ScreenFiles.h"
#include "screens/ScreenPicture.h"
#include "script/Variable.h"
#include "script/VariableTable.h"

namespace {

const char kOwner[] = "Replay";

// Chips 0-7 are the hovers of buttons 0-7, 8-12 the current-page pictures of
// pages 0-4, 13-27 the hover frames of positions 0-14.
constexpr int kCurrentPageChip = 8;
constexpr int kFrameChip = 13;
constexpr float kFrameHeight = 67;

// Top-left of position k on a five-column grid: k = 7 gives x = 126 x 2 + 8.5 = 260.5 and y = 100
// x 1 + 12.5 = 112.5.
constexpr float PositionX(int k) { return 126.0f * (k % 5) + 8.5f; }
constexpr float PositionY(int k) { return 100.0f * (k / 5) + 12.5f; }

// Each frame chip sits at its position's place, and all fifteen frames share the same last two
// values, so one hover frame serves every position.
#define QM_FRAME(k) {PositionX(k), PositionY(k), 120, kFrameHeight, 0, 180}
const ChipRect kReplayChips[] = {
    {249, 402, 56, 30, 1, 32},  {310, 402, 56, 30, 58, 32},  {371, 402, 57, 30, 115, 32},
    {433, 402, 57, 30, 173, 32}, {494, 402, 58, 30, 231, 32}, {139, 401, 84, 33, 1, 63},
    {580, 401, 84, 33, 86, 63},  {698, 12, 102, 34, 1, 97},
    {249, 402, 56, 30, 1, 1},   {310, 402, 56, 30, 58, 1},   {371, 402, 57, 30, 115, 1},
    {433, 402, 57, 30, 173, 1},  {494, 402, 58, 30, 231, 1},
    QM_FRAME(0),  QM_FRAME(1),  QM_FRAME(2),  QM_FRAME(3),  QM_FRAME(4),
    QM_FRAME(5),  QM_FRAME(6),  QM_FRAME(7),  QM_FRAME(8),  QM_FRAME(9),
    QM_FRAME(10), QM_FRAME(11), QM_FRAME(12), QM_FRAME(13), QM_FRAME(14),
};
#undef QM_FRAME
constexpr int kChipCount = static_cast<int>(sizeof(kReplayChips) / sizeof(kReplayChips[0]));
// Fails the build unless the table holds 13 + 15 = 28 chips, so the frame index that DrawContents
// computes stays inside it.
static_assert(kChipCount == kFrameChip + Replay::kPositions, "one frame chip per position");

// Two decimal digits for n from 0 to 99: 7 gives "07" and 12 gives "12".
std::u16string TwoDigits(int n) {
    return std::u16string(1, static_cast<char16_t>(u'0' + n / 10)) + static_cast<char16_t>(u'0' + n % 10);
}

// The table follows one pattern: flag "SCR_<letter>_<nn>", script
// "<letter>-<nn>.xml"; two entries queue several scripts.
std::vector<ReplayEntry> MakeEntries() {
    std::vector<ReplayEntry> entries;
    // The flag takes only the first suffix, and each suffix adds one script. For A, "01" with
    // suffixes A, B and C: flag SCR_A_01A, scripts A-01A.xml, A-01B.xml and A-01C.xml.
    auto add = [&entries](char16_t letter, const std::u16string& number, std::vector<std::u16string> suffixes) {
        ReplayEntry entry;
        entry.flag = std::u16string(u"SCR_") + letter + u"_" + number + suffixes.front();
        for (const std::u16string& suffix : suffixes)
            entry.scripts.push_back(std::u16string(1, letter) + u"-" + number + suffix + u".xml");
        entries.push_back(std::move(entry));
    };
    auto range = [&add](char16_t letter, int first, int last) {
        for (int n = first; n <= last; ++n) add(letter, TwoDigits(n), {u""});
    };
    range(u'A', 0, 0);
    add(u'A', u"01", {u"A", u"B", u"C"});
    range(u'A', 2, 9);
    range(u'B', 0, 7);
    range(u'C', 0, 9);
    range(u'D', 0, 8);
    range(u'E', 0, 9);
    range(u'F', 3, 5);
    add(u'F', u"06", {u"", u"B"});
    range(u'G', 0, 8);
    range(u'H', 0, 9);
    range(u'I', 0, 3);
    range(u'Z', 0, 0);
    // Z-01 to Z-03 each carry suffix A in both the flag and the script name.
    for (int n = 1; n <= 3; ++n) add(u'Z', TwoDigits(n), {u"A"});
    return entries;
}

}  // namespace

Replay::Replay(ScreenHost* host, ReplayHost* replayHost) : menuBase(host), replayHost_(replayHost) {}

Replay::~Replay() { Destroy(); }

const ReplayEntry* Replay::GetEntry(int index) {
    // Built once on the first call, as a function-local static, and kept for the program's life,
    // so the returned pointers stay valid.
    static const std::vector<ReplayEntry> entries = MakeEntries();
    if (index < 0 || index >= static_cast<int>(entries.size())) return nullptr;
    return &entries[static_cast<std::size_t>(index)];
}

int Replay::Create() {
    if (!LoadPictures(kReplayFiles.pictures[0], kReplayFiles.chip)) return 0;
    SelectHitMap();
    MakeChips(kReplayChips, kChipCount);
    // The screen still works if this fails: LayoutPage and DrawContents skip the thumbnails while
    // the flag is false.
    thumbnailsLoaded_ = LoadScreenPicture(kChapterViewPicture, kOwner, &thumbPicture_, &thumbTexture_);
    for (RefPtr<Quad>& sprite : thumbnails_) {
        sprite = RefPtr<Quad>(new Quad());
        sprite->Create(0, 1);
    }
    // Guards the kept page before LayoutPage uses it to index entries and picture rows.
    if (page_ < 0 || page_ >= kPageCount) page_ = 0;
    LayoutPage();
    queued_ = 0;
    SetResult(0);
    // Clears the engine's start point and replay mode on every opening, so replay is only switched
    // on again through QueueReplayScript.
    replayHost_->SetStartPoint(-1);
    replayHost_->SetReplayMode(false);
    return 1;
}

int Replay::Destroy() {
    if (!IsCreated()) return 0;
    menuBase::Destroy();
    for (RefPtr<Quad>& sprite : thumbnails_) sprite.Reset();
    thumbTexture_.Reset();
    thumbPicture_.Reset();
    lastFlag_.Reset();
    thumbnailsLoaded_ = false;
    return 1;
}

void Replay::SelectHitMap() { menuBase::SelectHitMap(kReplayFiles.mapStem); }

bool Replay::IsAvailable(int index) {
    // Indices from 75 up count as unavailable even though the table holds more.
    const ReplayEntry* entry = index < kGalleryEntries ? GetEntry(index) : nullptr;
    VariableTable* flags = replayHost_->GetGlobalFlags();
    if (!entry || !flags) return false;
    // The read variable stays held in lastFlag_ until the next check or Destroy.
    lastFlag_ = flags->Get(entry->flag);
    return lastFlag_ && lastFlag_->GetInt() != 0;
}

void Replay::LayoutPage() {
    if (!thumbnailsLoaded_) return;
    const float scale = GetScale(), offset = GetYOffset();
    for (int k = 0; k < kPositions; ++k) {
        // Availability is read again on every layout, so flags set since the last page turn show.
        // Entry = page x 15 + k: page 2, position 4 is entry 34.
        shown_[k] = IsAvailable(page_ * kPositions + k);
        if (!shown_[k] || !thumbnails_[k]) continue;
        // Page p's thumbnails start 4 x p rows down the picture and use three of those rows. Page
        // 1, k = 7 cuts from x = 120 x 2 = 240, y = 98 x (1 + 4) = 490.
        const float sourceX = static_cast<float>(kThumbWidth * (k % 5));
        const float sourceY = static_cast<float>(kThumbHeight * (k / 5 + 4 * page_));
        // Layout coordinates get the vertical offset added, are multiplied by the screen scale,
        // then shifted by half a pixel.
        thumbnails_[k]->SetRectSize(PositionX(k) * scale - 0.5f, (PositionY(k) + offset) * scale - 0.5f,
                                    kThumbWidth * scale, kThumbHeight * scale, 1.0f);
        thumbnails_[k]->SetUV(0, thumbTexture_->PixelToU(sourceX), thumbTexture_->PixelToV(sourceY),
                              thumbTexture_->PixelToU(sourceX + kThumbWidth),
                              thumbTexture_->PixelToV(sourceY + kThumbHeight));
    }
}

void Replay::DrawContents() {
    if (thumbnailsLoaded_) {
        BindScreenTexture(thumbTexture_.Get());
        for (int k = 0; k < kPositions; ++k)
            if (shown_[k] && thumbnails_[k]) thumbnails_[k]->Draw();
    }
    // Selections 8 to 22 map to positions 0 to 14 and draw that position's frame. The current
    // page's picture always draws, and buttons 0 to 7 draw the hover chip that shares their index.
    const int position = selection_ - kFirstPosition;
    if (position >= 0 && position < kPositions) DrawChip(kFrameChip + position);
    DrawChip(kCurrentPageChip + page_);
    if (selection_ >= 0 && selection_ <= kBack) DrawChip(selection_);
}

int Replay::OnCommand(int index) {
    // An unavailable scene does nothing and keeps the screen open (1). An available one queues
    // every script in table order and returns 0 to close.
    if (index >= kFirstPosition && index < kFirstPosition + kPositions) {
        const int entry = page_ * kPositions + index - kFirstPosition;
        if (!IsAvailable(entry)) return 1;
        queued_ = 1;
        for (const std::u16string& script : GetEntry(entry)->scripts) replayHost_->QueueReplayScript(script);
        return 0;
    }
    // Page buttons 0 to 4 turn straight to that page; the current page's button does nothing.
    if (index >= 0 && index < kPageCount) {
        if (index != page_) TurnTo(index);
        return 1;
    }
    switch (index) {
    // Previous and next stop at the first and last page instead of wrapping.
    case kPrevious:
        if (page_ > 0) TurnTo(page_ - 1);
        return 1;
    case kNext:
        if (page_ < kPageCount - 1) TurnTo(page_ + 1);
        return 1;
    // Back closes without queuing, so IsQueued keeps the 0 that Create set.
    case kBack:
        return 0;
    default:
        return 1;
    }
}

void Replay::TurnTo(int page) {
    // Lays out again so the shown flags and thumbnail cuts follow the new page.
    page_ = page;
    LayoutPage();
}

void Replay::Navigate(int direction) {
    const int s = selection_;
    int to = s;
    // On a page button, left and right turn the page as the selection moves. Up goes to selection
    // 22 and down goes to back.
    if (s >= 0 && s < kPageCount) {
        if (direction == 0) to = 22;
        if (direction == 1) to = kBack;
        if (direction == 2 && s > 0) TurnTo(to = s - 1);
        if (direction == 3 && s < kPageCount - 1) TurnTo(to = s + 1);
    } else if (s == kPrevious || s == kNext) {
        if (direction == 0) to = 22;
        if (direction == 1) to = kBack;
    } else if (s == kBack) {
        if (direction == 0) to = page_;
        if (direction == 1) to = 8;
    } else if (s >= 8 && s <= 22) {
        if (direction == 0) to = s == 8 || s <= 13 ? kBack : s == 22 ? 16 : s - 6;
        if (direction == 1) to = s >= 17 ? page_ : s == 8 ? 14 : s + 6;
        if (direction == 2 && s % 5 != 0 && s != 8 && s != 22) to = s - 1;
        if (direction == 3 && s != 8 && s != 22) to = s + 1;
    } else if (direction <= 1) {
        to = kBack;
    }
    selection_ = to;
}

bool Replay::OnLostDevice() {
    // Only the texture's device copy is released; the object stays so OnResetDevice can call
    // Restore on it.
    if (IsCreated() && thumbnailsLoaded_) thumbTexture_->ReleaseDeviceTexture();
    return menuBase::OnLostDevice();
}

bool Replay::OnResetDevice() {
    // Before Create there is nothing to restore, and success is still reported.
    if (!IsCreated()) return true;
    menuBase::OnResetDevice();
    SelectHitMap();
    if (thumbnailsLoaded_ && !thumbTexture_->Restore())
        DebugLog("%s : テクスチャの確保に失敗しました。\n", kOwner);
    // Layout runs again so the sprites take the current scale and offset.
    LayoutPage();
    return true;
}
