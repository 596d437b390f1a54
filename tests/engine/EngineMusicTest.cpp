// The engine's music channel: hand-over, fade-out, scene changes and frame
// moves, stops, pause, speed and volume, and the system sound channels, on
// recording clips, frame by frame.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/EngineMusic.h"
#include "tests/script/FakeScriptEngine.h"

namespace {

using scripttest::EventLog;
using scripttest::FakeSceneObjects;
using scripttest::FakeStreamClip;

// A [PlayBgm] reaching the engine at a frame: its clip runs from start to end.
struct Request {
    std::uint32_t frame;
    const char16_t* name;
    std::uint32_t start, end;
    float offset;
};

class EngineMusicTest : public ::testing::Test {
protected:
    // A clip as [PlayBgm] hands it over: opened, from start to end.
    FakeStreamClip* Clip(const std::u16string& name, std::uint32_t start, std::uint32_t end) {
        auto* clip = new FakeStreamClip(&log, &objects.missing, start, end);
        clip->Open(name, u"", true);
        return clip;
    }
    // One drawn frame as the engine runs it: the fade step, then the script's
    // trigger pass (its requests, the retirement, the queue).
    void Frame(std::uint32_t frame, const std::vector<Request>& requests = {}) {
        log.now = frame;
        music->FadeOutBgmStep(frame);
        for (const Request& r : requests) {
            if (r.frame == frame) music->RequestBgm(r.name, r.offset, Clip(r.name, r.start, r.end));
        }
        music->RetireEndedBgm(frame);
        music->StartQueuedBgm(frame, -1.0f, 1.0f);
    }
    void Play(std::uint32_t first, std::uint32_t last, const std::vector<Request>& requests = {}) {
        for (std::uint32_t frame = first; frame <= last; ++frame) Frame(frame, requests);
    }
    static std::size_t Count(const std::string& lines, const std::string& part) {
        std::size_t count = 0;
        for (std::size_t at = lines.find(part); at != std::string::npos; at = lines.find(part, at + 1)) ++count;
        return count;
    }

