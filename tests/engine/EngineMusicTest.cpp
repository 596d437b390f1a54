// The engine's music channel: hand-over, fade-out, scene changes, stops and
// the system sound channels, on recording clips.
#include <gtest/gtest.h>

#include <string>

#include "engine/EngineMusic.h"
#include "tests/script/FakeScriptEngine.h"

namespace {

using scripttest::EventLog;
using scripttest::FakeSceneObjects;
using scripttest::FakeStreamClip;

class EngineMusicTest : public ::testing::Test {
protected:
    // A clip as [PlayBgm] hands it over: opened, from start to end.
    FakeStreamClip* Clip(const std::u16string& name, std::uint32_t start, std::uint32_t end) {
        auto* clip = new FakeStreamClip(&log, &objects.missing, start, end);
        clip->Open(name, u"", true);
        return clip;
    }
    // Frames first..last as the script's trigger pass and the drawn frame run them.
    void Play(std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t frame = first; frame <= last; ++frame) {
            log.now = frame;
            music.RetireEndedBgm(frame, false);
            music.StartQueuedBgm(frame, -1.0f, 1.0f);
            music.FadeOutBgmStep(frame);
        }
    }

    EventLog log;
    FakeSceneObjects objects{&log};
    EngineMusic music;
};

TEST_F(EngineMusicTest, NewMusicTakesOverAndTheOldFadesFor48Frames) {
    music.RequestBgm(u"A", 0, Clip(u"A", 0, 10000));
    Play(0, 299);
    FakeStreamClip* first = static_cast<FakeStreamClip*>(music.GetCurrent());
    music.RequestBgm(u"B", 0, Clip(u"B", 300, 10000));
    log.Take();
    Play(300, 360);
    const std::string lines = log.Take();
    EXPECT_NE(lines.find("t=300 play B"), std::string::npos) << lines;
    EXPECT_NE(lines.find("t=349 stop A"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("stop A"), lines.find("t=349 stop A") + 6) << lines;
    EXPECT_EQ(music.GetOutgoing(), nullptr);
    EXPECT_NE(music.GetCurrent(), first);
}

TEST_F(EngineMusicTest, TheSameMusicPlaysOnAcrossAScene) {
    music.RequestBgm(u"A", 0, Clip(u"A", 0, 240));
    Play(0, 100);
    StreamClip* playing = music.GetCurrent();
    // The next scene's frames start at 0 and ask for the same music.
    music.RequestBgm(u"A", 0, Clip(u"A", 0, 500));
    Play(0, 300);
    EXPECT_EQ(music.GetCurrent(), playing);
    EXPECT_EQ(playing->GetEndFrame(), 500u);
    EXPECT_EQ(music.GetName(), u"A");
}

TEST_F(EngineMusicTest, EndedMusicFadesAndItsNameClears) {
    music.RequestBgm(u"A", 0, Clip(u"A", 0, 100));
    Play(0, 99);
    log.Take();
    Play(100, 160);
    const std::string lines = log.Take();
    EXPECT_NE(lines.find("t=149 stop A"), std::string::npos) << lines;
    EXPECT_TRUE(music.GetName().empty());
    // At a scene change the fade runs over the new scene's first frames.
    music.RequestBgm(u"B", 0, Clip(u"B", 0, 50));
    Play(0, 49);
    EXPECT_TRUE(music.RetireEndedBgm(50, true));
    log.Take();
    Play(0, 60);
    EXPECT_NE(log.Take().find("t=49 stop B"), std::string::npos);
}

TEST_F(EngineMusicTest, StopEndsEverythingAtOnce) {
    music.RequestBgm(u"A", 0, Clip(u"A", 0, 10000));
    Play(0, 10);
    music.RequestBgm(u"B", 0, Clip(u"B", 5, 10000));
    Play(11, 12);
    music.RequestBgm(u"C", 0, Clip(u"C", 500, 10000));
    music.StopBgm();
    EXPECT_EQ(music.GetCurrent(), nullptr);
    EXPECT_EQ(music.GetOutgoing(), nullptr);
    EXPECT_FALSE(music.StartQueuedBgm(600, 0.0f, 1.0f));
}

TEST_F(EngineMusicTest, ClicksAlternateBetweenTwoChannels) {
    music.OpenSystemSounds(objects);
    log.Take();
    music.PlaySystemSe(0, -2.0f);
    music.PlaySystemSe(0, -2.0f);
    music.PlaySystemSe(0, -2.0f);
    music.PlaySystemSe(2, -2.0f);
    music.PlaySystemSe(9, -2.0f);
    const std::string lines = log.Take();
    // The third click finds both click channels still playing.
    EXPECT_EQ(lines, "t=0 play SE/Sys/03\nt=0 play SE/Sys/03\nt=0 play SE/Sys/感情値UP02\n");
}

}  // namespace
