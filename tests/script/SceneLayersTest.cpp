// The picture, fade and movie layers of a scene, driven the way the script
// interpreter drives them and drawn through the software device.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/ReleaseThread.h"
#include "core/Sync.h"
#include "graphics/DXGraphicBase.h"
#include "graphics/SpriteStates.h"
#include "packfile/FileSystem.h"
#include "platform/dsound.h"
#include "platform/win_threads.h"
#include "script/FadeLayer.h"
#include "script/LayerClock.h"
#include "script/LayerTable.h"
#include "script/MovieLayer.h"
#include "script/PictureLayer.h"
#include "script/SoundClip.h"
#include "sound/DXSoundBase.h"
#include "tests/graphics/GraphicBaseFixture.h"
#include "tests/graphics/PngFixtures.h"
#include "tests/movie/MovieFixtures.h"
#include "tests/packfile/PackFixture.h"
#include "tests/sound/OggMaker.h"
#include "tests/sound/SoundTestSupport.h"

namespace {

// The script's layout on a 4:3 screen: the canvas 75 rows down, pixel centres.
constexpr float kOffsetX = -0.5f, kOffsetY = 74.5f, kScale = 1.0f;
constexpr int kCanvasTop = 75;

using ArgbAt = std::function<std::uint32_t(int x, int y)>;

std::string Png(int width, int height, const ArgbAt& argb) {
    std::vector<std::uint16_t> samples;
    samples.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = argb(x, y);
            samples.insert(samples.end(), {static_cast<std::uint16_t>(c >> 16 & 0xFF),
                                           static_cast<std::uint16_t>(c >> 8 & 0xFF),
                                           static_cast<std::uint16_t>(c & 0xFF), static_cast<std::uint16_t>(c >> 24)});
        }
    const std::vector<std::uint8_t> bytes = WritePng({width, height, PNG_COLOR_TYPE_RGB_ALPHA, 8, false}, samples);
    return std::string(bytes.begin(), bytes.end());
}

// Neighbouring pixels differ widely, so that a picture shifted by one pixel
// cannot pass for itself.
std::uint32_t Numbered(int x, int y) {
    return 0xFF000000u | static_cast<std::uint32_t>(x * 29 & 0xFF) << 16 |
           static_cast<std::uint32_t>(y * 53 & 0xFF) << 8 | static_cast<std::uint32_t>((x + y) * 71 & 0xFF);
}

// The software device samples a texture through fixed-point weights, so a
// texel may come out a few units off its value.
bool Near(std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)) > 3) return false;
    return true;
}

