/*
 * Runs the settings screen and keeps its process-wide values. One OptionValues of atomics, made on
 * first use, holds the levels, switches, change flags and pending display switches. The static
 * getters read it from any thread, and OnCommand writes it, storing each change in the settings
 * store and passing sound changes to the OptionHost. Drawing uses one chip table built once from
 * the hover chips, the state pictures and the gauge strips. Display switches go straight to the
 * graphics layer unless resets are suspended, and in that case they wait as pending flags for the
 * main thread's ApplyPendingFullScreen and ApplyPendingAspect.
 */
#include "screens/Option.h"

#include <algorithm>
#include <array>

#include "core/Config.h"
#include "core/Sync.h"
#include "graphics/DXGraphicBase.h"
#include "platform/win_threads.h"
#include "screens/ScreenFiles.h"
#include "script/SomDevice.h"

namespace {

// The process-wide values; see the threads note in Option.h.
struct OptionValues {
    // Levels start at 5 until LoadSettings reads the store.
    std::atomic<int> level[3] = {5, 5, 5};  // by kind: voice, effects, music
    std::atomic<int> textView{1};
    std::atomic<int> menVoice{1};
    std::atomic<int> mute{0};
    // These change flags are set by the screen and cleared by TakeMusicChanged and
    // TakeMuteChanged.
    std::atomic<int> musicChanged{0};
    std::atomic<int> muteChanged{0};
    // The pending switches are set by the screen's thread and exchanged back to 0 by the main
    // thread's Apply calls, or cleared by Destroy.
    std::atomic<int> pendingScreenMode{0};
    std::atomic<int> pendingAspect{0};
};

OptionValues& Values() {
    // A function-local static, so it is built on first use, whatever order other static objects
    // start in.
    static OptionValues values;
    return values;
}

// Config.dat: the option screen's settings.
const ConfigKey kVoiceVolumeKey{u"VoiceVolume"};
const ConfigKey kSeVolumeKey{u"SeVolume"};
const ConfigKey kBgmVolumeKey{u"BgmVolume"};
const ConfigKey kTextViewKey{u"TextView"};
const ConfigKey kMenVoiceKey{u"MenVoice"};
const ConfigKey kMuteKey{u"Mute"};
// Indexed by kind, in the same order as the level array.
const ConfigKey* const kLevelKeys[3] = {&kVoiceVolumeKey, &kSeVolumeKey, &kBgmVolumeKey};
constexpr int kDefaultLevel = 5;
// The display settles after a mode switch before the screen goes on.
constexpr unsigned kModeSwitchSettleMs = 500;

// Chip sprites, one table: the 17 hover chips (index = button), then the ten
// state pictures (two per switch), then one strip per gauge row and level 1-10.
constexpr int kStateBase = Option::kButtonCount;
// Example: with 17 buttons, the state chips take indices 17 to 26 and the gauge strips take 27 to
// 56, for 57 chips in all.
constexpr int kGaugeBase = kStateBase + 10;
constexpr int kChipTotal = kGaugeBase + 30;

const ChipRect kHoverChips[Option::kButtonCount] = {
    {177, 97, 26, 23, 1, 1},      {426, 96, 26, 24, 28, 1},     {177, 134, 26, 24, 55, 1},
    {426, 133, 26, 25, 82, 1},    {177, 171, 26, 25, 109, 1},   {426, 170, 26, 26, 136, 1},
    {485, 98, 134, 30, 1, 95},    {623, 98, 135, 30, 139, 95},  {485, 165, 134, 32, 1, 126},
    {623, 165, 134, 32, 139, 126}, {105, 382, 135, 30, 1, 159},  {243, 382, 136, 30, 139, 159},
    {104, 288, 136, 30, 1, 190},  {244, 288, 135, 30, 139, 190}, {405, 288, 137, 30, 1, 221},
    {544, 288, 136, 30, 139, 221}, {698, 11, 102, 34, 163, 1},
};

// Per switch: the picture for the first value, then for the second.
enum StateRow { kMenVoiceOn, kMenVoiceOff, kMuteOn, kMuteOff, kTextOn, kTextOff, kWide, kFourThree, kWindowed, kFull };
// The order must follow StateRow, because DrawContents indexes it through those names.
const ChipRect kStateChips[10] = {
    {485, 98, 134, 30, 276, 95},   {623, 98, 135, 30, 414, 95},   {485, 165, 134, 32, 276, 126},
    {623, 165, 134, 32, 414, 126}, {105, 382, 135, 30, 276, 159}, {243, 382, 136, 30, 414, 159},
    {104, 288, 136, 30, 276, 190}, {244, 288, 135, 30, 414, 190}, {405, 288, 137, 30, 276, 221},
    {544, 288, 136, 30, 414, 221},
};

// Gauge rows in draw order (music, effects, voices) and the ten cells.
struct GaugeRow {
    int kind;
    float y, height, sourceY;
};
// The row index is draw order, not kind. Row 0 is music, which is kind 2, so gauge chip indices
// follow the rows.
const GaugeRow kGaugeRows[3] = {
    {Option::kMusic, 93, 30, 1}, {Option::kEffects, 131, 29, 32}, {Option::kVoice, 168, 30, 63}};
const float kCellX[10] = {208, 229, 250, 272, 293, 314, 335, 357, 378, 400};
const float kCellWidth[10] = {21, 21, 22, 21, 21, 21, 22, 21, 22, 22};
const float kCellSourceX[10] = {276, 297, 318, 340, 361, 382, 403, 425, 446, 468};

const std::array<ChipRect, kChipTotal>& ChipTable() {
    // Built once, on the first call.
    static const std::array<ChipRect, kChipTotal> table = [] {
        std::array<ChipRect, kChipTotal> t{};
        std::copy(std::begin(kHoverChips), std::end(kHoverChips), t.begin());
        std::copy(std::begin(kStateChips), std::end(kStateChips), t.begin() + kStateBase);
        for (int row = 0; row < 3; ++row) {
            for (int level = 1; level <= Option::kMaxLevel; ++level) {
                // Cells 1 to level as one strip from cell 1.
                const float width = kCellSourceX[level - 1] + kCellWidth[level - 1] - kCellSourceX[0];
                // Example: effects is row 1, so effects at level 4 is chip 27 + 10 + 3 = 40.
                t[static_cast<std::size_t>(kGaugeBase + row * 10 + level - 1)] = {
                    kCellX[0], kGaugeRows[row].y, width, kGaugeRows[row].height, kCellSourceX[0],
                    kGaugeRows[row].sourceY};
            }
        }
        return t;
    }();
    return table;
}

// Selection -> button for up, down, left, right.
const int kNavigation[Option::kButtonCount][4] = {
    {16, 2, 7, 1},   {16, 3, 0, 6},  {0, 4, 3, 3},   {1, 5, 2, 2},     {2, 12, 9, 5},    {3, 13, 4, 8},
    {16, 8, 1, 7},   {16, 9, 6, 0},  {6, 14, 5, 9},  {7, 15, 8, 4},    {14, 16, 11, 11}, {15, 16, 10, 10},
    {4, 10, 15, 13}, {5, 11, 12, 14}, {8, 10, 13, 15}, {9, 11, 14, 12}, {10, 0, 16, 16},
};

int ClampLevel(int level) { return std::clamp(level, 0, Option::kMaxLevel); }
int ToSwitch(int value) { return value != 0 ? 1 : 0; }

}  // namespace

