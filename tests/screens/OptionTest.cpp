/*
 * Drives the option screen through a fake host and a fake game-side sink, checking that volume,
 * voice, text, mute and display commands reach the stored settings, the game's sound calls and the
 * static readers on Option. Each Update acts on the pointer position plus one latched input:
 * PointAt and Click aim at button or gauge-cell centres from the local tables, and the next Update
 * consumes the latch. Settings and change flags live in static state shared by every Option, so
 * the fixture reloads them and drains the flags before each test. Display switches are checked
 * both when applied at once and when left pending for a main-thread poll.
 */
#include "screens/Option.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/Config.h"
#include "graphics/DXGraphicBase.h"
#include "screens/ScreenFiles.h"
#include "script/SomDevice.h"
#include "tests/screens/ScreenFixture.h"

namespace {

// The tables, as the tests see them.
const ChipRect kButtons[17] = {
    {177, 97, 26, 23, 1, 1},       {426, 96, 26, 24, 28, 1},      {177, 134, 26, 24, 55, 1},
    {426, 133, 26, 25, 82, 1},     {177, 171, 26, 25, 109, 1},    {426, 170, 26, 26, 136, 1},
    {485, 98, 134, 30, 1, 95},     {623, 98, 135, 30, 139, 95},   {485, 165, 134, 32, 1, 126},
    {623, 165, 134, 32, 139, 126}, {105, 382, 135, 30, 1, 159},   {243, 382, 136, 30, 139, 159},
    {104, 288, 136, 30, 1, 190},   {244, 288, 135, 30, 139, 190}, {405, 288, 137, 30, 1, 221},
    {544, 288, 136, 30, 139, 221}, {698, 11, 102, 34, 163, 1},
};
// A gauge cell: row 0 music, 1 effects, 2 voices; level 1-10.
ChipRect Cell(int row, int level) {
    // Row and level index parallel arrays: the level picks x, width and source x from entry level
    // - 1, and the row picks y, height and source y. For example Cell(1, 3) gives destination
    // (250, 131), size 22 by 29, source (318, 32), and PointAt hits its centre at (261, 145.5).
    const float x[] = {208, 229, 250, 272, 293, 314, 335, 357, 378, 400};
    const float w[] = {21, 21, 22, 21, 21, 21, 22, 21, 22, 22};
    const float sx[] = {276, 297, 318, 340, 361, 382, 403, 425, 446, 468};
    const float y[] = {93, 131, 168}, h[] = {30, 29, 30}, sy[] = {1, 32, 63};
    return {x[level - 1], y[row], w[level - 1], h[row], sx[level - 1], sy[row]};
}
// A state picture: the button's place with the state source.
ChipRect State(int button) {
    // Keeps the button's destination and source y and swaps only the source x: even buttons read
    // from x 276 and odd ones from 414, so State(9) draws kButtons[9]'s area from source (414,
    // 126).
    ChipRect r = kButtons[button];
    r.sourceX = button % 2 == 0 ? 276 : 414;
    return r;
}

// Tests index the host's up, down, left and right latches by these values, so the order must stay
// as it is.
enum Key { kUp, kDown, kLeft, kRight };

class FakeOptionHost : public OptionHost {
public:
    // Each override records what the screen sent. The starting values below are sentinels, so a
    // sink still at 99 or a mute of -1 shows the screen never called it.
    void SetBgmVolume(float a) override { bgm = a; }
    void SetSeVolume(float a) override { se = a; }
    void SetVoiceVolume(float a) override { voice = a; }
    void SetMute(int m) override { mute = m; }
    void PauseTitleBgm() override { ++pauses; }
    void ResumeTitleBgm() override { ++resumes; }
    // Records in layoutUnderLock whether the calling thread held the render mutex, then relocks at
    // once so the caller's lock state is unchanged, and counts the relayout.
    void ApplyLayout() override {
        // The relayout runs on the main thread with the render mutex held.
        // (Unlock succeeds only for the thread that holds it.)
        layoutUnderLock = DXGraphicBase::GetRenderMutex().Unlock();
        if (layoutUnderLock) DXGraphicBase::GetRenderMutex().Lock();
        ++layouts;
    }
    float bgm = 99, se = 99, voice = 99;
    int mute = -1, pauses = 0, resumes = 0, layouts = 0;
    bool layoutUnderLock = false;
};

class OptionTest : public ScreenTest {
protected:
    // Each test starts from levels 5, text view and male voice on, mute off. The two Take calls
    // drain any change flag an earlier test left set, since each flag reads 1 once and then 0.
    void SetUp() override {
        ScreenTest::SetUp();
        SetSettings(5, 5, 5, 1, 1, 0);
        Option::TakeMusicChanged();
        Option::TakeMuteChanged();
    }
    void TearDown() override {
        // The listener is removed before Destroy so no later frame reaches a destroyed screen;
        // Draw normally removes it itself.
        DXGraphicBase::RemoveRenderListener(&option);
        option.Destroy();
        ScreenTest::TearDown();
    }
    // Argument order is voice, music, effects, text view, male voice, mute. The values go into
    // Config, and LoadSettings copies them into Option, which clamps them as
    // HandEditedSettingsAreClamped shows.
    static void SetSettings(int voice, int bgm, int se, int textView, int menVoice, int mute) {
        Config::SetInt(u"VoiceVolume", voice);
        Config::SetInt(u"BgmVolume", bgm);
        Config::SetInt(u"SeVolume", se);
        Config::SetInt(u"TextView", textView);
        Config::SetInt(u"MenVoice", menVoice);
        Config::SetInt(u"Mute", mute);
        Option::LoadSettings();
    }
    // Aims at the rectangle's centre in canvas units: Cell(0, 4) spans 272 to 293 across and 93 to
    // 123 down, so the pointer lands at (282.5, 108).
    void PointAt(const ChipRect& r) { PointAtCanvas(host, r.x + r.width / 2, r.y + r.height / 2); }
    // The Update after pointing lets the screen move its selection to what is under the pointer.
    // The click latch is set only afterwards, so the caller's next Update is the one that acts on
    // it.
    void Click(const ChipRect& r) {
        PointAt(r);
        option.Update();
        host.pending.leftClick = 1;
    }
    std::vector<std::uint32_t> Draw() {
        // The screen is registered for one frame only, so Update calls between draws run without a
        // listener; the returned pixels are the canvas after that frame.
        DXGraphicBase::AddRenderListener(&option, 1000);
        EXPECT_TRUE(DXGraphicBase::RenderFrame());
        DXGraphicBase::RemoveRenderListener(&option);
        return Frame();
    }
    // 1 when the frame shows chip r, 0 when it shows the bare base there.
    int ShowsChip(const std::vector<std::uint32_t>& frame, const Image& base, const Image& chip, const ChipRect& r) {
        // Returns -1 when FindTellingPoint gives no offset. Otherwise it returns 1 when the frame
        // pixel at that offset matches the chip's source within distance 3, 0 when it matches the
        // base picture at the destination instead, and -2 when it matches neither.
        int dx, dy;
        if (!FindTellingPoint(base, chip, r, &dx, &dy)) return -1;
        // Adding 0.5 samples at the pixel centre rather than on the edge between two output
        // pixels.
        const std::uint32_t drawn = At(frame, PixelX(r.x + dx + 0.5f), PixelY(r.y + dy + 0.5f));
        if (ColorDistance(drawn, PixelOf(chip, int(r.sourceX) + dx, int(r.sourceY) + dy)) <= 3) return 1;
        if (ColorDistance(drawn, PixelOf(base, int(r.x) + dx, int(r.y) + dy)) <= 3) return 0;
        return -2;
    }
    FakeHost host;
    FakeOptionHost game;
    Option option{&host, &game};
};

TEST_F(OptionTest, ChangesReachTheSettingsAndTheSounds) {
    StartIn(Layout::kWide);
    ASSERT_EQ(1, option.Create());

    // The fourth music cell, clicked: level 4, attenuation -6.
    Click(Cell(0, 4));
    // Across every case below, the attenuation sent to the game is the level minus 10: level 4
    // gives -6, 0 gives -10 and 10 gives 0. TakeMusicChanged reports this change once and then
    // reads 0.
    EXPECT_EQ(1, option.Update());
    EXPECT_EQ(4, Config::GetInt(u"BgmVolume", -1));
    EXPECT_FLOAT_EQ(-6.0f, game.bgm);
    EXPECT_FLOAT_EQ(-6.0f, Option::GetVolumeAttenuation(Option::kMusic));
    EXPECT_EQ(1, Option::TakeMusicChanged());
    EXPECT_EQ(0, Option::TakeMusicChanged());

    // Command from the starting levels -> key, its value, the attenuation the game got.
    enum Sink { kBgm, kSe, kVoice, kNone };
    // In these cases commands 0 to 5 are minus and plus in pairs for music, effects and voices. 17
    // and 27 start the music and effects cell runs, 36 and 46 end the effects and voice runs, 7
    // turns male voice off and 11 turns text view off.
    const struct {
        int voice, bgm, se, command;
        const char16_t* key;
        int value;
        Sink sink;
        float attenuation;
    } cases[] = {
        {5, 0, 5, 0, u"BgmVolume", 0, kBgm, -10},     // minus at 0 stays 0 and still writes
        {5, 10, 5, 1, u"BgmVolume", 10, kBgm, 0},     // plus at 10 stays 10
        {5, 5, 5, 17, u"BgmVolume", 1, kBgm, -9},     // music cell 1
        {5, 5, 5, 3, u"SeVolume", 6, kSe, -4},
        {5, 5, 0, 2, u"SeVolume", 0, kSe, -10},
        {5, 5, 5, 27, u"SeVolume", 1, kSe, -9},       // effects cell 1
        {5, 5, 5, 36, u"SeVolume", 10, kSe, 0},       // effects cell 10
        {5, 5, 5, 4, u"VoiceVolume", 4, kVoice, -6},
        {10, 5, 5, 5, u"VoiceVolume", 10, kVoice, 0},
        {0, 5, 5, 4, u"VoiceVolume", 0, kVoice, -10},
        {5, 5, 5, 46, u"VoiceVolume", 10, kVoice, 0}, // voices cell 10
        {5, 5, 5, 7, u"MenVoice", 0, kNone, 0},
        {5, 5, 5, 11, u"TextView", 0, kNone, 0},
    };
    // Maps a sink index to the Option kind whose attenuation must match that sink.
    const int kinds[] = {Option::kMusic, Option::kEffects, Option::kVoice};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        SetSettings(c.voice, c.bgm, c.se, 1, 1, 0);
        // Setting the key to -1 first proves a write happens even when the value does not change,
        // as with minus at level 0.
        Config::SetInt(c.key, -1);
        // A fresh fake resets every sink to 99, so the else branch catches a command that reaches
        // the wrong sound.
        game = FakeOptionHost();
        EXPECT_EQ(1, option.OnCommand(c.command));
        EXPECT_EQ(c.value, Config::GetInt(c.key, -2));
        const float* sinks[] = {&game.bgm, &game.se, &game.voice};
        for (int s = 0; s < 3; ++s) {
            if (s == c.sink) {
                EXPECT_FLOAT_EQ(c.attenuation, *sinks[s]);
                EXPECT_FLOAT_EQ(c.attenuation, Option::GetVolumeAttenuation(kinds[s]));
            } else {
                EXPECT_FLOAT_EQ(99.0f, *sinks[s]) << "sink " << s;
            }
        }
    }
    // 7 and 11 switch male voice and text view off; 6 and 10 switch them back on.
    option.OnCommand(7);
    option.OnCommand(11);
    EXPECT_EQ(0, Option::GetMenVoice());
    EXPECT_EQ(0, Option::GetTextView());
    option.OnCommand(6);
    option.OnCommand(10);
    EXPECT_EQ(1, Option::GetMenVoice());
    EXPECT_EQ(1, Option::GetTextView());