// A character picture: grey, with its ".A" mouth (red) at (300, 120), 40 x 25.
constexpr int kMouthLeft = 300, kMouthTop = 120, kMouthWidth = 40, kMouthHeight = 25;
constexpr std::uint32_t kMouthColours[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
bool InMouth(int x, int y) {
    return x >= kMouthLeft && x < kMouthLeft + kMouthWidth && y >= kMouthTop && y < kMouthTop + kMouthHeight;
}
std::string MouthFrame(int k, int width = 800, int height = 452) {
    return Png(width, height, [k](int x, int y) { return InMouth(x, y) ? kMouthColours[k] : 0u; });
}

// A voice whose lip-sync flags the test sets; it records the times asked.
class FakeVoice : public VoiceClip {
public:
    FakeVoice() : VoiceClip(0, 100000, false) {}
    bool IsSpeakingAt(std::int64_t time) override {
        asked.push_back(time);
        return speaking;
    }
    bool speaking = false;
    std::vector<std::int64_t> asked;
};

// Stands in for the scene script object in the global draw list: it draws
// the table's draw list with the sprite states applied, and passes a device
// loss and reset on to the layers whose textures were made ahead too.
class ScriptStandIn : public RenderListener {
public:
    explicit ScriptStandIn(LayerTable& table) : table_(table) {}
    bool OnLostDevice() override {
        return table_.GetDrawList().OnLostDevice() && table_.GetAheadList().OnLostDevice();
    }
    bool OnResetDevice() override {
        return table_.GetDrawList().OnResetDevice() && table_.GetAheadList().OnResetDevice();
    }
    bool PreRender() override { return table_.GetDrawList().PreRender(); }
    bool Render() override {
        ApplySpriteStateBlock();
        return table_.GetDrawList().Render();
    }

private:
    LayerTable& table_;
};

// The graphics settings of the graphics fixture, and the sound base's.
bool ReadTestSettings(const char16_t* path, unsigned char* buffer, int capacity, int* size) {
    static const std::string sound = "[SamplePerSec]=\"44100\"\r\n";
    if (std::u16string(path) != u"Ini/DX8Sound.ini") return graphics_fixture::ReadIniForTest(path, buffer, capacity, size);
    *size = std::min(capacity, static_cast<int>(sound.size()));
    std::memcpy(buffer, sound.data(), static_cast<std::size_t>(*size));
    return true;
}

class SceneLayersTest : public GraphicBaseOn<PackFixture> {
protected:
    static void SetUpTestSuite() {
        using namespace moviefixtures;
        movieMade_ = RunFfmpeg(CounterSource(160, 90, 3), kWmvOutput, FixtureDir() + "counter.wmv");
    }

    void SetUp() override {
        GraphicBaseOn<PackFixture>::SetUp();
        entries_ = {
            Entry(u"Numbered.png", Png(800, 452, Numbered)),
            Entry(u"White.png", Png(800, 452, [](int, int) { return 0xFFFFFFFFu; })),
            Entry(u"Room.png", Png(800, 452, [](int x, int y) { return InMouth(x, y) ? kMouthColours[0] : 0xFF808080u; })),
            Entry(u"RoomMira.A.png", MouthFrame(0)),
            Entry(u"RoomMira.B.png", MouthFrame(1)),
            Entry(u"RoomMira.C.png", MouthFrame(2)),
            Entry(u"Broken.png", "not a picture"),
        };
        if (movieMade_) {
            const auto movie = moviefixtures::ReadAll(moviefixtures::FixtureDir() + "counter.wmv");
            entries_.push_back(Entry(u"counter.wmv", std::string(movie.begin(), movie.end())));
        }
    }
    void TearDown() override {
        SetLayerClock(nullptr);
        if (standInAdded_) DXGraphicBase::RemoveRenderListener(&standIn_);
        table_.Clear();
        if (soundStarted_) DXSoundBase::Term();
        StopStreamLoader();
        GraphicBaseOn<PackFixture>::TearDown();
    }

    // Writes the pack "Scene" with the entries and starts the graphics base
    // (and the sound base, whose settings come through the packs).
    void StartScene(bool sound = false) {
        WritePack("Packs/Scene.GPK", entries_);
        InitFileSystem(u"[FileExtend]=\".GPK\"\r\n[Directory]=\"Packs\\\"\r\n[CDDirectory]=\"Disc\\\"\r\n"
                       u"[UseLocalFileFirst]=\"0\"\r\n[File]=\"Scene\"\r\n[FileNum]=\"1\"\r\n");
        PACKFILE::PackFile::SetIndexKey(key_.data(), key_.size());
        ReleasePackFiles();
        ASSERT_TRUE(OpenPatchFile(u"Scene"));
        // The file system routed settings into the packs: they come from the test.
        SetPackSettingsReader(ReadTestSettings);
        if (sound) {
            dsound::SetManualMixing(true);
            soundStarted_ = DXSoundBase::Init();
            dsound::SetManualMixing(false);
            ASSERT_TRUE(soundStarted_);
        }
        Start();
        DXGraphicBase::AddRenderListener(&standIn_, 0);
        standInAdded_ = true;
    }

    // [CreateBG] as the interpreter makes it; waits for the picture's load.
    PictureLayer* MakePicture(const std::u16string& key, const std::u16string& file, std::uint32_t t0,
                              std::uint32_t t1) {
        auto* layer = new PictureLayer(t0, 1.0f, t1);
        EXPECT_TRUE(layer->Load(file));
        layer->SetPriority(1000);
        layer->SetColor(0xFFFFFFFF);
        layer->SetZoom(1.0f);
        layer->SetPosition(0, 0);
        layer->SetBlendMode(0);
        layer->SetTransform(kOffsetX, kOffsetY, kScale);
        table_.Insert(key, layer);
        layer->WaitForLoad();
        return layer;
    }

    // [BlackFade] / [WhiteFade].
    FadeLayer* MakeFade(std::uint32_t t0, std::uint32_t t1, bool in, std::uint32_t rgb) {
        auto* layer = new FadeLayer(t0, 1.0f, t1);
        layer->SetSize(800, 452);
        layer->SetPriority(7500);
        layer->SetSourceRect(0, 0, 800, 450);
        layer->SetBlendMode(0);
        layer->StartFade(t0, t1, in ? 1 : 0);
        layer->SetColor((in ? 0xFF000000u : 0u) | rgb);
        layer->SetTransform(kOffsetX, kOffsetY, kScale);
        table_.Insert(u"Z", layer);
        return layer;
    }

    // [PlayMovie].
    MovieLayer* MakeMovie(const std::u16string& file, int loop, std::uint32_t t0, std::uint32_t t1) {
        auto* layer = new MovieLayer(t0, 1.0f, t1);
        layer->SetSize(800, 450);
        layer->SetLoopFlag(loop);
        if (!layer->Load(file)) {
            delete layer;
            return nullptr;
        }
        layer->SetPriority(1000);
        layer->SetColor(0xFFFFFFFF);
        layer->SetSourceRect(0, 1, 800, 451);
        layer->SetBlendMode(0);
        layer->SetTransform(kOffsetX, kOffsetY, kScale);
        table_.Insert(u"BC", layer);
        return layer;
    }

    // One engine frame: the trigger pass's layer steps, then the frame.
    std::vector<std::uint32_t> Show(std::uint32_t t) {
        table_.SetCurrentFrameAll(t);
        table_.StepTweens(t, false);
        table_.BuildDrawList(t);
        EXPECT_TRUE(DXGraphicBase::RenderFrame());
        return Frame();
    }

    LayerTable table_;
    ScriptStandIn standIn_{table_};
    bool standInAdded_ = false;
    bool soundStarted_ = false;
    std::vector<packtool::PackEntry> entries_;
    static bool movieMade_;
};
bool SceneLayersTest::movieMade_ = false;

int Channel(std::uint32_t argb, int shift) { return static_cast<int>(argb >> shift & 0xFF); }

TEST_F(SceneLayersTest, APictureShowsItsRowsOneTo450AtOneToOneOnThe43Canvas) {
    StartScene();
    PictureLayer* picture = MakePicture(u"BGS1", u"Scene/Numbered", 10, 20);
    EXPECT_FALSE(picture->IsStarted(9));
    auto frame = Show(10);
    int wrong = 0;
    for (int y = 1; y <= 450; ++y)
        for (int x = 0; x < 800; ++x)
            if (!Near(At(frame, x, y + kCanvasTop - 1), Numbered(x, y)) && ++wrong <= 5)
                ADD_FAILURE() << "picture pixel " << x << "," << y << std::hex << ": "
                              << At(frame, x, y + kCanvasTop - 1) << " for " << Numbered(x, y);
    EXPECT_EQ(wrong, 0);
    // Rows 0 and 451 of the layout are not shown: the letterbox stays black.
    EXPECT_EQ(At(frame, 100, kCanvasTop - 1), 0xFF000000u);
    EXPECT_EQ(At(frame, 100, kCanvasTop + 450), 0xFF000000u);
    // At its end the picture is no longer drawn.
    frame = Show(20);
    EXPECT_EQ(At(frame, 100, 200), 0xFF000000u);
}

TEST_F(SceneLayersTest, APictureThatCannotBeOpenedNeverStartsAndOneThatCannotDecodeDrawsNothing) {
    StartScene();
    PictureLayer* missing = MakePicture(u"BGS1", u"Scene/Missing", 0, 10);
    PictureLayer* broken = MakePicture(u"BGS2", u"Scene/Broken", 0, 10);
    EXPECT_FALSE(missing->IsLoaded());
    EXPECT_FALSE(missing->IsStarted(5));
    EXPECT_TRUE(broken->IsLoaded());
    auto frame = Show(5);
    EXPECT_EQ(At(frame, 400, 300), 0xFF000000u);
    EXPECT_TRUE(missing->IsEndedAt(10));
    auto* empty = new PictureLayer(0, 1.0f, 10);
    RefPtr<Layer> held(empty);
    EXPECT_FALSE(empty->Load(u""));
}

TEST_F(SceneLayersTest, TexturesMadeAheadOneAtATimeOutliveAResetAndLeaveTheFirstFrameNothingToMake) {
    StartScene();
    // In name order BGS2 comes before BGS10; the missing picture never loads.
    PictureLayer* pictures[] = {MakePicture(u"BGS1", u"Scene/Numbered", 10, 20),
                                MakePicture(u"BGS10", u"Scene/Room", 12, 20),
                                MakePicture(u"BGS2", u"Scene/White", 10, 20)};
    MakePicture(u"BGS3", u"Scene/Missing", 10, 20);
    const std::vector<std::vector<bool>> made = {{true, false, false}, {true, false, true}, {true, true, true}};
    {
        MutexLock render(DXGraphicBase::GetRenderMutex());
        for (const std::vector<bool>& expected : made) {
            EXPECT_EQ(table_.MakeTexturesAhead(1), 1);
            for (int i = 0; i < 3; ++i) EXPECT_EQ(pictures[i]->HasTexture(), expected[i]) << i;
        }
        EXPECT_EQ(table_.MakeTexturesAhead(5), 0);
    }
    // Not drawn before they start, textures or not.
    EXPECT_EQ(At(Show(9), 400, 300), 0xFF000000u);
    // The device is reset while they wait: their textures go with it (a reset
    // with a texture left is refused) and come back.
    ASSERT_TRUE(DXGraphicBase::ResetDevice(0));
    for (PictureLayer* picture : pictures) EXPECT_TRUE(picture->HasTexture());
    // The first frame draws them: White (BGS2) over Numbered (BGS1).
    EXPECT_TRUE(Near(At(Show(10), 400, 300), 0xFFFFFFFFu));
    // Retired layers leave both lists: a reset goes through without them.
    table_.Clear();
    EXPECT_TRUE(DXGraphicBase::ResetDevice(0));
}

TEST_F(SceneLayersTest, FadesDrawTheirAlphaAtEachFrameAndLeaveAtTheirEnd) {
    StartScene();
    struct Case {
        bool in;
        std::uint32_t rgb;
        std::vector<std::pair<std::uint32_t, int>> frameAlpha;  // alpha -1: not drawn
    };
    const Case cases[] = {
        {false, 0x000000, {{100, 0}, {112, 127}, {123, 244}, {124, -1}}},
        {true, 0x000000, {{100, 255}, {112, 128}}},
        {false, 0xFFFFFF, {{100, 0}, {112, 127}, {123, 244}, {124, -1}}},
        {true, 0xFFFFFF, {{100, 255}, {112, 128}}},
    };
    for (const Case& c : cases) {
        // Black fades are seen over a white picture, white ones over black.
        if (c.rgb == 0) MakePicture(u"BGS1", u"Scene/White", 0, 1000);
        FadeLayer* fade = MakeFade(100, 124, c.in, c.rgb);
        for (auto [t, alpha] : c.frameAlpha) {
            SCOPED_TRACE(::testing::Message() << (c.in ? "IN " : "OUT ") << std::hex << c.rgb << std::dec << " at " << t);
            auto frame = Show(t);
            const int shown = Channel(At(frame, 400, 300), 8);
            if (alpha < 0) {
                EXPECT_EQ(shown, c.rgb ? 0 : 255);
                continue;
            }
            EXPECT_EQ(static_cast<int>(fade->GetColor() >> 24), alpha);
            EXPECT_EQ(fade->GetColor() & 0xFFFFFF, c.rgb);
            const int expected = c.rgb ? alpha : 255 - alpha;
            EXPECT_NEAR(shown, expected, 1);
        }
        table_.Clear();
    }
    // A fade of no length ends at once, draws nothing and divides by nothing.
    FadeLayer* instant = MakeFade(50, 50, false, 0xFFFFFF);
    auto frame = Show(50);
    EXPECT_EQ(At(frame, 400, 300), 0xFF000000u);
    EXPECT_EQ(instant->GetColor() >> 24, 255u);
}

TEST_F(SceneLayersTest, OnA169FullScreenFadesAndPicturesFillTheContentArea) {
    win::SetDesktopSize(1280, 720);
    StartScene();
    ASSERT_EQ(DXGraphicBase::SetScreenMode(1), 1);
    ASSERT_EQ(DXGraphicBase::GetDisplayType(), 1);
    ASSERT_EQ(DXGraphicBase::GetContentWidth(), 1280);
    ASSERT_EQ(DXGraphicBase::GetContentHeight(), 720);
    MakeFade(0, 100, true, 0xFFFFFF);
    int w = 0, h = 0;
    auto frame = Show(0);
    frame = Frame(&w, &h);
    ASSERT_EQ(w, 1280);
    ASSERT_EQ(h, 720);
    for (auto [x, y] : {std::pair{0, 0}, {1279, 0}, {0, 719}, {1279, 719}, {900, 500}})
        EXPECT_EQ(At(frame, x, y), 0xFFFFFFFFu) << x << "," << y;
    table_.Clear();
    MakePicture(u"BGS1", u"Scene/White", 0, 100);
    frame = Show(0);
    for (auto [x, y] : {std::pair{0, 0}, {1279, 719}, {1000, 600}}) EXPECT_EQ(At(frame, x, y), 0xFFFFFFFFu) << x << "," << y;
    EXPECT_EQ(DXGraphicBase::SetScreenMode(0), 0);
}

// The mouth pixel of the character picture, as drawn.
std::uint32_t MouthPixel(const std::vector<std::uint32_t>& frame, int frameWidth) {
    return frame[static_cast<std::size_t>(kCanvasTop - 1 + kMouthTop + 10) * frameWidth + kMouthLeft + 20];
}

TEST_F(SceneLayersTest, MouthFramesTurnEveryThirdFrameWhileTheVoiceSpeaks) {
    StartScene();
    PictureLayer* picture = MakePicture(u"BGS1", u"Scene/Room", 0, 1000);
    picture->SetCharacter(u"Mira");
    picture->WaitForLoad();
    ASSERT_TRUE(picture->IsCharacterCached(u"Mira"));
    FakeVoice voice;
    voice.speaking = true;
    picture->AttachVoice(&voice, u"Mira", 30);
    EXPECT_EQ(picture->GetCharacterName(), u"Mira");
    // ".B" at 30, ".C" at 33, ".A" at 36, ".B" at 39; each held for three frames.
    const int expected[] = {1, 1, 1, 2, 2, 2, 0, 0, 0, 1};
    for (std::uint32_t t = 30; t < 40; ++t) {
        auto frame = Show(t);
        EXPECT_EQ(picture->GetShownMouthFrame(), expected[t - 30]) << "frame " << t;
        EXPECT_EQ(MouthPixel(frame, frameWidth_), kMouthColours[expected[t - 30]]) << "frame " << t;
    }
    EXPECT_TRUE((picture->GetMouthRect() == PictureLayer::MouthRect{kMouthLeft, kMouthTop, kMouthWidth, kMouthHeight}));
    // The voice was asked at its own time, counted from its start.
    ASSERT_FALSE(voice.asked.empty());
    EXPECT_EQ(voice.asked.front(), 0);
    EXPECT_EQ(voice.asked.back(), (9 * 10000000ll + 12) / 24);

    // Silent while ".B" shows: it turns on to ".C" at 42 and ".A" at 45, then stays.
    voice.speaking = false;
    const int silent[] = {1, 1, 2, 2, 2, 0, 0, 0, 0, 0, 0};
    for (std::uint32_t t = 40; t < 51; ++t) {
        Show(t);
        EXPECT_EQ(picture->GetShownMouthFrame(), silent[t - 40]) << "frame " << t;
    }
    // A second voice keeps the first one's start; unlinking while ".B" shows
    // puts ".A" back at once.
    voice.speaking = true;
    FakeVoice second;
    second.speaking = true;
    picture->AttachVoice(&second, u"Mira", 51);
    EXPECT_EQ(picture->GetVoiceStart(), 30u);
    Show(51);
    ASSERT_EQ(picture->GetShownMouthFrame(), 1);
    picture->AttachVoice(nullptr, u"", 0);
    EXPECT_EQ(picture->GetShownMouthFrame(), 0);
    EXPECT_EQ(picture->GetVoiceStart(), 0u);
    const auto frame = Show(52);
    EXPECT_EQ(MouthPixel(frame, frameWidth_), kMouthColours[0]);
}

// The voice line does not wait for the frames: they load behind it, and the
// mouth moves from the first frame drawn after they are in.
TEST_F(SceneLayersTest, MouthFramesAskedForByAVoiceAreBoundOnceTheyHaveLoaded) {
    StartScene();
    PictureLayer* picture = MakePicture(u"BGS1", u"Scene/Room", 0, 100000);
    picture->SetCharacter(u"Mira");
    FakeVoice voice;
    voice.speaking = true;
    picture->AttachVoice(&voice, u"Mira", 30);
    std::uint32_t t = 30;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        Show(t++);
        const int shown = picture->GetShownMouthFrame();
        // The loader may cache the frames while a frame is drawn; only frames
        // still not cached after it could not have been bound in it.
        if (picture->IsCharacterCached(u"Mira")) break;
        EXPECT_EQ(shown, 0) << "frame " << t - 1;
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the mouth frames never loaded";
        win::Sleep(1);
    }
    // Three frames later at most the mouth has turned.
    for (int n = 0; n < 3; ++n) Show(t++);
    EXPECT_NE(picture->GetShownMouthFrame(), 0);
    EXPECT_TRUE((picture->GetMouthRect() == PictureLayer::MouthRect{kMouthLeft, kMouthTop, kMouthWidth, kMouthHeight}));
}