// The motion device's flag starts cleared, and Destroy shuts the device down only if something has
// enabled it since.
Option::Option(ScreenHost* host, OptionHost* optionHost) : menuBase(host), optionHost_(optionHost) {
    SetSomDeviceEnabled(0);
}

int Option::Create() {
    // Returns 0 when the pictures or the chip sheet fail to load, leaving the hit map and chips
    // unset.
    if (!LoadPictures(kOptionFiles.pictures[0], kOptionFiles.chip)) return 0;
    SelectHitMap(kOptionFiles.mapStem);
    MakeChips(ChipTable().data(), kChipTotal);
    // The result starts at 0 each time the screen is created.
    SetResult(0);
    return 1;
}

int Option::Destroy() {
    // A screen that was never created has nothing to free, so this returns 0.
    if (!IsCreated()) return 0;
    OptionValues& v = Values();
    v.pendingScreenMode = 0;
    v.pendingAspect = 0;
    if (GetSomDeviceEnabled()) {
        SomDevice::Get().Shutdown();
        SetSomDeviceEnabled(0);
    }
    return menuBase::Destroy();
}

void Option::DrawContents() {
    const OptionValues& v = Values();
    // The hover chip is drawn only for a selection that is a button, and its chip index equals the
    // button index.
    if (selection_ >= 0 && selection_ < kButtonCount) DrawChip(selection_);
    DrawChip(kStateBase + (v.menVoice ? kMenVoiceOn : kMenVoiceOff));
    DrawChip(kStateBase + (v.mute ? kMuteOn : kMuteOff));
    DrawChip(kStateBase + (v.textView ? kTextOn : kTextOff));
    // Display type 1 shows the wide picture and any other type shows 4:3. Screen mode 0 shows
    // windowed.
    DrawChip(kStateBase + (DXGraphicBase::GetDisplayType() == 1 ? kWide : kFourThree));
    DrawChip(kStateBase + (DXGraphicBase::GetScreenMode() == 0 ? kWindowed : kFull));
    for (int row = 0; row < 3; ++row) {
        const int level = GetLevel(kGaugeRows[row].kind);
        // Level 0 draws no strip, and level n draws the strip covering cells 1 to n.
        if (level > 0) DrawChip(kGaugeBase + row * 10 + level - 1);
    }
}