    // Mute: the game, the key, and the flag the main module takes.
    EXPECT_EQ(1, option.OnCommand(8));
    EXPECT_EQ(1, game.mute);
    EXPECT_EQ(1, Option::GetMute());
    EXPECT_EQ(1, Config::GetInt(u"Mute", -1));
    EXPECT_EQ(1, Option::TakeMuteChanged());
    option.OnCommand(9);
    EXPECT_EQ(0, game.mute);
    EXPECT_EQ(0, Config::GetInt(u"Mute", -1));

    // Indices no button has keep the screen open and change nothing.
    SetSettings(5, 5, 5, 1, 1, 0);
    // -1 lies below every index and 47 is one past voices cell 10. Levels must stay at the 5 just
    // loaded.
    for (int index : {-1, 47, 1000}) EXPECT_EQ(1, option.OnCommand(index));
    for (int kind : {0, 1, 2}) EXPECT_EQ(5, Option::GetLevel(kind));
}

TEST_F(OptionTest, FromTheTitleWithoutAGameTheChangesStillTakeEffect) {
    StartIn(Layout::kFourThree);
    // Built with a null game: volumes have no game to go to, yet levels, mute and both change
    // flags must still update.
    Option title(&host, nullptr);
    ASSERT_EQ(1, title.Create());
    // Music plus from 5, effects minus from 5, voice plus from 5, mute on, then effects cell 5.
    for (int command : {1, 2, 5, 8, 31}) EXPECT_EQ(1, title.OnCommand(command));
    EXPECT_EQ(6, Option::GetLevel(Option::kMusic));
    EXPECT_EQ(5, Option::GetLevel(Option::kEffects));  // 4, then cell 5
    EXPECT_EQ(6, Option::GetLevel(Option::kVoice));
    EXPECT_EQ(1, Option::GetMute());
    EXPECT_EQ(1, Option::TakeMusicChanged());
    EXPECT_EQ(1, Option::TakeMuteChanged());
    title.Destroy();
}