// The engine's clock as the layers see it, with the player's pause.
class PausableClock : public LayerClock {
public:
    bool IsUserPaused() override { return paused; }
    std::int64_t FrameToTime(int frame) override { return frame * 1000ll; }
    bool paused = false;
};

TEST_F(SceneLayersTest, AVoiceMovesOnToTheNewestPictureAndHoldsWhileThePlayerPauses) {
    StartScene();
    PausableClock clock;
    SetLayerClock(&clock);
    PictureLayer* first = MakePicture(u"BGS1", u"Scene/Room", 0, 10);
    PictureLayer* newest = MakePicture(u"BGS2", u"Scene/Room", 5, 1000);
    first->SetCharacter(u"Mira");
    first->WaitForLoad();
    FakeVoice voice;
    voice.speaking = true;
    first->AttachVoice(&voice, u"Mira", 3);
    Show(3);
    EXPECT_EQ(first->GetShownMouthFrame(), 1);
    // The first picture ends: its voice, character and start go to BGS2.
    EXPECT_TRUE(first->IsEndedAt(10));
    table_.RemoveFirstEnded(10, 2);
    EXPECT_EQ(table_.Find(u"BGS1"), nullptr);
    newest->WaitForLoad();
    EXPECT_TRUE(newest->IsCharacterCached(u"Mira"));
    EXPECT_EQ(newest->GetVoiceStart(), 3u);
    EXPECT_EQ(voice.GetTargetName(), u"BGS2");
    voice.asked.clear();
    Show(12);
    EXPECT_EQ(newest->GetShownMouthFrame(), 1);
    EXPECT_EQ(voice.asked, (std::vector<std::int64_t>{9000}));
    // While the player pauses, the mouth holds and the voice is not asked.
    clock.paused = true;
    for (std::uint32_t t = 13; t < 20; ++t) Show(t);
    EXPECT_EQ(newest->GetShownMouthFrame(), 1);
    EXPECT_EQ(voice.asked.size(), 1u);
    clock.paused = false;
    Show(21);
    EXPECT_EQ(newest->GetShownMouthFrame(), 2);
}

