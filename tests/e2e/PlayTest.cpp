// The sample game played end to end through the X server, as a player plays
// it: the logo, the title, the option screen, the opening scene with its
// movie, voices and message text, the menu bar's speeds, pause, back and skip,
// both ways through a choice, the return-to-title and quit questions, a choice
// in full screen answered from the black bar above the picture. What the
// window shows is checked against the sample game's sources
// (tools/make-sample-game); the sound the program writes is checked for the
// music and the voices at their times.
//
// Coordinates are window pixels of the 800 x 600 window, whose 800 x 450
// canvas stands 75 rows down; the menu bar lies in the rows above it. In full
// screen a Placement finds them in the larger window.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "Player.h"

namespace {

namespace fs = std::filesystem;
using e2e::Player;
using e2e::Shot;
using std::chrono::seconds;

const fs::path kSourceDir = QM_SOURCE_DIR;
const fs::path kBinaryDir = QM_BINARY_DIR;
const fs::path kOutputDir = kBinaryDir / "e2e-output";

// Generous limits: a loaded or sanitizer machine must not make the test fail.
constexpr seconds kShort(30);
constexpr seconds kLong(90);

constexpr int kCanvasTop = 75;
constexpr int Canvas(int y) { return y + kCanvasTop; }

// Colours drawn by make-sample-game.sh.
constexpr std::uint32_t kLogoText = 0xd0d8e8;
constexpr std::uint32_t kTitleBase = 0x1c2a40;
constexpr std::uint32_t kTitleMoon = 0x6080b0;     // circle at canvas (640, 120)
constexpr std::uint32_t kRoomWall = 0xd8c8a0;      // Room.png background
constexpr std::uint32_t kRoomWindow = 0x80a8d0;    // its window, canvas (560..760, 60..260)
constexpr std::uint32_t kStreetSky = 0x607080;     // Street.png background
constexpr std::uint32_t kSkySky = 0x506888;        // Sky.png background
constexpr std::uint32_t kOptionBase = 0x20304a;
constexpr std::uint32_t kPopupBase = 0x302028;
// Drawn by make-screens from screens.table's styles.
constexpr std::uint32_t kGaugeFilled = 0x50b060;
constexpr std::uint32_t kGaugeEmpty = 0x2a3a5a;
constexpr std::uint32_t kChipHover = 0xe0783c;

// Places (window pixels).
struct Point {
    int x, y;
};
constexpr Point kScenePlace{700, Canvas(40)};   // background in every scene picture
constexpr Point kTitleStart{45, Canvas(381)};
constexpr Point kTitleOptions{332, Canvas(381)};
constexpr Point kOptionClose{749, Canvas(28)};
constexpr Point kMusicFirstCell{218, Canvas(108)};
constexpr Point kMusicLastCell{411, Canvas(108)};
constexpr Point kMusicMinus{190, Canvas(108)};
constexpr Point kMusicGaugeLow{250, Canvas(108)};   // filled from level 2
constexpr Point kMusicGaugeHigh{380, Canvas(108)};  // filled at level 9 and 10
constexpr Point kPopupYes{321, Canvas(344)};
constexpr Point kPopupNo{479, Canvas(344)};
// The menu bar, from the window's top edge.
constexpr Point kBarPause{176, 26};
constexpr Point kBarBack{252, 26};
constexpr Point kBarSkip{301, 26};
constexpr Point kBarSpeed[] = {{355, 26}, {403, 26}, {452, 26}, {502, 26}, {551, 26}};
constexpr Point kBarOptions{488, 57};
constexpr Point kBarTitle{589, 57};
constexpr Point kAway{400, Canvas(225)};
struct Rect {
    int x, y, w, h;
};
constexpr Rect kPauseChip{128, 7, 96, 39};

// Where the 800 x 600 window's pixels stand in the window: where they are,
// or in full screen scaled to the screen's width, between black bars above
// and below on a screen of 4:3 or taller (`top` > 0 then).
struct Placement {
    double scale = 1.0;
    int top = 0;

