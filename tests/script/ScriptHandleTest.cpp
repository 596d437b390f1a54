/*
 * Drives ScriptHandle through ScriptFixture. Each test writes a loose scene script, loads it and
 * steps through frames, then compares the exact lines FakeScriptEngine logged; each line is
 * stamped with the current frame, and Take clears whatever came before. The cases cover the load
 * states (the first dispatch only marking the script loaded, the route fallback and a failed
 * chain), choice windows and their speed index, message text and the layout table. They also cover
 * MoveFrom, how pause, resume, seek, mute, volume, speed and stop reach voices, pictures and
 * effects, and the locking that keeps the main and engine threads apart. In script times the last
 * two fields are seconds and frames at 24 frames a second, as the expected values show: 00:01:00
 * from origin 10 ends at 34.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/Sync.h"
#include "graphics/DXGraphicBase.h"
#include "platform/win_threads.h"
#include "script/ScriptHandle.h"
#include "tests/script/ScriptFixture.h"

namespace scripttest {
namespace {

class ScriptHandleTest : public ScriptFixture {};

// The render mutex is recursive and refuses an unlock by a thread that does
// not hold it: an unlock that succeeds, taken back at once, tells that the
// calling thread holds it.
bool RenderMutexHeldHere() {
    Mutex& render = DXGraphicBase::GetRenderMutex();
    // A failed unlock means this thread does not hold the mutex. After a successful unlock the
    // lock is taken back at once, so the caller's own hold count is unchanged.
    if (!render.Unlock()) return false;
    render.Lock();
    return true;
}

// Pins the order of readiness. Dispatch answers 0 both before the load and on the first call after
// it, which only sets the loaded flag. While the load is pending, forwarding calls such as Pause
// and Reset do nothing.
TEST_F(ScriptHandleTest, TheFirstDispatchAfterTheLoadOnlyMarksItReady) {
    WriteScript("Scene", "[SkipFRAME]=\"00:00:05\"\n[Next]=\"00:01:00\"\n");
    EXPECT_EQ(handle_.Dispatch(0), 0);  // nothing held yet
    handle_.Create(10, u"Scene", 7);
    EXPECT_TRUE(handle_.HasScript());
    EXPECT_EQ(handle_.Pause(0), 0);  // not loaded: forwarding does nothing
    handle_.Reset();                  // nor does a reset
    EXPECT_TRUE(handle_.HasScript());
    // Waits on the script's own load without dispatching, so the next Dispatch is the first one
    // after the load.
    ASSERT_TRUE(handle_.GetScript()->WaitLoadEnded(kLoadWaitMs));

    EXPECT_EQ(handle_.Dispatch(10), 0);
    EXPECT_TRUE(handle_.IsLoaded());
    EXPECT_EQ(handle_.GetSkipTarget(), 34u);  // the end until the entry has run
    EXPECT_EQ(handle_.Dispatch(10), 1);
    // Once the entry has run, the skip target is origin 10 plus the 5 frames of [SkipFRAME], while
    // the end frame stays at 10 plus the 24 frames of [Next].
    EXPECT_EQ(handle_.GetSkipTarget(), 15u);
    EXPECT_EQ(handle_.GetEndFrame(), 34u);
    // Once loaded, forwarding goes through and Pause reports 1.
    EXPECT_EQ(handle_.Pause(11), 1);

    handle_.RecordStart();
    EXPECT_EQ(engine_.log.Take(), "t=0 record start Scene 0\n");  // the loose file's entry id
    // Begin copies the engine's speed factor into the script and records the start again, as the
    // second identical log line shows.
    engine_.speedFactor = 4.0f;
    EXPECT_EQ(handle_.Begin(), 0);
    EXPECT_EQ(engine_.log.Take(), "t=0 record start Scene 0\n");
    EXPECT_EQ(handle_.GetScript()->GetSpeedFactor(), 4.0f);
    handle_.Hide();
    // Unlike the reset made during loading, a reset after Hide does drop the script.
    handle_.Reset();
    EXPECT_FALSE(handle_.HasScript());
}

// A missing script makes the handle ask the engine's route once and start the name it returns. The
// end frame 12 comes from the fallback's [Exit] at origin 0.
TEST_F(ScriptHandleTest, AScriptThatCannotLoadFallsBackToTheRouteOnce) {
    WriteScript("Fallback", "[Exit]=\"00:00:12\"\n");
    engine_.route = {u"Fallback"};
    handle_.Create(0, u"Nowhere", 3);
    ASSERT_TRUE(handle_.WaitReady(kLoadWaitMs));
    EXPECT_EQ(engine_.log.Take(),
              "t=0 route next\n"
              "t=0 start script Fallback\n");
    EXPECT_EQ(handle_.GetScript()->GetScriptName(), u"Fallback");
    EXPECT_EQ(handle_.GetEndFrame(), 12u);
}

TEST_F(ScriptHandleTest, AFailingFallbackEndsTheChain) {
    struct Case {
        const char* what;
        std::deque<std::u16string> route;
    };
    const Case cases[] = {
        {"the route has ended", {}},
        {"the fallback is missing too", {u"AlsoMissing", u"NeverAsked"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine_.route = c.route;
        engine_.routeCalls = 0;
        // Both cases fail. Either the route gives no name, or the name it gives is missing too;
        // routeCalls staying at 1 below shows that "NeverAsked" is never requested.
        handle_.Create(0, u"Nowhere", 0);
        const win::DWORD start = win::timeGetTime();
        EXPECT_FALSE(handle_.WaitReady(kLoadWaitMs));
        EXPECT_LT(win::timeGetTime() - start, kLoadWaitMs);  // it ended, it did not time out
        EXPECT_TRUE(handle_.HasFailed());
        // Polls after the failure stay not ready, and Dispatch keeps returning 0 without asking
        // the route again.
        for (int poll = 0; poll < 3; ++poll) {
            EXPECT_FALSE(handle_.IsReady());
            EXPECT_EQ(handle_.Dispatch(0), 0);
        }
        EXPECT_EQ(engine_.routeCalls, 1);
        handle_.Reset();  // a failed script can be dropped
        EXPECT_FALSE(handle_.HasScript());
        EXPECT_FALSE(handle_.HasFailed());
        engine_.log.Take();
    }
}

// A one-item choice shown from frame 100 and answered by 160 (origin 0).
TEST_F(ScriptHandleTest, ChoicesOpenAndTimeOut) {
    struct Case {
        const char* what;
        bool autoMode;
        bool skipAllowed;
        int random;
        const char* log;
        int result;
    };
    // The speed index starts at 3 in every case. Outside auto mode, opening sets it to 0, and
    // closing restores it only when skipping is allowed. Auto mode leaves it alone and draws from
    // 0..1 at the time-out: 0 cancels with system sound 3 and result -1, while 1 picks item 0 with
    // system sound 2.
    const Case cases[] = {
        {"cancelled at the time-out, speed back",
         false,
         true,
         0,
         "t=100 choice Stay\nt=100 speed index 0\nt=100 open choices\n"
         "t=159 system se 3\nt=159 close choices\nt=159 speed index restored\n",
         -1},
        {"the speed stays at x1 while skipping is not allowed",
         false,
         false,
         0,
         "t=100 choice Stay\nt=100 speed index 0\nt=100 open choices\n"
         "t=159 system se 3\nt=159 close choices\n",
         -1},
        {"auto mode draws none",
         true,
         true,
         0,
         "t=100 choice Stay\nt=100 open choices\n"
         "t=159 random 0..1\nt=159 system se 3\nt=159 close choices\n",
         -1},
        {"auto mode draws the item",
         true,
         true,
         1,
         "t=100 choice Stay\nt=100 open choices\n"
         "t=159 random 0..1\nt=159 select 0\nt=159 system se 2\nt=159 close choices\n",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Loading again gives each case a fresh script and log at origin 0. 00:04:04 is frame 100
        // and 00:06:16 is frame 160, though the close is logged at 159.
        Load("[SetSELECT]=\"00:04:04, Stay, NULL, 00:06:16\"\n", 0);
        engine_.autoMode = c.autoMode;
        engine_.skipAllowed = c.skipAllowed;
        engine_.randomValue = c.random;
        engine_.speedIndex = 3;
        // Frames before 100 leave the window shut.
        Frames(90, 99);
        EXPECT_FALSE(engine_.choiceActive);
        Frame(100);
        EXPECT_TRUE(engine_.choiceActive);
        Frames(101, 170);
        EXPECT_FALSE(engine_.choiceActive);
        EXPECT_EQ(engine_.log.Take(), c.log);
        EXPECT_EQ(Script().GetChoiceResult(), c.result);
        EXPECT_EQ(engine_.speedIndex, c.autoMode || c.skipAllowed ? 3 : 0);
    }
}

// Answer 1 picks "Right" on frame 21. Restart then replays the script from a new origin, so the
// choice at 00:00:10 opens again at frame 110.
TEST_F(ScriptHandleTest, AnsweredChoiceAndARestartThatShowsItAgain) {
    Load("[SetSELECT]=\"00:00:10, Left, Right, 00:05:00\"\n", 0);
    Frames(0, 20);
    engine_.window.answer = 1;
    Frame(21);
    EXPECT_EQ(engine_.log.Take(),
              "t=10 choices Left | Right\nt=10 speed index 0\nt=10 open choices\n"
              "t=21 select 1\nt=21 system se 2\nt=21 close choices\nt=21 speed index restored\n");
    EXPECT_EQ(Script().GetChoiceResult(), 1);
    EXPECT_EQ(Script().GetChoiceCount(), 2);

    // With -2 no answer is taken, so the reopened window is still active after frame 110.
    engine_.window.answer = -2;
    handle_.Restart(100);
    Frames(100, 110);
    EXPECT_TRUE(engine_.choiceActive);
    EXPECT_EQ(engine_.log.Take(), "t=110 choices Left | Right\nt=110 speed index 0\nt=110 open choices\n");

    engine_.replay = true;  // replays show no choices
    handle_.Restart(200);
    Frames(200, 300);
    EXPECT_FALSE(engine_.log.Contains("choices"));
}

// The entry is logged at its start frame 2 and drawn on the next frame. The escaped line break
// splits it into two lines, the first carrying its ruby, and the speaker is kept in the text
// history at index 0.
TEST_F(ScriptHandleTest, TwoLineMessageWithRuby) {
    // "｜AB《abc》\nCD" in the script's code page.
    Load("[PrintText]=\"00:00:02, Ann, \x81\x62" "AB\x81\x73" "abc\x81\x74\\nCD, 00:00:10\"\n", 0);
    Frames(0, 12);
    EXPECT_EQ(engine_.log.Take(),
              "t=2 text entry 0\n"
              "t=3 clear text\n"
              "t=3 line AB ruby abc\n"
              "t=3 line CD\n"
              "t=3 text shown\n"
              "t=12 text hidden\n");
    char16_t name[16], text[32];
    ASSERT_TRUE(Script().GetTextHistory()->Get(0, name, 16, text, 32));
    EXPECT_EQ(std::u16string(name), u"Ann");
}

TEST_F(ScriptHandleTest, Layouts) {
    struct Case {
        int displayType;
        int screenMode;
        ScriptHandle::Layout layout;
    };
    // Display type 0 lowers the picture by 74.5 in either screen mode. Type 1 keeps -0.5 and
    // scales by 1.6 only in screen mode 1.
    const Case cases[] = {
        {0, 0, {-0.5f, 74.5f, 1.0f}},
        {0, 1, {-0.5f, 74.5f, 1.0f}},
        {1, 0, {-0.5f, -0.5f, 1.0f}},
        {1, 1, {-0.5f, -0.5f, 1.6f}},
    };
    for (const Case& c : cases) {
        const ScriptHandle::Layout layout = ScriptHandle::LayoutFor(c.displayType, c.screenMode);
        EXPECT_EQ(layout.x, c.layout.x);
        EXPECT_EQ(layout.y, c.layout.y);
        EXPECT_EQ(layout.scale, c.layout.scale);
    }
    // New children take the script's placement.
    Load("[CreateBG]=\"00:00:00, 0, BG/Room, 00:01:00\"\n", 0);
    // The transform is set before frame 0 creates BGS1, so the new child takes offset 74.5. A
    // later SetTransform also reaches the existing child's scale.
    Script().SetTransform(-0.5f, 74.5f, 1.0f);
    Frame(0);
    Layer* picture = Script().GetChildren()->Find(u"BGS1");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->GetOffsetY(), 74.5f);
    Script().SetTransform(-0.5f, -0.5f, 1.6f);
    EXPECT_EQ(picture->GetScale(), 1.6f);
}

// MoveFrom hands over the script, the loaded flag and the flag saying a shown choice must be
// hidden once. HideOnce reports true only on the handle that received it.
TEST_F(ScriptHandleTest, MoveFromTakesTheScriptAndItsFlags) {
    Load("[SetSELECT]=\"00:00:00, Go, NULL, 00:01:00\"\n", 0);
    Frame(0);  // the choice is shown
    ScriptHandle next(&engine_);
    next.MoveFrom(handle_);
    EXPECT_FALSE(handle_.HasScript());
    EXPECT_FALSE(handle_.IsLoaded());
    EXPECT_TRUE(next.IsLoaded());
    EXPECT_TRUE(next.HideOnce());
    EXPECT_FALSE(handle_.HideOnce());
    engine_.log.Take();
    next.UpdateMessageWindow(1);  // polls instead of opening again
    EXPECT_EQ(engine_.log.Take(), "");
    next.Reset();
}

// The forwarding order differs per request. Pause goes voice, picture, sound effect; resume goes
// picture, voice, sound effect; seek goes voice, picture, sound effect. Mute reaches only the two
// sounds.
TEST_F(ScriptHandleTest, ForwardedRequestsReachVoicesChildrenAndEffectsInOrder) {
    Load("[CreateBG]=\"00:00:00, 0, BG/Room, 00:10:00\"\n"
         "[PlaySe]=\"00:00:00, 4, SE/Rain, 00:10:00\"\n"
         "[PlayVoice]=\"00:00:00, V/Ann01, 1, Ann, 00:10:00\"\n",
         0);
    Frame(0);
    engine_.log.Take();
    handle_.Pause(5);
    handle_.Resume(6);
    handle_.Seek(7);
    handle_.SetMute(1);
    EXPECT_EQ(engine_.log.Take(),
              "t=0 pause V/Ann01\n"
              "t=0 pause picture BG/Room\n"
              "t=0 pause SE/Rain\n"
              "t=0 resume picture BG/Room\n"
              "t=0 resume V/Ann01\n"
              "t=0 resume SE/Rain\n"
              "t=0 seek V/Ann01 7\n"
              "t=0 seek picture BG/Room 7\n"
              "t=0 seek SE/Rain 7\n"
              "t=0 mute V/Ann01 on\n"
              "t=0 mute SE/Rain on\n");
    handle_.SetSeVolume(-4.0f);
    handle_.SetVoiceVolume(-5.0f);
    // Slot 4 is where the [PlaySe] row placed the effect. Its level takes the effect volume, and
    // its speed takes the handle speed, as the BGS1 picture's speed does too.
    EXPECT_EQ(static_cast<FakeStreamClip*>(Script().GetEffect(4))->GetLevel(), -4.0f);
    handle_.SetSpeed(2.0f);
    EXPECT_EQ(static_cast<FakeStreamClip*>(Script().GetEffect(4))->GetSpeed(), 2.0f);
    EXPECT_EQ(Script().GetChildren()->Find(u"BGS1")->GetSpeedFactor(), 2.0f);

    // Stopping the voice first switches off the picture's lip sync and then deletes the voice. The
    // effect is stopped and deleted after that, leaving no voices.
    handle_.StopSounds();
    EXPECT_EQ(engine_.log.Take(),
              "t=0 stop V/Ann01\n"
              "t=0 lipsync picture BG/Room off\n"
              "t=0 delete V/Ann01\n"
              "t=0 stop SE/Rain\n"
              "t=0 delete SE/Rain\n");
    EXPECT_EQ(Script().GetVoiceCount(), 0u);
}

// A device reset on the main thread holds the render mutex while it reaches
// the script's layers through the draw list, and the engine thread reaches a
// picture made ahead through the other list: show and hide drop and remake
// the layers' textures under that mutex too, or a reset meets them there.
TEST_F(ScriptHandleTest, ShowAndHideChangeTheTexturesUnderTheRenderMutex) {
    Load("[CreateBG]=\"00:00:00, 0, BG/Room, 00:10:00\"\n", 0);
    Frame(0);
    ASSERT_EQ(handle_.MakeTexturesAhead(1), 1);  // in the draw list and the ahead list
    int calls = 0;
    int unguarded = 0;
    // Counts each device call the fake objects make, and separately those made while this thread
    // does not hold the render mutex.
    engine_.objects.deviceWatch = [&] {
        ++calls;
        if (!RenderMutexHeldHere()) ++unguarded;
    };
    struct Step {
        const char* what;
        std::function<void()> run;
    };
    const Step steps[] = {
        {"begin", [&] { handle_.Begin(); }},
        {"hide", [&] { handle_.Hide(); }},
        {"show", [&] { handle_.Show(); }},
        {"hide once", [&] { handle_.HideOnce(); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        calls = unguarded = 0;
        step.run();
        // Each step must touch the device at least once, always under the mutex, and must release
        // the mutex before returning.
        EXPECT_GT(calls, 0);
        EXPECT_EQ(unguarded, 0);
        EXPECT_FALSE(RenderMutexHeldHere());  // and let go after
    }
    // Hiding drops the picture's texture, which the fake logs as lost.
    EXPECT_TRUE(engine_.log.Contains("lost texture picture BG/Room"));
    engine_.objects.deviceWatch = nullptr;
}

// The main thread pauses and resumes while the engine thread plays: the
// frame lock keeps the two apart (run under ThreadSanitizer).
TEST_F(ScriptHandleTest, PauseFromAnotherThreadWhilePassesRun) {
    std::string text;
    // Twenty rows one frame apart, each a picture, a sound in slot i mod 8 and a voice, give the
    // passes many objects to walk while the other thread pauses them.
    for (int i = 0; i < 20; ++i) {
        // Pads the frame field with a zero so the time always has two digits.
        const std::string at = "00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        text += "[CreateBG]=\"" + at + ", 0, BG/P" + std::to_string(i) + ", 00:01:00\"\n";
        text += "[PlaySe]=\"" + at + ", " + std::to_string(i % 8) + ", SE/S" + std::to_string(i) + ", 00:00:20\"\n";
        text += "[PlayVoice]=\"" + at + ", V/V" + std::to_string(i) + ", 0, Ann, 00:00:22\"\n";
    }
    Load(text, 0);
    std::atomic<bool> done{false};
    std::atomic<int> pauses{0};
    std::thread pauser([&] {
        while (!done) {
            handle_.Pause(0);
            handle_.SetSeVolume(-1.0f);
            handle_.Resume(0);
            ++pauses;
            std::this_thread::yield();
        }
    });
    // Waits up to about five seconds for the pauser's first round, so that the frames below
    // overlap it.
    for (int wait = 0; wait < 5000 && pauses == 0; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (std::uint32_t frame = 0; frame < 60; ++frame) {
        Frame(frame);
        handle_.SetSpeed(frame % 2 ? 2.0f : 1.0f);
        handle_.Seek(frame);
    }
    done = true;
    pauser.join();
    EXPECT_GT(pauses.load(), 0);
    // The release of BG/P0 shows that the passes kept playing while the pauses came in.
    EXPECT_TRUE(engine_.log.Contains("release picture BG/P0"));
}

}  // namespace
}  // namespace scripttest