// A real voice: half a second of silence, then a loud tone. Its player's
// lip-sync analysis decides when the mouth moves.
TEST_F(SceneLayersTest, ARealVoiceMovesTheMouthOnlyWhereItIsLoud) {
    constexpr long kRate = 44100;
    soundtest::OggSpec spec;
    spec.frames = 2 * kRate;
    const auto tone = soundtest::SineWave(440, kRate, 0.5f);
    spec.sample = [tone](long i, int c) { return i < kRate / 2 ? 0.0f : tone(i, c); };
    entries_.push_back(Entry(u"voice.ogg", soundtest::MakeOgg(spec)));
    StartScene(true);
    PictureLayer* picture = MakePicture(u"BGS1", u"Scene/Room", 0, 1000);
    picture->SetCharacter(u"Mira");
    picture->WaitForLoad();
    ASSERT_TRUE(picture->IsCharacterCached(u"Mira"));
    {
        VoiceClip voice(6, 100, false);
        ASSERT_TRUE(voice.Open(u"Scene/voice", false));
        std::vector<int> shown;
        std::vector<std::int16_t> chunk(2 * 512);
        double mixed = 0;
        for (std::uint32_t tick = 0; tick < 36; ++tick) {
            const std::uint32_t t = 6 + tick;
            if (voice.PlayAt(t)) picture->AttachVoice(&voice, u"Mira", t);
            Show(t);
            shown.push_back(picture->GetShownMouthFrame());
            // The player's thread gets a moment to take the play; the tick's
            // sound is mixed as its refills come.
            win::Sleep(8);
            const long frames = std::lround((tick + 1) * kRate / 24.0 - mixed);
            mixed += static_cast<double>(frames);
            for (long done = 0; done < frames; done += 512) {
                const long n = std::min<long>(512, frames - done);
                EXPECT_TRUE(soundtest::MixWhenRefilled(chunk.data(), static_cast<int>(n)));
            }
        }
        // Silent for its first half second (12 frames; the analysis maps
        // samples to frames only roughly), then speaking.
        for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(shown[i], 0) << "frame " << i;
        EXPECT_NE(std::count_if(shown.begin() + 12, shown.end(), [](int k) { return k != 0; }), 0);
        picture->AttachVoice(nullptr, u"", 0);
        voice.Stop();
    }
}