// Buttons 0 to 15 come in pairs, each pair sharing one setting. Buttons 17 to 46 are the gauge
// cells, ten per row. Only close returns 0.
int Option::OnCommand(int index) {
    OptionValues& v = Values();
    switch (index) {
    case 0:
    case 1:
        // Music and effects step by one and rely on ChangeLevel's clamp. Voices go through
        // StepLevel, which clamps on its own. Both paths end in the range 0 to 10.
        ChangeLevel(kMusic, GetLevel(kMusic) + (index == 0 ? -1 : 1));
        break;
    case 2:
    case 3:
        ChangeLevel(kEffects, GetLevel(kEffects) + (index == 2 ? -1 : 1));
        break;
    case 4:
    case 5: {
        int level = GetLevel(kVoice);
        StepLevel(&level, index == 4);
        ChangeLevel(kVoice, level);
        break;
    }
    case 6:
    case 7:
        // Button 6 turns the male voice on and 7 turns it off. Only the store is written, and the
        // host is not called.
        v.menVoice = index == 6 ? 1 : 0;
        Config::SetInt(kMenVoiceKey, v.menVoice);
        break;
    case 8:
    case 9:
        // Button 8 mutes and 9 unmutes. The host applies the change at once, and muteChanged lets
        // the title follow.
        v.mute = index == 8 ? 1 : 0;
        if (optionHost_) optionHost_->SetMute(v.mute);
        Config::SetInt(kMuteKey, v.mute);
        v.muteChanged = 1;
        break;
    case 10:
    case 11:
        SetTextView(index == 10 ? 1 : 0);
        break;
    case 12:
    case 13:
        // Only windowed, and only towards the other type.
        if (DXGraphicBase::GetScreenMode() == 0 && DXGraphicBase::GetDisplayType() == (index == 12 ? 0 : 1))
            SwitchAspect();
        break;
    case 14:
    case 15:
        // Button 14 switches only from screen mode 1, and button 15 only from mode 0.
        if (DXGraphicBase::GetScreenMode() == (index == 14 ? 1 : 0)) SwitchScreenMode();
        break;
    case kClose:
        // Unlike OnBack, closing here does not call Config::Save.
        host_->SetMenuType(0);
        return 0;
    default:
        // Example: 17 sets music to 1 and 26 sets it to 10, 27 sets effects to 1, and 46 sets
        // voices to 10.
        if (index >= 17 && index <= 26) ChangeLevel(kMusic, index - 16);
        else if (index >= 27 && index <= 36) ChangeLevel(kEffects, index - 26);
        else if (index >= 37 && index <= 46) ChangeLevel(kVoice, index - 36);
        break;
    }
    return 1;
}

void Option::ChangeLevel(int kind, int level) {
    OptionValues& v = Values();
    // The level is stored clamped, so the settings store only gets levels from 0 to 10.
    v.level[kind] = ClampLevel(level);
    Config::SetInt(*kLevelKeys[kind], v.level[kind]);
    // Example: level 7 gives an attenuation of (10 - 7) x -1 = -3.
    const float attenuation = GetVolumeAttenuation(kind);
    // musicChanged is set even without a host, so the title can still follow the change.
    if (kind == kMusic) v.musicChanged = 1;
    if (!optionHost_) return;
    if (kind == kMusic) optionHost_->SetBgmVolume(attenuation);
    else if (kind == kEffects) optionHost_->SetSeVolume(attenuation);
    else optionHost_->SetVoiceVolume(attenuation);
}

