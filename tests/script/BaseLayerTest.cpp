#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "script/ArgumentList.h"
#include "script/BaseLayer.h"
#include "script/SomDevice.h"
#include "tests/script/ScriptFixture.h"

namespace scripttest {
namespace {

class BaseLayerTest : public ScriptFixture {};

// Two pictures dispatched within one preroll of each other, an effect and a
// voice, a message line, a fade and the scene's end, at origin 100.
TEST_F(BaseLayerTest, SceneTimeline) {
    Load("[CreateBG]=\"00:01:00, 0, BG/Room, 00:05:00\"\n"
         "[CreateBG]=\"00:01:12, 0, BG/Hall, 00:06:00\"\n"
         "[PlaySe]=\"00:01:12, 3, SE/Door, 00:02:00\"\n"
         "[PlayVoice]=\"00:01:12, V/Ann01, 0, Ann, 00:02:00\"\n"
         "[PrintText]=\"00:02:00, Ann, Hello, 00:03:00\"\n"
         "[BlackFade]=\"00:05:00, OUT, 00:06:00\"\n"
         "[Next]=\"00:06:00\"\n",
         100);
    engine_.route = {u"Scene02"};
    Frames(100, 250);
    EXPECT_EQ(engine_.log.Take(),
              // Made a preroll (22 frames) ahead of their start.
              "t=102 create picture 124..220\n"
              "t=102 load picture BG/Room\n"
              "t=114 create picture 136..244\n"
              "t=114 load picture BG/Hall\n"
              "t=114 open SE/Door 136..148\n"
              "t=114 open V/Ann01 136..148\n"
              "t=114 character picture BG/Hall Ann\n"
              // The top picture is the one that has started, not the newest made.
              "t=124 show picture BG/Room\n"
              "t=124 top BGS1\n"
              "t=136 play SE/Door\n"
              "t=136 play V/Ann01\n"
              "t=136 lipsync picture BG/Hall <- Ann\n"
              "t=136 show picture BG/Hall\n"
              "t=136 top BGS2\n"
              "t=148 text entry 0\n"
              "t=148 stop SE/Door\n"
              "t=148 delete SE/Door\n"
              "t=148 stop V/Ann01\n"
              "t=148 lipsync picture BG/Hall off\n"
              "t=148 delete V/Ann01\n"
              "t=149 clear text\n"
              "t=149 line Hello\n"
              "t=149 text shown\n"
              // Text end rel 72: hidden from the frame after it.
              "t=174 text hidden\n"
              "t=198 create fade 220..244\n"
              "t=220 release picture BG/Room\n"
              "t=220 show fade\n"
              // The next scene is named a preroll before the end.
              "t=222 route next\n"
              "t=222 next Scene02\n"
              "t=244 release picture BG/Hall\n"
              "t=245 release fade\n");
    EXPECT_EQ(handle_.GetEndFrame(), 244u);
    EXPECT_EQ(handle_.GetSkipTarget(), 244u);  // no [SkipFRAME]: the end
}

// A jump forward drops what has ended by the new time; an entry that waits
// holds back the entries after it, in each pass; a late message shows at once.
TEST_F(BaseLayerTest, JumpsDropEndedEntriesAndWaitingEntriesHoldBackLaterOnes) {
    Load("[PlaySe]=\"00:01:00, 0, SE/A, 00:02:00\"\n"
         "[PrintText]=\"00:02:00, , Late line, 00:15:00\"\n"
         "[CreateBG]=\"00:10:00, 0, BG/Late, 00:12:00\"\n"
         "[PlaySe]=\"00:03:00, 1, SE/B, 00:20:00\"\n"
         "[Exit]=\"00:30:00\"\n",
         0);
    Frames(0, 1);
    Frames(72, 73);
    Frames(230, 241);
    EXPECT_EQ(engine_.log.Take(),
              "t=72 text entry 0\n"
              "t=73 clear text\n"
              "t=73 line Late line\n"
              "t=73 text shown\n"
              "t=230 create picture 240..288\n"
              "t=230 load picture BG/Late\n"
              "t=230 open SE/B 72..480\n"
              "t=230 play SE/B\n"
              "t=240 show picture BG/Late\n"
              "t=240 top BGS1\n");
    EXPECT_EQ(engine_.routeCalls, 0);
}

TEST_F(BaseLayerTest, TheNextSceneIsNamedAtTheLengthOrAtOnceAtTheFastestSpeed) {
    struct Case {
        const char* command;
        int speedIndex;
        std::uint32_t namedAt;  // drawn frame at which the route is asked
        const char16_t* name;
    };
    const Case cases[] = {
        {"[Next]", 0, 720 - kPrerollFrames, u"Scene02"},
        {"[Next]", 3, 720 - kPrerollFrames, u"Scene02"},
        {"[Next]", ScriptEngine::kFastestSpeedIndex, 0, u"Scene02"},
        {"[Exit]", 0, 720 - kPrerollFrames, u""},
        {"[Exit]", ScriptEngine::kFastestSpeedIndex, 0, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " at speed index " + std::to_string(c.speedIndex));
        Load(std::string(c.command) + "=\"00:30:00\"\n[CreateBG]=\"00:00:00, 0, BG/After, 00:40:00\"\n", 0);
        engine_.route = {u"Scene02"};
        engine_.speedIndex = c.speedIndex;
        std::uint32_t frame = 0;
        for (; frame <= 720 && engine_.log.Contains("create") == false; ++frame) Frame(frame);
        // The entry after it waited until then, too.
        EXPECT_EQ(frame - 1, c.namedAt);
        EXPECT_EQ(handle_.GetNextScriptName(), c.name);
        EXPECT_EQ(engine_.log.Contains("route next"), c.name[0] != 0);
        EXPECT_EQ(handle_.GetEndFrame(), 720u);
        nextName_.clear();
        topKey_.clear();
        engine_.log.Take();
    }
}

// The order of one frame's trigger pass: the due entries, the music
// retirement, finished effects and voices, the first ended layer, the queued
// music, the effects and voices that start, then the draw list.
TEST_F(BaseLayerTest, TriggerPassOrder) {
    Load("[CreateBG]=\"00:00:00, 0, BG/Old, 00:02:00\"\n"
         "[PlaySe]=\"00:00:00, 0, SE/Short, 00:02:00\"\n"
         "[PlayVoice]=\"00:00:00, V/Old, 0, Bob, 00:02:00\"\n"
         "[PrintText]=\"00:02:00, Ann, Hi, 00:04:00\"\n"
         "[PlayBgm]=\"00:02:00, BGM/Theme, 00:40:00\"\n"
         "[CreateBG]=\"00:02:00, 0, BG/New, 00:04:00\"\n"
         "[PlaySe]=\"00:02:00, 1, SE/New, 00:04:00\"\n"
         "[PlayVoice]=\"00:02:00, V/New, 1, Ann, 00:04:00\"\n",
         0);
    Frames(0, 47);
    engine_.log.Take();
    engine_.logMusicSteps = true;
    Frame(48);
    EXPECT_EQ(engine_.log.Take(),
              "t=48 text entry 0\n"
              "t=48 bgm BGM/Theme\n"
              "t=48 retire ended bgm\n"
              "t=48 stop SE/Short\n"
              "t=48 delete SE/Short\n"
              "t=48 stop V/Old\n"
              "t=48 lipsync picture BG/Old off\n"
              "t=48 delete V/Old\n"
              "t=48 release picture BG/Old\n"
              "t=48 start queued bgm\n"
              "t=48 play SE/New\n"
              "t=48 play V/New\n"
              "t=48 lipsync picture BG/New <- Ann\n"
              "t=48 show picture BG/New\n"
              "t=48 top BGS2\n");
    EXPECT_EQ(Script().GetMusicClip(), nullptr);  // handed over
    ASSERT_EQ(engine_.bgm.size(), 1u);
    EXPECT_EQ(engine_.bgm[0]->GetStartFrame(), 48u);
}

// A restart replays the script from a new origin: layers and effects go and
// are made again; voices, the choice and the picture counter stay.
TEST_F(BaseLayerTest, RestartReplaysFromTheNewOrigin) {
    Load("[CreateBG]=\"00:00:00, 0, BG/Room, 00:10:00\"\n"
         "[PlaySe]=\"00:00:00, 2, SE/Rain, 00:10:00\"\n"
         "[PlayVoice]=\"00:00:12, V/Ann01, 0, Ann, 00:10:00\"\n"
         "[SetSELECT]=\"00:01:00, Stay, NULL, 00:05:00\"\n"
         "[SkipFRAME]=\"00:08:00\"\n"
         "[Next]=\"00:10:00\"\n",
         0);
    Frames(0, 30);
    EXPECT_EQ(handle_.GetSkipTarget(), 192u);
    engine_.log.Take();

    handle_.Restart(1000);
    EXPECT_EQ(engine_.log.Take(),
              "t=30 lipsync picture BG/Room off\n"
              "t=30 release picture BG/Room\n"
              "t=30 stop SE/Rain\n"
              "t=30 delete SE/Rain\n");
    EXPECT_EQ(handle_.GetEndFrame(), 1240u);
    EXPECT_EQ(handle_.GetSkipTarget(), 1192u);  // moved with the origin
    EXPECT_EQ(Script().GetVoiceCount(), 1u);
    EXPECT_EQ(Script().GetChoiceCount(), 1);

    Frames(978, 1012);
    EXPECT_EQ(engine_.log.Take(),
              "t=978 create picture 1000..1240\n"
              "t=978 load picture BG/Room\n"
              "t=978 open SE/Rain 1000..1240\n"
              "t=990 open V/Ann01 1012..1240\n"
              "t=990 character picture BG/Room Ann\n"
              // The voice from before the restart ended long ago.
              "t=1000 stop V/Ann01\n"
              "t=1000 delete V/Ann01\n"
              "t=1000 play SE/Rain\n"
              "t=1000 show picture BG/Room\n"
              "t=1000 top BGS2\n"
              "t=1012 play V/Ann01\n"
              "t=1012 lipsync picture BG/Room <- Ann\n");
    EXPECT_EQ(handle_.GetSkipTarget(), 1192u);
    EXPECT_EQ(Script().GetChoiceCount(), 1);
}

// Every command acts with exactly its argument count and not with one less
// or one more (the missing or extra argument sits inside, so that the times
// at both ends stay where they are).
TEST_F(BaseLayerTest, ArgumentCounts) {
    struct Case {
        const char* command;
        std::vector<std::string> arguments;
        std::function<bool()> acted;
    };
    auto logged = [this](const char* what) {
        return [this, what] { return engine_.log.Contains(what); };
    };
    const Case cases[] = {
        {"[PrintText]", {"00:00:02", "Ann", "Hi", "00:02:00"}, logged("text entry")},
        {"[PlayBgm]", {"00:00:02", "BGM/Theme", "00:02:00"}, logged("open BGM/Theme_loop after BGM/Theme_int")},
        {"[PlayMovie]", {"00:00:02", "MV/Op", "0", "00:02:00"}, logged("load movie MV/Op")},
        {"[CreateBG]", {"00:00:02", "0", "BG/Room", "00:02:00"}, logged("load picture BG/Room")},
        {"[PlayVoice]", {"00:00:02", "V/Ann01", "0", "Ann", "00:02:00"}, logged("open V/Ann01")},
        {"[PlaySe]", {"00:00:02", "1", "SE/Door", "00:02:00"}, logged("open SE/Door")},
        {"[BlackFade]", {"00:00:02", "IN", "00:02:00"}, logged("create fade")},
        {"[WhiteFade]", {"00:00:02", "OUT", "00:02:00"}, logged("create fade")},
        {"[SetSELECT]", {"00:00:02", "Left", "Right", "00:02:00"},
         [this] { return Script().GetChoiceCount() == 2; }},
        {"[SkipFRAME]", {"00:01:00"}, [this] { return handle_.GetSkipTarget() == 24; }},
        {"[MoveSom]", {"00:00:02", "3", "00:05:00"}, [this] { return Script().IsMotionActive(); }},
        {"[Next]", {"00:00:02"}, [this] { return handle_.GetNextScriptName() == u"Scene02"; }},
        // [Exit] names no scene; its wait for the length holds back the picture.
        {"[Exit]", {"00:20:00"}, [this] { return !engine_.log.Contains("BG/After"); }},
    };
    SetSomDeviceEnabled(1);
    engine_.replay = true;  // motion commands run only in replays
    for (const Case& c : cases) {
        for (int delta : {-1, 0, 1}) {
            SCOPED_TRACE(std::string(c.command) + " with " + std::to_string(c.arguments.size() + delta));
            std::vector<std::string> arguments = c.arguments;
            if (delta < 0) {
                // A one-argument command parsed from text always has its one
                // argument; without any it reaches only the handler.
                if (arguments.size() == 1) continue;
                arguments.erase(arguments.end() - 2);
            } else if (delta > 0) {
                arguments.insert(arguments.begin() + 1, "00:00:03");
            }
            std::string line = std::string(c.command) + "=\"";
            for (std::size_t i = 0; i < arguments.size(); ++i) line += (i ? ", " : "") + arguments[i];
            Load(line + "\"\n[CreateBG]=\"00:00:00, 0, BG/After, 00:40:00\"\n", 0);
            engine_.route = {u"Scene02"};
            Frames(0, 60);
            EXPECT_EQ(c.acted(), delta == 0);
            engine_.log.Take();
            topKey_.clear();
            nextName_.clear();
        }
    }
    SetSomDeviceEnabled(0);

    // No arguments at all: the handler refuses the one-argument commands too.
    RefPtr<ArgumentList> none(new ArgumentList);
    EXPECT_EQ(Script().HandleCommand(0, "[SkipFRAME]", none.Get()), 1);
    EXPECT_EQ(Script().HandleCommand(0, "[SkipFRAME]", nullptr), 1);
    EXPECT_EQ(Script().HandleCommand(0, nullptr, none.Get()), 1);
    EXPECT_EQ(handle_.GetSkipTarget(), handle_.GetEndFrame());
}

TEST_F(BaseLayerTest, FadeColoursAndDirections) {
    struct Case {
        const char* line;
        std::uint32_t colourAtStart;
        std::uint32_t colourHalfway;
    };
    const Case cases[] = {
        {"[BlackFade]=\"00:00:00, IN, 00:01:00\"", 0xFF000000u, 0x80000000u},  // the scene appears
        {"[BlackFade]=\"00:00:00, OUT, 00:01:00\"", 0x00000000u, 0x7F000000u},  // the colour covers it
        {"[WhiteFade]=\"00:00:00, IN, 00:01:00\"", 0xFFFFFFFFu, 0x80FFFFFFu},
        {"[WhiteFade]=\"00:00:00, OUT, 00:01:00\"", 0x00FFFFFFu, 0x7FFFFFFFu},
        {"[BlackFade]=\"00:00:00, in, 00:01:00\"", 0x00000000u, 0x7F000000u},  // only "IN" fades in
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Load(std::string(c.line) + "\n", 0);
        Frame(0);
        Layer* fade = Script().GetChildren()->Find(u"Z");
        ASSERT_NE(fade, nullptr);
        EXPECT_EQ(fade->GetColor(), c.colourAtStart);
        EXPECT_EQ(fade->GetPriority(), 7500);
        EXPECT_EQ(fade->GetWidth(), 800.0f);
        EXPECT_EQ(fade->GetHeight(), 452.0f);
        Frames(1, 12);
        EXPECT_EQ(fade->GetColor(), c.colourHalfway);
        Frames(13, 24);  // ends at rel 24 and leaves
        EXPECT_EQ(Script().GetChildren()->Find(u"Z"), nullptr);
        engine_.log.Take();
    }
}

TEST_F(BaseLayerTest, EffectSlots) {
    for (int slot : {-1, 0, 7, 8}) {
        SCOPED_TRACE(slot);
        Load("[PlaySe]=\"00:00:00, " + std::to_string(slot) + ", SE/Door, 00:01:00\"\n", 0);
        Frame(0);
        const bool valid = slot >= 0 && slot < BaseLayer::kEffectSlotCount;
        EXPECT_EQ(engine_.log.Contains("open SE/Door"), valid);
        EXPECT_EQ(valid && Script().GetEffect(slot) != nullptr, valid);
        engine_.log.Take();
    }
}

// A clip or layer that replaces one still held, a name in use, and files
// that cannot be opened: nothing leaks and the scene goes on.
TEST_F(BaseLayerTest, ReplacedDiscardedAndMissingObjects) {
    engine_.objects.missing = {u"BG/Gone", u"SE/Gone", u"V/Gone", u"BGM/Gone_loop"};
    Load("[PlaySe]=\"00:00:00, 0, SE/First, 00:10:00\"\n"
         "[PlaySe]=\"00:00:01, 0, SE/Second, 00:10:00\"\n"
         "[PlayBgm]=\"00:00:01, BGM/One, 00:10:00\"\n"
         "[PlayBgm]=\"00:00:02, BGM/Two, 00:10:00\"\n"
         "[BlackFade]=\"00:00:02, IN, 00:10:00\"\n"
         "[WhiteFade]=\"00:00:02, OUT, 00:10:00\"\n"
         "[CreateBG]=\"00:00:03, 0, BG/Gone, 00:10:00\"\n"
         "[PlaySe]=\"00:00:03, 1, SE/Gone, 00:10:00\"\n"
         "[PlayVoice]=\"00:00:03, V/Gone, 0, Ann, 00:10:00\"\n"
         "[PlayBgm]=\"00:00:03, BGM/Gone, 00:10:00\"\n"
         "[CreateBG]=\"00:00:04, 0, BG/Room, 00:10:00\"\n",
         0);
    Frame(0);
    EXPECT_EQ(engine_.log.Take(),
              "t=0 open SE/First 0..240\n"
              "t=0 stop SE/First\n"
              "t=0 delete SE/First\n"
              "t=0 open SE/Second 1..240\n"
              "t=0 open BGM/One_loop after BGM/One_int 1..240\n"
              "t=0 stop BGM/One_loop\n"
              "t=0 delete BGM/One_loop\n"
              "t=0 open BGM/Two_loop after BGM/Two_int 2..240\n"
              "t=0 create fade 2..240\n"
              "t=0 create fade 2..240\n"
              "t=0 release fade\n"  // "Z" in use: the newer fade leaves
              "t=0 create picture 3..240\n"
              "t=0 load failed picture BG/Gone\n"
              "t=0 release picture BG/Gone\n"
              "t=0 open failed SE/Gone\n"
              "t=0 delete SE/Gone\n"
              "t=0 open failed V/Gone\n"
              "t=0 delete V/Gone\n"
              "t=0 stop BGM/Two_loop\n"
              "t=0 delete BGM/Two_loop\n"
              "t=0 open failed BGM/Gone_loop\n"
              "t=0 delete BGM/Gone_loop\n"
              "t=0 create picture 4..240\n"
              "t=0 load picture BG/Room\n");
    Frames(1, 4);
    EXPECT_EQ(engine_.log.Take(),
              "t=1 play SE/Second\n"
              "t=2 show fade\n"
              "t=4 show picture BG/Room\n"
              "t=4 top BGS2\n");  // the picture that failed kept its number
    EXPECT_TRUE(engine_.bgm.empty());
}

// A later voice names another character on the picture before the first
// voice ends: the picture must still let go of the voice that is deleted.
TEST_F(BaseLayerTest, AnEndedVoiceIsUnlinkedFromThePictureItDrove) {
    Load("[CreateBG]=\"00:00:00, 0, BG/Room, 00:10:00\"\n"
         "[PlayVoice]=\"00:00:00, V/Ann01, 0, Ann, 00:02:00\"\n"
         "[PlayVoice]=\"00:02:12, V/Bob01, 0, Bob, 00:04:00\"\n",
         0);
    Frames(0, 47);
    Layer* picture = Script().GetChildren()->Find(u"BGS1");
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(picture->GetVoice(), nullptr);
    EXPECT_EQ(picture->GetCharacterName(), u"Bob");
    Frame(48);
    EXPECT_EQ(picture->GetVoice(), nullptr);
    EXPECT_EQ(Script().GetVoiceCount(), 1u);
}

}  // namespace
}  // namespace scripttest