TEST_F(OptionTest, HandEditedSettingsAreClamped) {
    StartIn(Layout::kWide);
    // Out-of-range levels and switches that are not 0/1, as a hand-edited Config.dat gives them.
    SetSettings(99, -4, 11, 7, -1, 2);
    EXPECT_EQ(10, Option::GetLevel(Option::kVoice));
    EXPECT_EQ(0, Option::GetLevel(Option::kMusic));
    EXPECT_EQ(10, Option::GetLevel(Option::kEffects));
    EXPECT_FLOAT_EQ(0.0f, Option::GetVolumeAttenuation(Option::kVoice));
    EXPECT_FLOAT_EQ(-10.0f, Option::GetVolumeAttenuation(Option::kMusic));
    EXPECT_EQ(1, Option::GetTextView());
    EXPECT_EQ(1, Option::GetMenVoice());
    EXPECT_EQ(1, Option::GetMute());
    EXPECT_FLOAT_EQ(0.0f, Option::GetVolumeAttenuation(3));
    EXPECT_FLOAT_EQ(0.0f, Option::GetVolumeAttenuation(-1));
    // Plus from the clamped top stays in range; the gauges draw.
    ASSERT_EQ(1, option.Create());
    // Voice plus at the clamped 10 stays 10 and still writes the key.
    option.OnCommand(5);
    EXPECT_EQ(10, Config::GetInt(u"VoiceVolume", -1));
    Draw();
}