    EventLog log;
    FakeSceneObjects objects{&log};
    std::unique_ptr<EngineMusic> music = std::make_unique<EngineMusic>();
};

TEST_F(EngineMusicTest, HandOverFadesTheOldMusicFor48Frames) {
    const struct {
        const char* what;
        std::vector<Request> requests;
        std::uint32_t last;
        std::vector<std::string> present, absent;
    } cases[] = {
        {"new music over old: the old falls to -60 dB by frame 348 and stops on the 49th",
         {{0, u"A", 0, 10000, 0}, {300, u"B", 300, 10000, 0}},
         400,
         {"t=300 play B", "t=301 offset A -1.25", "t=324 offset A -30", "t=348 offset A -60", "t=349 stop A"},
         {"t=300 offset A", "t=349 offset A", "t=348 stop A", "stop B"}},
        {"a third music during the fade: the fading one stops at once, the replaced one fades",
         {{0, u"A", 0, 10000, 0}, {300, u"B", 300, 10000, 0}, {320, u"C", 320, 10000, 0}},
         400,
         {"t=320 stop A", "t=320 play C", "t=321 offset B -1.25", "t=368 offset B -60", "t=369 stop B"},
         {"t=321 offset A", "t=368 stop B", "stop C"}},
        {"music past its end fades out from its end frame",
         {{0, u"A", 0, 100, 0}},
         200,
         {"t=101 offset A -1.25", "t=148 offset A -60", "t=149 stop A"},
         {"t=148 stop A"}},
        {"the same music asked for again while it plays goes on to the new end",
         {{0, u"A", 0, 200, 0}, {100, u"A", 100, 500, 0}},
         600,
         {"t=100 delete A", "t=501 offset A -1.25", "t=549 stop A"},
         {"t=200 offset A", "t=201 offset A", "t=100 play A"}},
        {"the same music asked for again while still queued: the queued clip takes the new end",
         {{0, u"A", 50, 200, 0}, {10, u"A", 10, 500, 0}},
         600,
         {"t=10 delete A", "t=50 play A", "t=501 offset A -1.25", "t=549 stop A"},
         {"t=10 play A", "t=201 offset A", "t=249 stop A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        music = std::make_unique<EngineMusic>();
        log.Take();
        Play(0, c.last, c.requests);
        const std::string lines = log.Take();
        for (const std::string& line : c.present) EXPECT_EQ(Count(lines, line + "\n"), 1u) << line << "\n" << lines;
        for (const std::string& line : c.absent) EXPECT_EQ(Count(lines, line), 0u) << line << "\n" << lines;
        // A request for the music already there never starts a second clip.
        EXPECT_EQ(Count(lines, "play A\n"), 1u) << lines;
    }
}

TEST_F(EngineMusicTest, FadeKeepsItsLineWhenTheFramesMove) {
    // A fades from frame 300; ten frames in, the frame counter restarts or
    // moves; the fade goes on from -12.5 dB and ends 39 frames later.
    const struct {
        const char* what;
        std::uint32_t to;
        bool announced;
    } cases[] = {
        {"scene change: the frames restart at 0", 0, true},
        {"jump back", 100, true},
        {"jump ahead", 5000, true},
        {"a counter that went back unannounced", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        music = std::make_unique<EngineMusic>();
        const std::vector<Request> requests = {{0, u"A", 0, 100000, 0}, {300, u"B", 300, 100000, 0}};
        Play(0, 310, requests);
        log.Take();
        if (c.announced) music->MoveFrames(c.to);
        Play(c.to, c.to + 60);
        const std::string lines = log.Take();
        const std::string at = "t=" + std::to_string(c.to);
        EXPECT_EQ(Count(lines, "t=" + std::to_string(c.to + 1) + " offset A -13.75\n"), 1u) << lines;
        EXPECT_EQ(Count(lines, "t=" + std::to_string(c.to + 38) + " offset A -60\n"), 1u) << lines;
        EXPECT_EQ(Count(lines, "t=" + std::to_string(c.to + 39) + " stop A\n"), 1u) << lines;
        EXPECT_EQ(Count(lines, "stop A"), 1u) << lines;
        EXPECT_EQ(Count(lines, "stop B"), 0u) << lines;
    }
}

TEST_F(EngineMusicTest, SceneChangesCarryTheMusic) {
    // Scene 1 asks for A up to frame 240 and ends at frame 200; scene 2
    // (frames from 0 again) asks for A up to 500: one clip plays on.
    Play(0, 200, {{0, u"A", 0, 240, 0}});
    StreamClip* playing = music->GetCurrent();
    EXPECT_FALSE(music->RetireEndedBgm(200));
    music->MoveFrames(0);
    Play(0, 300, {{0, u"A", 0, 500, 0}});
    const std::string lines = log.Take();
    EXPECT_EQ(music->GetCurrent(), playing);
    EXPECT_EQ(playing->GetEndFrame(), 500u);
    EXPECT_EQ(Count(lines, "play A"), 1u) << lines;
    EXPECT_EQ(Count(lines, "stop A"), 0u) << lines;

    // Music that ends at the scene change fades over the next scene's first
    // 48 frames, and its name clears: the next request for it starts anew.
    Play(301, 500);
    log.Take();
    EXPECT_TRUE(music->GetName().empty());
    music->MoveFrames(0);
    Play(0, 60, {{0, u"A", 0, 500, 0}});
    const std::string next = log.Take();
    EXPECT_EQ(Count(next, "t=0 play A"), 1u) << next;
    EXPECT_EQ(Count(next, "t=1 offset A -1.25"), 1u) << next;
    EXPECT_EQ(Count(next, "t=49 stop A"), 1u) << next;
    EXPECT_EQ(music->GetName(), u"A");
}

TEST_F(EngineMusicTest, StopEndsEverythingAtOnce) {
    Play(0, 320, {{0, u"A", 0, 10000, 0}, {300, u"B", 300, 10000, 0}, {310, u"C", 500, 10000, 0}});
    ASSERT_NE(music->GetOutgoing(), nullptr);
    ASSERT_EQ(music->GetQueuedCount(), 1u);
    log.Take();
    music->StopBgm();
    const std::string lines = log.Take();
    EXPECT_EQ(lines, "t=320 stop A\nt=320 delete A\nt=320 stop B\nt=320 delete B\nt=320 stop C\nt=320 delete C\n");
    EXPECT_EQ(music->GetCurrent(), nullptr);
    EXPECT_EQ(music->GetOutgoing(), nullptr);
    EXPECT_FALSE(music->StartQueuedBgm(600, 0.0f, 1.0f));
}

TEST_F(EngineMusicTest, PauseSpeedAndVolumeReachTheFadingClipToo) {
    Play(0, 310, {{0, u"A", 0, 10000, -2.0f}, {300, u"B", 300, 10000, -1.0f}});
    auto* outgoing = static_cast<FakeStreamClip*>(music->GetOutgoing());
    auto* current = static_cast<FakeStreamClip*>(music->GetCurrent());
    ASSERT_TRUE(outgoing && current);
    EXPECT_FLOAT_EQ(current->GetLevel(), -2.0f);  // attenuation -1 + offset -1
    log.Take();

    music->PauseAt(310);
    Play(310, 310);  // frames do not move while paused
    music->SetSpeed(4.0f);
    music->SetVolume(-3.0f);
    EXPECT_FLOAT_EQ(current->GetSpeed(), 4.0f);
    EXPECT_FLOAT_EQ(outgoing->GetSpeed(), 1.0f);
    EXPECT_FLOAT_EQ(current->GetLevel(), -4.0f);
    EXPECT_FLOAT_EQ(outgoing->GetLevel(), -5.0f);
    music->Resume(-0.5f);
    EXPECT_FLOAT_EQ(current->GetLevel(), -1.5f);
    EXPECT_FLOAT_EQ(outgoing->GetLevel(), -2.5f);
    // A new volume keeps the fade's offset on the outgoing clip.
    EXPECT_EQ(log.Take(),
              "t=310 pause A\nt=310 pause B\nt=310 offset A -12.5\nt=310 offset A -12.5\n"
              "t=310 offset A -12.5\nt=310 resume A\nt=310 resume B\n");
    Play(311, 360);
    EXPECT_EQ(Count(log.Take(), "t=349 stop A\n"), 1u);
}

TEST_F(EngineMusicTest, SystemSoundsPlayOnTheirChannels) {
    objects.missing.insert(u"SE/Sys/カーソルキャンセル音");
    music->OpenSystemSounds(objects);
    log.Take();
    // Kinds outside 0..3 and an empty channel play nothing and leave the
    // clicks' alternation alone.
    for (int kind : {0, -1, 4, 9, 3, 1, 0, 2}) music->PlaySystemSe(kind, -2.0f);
    // The third click finds both click channels still playing.
    EXPECT_EQ(log.Take(), "t=0 play SE/Sys/03\nt=0 play SE/Sys/03\nt=0 play SE/Sys/感情値UP02\n");
    music->CloseSystemSounds();
}

}  // namespace