    int Scaled(int v) const { return static_cast<int>(std::lround(v * scale)); }
    Point operator()(Point p) const { return {Scaled(p.x), top + Scaled(p.y)}; }
    Rect operator()(Rect r) const { return {Scaled(r.x), top + Scaled(r.y), Scaled(r.w), Scaled(r.h)}; }
};
Placement FullScreen(const Shot& s) {
    const double scale = s.width / 800.0;
    return {scale, (s.height - static_cast<int>(std::lround(600 * scale))) / 2};
}

bool Near(const Shot& s, Point p, std::uint32_t rgb, int tolerance = 8) { return s.IsNear(p.x, p.y, rgb, tolerance); }

bool LogoShown(const Shot& s) {
    return s.CountNear(200, Canvas(150), 400, 100, kLogoText, 24) > 300 && Near(s, {20, Canvas(20)}, 0);
}
bool TitleShownIn(const Shot& s, const Placement& place) {
    return Near(s, place(Point{640, Canvas(120)}), kTitleMoon) && Near(s, place(Point{10, Canvas(20)}), kTitleBase);
}
bool TitleShown(const Shot& s) { return TitleShownIn(s, Placement{}); }
// Pixels that differ between two pictures in a rectangle.
int Differing(const Shot& a, const Shot& b, Rect r) {
    int count = 0;
    for (int y = r.y; y < r.y + r.h; ++y) {
        for (int x = r.x; x < r.x + r.w; ++x) count += a.IsNear(x, y, b.At(x, y), 16) ? 0 : 1;
    }
    return count;
}
bool OptionShown(const Shot& s) { return Near(s, {50, Canvas(225)}, kOptionBase); }
bool PopupShown(const Shot& s) { return Near(s, {50, Canvas(225)}, kPopupBase); }

// The message window's lines: white glyphs with a dark edge, centred. The
// first line stands in rows 450..481, the second in 495..526.
struct TextSpan {
    int left = -1, right = -1, count = 0;
    int Width() const { return count ? right - left + 1 : 0; }
};
TextSpan WhiteSpan(const Shot& s, int top, int height, int left = 0, int width = 800) {
    TextSpan span;
    for (int y = top; y < top + height; ++y) {
        for (int x = left; x < left + width; ++x) {
            if (!s.IsNear(x, y, 0xffffff, 24)) continue;
            span.left = span.count ? std::min(span.left, x) : x;
            span.right = std::max(span.right, x);
            ++span.count;
        }
    }
    return span;
}
TextSpan SecondLine(const Shot& s) { return WhiteSpan(s, 497, 28); }
// Characters on the second (English) line: each takes 27 pixels, less the
// blank edges of the first and last.
bool SecondLineHas(const Shot& s, int characters) {
    const TextSpan span = SecondLine(s);
    return span.count > 100 && std::abs((span.Width() + 21) / 26.9 - characters) < 0.45;
}
bool MessageShown(const Shot& s) { return SecondLine(s).count > 150 && WhiteSpan(s, 452, 28).count > 150; }
// The items of a choice stand below the canvas, each in its half of the
// window: white, or red under the pointer.
constexpr std::uint32_t kItemColor = 0xefefef;
constexpr std::uint32_t kItemHighlight = 0xfd4a1f;
int ItemPixels(const Shot& s, int item, std::uint32_t rgb, const Placement& place) {
    const Rect r = place(Rect{400 * item, 533, 400, 20});
    return s.CountNear(r.x, r.y, r.w, r.h, rgb, 24);
}
bool ChoiceShown(const Shot& s, int highlighted, const Placement& place = {}) {
    for (int item : {0, 1}) {
        if (ItemPixels(s, item, item == highlighted ? kItemHighlight : kItemColor, place) < 40) return false;
    }
    return true;
}

// The movie's frames as ffmpeg makes them from the same source as the sample
// game's movie, sampled on a grid. The movie's 800 x 452 rows 1 to 450 are
// shown from the canvas top.
class MovieFrames {
public:
    static constexpr int kStep = 16;
    static constexpr int kWidth = 800, kHeight = 452;