TEST_F(OptionTest, CancelAndRightClickWriteConfigButTheCloseButtonDoesNot) {
    // The file is removed so its existence afterwards shows whether this close wrote it;
    // Config::Load must still succeed with no file.
    const std::filesystem::path file = screen_fixture::GameDir() / "Config.dat";
    std::filesystem::remove(file);
    ASSERT_TRUE(Config::Load());
    StartIn(Layout::kWide);
    enum How { kCloseButton, kCancelKey, kRightClick };
    const struct {
        How how;
        bool written;
    } cases[] = {{kCloseButton, false}, {kCancelKey, true}, {kRightClick, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        std::filesystem::remove(file);
        // menuType starts at -1, so the 0 expected after closing shows the screen wrote its return
        // request.
        host.menuType = -1;
        ASSERT_EQ(1, option.Create());
        option.OnCommand(20);  // music 4: in the store at once
        if (c.how == kCloseButton) Click(kButtons[16]);
        else if (c.how == kCancelKey) host.pending.cancel = 1;
        else host.pending.rightClick = 1;
        // Every way of closing makes Update return 0. Command 20, music cell 4, is already in
        // Config, so only the file's presence tells the cases apart.
        EXPECT_EQ(0, option.Update());
        EXPECT_EQ(0, host.menuType);
        EXPECT_EQ(4, Config::GetInt(u"BgmVolume", -1));
        EXPECT_EQ(c.written, std::filesystem::exists(file));
        option.Destroy();
    }
    // What cancel wrote reads back.
    Config::SetInt(u"BgmVolume", 9);
    ASSERT_TRUE(Config::Load());
    EXPECT_EQ(4, Config::GetInt(u"BgmVolume", -1));
    std::filesystem::remove(file);
}

TEST_F(OptionTest, KeysMoveByTheNavigationTable) {
    StartIn(Layout::kWide);
    const struct {
        int from;  // -1 nothing under the pointer, 100 a gauge cell
        Key key;
        int to;
    } cases[] = {
        {-1, kUp, 16}, {-1, kDown, 16}, {-1, kLeft, 16}, {-1, kRight, 16}, {100, kDown, 16},
        {16, kDown, 0}, {16, kUp, 10},  {0, kLeft, 7},   {7, kRight, 0},   {4, kDown, 12},
        {5, kRight, 8}, {9, kRight, 4}, {12, kLeft, 15}, {15, kRight, 12}, {10, kUp, 14},
        {11, kDown, 16}, {3, kUp, 1},   {14, kDown, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " key " << c.key);
        // (600, 420) lies outside every button and cell, so Create starts with selection -1.
        if (c.from == -1) PointAtCanvas(host, 600, 420);
        else if (c.from == 100) PointAt(Cell(1, 5));
        else PointAt(kButtons[c.from]);
        ASSERT_EQ(1, option.Create());
        // Create takes the selection from what is under the pointer. A gauge cell gives its
        // command index, 31 for effects cell 5.
        ASSERT_EQ(c.from == 100 ? 31 : c.from, option.GetSelection());
        int* latches[] = {&host.pending.up, &host.pending.down, &host.pending.left, &host.pending.right};
        *latches[c.key] = 1;
        // Any key with nothing selected lands on the close button 16, as does down from a gauge
        // cell.
        EXPECT_EQ(1, option.Update());
        EXPECT_EQ(c.to, option.GetSelection());
        option.Destroy();
    }
}

TEST_F(OptionTest, DisplaySwitchesFromTheTitleActAtOnce) {
    StartIn(Layout::kFourThree);
    ASSERT_EQ(1, option.Create());
    // Without a suspended reset, the switches apply inside OnCommand. 13 asks for 4:3 when the
    // display is already 4:3 and changes nothing.
    option.OnCommand(13);  // already 4:3
    EXPECT_EQ(0, DXGraphicBase::GetDisplayType());
    option.OnCommand(12);
    EXPECT_EQ(1, DXGraphicBase::GetDisplayType());
    option.OnCommand(12);  // already 16:9
    EXPECT_EQ(1, DXGraphicBase::GetDisplayType());
    option.OnCommand(14);  // already windowed
    EXPECT_EQ(0, DXGraphicBase::GetScreenMode());
    EXPECT_EQ(0, game.pauses);
    // Going full screen pauses and resumes the title music once each.
    option.OnCommand(15);
    EXPECT_EQ(1, DXGraphicBase::GetScreenMode());
    EXPECT_EQ(1, game.pauses);
    EXPECT_EQ(1, game.resumes);
    // In full screen the display-type buttons do nothing; the mode buttons work.
    const int fullType = DXGraphicBase::GetDisplayType();
    option.OnCommand(12);
    option.OnCommand(13);
    EXPECT_EQ(fullType, DXGraphicBase::GetDisplayType());
    option.OnCommand(14);
    EXPECT_EQ(0, DXGraphicBase::GetScreenMode());
    // Switches applied inside OnCommand never call ApplyLayout and leave nothing pending.
    EXPECT_EQ(0, game.layouts);
    EXPECT_EQ(0, Option::IsScreenModeSwitchPending() + Option::IsAspectSwitchPending());
}

TEST_F(OptionTest, InAGameTheMainThreadAppliesThePendingSwitches) {
    StartIn(Layout::kFourThree);
    // With resets suspended, 12 and 15 only raise pending flags, and the display stays 4:3 and
    // windowed until the poll.
    DXGraphicBase::SetResetSuspended(1);
    ASSERT_EQ(1, option.Create());
    option.OnCommand(12);
    option.OnCommand(15);
    EXPECT_EQ(0, DXGraphicBase::GetDisplayType());
    EXPECT_EQ(0, DXGraphicBase::GetScreenMode());
    EXPECT_EQ(1, Option::IsAspectSwitchPending());
    EXPECT_EQ(1, Option::IsScreenModeSwitchPending());

    // The main thread's poll: each switch applied once, the game laid out after it.
    auto poll = [&](void (Option::*apply)()) {
        std::thread main([&] {
            (option.*apply)();
            (option.*apply)();
        });
        main.join();
    };
    poll(&Option::ApplyPendingAspect);
    EXPECT_EQ(1, DXGraphicBase::GetDisplayType());
    EXPECT_EQ(1, game.layouts);
    poll(&Option::ApplyPendingFullScreen);
    EXPECT_EQ(1, DXGraphicBase::GetScreenMode());
    EXPECT_EQ(2, game.layouts);
    // ApplyLayout ran while the applying thread held the render mutex.
    EXPECT_TRUE(game.layoutUnderLock);
    EXPECT_EQ(0, Option::IsScreenModeSwitchPending() + Option::IsAspectSwitchPending());

    // A switch the main thread has not applied when the screen closes is dropped.
    option.OnCommand(14);
    EXPECT_EQ(1, Option::IsScreenModeSwitchPending());
    option.Destroy();
    EXPECT_EQ(0, Option::IsScreenModeSwitchPending());
    option.ApplyPendingFullScreen();
    EXPECT_EQ(1, DXGraphicBase::GetScreenMode());
    EXPECT_EQ(2, game.layouts);
}

TEST_F(OptionTest, ASwitchThatCannotBeAppliedIsTakenAndTheGameGoesOn) {
    // A lost device: the reset fails.
    StartIn(Layout::kWide);
    DXGraphicBase::SetResetSuspended(1);
    // A request raised without Create, then a lost device, so the reset the apply needs fails.
    Option::RequestScreenModeSwitch();
    DXGraphicBase::GetDevice()->MarkDeviceLost();
    option.ApplyPendingFullScreen();
    // The request is consumed anyway and nothing changes: still windowed, no relayout.
    EXPECT_EQ(0, Option::IsScreenModeSwitchPending());
    EXPECT_EQ(0, DXGraphicBase::GetScreenMode());
    EXPECT_EQ(0, game.layouts);
    // Lifting the suspension and resetting brings back a device that can render.
    DXGraphicBase::SetResetSuspended(0);
    EXPECT_TRUE(DXGraphicBase::ResetDevice(0));
    EXPECT_TRUE(DXGraphicBase::RenderFrame());

    // No windowed mode at all.
    GraphicBaseHandler::Instance().Unuse();
    GraphicBase::SetUp();
    graphics_fixture::iniText = "[WindowModeUseable]=\"0\"\n[DisplayMode]=\"1\"\n[DisplayPixelMode]=\"X8R8G8B8\"\n";
    Start();
    ASSERT_EQ(1, DXGraphicBase::GetScreenMode());
    DXGraphicBase::SetResetSuspended(1);
    ASSERT_EQ(1, option.Create());
    // The windowed request is accepted as pending and then taken by the apply without effect. The
    // screen keeps updating and the frame still renders.
    option.OnCommand(14);
    EXPECT_EQ(1, Option::IsScreenModeSwitchPending());
    option.ApplyPendingFullScreen();
    EXPECT_EQ(0, Option::IsScreenModeSwitchPending());
    EXPECT_EQ(1, DXGraphicBase::GetScreenMode());
    EXPECT_EQ(0, game.layouts);
    EXPECT_EQ(1, option.Update());
    EXPECT_TRUE(DXGraphicBase::RenderFrame());
}

TEST_F(OptionTest, DrawsHoverStatesAndGauges) {
    // The option screen's first picture and its chip sheet, loaded from the pack as references for
    // ShowsChip.
    RefPtr<Image> base = LoadPackPicture(kOptionFiles.pictures[0]);
    RefPtr<Image> chip = LoadPackPicture(kOptionFiles.chip);
    ASSERT_TRUE(base && chip);
    StartIn(Layout::kWide);
    SetSettings(7, 4, 0, 0, 1, 1);  // voices 7, music 4, effects 0; text off, male voice on, muted
    PointAt(kButtons[1]);
    ASSERT_EQ(1, option.Create());
    auto frame = Draw();

    // Hovering button 1 lights only its chip; the other five level buttons and close stay bare.
    EXPECT_EQ(1, ShowsChip(frame, *base, *chip, kButtons[1]));
    for (int button : {0, 2, 3, 4, 5, 16}) EXPECT_EQ(0, ShowsChip(frame, *base, *chip, kButtons[button])) << button;
    // States: male voice on, mute on, text off, 16:9, windowed.
    for (int shown : {6, 8, 11, 12, 14}) EXPECT_EQ(1, ShowsChip(frame, *base, *chip, State(shown))) << shown;
    for (int hidden : {7, 9, 10, 13, 15}) EXPECT_EQ(0, ShowsChip(frame, *base, *chip, State(hidden))) << hidden;
    // Gauges: cells 1 to the level.
    const int levels[] = {4, 0, 7};
    for (int row = 0; row < 3; ++row) {
        for (int level = 1; level <= 10; ++level) {
            EXPECT_EQ(level <= levels[row] ? 1 : 0, ShowsChip(frame, *base, *chip, Cell(row, level)))
                << "row " << row << " cell " << level;
        }
    }

    // Changes show in the next frame; a gauge cell under the pointer draws no hover chip.
    option.OnCommand(9);
    option.OnCommand(10);
    option.OnCommand(2);
    Click(Cell(1, 3));
    option.Update();
    EXPECT_EQ(29, option.GetSelection());
    frame = Draw();
    EXPECT_EQ(1, ShowsChip(frame, *base, *chip, State(9)));
    EXPECT_EQ(1, ShowsChip(frame, *base, *chip, State(10)));
    for (int level = 1; level <= 10; ++level)
        EXPECT_EQ(level <= 3 ? 1 : 0, ShowsChip(frame, *base, *chip, Cell(1, level))) << level;
    // With a gauge cell selected, none of the six level buttons shows a hover chip.
    for (int button = 0; button < 6; ++button) EXPECT_EQ(0, ShowsChip(frame, *base, *chip, kButtons[button]));
}

TEST_F(OptionTest, ClosingStopsAnEnabledMotionDevice) {
    StartIn(Layout::kWide);
    // Option's constructor clears the motion device flag. Destroy clears it again and returns 1.
    SetSomDeviceEnabled(1);
    Option other(&host, &game);
    EXPECT_EQ(0, GetSomDeviceEnabled());  // cleared when built
    ASSERT_EQ(1, option.Create());
    SetSomDeviceEnabled(1);
    EXPECT_EQ(1, option.Destroy());
    EXPECT_EQ(0, GetSomDeviceEnabled());
}

}  // namespace