TEST_F(SceneLayersTest, MouthFramesThatAreMissingBrokenOrOfAnotherSizeAreRefused) {
    struct Case {
        const char16_t* character;
        std::string a, b, c;  // empty: the file is missing
    };
    const Case cases[] = {
        {u"NoB", MouthFrame(0), "", MouthFrame(2)},
        {u"Garbage", MouthFrame(0), MouthFrame(1), "not a png"},
        {u"Wider", MouthFrame(0), MouthFrame(1, 801, 452), MouthFrame(2)},
        {u"Smaller", MouthFrame(0, 400, 300), MouthFrame(1, 400, 300), MouthFrame(2, 400, 300)},
        {u"Taller", MouthFrame(0, 800, 600), MouthFrame(1, 800, 600), MouthFrame(2, 800, 600)},
    };
    for (const Case& c : cases) {
        const std::u16string base = std::u16string(u"Room") + c.character;
        if (!c.a.empty()) entries_.push_back(Entry(base + u".A.png", c.a));
        if (!c.b.empty()) entries_.push_back(Entry(base + u".B.png", c.b));
        if (!c.c.empty()) entries_.push_back(Entry(base + u".C.png", c.c));
    }
    StartScene();
    PictureLayer* picture = MakePicture(u"BGS1", u"Scene/Room", 0, 1000);
    FakeVoice voice;
    voice.speaking = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(win::WideToUtf8(c.character));
        picture->SetCharacter(c.character);
        picture->WaitForLoad();
        EXPECT_FALSE(picture->IsCharacterCached(c.character));
        picture->AttachVoice(&voice, c.character, 3);
        for (std::uint32_t t = 3; t < 10; ++t) {
            const auto frame = Show(t);
            EXPECT_EQ(MouthPixel(frame, frameWidth_), kMouthColours[0]);
        }
        picture->AttachVoice(nullptr, u"", 0);
    }
    // A character left uncached is tried again: here its missing frame has
    // since appeared as a loose file.
    dir_.Write("Scene/RoomNoB.B.png", MouthFrame(1));
    picture->SetCharacter(u"NoB");
    picture->WaitForLoad();
    EXPECT_TRUE(picture->IsCharacterCached(u"NoB"));
}