    bool Load(std::string* error) {
        std::ifstream script(kSourceDir / "tools" / "make-sample-game" / "make-sample-game.sh");
        std::stringstream text;
        text << script.rdbuf();
        std::smatch match;
        const std::string all = text.str();
        if (!std::regex_search(all, match, std::regex("testsrc2=[^\"]*"))) {
            *error = "no movie source in make-sample-game.sh";
            return false;
        }
        const std::string command = "ffmpeg -nostdin -loglevel error -f lavfi -i '" + match.str() +
                                    "' -f rawvideo -pix_fmt rgb24 -";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return false;
        std::vector<unsigned char> frame(static_cast<std::size_t>(kWidth) * kHeight * 3);
        while (std::fread(frame.data(), 1, frame.size(), pipe) == frame.size()) {
            std::vector<std::uint32_t> samples;
            for (int y = 1 + kStep / 2; y <= 450; y += kStep) {
                for (int x = kStep / 2; x < kWidth; x += kStep) {
                    const unsigned char* p = &frame[(static_cast<std::size_t>(y) * kWidth + x) * 3];
                    samples.push_back(static_cast<std::uint32_t>(p[0]) << 16 | p[1] << 8 | p[2]);
                }
            }
            frames_.push_back(std::move(samples));
        }
        pclose(pipe);
        if (frames_.empty()) *error = "ffmpeg made no frames: " + command;
        return !frames_.empty();
    }