void Option::SwitchAspect() {
    // The engine thread may not reset the device: the main thread switches.
    if (DXGraphicBase::IsResetSuspended()) Values().pendingAspect = 1;
    else DXGraphicBase::ToggleAspect();
}

void Option::SwitchScreenMode() {
    if (optionHost_) optionHost_->PauseTitleBgm();
    // While resets are suspended, the switch only becomes pending and the main thread carries it
    // out later.
    if (DXGraphicBase::IsResetSuspended()) {
        Values().pendingScreenMode = 1;
    } else {
        DXGraphicBase::SetScreenMode(DXGraphicBase::GetScreenMode() == 0 ? 1 : 0);
        // Only the direct switch waits here, and a pending switch returns at once.
        win::Sleep(kModeSwitchSettleMs);
    }
    if (optionHost_) optionHost_->ResumeTitleBgm();
}

void Option::ApplyPendingFullScreen() {
    // exchange reads and clears the flag in one step, so each request is taken by only one call.
    if (!Values().pendingScreenMode.exchange(0)) return;
    MutexLock lock(DXGraphicBase::GetRenderMutex());
    const int before = DXGraphicBase::GetScreenMode();
    // The layout is redone only when the mode that SetScreenMode returns differs from the mode
    // before.
    if (DXGraphicBase::SetScreenMode(before == 0 ? 1 : 0) != before && optionHost_) optionHost_->ApplyLayout();
}

void Option::ApplyPendingAspect() {
    if (!Values().pendingAspect.exchange(0)) return;
    MutexLock lock(DXGraphicBase::GetRenderMutex());
    const int before = DXGraphicBase::GetDisplayType();
    DXGraphicBase::ToggleAspect();
    // The display type is compared before and after because ToggleAspect gives no result here.
    if (DXGraphicBase::GetDisplayType() != before && optionHost_) optionHost_->ApplyLayout();
}

void Option::Navigate(int direction) {
    // Any selection outside the buttons, such as a gauge cell or no selection, moves to close.
    selection_ = selection_ >= 0 && selection_ < kButtonCount ? kNavigation[selection_][direction] : kClose;
}

bool Option::OnBack() {
    // Saves the store before closing. OnCommand has only set the values in memory.
    Config::Save();
    host_->SetMenuType(0);
    return true;
}

void Option::LoadSettings() {
    OptionValues& v = Values();
    // Missing keys give level 5, text view on, male voice on and mute off.
    for (int kind = 0; kind < 3; ++kind) v.level[kind] = ClampLevel(Config::GetInt(*kLevelKeys[kind], kDefaultLevel));
    v.textView = ToSwitch(Config::GetBool(kTextViewKey, 1));
    v.menVoice = ToSwitch(Config::GetBool(kMenVoiceKey, 1));
    v.mute = ToSwitch(Config::GetBool(kMuteKey, 0));
}

float Option::GetVolumeAttenuation(int kind) {
    if (kind < 0 || kind > 2) return 0.0f;
    // Example: level 10 gives 0 and level 0 gives -10.
    return static_cast<float>(kMaxLevel - Values().level[kind]) * -1.0f;
}

// Any kind outside 0 to 2 reads as 0.
int Option::GetLevel(int kind) { return kind >= 0 && kind <= 2 ? Values().level[kind].load() : 0; }

int Option::GetTextView() { return Values().textView; }

void Option::SetTextView(int view) {
    Values().textView = ToSwitch(view);
    Config::SetInt(kTextViewKey, Values().textView);
}

int Option::GetMenVoice() { return Values().menVoice; }

int Option::GetMute() { return Values().mute; }

void Option::StepLevel(int* level, int down) {
    *level = down ? std::max(*level - 1, 0) : std::min(*level + 1, kMaxLevel);
}

// exchange returns the flag and clears it at once, so each change is reported only once.
int Option::TakeMusicChanged() { return Values().musicChanged.exchange(0); }

int Option::TakeMuteChanged() { return Values().muteChanged.exchange(0); }

// Only sets the flag, and ApplyPendingFullScreen flips the mode later.
void Option::RequestScreenModeSwitch() { Values().pendingScreenMode = 1; }

int Option::IsScreenModeSwitchPending() { return Values().pendingScreenMode; }

int Option::IsAspectSwitchPending() { return Values().pendingAspect; }