TEST(PictureLayerMouth, TheSearchFindsTheFirstRunAndItsRowsInsideTheImage) {
    struct Case {
        const char* what;
        int width, height;
        std::function<bool(int, int)> mouth;
        PictureLayer::MouthRect expected;
    };
    const Case cases[] = {
        {"a rectangle", 800, 452, InMouth, {300, 120, 40, 25}},
        {"nothing", 800, 452, [](int, int) { return false; }, {0, 0, 0, 0}},
        // The first run reaches the row's end and goes on in the next row:
        // the rectangle still ends at the image's edge.
        {"a run over the row's end", 800, 452,
         [](int x, int y) { return (y == 10 && x >= 780) || (y == 11 && x <= 30) || (x == 780 && y >= 10 && y < 15); },
         {780, 10, 20, 5}},
        {"a frame smaller than the layout", 100, 50, [](int x, int y) { return x >= 90 && y >= 40; }, {90, 40, 10, 10}},
        // Only the 800 x 452 layout is searched.
        {"a mouth below the layout", 900, 600, [](int x, int y) { return y >= 460; }, {0, 0, 0, 0}},
        {"a mouth right of the layout", 900, 600, [](int x, int y) { return x >= 790 && y >= 5 && y < 8; },
         {790, 5, 10, 3}},
    };
    for (const Case& c : cases) {
        RefPtr<Image> frame(new Image);
        ASSERT_TRUE(frame->Create(c.width, c.height, PixelFormat::A8R8G8B8));
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const std::uint32_t argb = c.mouth(x, y) ? 0xFF102030u : 0x00FFFFFFu;
                std::memcpy(frame->GetBits() + static_cast<std::ptrdiff_t>(y) * frame->GetPitch() + x * 4, &argb, 4);
            }
        const PictureLayer::MouthRect found = PictureLayer::FindMouthRect(*frame);
        EXPECT_TRUE(found == c.expected) << c.what << ": " << found.left << "," << found.top << " " << found.width
                                         << "x" << found.height;
    }
}