    // The best matching frame and its mean difference per channel (0 to 255).
    std::pair<int, double> Match(const Shot& s) const {
        std::pair<int, double> best{-1, 1e9};
        for (std::size_t f = 0; f < frames_.size(); ++f) {
            double sum = 0;
            std::size_t i = 0;
            for (int y = 1 + kStep / 2; y <= 450; y += kStep) {
                for (int x = kStep / 2; x < kWidth; x += kStep, ++i) {
                    const std::uint32_t a = s.At(x, Canvas(y - 1)), b = frames_[f][i];
                    for (int shift : {0, 8, 16})
                        sum += std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
                }
            }
            const double mean = sum / (3.0 * static_cast<double>(i));
            if (mean < best.second) best = {static_cast<int>(f), mean};
        }
        return best;
    }

private:
    std::vector<std::vector<std::uint32_t>> frames_;
};

// The sample game, made once for the whole program; each test plays a copy
// of its own (the program keeps its settings in the folder).
class PlayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/qm_e2e_XXXXXX";
        if (const char* made = mkdtemp(pattern)) root_ = made;
        if (root_.empty()) return;
        const fs::path log = root_ / "make-sample-game.log";
        const std::string command = "bash '" + (kSourceDir / "tools" / "make-sample-game" / "make-sample-game.sh").string() +
                                    "' '" + kBinaryDir.string() + "' '" + (root_ / "game").string() + "' >'" +
                                    log.string() + "' 2>&1";
        if (std::system(command.c_str()) == 0) {
            gameMade_ = true;
        } else {
            std::ifstream in(log);
            std::stringstream text;
            text << in.rdbuf();
            makeLog_ = text.str();
        }
        movieLoaded_ = movie_.Load(&movieError_);
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }

    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no X display";
        ASSERT_TRUE(gameMade_) << "make-sample-game.sh failed:\n" << makeLog_;
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The CP932 test's folder is named with bytes that are not UTF-8 ("Game"
        // in Japanese), as unzip leaves the folder of a Japanese archive.
        gameDir_ = root_ / (name.find("Cp932") == std::string::npos ? name : name + "\x83\x51\x81\x5B\x83\x80");
        fs::remove_all(gameDir_);
        fs::copy(root_ / "game", gameDir_, fs::copy_options::recursive);
        player_ = std::make_unique<Player>(gameDir_, kOutputDir, name);
        ASSERT_TRUE(player_->Start()) << player_->Error();
    }

    // Waits until the sound capture holds `until` seconds.
    bool WaitSound(double until) {
        const auto end = Player::Clock::now() + kShort;
        while (player_->Sound().Seconds() < until) {
            if (Player::Clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    // Root mean square of the sound over the next `length` seconds from now.
    double SoundFromNow(double length) {
        const double from = player_->Sound().Seconds();
        if (!WaitSound(from + length)) return -1;
        return player_->Sound().Rms(from, from + length);
    }

    // The logo, then the title.
    void ReachTitle() {
        ASSERT_TRUE(player_->WaitFor("the logo", LogoShown, kLong)) << player_->Error();
        ASSERT_TRUE(player_->WaitFor("the title", TitleShown, kLong)) << player_->Error();
    }

    // Points at a button until it lights up: the screen has seen the pointer
    // there.
    void PointAt(Point button) {
        player_->Move(button.x, button.y);
        ASSERT_TRUE(player_->WaitFor("the button under the pointer lit", [button](const Shot& s) {
            return s.CountNear(button.x - 12, button.y - 8, 24, 16, kChipHover, 16) > 60;
        }, kShort)) << player_->Error();
    }
    void ClickLit(Point button) {
        ASSERT_NO_FATAL_FAILURE(PointAt(button));
        player_->Click(button.x, button.y);
    }
    // Clicks a menu-bar button as a player does: points at it, sees it light
    // up and clicks; once `what` shows that the click was taken (the bar reads
    // the pointer with the click at its next frame), takes the pointer off the bar.
    void ClickBar(Point button, const std::string& what, const std::function<bool(const Shot&)>& seen,
                  std::chrono::seconds limit) {
        ASSERT_NO_FATAL_FAILURE(ClickLit(button));
        ASSERT_TRUE(player_->WaitFor(what, seen, limit)) << player_->Error();
        player_->Move(kAway.x, kAway.y);
    }
    // Waits for the title music to fall silent (the sound capture runs a
    // moment behind the game), then measures it.
    double SoundOnceQuiet(double length) {
        for (int look = 0; look < 20; ++look) {
            const double level = SoundFromNow(0.25);
            if (level < 0 || level < 0.002) break;
        }
        return SoundFromNow(length);
    }

    // The bar's pause button: its picture changes between pause and resume.
    void ToggleBarPause(const char* what) {
        ASSERT_NO_FATAL_FAILURE(PointAt(kBarPause));
        const Shot before = player_->Last();
        player_->Click(kBarPause.x, kBarPause.y);
        ASSERT_TRUE(player_->WaitFor(what, [&](const Shot& s) { return Differing(s, before, kPauseChip) > 50; },
                                     kShort)) << player_->Error();
        player_->Move(kAway.x, kAway.y);
    }

    // Yes on the quit question; the program ends cleanly.
    void QuitWithYes() {
        ASSERT_TRUE(player_->WaitFor("the quit question", PopupShown, kShort)) << player_->Error();
        ASSERT_NO_FATAL_FAILURE(ClickLit(kPopupYes));
        EXPECT_EQ(player_->WaitExit(kLong), 0);
    }

    static inline fs::path root_;
    static inline bool gameMade_ = false;
    static inline std::string makeLog_;
    static inline MovieFrames movie_;
    static inline bool movieLoaded_ = false;
    static inline std::string movieError_;
    fs::path gameDir_;
    std::unique_ptr<Player> player_;
};

TEST_F(PlayTest, ClickedChoiceWithOptionsPauseBackSkipAndReturnToTitle) {
    Player& p = *player_;
    ASSERT_NO_FATAL_FAILURE(ReachTitle());
    // The title music plays.
    EXPECT_GT(SoundFromNow(2.0), 0.02) << "title music";

    // Options from the title: from the lit start button the pointer goes to
    // the options button and clicks in the same moment, without waiting for
    // it to light up. Music down to 0, and the title music falls silent.
    ASSERT_NO_FATAL_FAILURE(PointAt(kTitleStart));
    p.Click(kTitleOptions.x, kTitleOptions.y);
    ASSERT_TRUE(p.WaitFor("the option screen", [](const Shot& s) {
        return OptionShown(s) && Near(s, kMusicGaugeLow, kGaugeFilled);
    }, kShort)) << p.Error();
    p.Click(kMusicFirstCell.x, kMusicFirstCell.y);  // a gauge cell does not light up
    ASSERT_TRUE(p.WaitFor("the music gauge at 1", [](const Shot& s) {
        return Near(s, kMusicFirstCell, kGaugeFilled) && Near(s, kMusicGaugeLow, kGaugeEmpty);
    }, kShort)) << p.Error();
    ASSERT_NO_FATAL_FAILURE(ClickLit(kMusicMinus));
    ASSERT_TRUE(p.WaitFor("the music gauge empty", [](const Shot& s) {
        return Near(s, kMusicGaugeLow, kGaugeEmpty) && Near(s, kMusicFirstCell, kGaugeEmpty);
    }, kShort)) << p.Error();
    EXPECT_LT(SoundOnceQuiet(1.5), 0.002) << "title music at level 0";
    ASSERT_NO_FATAL_FAILURE(ClickLit(kOptionClose));
    ASSERT_TRUE(p.WaitFor("the title again", TitleShown, kShort)) << p.Error();

    // Start: the opening movie, shown frame for frame, silent (its sound track
    // is not played and the music is off).
    ASSERT_TRUE(movieLoaded_) << movieError_;
    ASSERT_NO_FATAL_FAILURE(ClickLit(kTitleStart));
    p.Move(kAway.x, kAway.y);
    const double sceneStart = p.Sound().Seconds();
    std::pair<int, double> first{-1, 0};
    ASSERT_TRUE(p.WaitFor("a movie frame", [&](const Shot& s) {
        first = movie_.Match(s);
        return first.second < 16 && first.first >= 24;  // past the fade in
    }, kShort)) << p.Error() << " (best frame " << first.first << ", difference " << first.second << ")";

    // Pause from the menu bar: the button turns to resume, and the movie
    // stands still until the same button resumes it.
    EXPECT_LT(p.Sound().Rms(sceneStart + 0.5, p.Sound().Seconds() - 0.2), 0.002) << "sound during the movie";
    ASSERT_NO_FATAL_FAILURE(ToggleBarPause("the pause button's paused state"));
    std::pair<int, double> paused{-1, 0}, still{-1, 0};
    ASSERT_TRUE(p.WaitFor("the paused movie without the bar", [&](const Shot& s) {
        paused = movie_.Match(s);
        return paused.second < 16;
    }, kShort)) << p.Error();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    still = movie_.Match(p.Grab());
    EXPECT_LT(still.second, 16);
    EXPECT_EQ(still.first, paused.first) << "the movie went on while paused";
    EXPECT_GE(paused.first, first.first);
    ASSERT_NO_FATAL_FAILURE(ToggleBarPause("the pause button's playing state"));
    std::pair<int, double> resumed{-1, 0};
    ASSERT_TRUE(p.WaitFor("the movie going on", [&](const Shot& s) {
        resumed = movie_.Match(s);
        return resumed.second < 16 && resumed.first >= paused.first + 12;
    }, kShort)) << p.Error() << " (frame " << resumed.first << " after " << paused.first << ")";

    // The room, then Mira's first line: the message text in its place, and
    // her voice with it.
    ASSERT_TRUE(p.WaitFor("the room picture", [](const Shot& s) {
        return Near(s, kScenePlace, kRoomWall, 10) && Near(s, {600, Canvas(100)}, kRoomWindow, 10);
    }, kLong)) << p.Error();
    ASSERT_TRUE(p.WaitFor("the first message", MessageShown, kLong)) << p.Error();
    const double voice = p.Sound().Seconds();
    EXPECT_GT(SoundFromNow(1.0), 0.01) << "Mira's voice at " << voice;
    const TextSpan firstLine = SecondLine(p.Last());
    EXPECT_NEAR((firstLine.left + firstLine.right) / 2.0, 400.0, 20.0) << "centred";

    // The two-item choice: both items over the room; "Run" is clicked.
    p.Move(200, Canvas(300));
    ASSERT_TRUE(p.WaitFor("the choice, the left item under the pointer", [](const Shot& s) {
        return ChoiceShown(s, 0);
    }, kLong)) << p.Error();
    EXPECT_TRUE(Near(p.Last(), kScenePlace, kRoomWall, 10));
    p.Move(600, Canvas(300));
    ASSERT_TRUE(p.WaitFor("the right item under the pointer", [](const Shot& s) { return ChoiceShown(s, 1); },
                          kShort)) << p.Error();
    p.Click(600, Canvas(300));
    auto street = [](int characters) {
        return [characters](const Shot& s) { return Near(s, kScenePlace, kStreetSky, 10) && SecondLineHas(s, characters); };
    };
    ASSERT_TRUE(p.WaitFor("the street (run): \"Hey! Over here!\"", street(15), kLong)) << p.Error();
    ASSERT_TRUE(p.WaitFor("\"I have one umbrella.\"", street(20), kLong)) << p.Error();

    // Back restarts the scene; skip goes on to the next one, whose text the
    // patch pack mends ("shopping").
    ASSERT_NO_FATAL_FAILURE(ClickBar(kBarBack, "the scene again: \"Hey! Over here!\"", street(15), kLong));
    ASSERT_NO_FATAL_FAILURE(ClickBar(kBarSkip, "the next scene: \"At the shopping street.\"", street(23), kLong));

    // Options in the game: the music is still at level 0; up to 10, and it plays.
    ASSERT_NO_FATAL_FAILURE(ClickBar(kBarOptions, "the option screen in the game", [](const Shot& s) {
        return OptionShown(s) && Near(s, kMusicFirstCell, kGaugeEmpty);
    }, kShort));
    p.Click(kMusicLastCell.x, kMusicLastCell.y);
    ASSERT_TRUE(p.WaitFor("the music gauge full", [](const Shot& s) { return Near(s, kMusicGaugeHigh, kGaugeFilled); },
                          kShort)) << p.Error();
    ASSERT_NO_FATAL_FAILURE(ClickLit(kOptionClose));
    p.Move(kAway.x, kAway.y);
    ASSERT_TRUE(p.WaitFor("the game again", [](const Shot& s) { return Near(s, kScenePlace, kStreetSky, 10); },
                          kShort)) << p.Error();
    EXPECT_GT(SoundFromNow(2.0), 0.03) << "music at level 10";

    // Back to the title through its question, then quit from there.
    ASSERT_NO_FATAL_FAILURE(ClickBar(kBarTitle, "the return-to-title question", PopupShown, kShort));
    ASSERT_NO_FATAL_FAILURE(ClickLit(kPopupYes));
    ASSERT_TRUE(p.WaitFor("the title after the game", TitleShown, kLong)) << p.Error();
    p.Key(XK_q, XK_Control_L);
    QuitWithYes();
}

TEST_F(PlayTest, SpeedsUnansweredChoiceAndCloseButton) {
    Player& p = *player_;
    ASSERT_NO_FATAL_FAILURE(ReachTitle());
    ASSERT_NO_FATAL_FAILURE(ClickLit(kTitleStart));
    p.Move(200, Canvas(300));
    ASSERT_TRUE(p.WaitFor("the opening movie", [](const Shot& s) { return movie_.Match(s).second < 16; }, kLong))
        << p.Error();
    // Speeds: the menu bar, Ctrl+2, Ctrl+1 and the wheel; the bar's indicator
    // shows the speed from x2 up, even with the bar hidden. A speed asked for
    // while the choice is open is dropped, and the game runs on while a busy
    // machine grabs and compares pictures: so the bar and the keys are tried
    // with the game paused, where the choice cannot come in between, and the
    // wheel, which only acts in play, at x1 with the choice still far off.
    auto indicator = [](int speed) {
        return [speed](const Shot& s) {
            for (int i = 1; i < 5; ++i) {
                if (Near(s, {kBarSpeed[i].x - 10, 15}, kChipHover) != (i == speed)) return false;
            }
            return true;
        };
    };
    ASSERT_NO_FATAL_FAILURE(ToggleBarPause("the pause button's paused state"));
    ASSERT_NO_FATAL_FAILURE(ClickBar(kBarSpeed[2], "the x4 indicator after the bar", indicator(2), kShort));
    p.Key(XK_2, XK_Control_L);
    ASSERT_TRUE(p.WaitFor("the x2 indicator after Ctrl+2", indicator(1), kShort)) << p.Error();
    p.Key(XK_1, XK_Control_L);
    ASSERT_TRUE(p.WaitFor("no indicator after Ctrl+1", indicator(0), kShort)) << p.Error();
    ASSERT_NO_FATAL_FAILURE(ToggleBarPause("the pause button's playing state"));
    // A flick of two notches is one step when both reach the same engine
    // frame; on a busy machine they may not, and the player flicks again.
    for (int flick = 0; flick < 10 && !indicator(1)(p.Grab()); ++flick) {
        p.Wheel(kAway.x, kAway.y, 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    ASSERT_TRUE(p.WaitFor("the x2 indicator after the wheel", indicator(1), kShort)) << p.Error();
    p.Move(200, Canvas(300));
    ASSERT_TRUE(p.WaitFor("the choice, the left item under the pointer", [](const Shot& s) {
        return ChoiceShown(s, 0);
    }, kLong)) << p.Error();
    // No answer: the choice closes by itself and the route takes the sky scene.
    ASSERT_TRUE(p.WaitFor("the sky: \"Mira watched the rain.\"", [](const Shot& s) {
        return Near(s, kScenePlace, kSkySky, 10) && SecondLineHas(s, 22);
    }, kLong)) << p.Error();

    // The close button asks first; No goes back to the game, Ctrl+Q asks again.
    p.Close();
    ASSERT_TRUE(p.WaitFor("the quit question", PopupShown, kShort)) << p.Error();
    ASSERT_NO_FATAL_FAILURE(ClickLit(kPopupNo));
    p.Move(kAway.x, kAway.y);
    ASSERT_TRUE(p.WaitFor("the game again", [](const Shot& s) { return Near(s, kScenePlace, kSkySky, 10); }, kShort))
        << p.Error();
    p.Key(XK_q, XK_Control_L);
    QuitWithYes();
}

// Full screen from the title (Alt+Enter) puts the picture between black bars.
// The pointer on the bar above it stands at the picture's top row, over the
// right half: at the choice the right item lights up, and a click there
// answers it, as the lit item promises. Esc goes back to the window.
TEST_F(PlayTest, FullScreenClickOnTheBarAboveThePictureAnswersTheLitItem) {
    Player& p = *player_;
    ASSERT_NO_FATAL_FAILURE(ReachTitle());
    p.Key(XK_Return, XK_Alt_L);
    ASSERT_TRUE(p.WaitFor("the window over the whole screen", [](const Shot& s) { return s.width > 800; }, kLong))
        << p.Error();
    const Placement place = FullScreen(p.Last());
    if (place.top <= 0)
        GTEST_SKIP() << "no black bar above a 4:3 picture on a " << p.Last().width << " x " << p.Last().height
                     << " screen";
    ASSERT_TRUE(p.WaitFor("the title in full screen", [&](const Shot& s) {
        return TitleShownIn(s, place) && Near(s, {place.Scaled(10), 0}, 0);
    }, kLong)) << p.Error();

    ASSERT_NO_FATAL_FAILURE(ClickLit(place(kTitleStart)));
    const Point onTheBar{place(Point{600, 0}).x, 0};
    p.Move(onTheBar.x, onTheBar.y);
    ASSERT_TRUE(p.WaitFor("the choice, the right item lit from the bar above the picture", [&](const Shot& s) {
        return ChoiceShown(s, 1, place);
    }, kLong)) << p.Error();
    p.Click(onTheBar.x, onTheBar.y);
    // Run leads to the street; no answer to the sky.
    const Point scene = place(kScenePlace);
    ASSERT_TRUE(p.WaitFor("the next scene", [&](const Shot& s) {
        return Near(s, scene, kStreetSky, 10) || Near(s, scene, kSkySky, 10);
    }, kLong)) << p.Error();
    EXPECT_TRUE(Near(p.Last(), scene, kStreetSky, 10)) << "the click on the bar did not answer the choice";

    p.Key(XK_Escape);
    ASSERT_TRUE(p.WaitFor("the window again", [](const Shot& s) { return s.width == 800; }, kLong)) << p.Error();
    p.Key(XK_q, XK_Control_L);
    QuitWithYes();
}

// From a folder whose name is not UTF-8 the packs are found, the title plays
// its music, the opening movie plays and the settings are written back at the
// quit.
TEST_F(PlayTest, PlaysFromAFolderNamedInCp932) {
    Player& p = *player_;
    ASSERT_NO_FATAL_FAILURE(ReachTitle());
    EXPECT_GT(SoundFromNow(2.0), 0.02) << "title music";
    ASSERT_NO_FATAL_FAILURE(ClickLit(kTitleStart));
    p.Move(200, Canvas(300));
    ASSERT_TRUE(p.WaitFor("the opening movie", [](const Shot& s) { return movie_.Match(s).second < 16; }, kLong))
        << p.Error();
    p.Key(XK_q, XK_Control_L);
    QuitWithYes();
    EXPECT_TRUE(fs::is_regular_file(gameDir_ / "Config.dat"));  // the sample game has none
}

}  // namespace