TEST_F(SceneLayersTest, ZoomKeepsThePictureOnTheCanvas) {
    StartScene();
    PictureLayer* picture = MakePicture(u"BGS1", u"Scene/White", 0, 100);
    picture->SetPosition(0, -40);
    picture->StartZoom(0, 10, 2.0f);
    picture->StepTween(5, false);
    EXPECT_FLOAT_EQ(picture->GetWidth(), 800.0f);
    EXPECT_FLOAT_EQ(picture->GetHeight(), 450.0f);
    EXPECT_FLOAT_EQ(picture->GetBaseCorners()[0].x, 0.0f);
    EXPECT_FLOAT_EQ(picture->GetBaseCorners()[0].y, 0.0f);
}

// The counter frame a drawn movie shows: its left half counts frames mod 24
// in steps of 8 luma, its right half the seconds in steps of 16.
int CounterShown(const std::vector<std::uint32_t>& frame, int frameWidth) {
    auto grey = [&](int x) {
        return Channel(frame[static_cast<std::size_t>(kCanvasTop + 44) * frameWidth + x], 8);
    };
    const double lumaStep = 255.0 / 219.0;
    const int units = static_cast<int>(std::lround(grey(40) / (8 * lumaStep)));
    const int seconds = static_cast<int>(std::lround(grey(120) / (16 * lumaStep)));
    return units + 24 * seconds;
}

TEST_F(SceneLayersTest, AMovieShowsTheFrameDueAtTheLayersFrameFromItsStart) {
    ASSERT_TRUE(movieMade_) << "ffmpeg could not make the test movie";
    StartScene();
    constexpr std::uint32_t kStart = 100;
    MovieLayer* movie = MakeMovie(u"Scene/counter", 1, kStart, kStart + 200);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->Pause(kStart - 1), 0) << "not started yet";
    EXPECT_FALSE(movie->IsPaused());
    // Frame by frame as the engine steps; the decoder may lag the clock, so
    // each frame is shown again (bounded) until it comes.
    auto play = [&](std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t n = first; n <= last; ++n) {
            const int due = static_cast<int>(n % 72);
            int shown = -1;
            for (int tries = 0; tries < 2000 && shown != due; ++tries) {
                const auto frame = Show(kStart + n);
                shown = CounterShown(frame, frameWidth_);
                if (shown != due) win::Sleep(1);
            }
            if (shown != due) return ::testing::AssertionFailure() << "frame " << n << " shows " << shown;
        }
        return ::testing::AssertionSuccess();
    };
    ASSERT_TRUE(play(0, 50));
    EXPECT_TRUE(movie->IsTextureReady());
    // The texture outside the movie's own 160 x 90 pixels is black.
    EXPECT_EQ(At(Frame(), 400, 300), 0xFF000000u);
    // Looping for ever: after its 72 frames the movie starts again.
    EXPECT_TRUE(play(51, 80));
    // A seek to before the start shows the movie from its first frame.
    movie->Seek(kStart - 10);
    EXPECT_TRUE(play(0, 3));
    // Paused, the picture holds while the layer's frame goes on.
    EXPECT_EQ(movie->Pause(kStart + 3), 1);
    win::Sleep(50);
    const auto paused = Show(kStart + 4);
    EXPECT_EQ(CounterShown(paused, frameWidth_), 3);
    EXPECT_EQ(movie->Resume(kStart + 4), 1);
    EXPECT_EQ(movie->Resume(kStart + 4), 0);
    EXPECT_TRUE(play(4, 8));
    // A device reset rebuilds the texture with the current frame.
    movie->OnLostDevice();
    EXPECT_FALSE(movie->IsTextureReady());
    movie->OnResetDevice();
    EXPECT_TRUE(movie->IsTextureReady());
    // At its end the movie stops and is no longer drawn.
    EXPECT_TRUE(movie->IsEndedAt(kStart + 200));
    EXPECT_FALSE(movie->IsActive());
    EXPECT_EQ(At(Show(kStart + 200), 40, 120), 0xFF000000u);
}

TEST_F(SceneLayersTest, AMoviePlayedOnceHoldsItsLastFrame) {
    ASSERT_TRUE(movieMade_) << "ffmpeg could not make the test movie";
    StartScene();
    MovieLayer* movie = MakeMovie(u"Scene/counter", 0, 0, 500);
    ASSERT_NE(movie, nullptr);
    int shown = -1;
    for (int tries = 0; tries < 2000 && shown != 71; ++tries) {
        const auto frame = Show(80);
        shown = CounterShown(frame, frameWidth_);
        if (shown != 71) win::Sleep(1);
    }
    EXPECT_EQ(shown, 71);
}

TEST_F(SceneLayersTest, AMovieTextureThatCouldNotBeMadeIsTriedAgainWithTheNextFrame) {
    ASSERT_TRUE(movieMade_) << "ffmpeg could not make the test movie";
    StartScene();
    MovieLayer* movie = MakeMovie(u"Scene/counter", 1, 0, 500);
    ASSERT_NE(movie, nullptr);
    // Wider than any texture the device makes: every new frame fails to make it.
    movie->SetSize(5000, 450);
    for (std::uint32_t t = 0; t < 10; ++t) {
        Show(t);
        win::Sleep(5);
    }
    EXPECT_FALSE(movie->IsTextureReady());
    movie->SetSize(800, 450);
    for (std::uint32_t t = 1; t < 2000 && !movie->IsTextureReady(); ++t) {
        Show(10 + t / 10);
        win::Sleep(1);
    }
    EXPECT_TRUE(movie->IsTextureReady());
    EXPECT_EQ(D3DFormatToPixelFormat(d3d::D3DFMT_R5G6B5), PixelFormat::R5G6B5);
    EXPECT_EQ(D3DFormatToPixelFormat(d3d::D3DFMT_A1R5G5B5), 0u);
}

TEST_F(SceneLayersTest, EndedLayersLeaveThroughTheReleaseThreadWhileFramesGoOn) {
    ASSERT_TRUE(movieMade_) << "ffmpeg could not make the test movie";
    StartScene();
    ASSERT_TRUE(ReleaseThread::Get().Start());
    for (int round = 0; round < 3; ++round) {
        const std::uint32_t base = static_cast<std::uint32_t>(round) * 20;
        MakePicture(u"BGS1", u"Scene/Numbered", base, base + 5);
        auto* loading = new PictureLayer(base, 1.0f, base + 5);
        loading->Load(u"Scene/White");
        table_.Insert(u"BGS2", loading);
        MakeMovie(u"Scene/counter", 1, base, base + 8);
        MakeFade(base, base + 6, false, 0);
        for (std::uint32_t t = base; t < base + 12; ++t) {
            Show(t);
            table_.RemoveFirstEnded(t, 2);
        }
        EXPECT_TRUE(table_.GetLayers().empty());
    }
    ReleaseThread::Get().Flush();
    ReleaseThread::Get().Stop();
}

}  // namespace
