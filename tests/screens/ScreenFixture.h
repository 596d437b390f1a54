#pragma once
// Screens on the sample game's pictures through the software device: the
// game made once by tools/make-sample-game (under a lock, again only when its
// sources change), its packs opened through the engine's file system, a
// graphics base in one of the three canvas layouts, a fake host with an
// injected clock and input, and input fed to screens on the engine thread.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "core/Config.h"
#include "core/EngineIni.h"
#include "core/Paths.h"
#include "graphics/DXGraphicBase.h"
#include "graphics/Image.h"
#include "graphics/RenderItem.h"
#include "packfile/FileSystem.h"
#include "packfile/PackFile.h"
#include "packfile/StreamLoader.h"
#include "platform/win_present.h"
#include "platform/win_text.h"
#include "screens/ScreenHost.h"
#include "shell/HitMap.h"
#include "tests/graphics/GraphicBaseFixture.h"

namespace screen_fixture {

namespace fs = std::filesystem;

inline std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The game folder; empty when the maker failed (its log is then in `log`).
inline const fs::path& GameDir(std::string* log = nullptr) {
    static std::string makeLog;
    static const fs::path dir = [] {
        const fs::path maker = fs::path(QM_SOURCE_DIR) / "tools" / "make-sample-game";
        const fs::path root = fs::path(QM_BINARY_DIR) / "sample-game-screens";
        fs::create_directories(root);
        int lock = ::open((root / "lock").c_str(), O_CREAT | O_RDWR, 0644);
        if (lock >= 0) ::flock(lock, LOCK_EX);
        const std::string stamp =
            ReadText(maker / "make-sample-game.sh") + ReadText(maker / "screens.table");
        fs::path made = root / "game";
        if (ReadText(root / "stamp") != stamp || !fs::exists(made)) {
            fs::remove(root / "stamp");
            fs::remove_all(made);
            const std::string command = "bash '" + (maker / "make-sample-game.sh").string() + "' '" +
                                        QM_BINARY_DIR + "' '" + made.string() + "' >'" +
                                        (root / "make.log").string() + "' 2>&1";
            if (std::system(command.c_str()) == 0) {
                std::ofstream(root / "stamp", std::ios::binary) << stamp;
            } else {
                made.clear();
            }
        }
        makeLog = ReadText(root / "make.log");
        if (lock >= 0) {
            ::flock(lock, LOCK_UN);
            ::close(lock);
        }
        return made;
    }();
    if (log) *log = makeLog;
    return dir;
}

inline bool OpenGamePacks() {
    static const bool opened = [] {
        if (GameDir().empty()) return false;
        std::u16string dir = win::FromSystemPath(fs::absolute(GameDir()).string()) + u"\\";
        SetDirectoriesForTest(dir, dir);
        LoadEngineIni();
        return InitFileSystem() == 1;
    }();
    return opened;
}

class PacksEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        StopStreamLoader();
        ReleasePackFiles();
    }
};
inline ::testing::Environment* const kPacksEnvironment =
    ::testing::AddGlobalTestEnvironment(new PacksEnvironment);

}  // namespace screen_fixture

// Input and clock handed to screens and sheets. Latches set in `pending` are
// taken by the next TakeInput; the pointer position stays.
class FakeHost : public ScreenHost {
public:
    void TakeInput(ScreenInput* input) override {
        *input = pending;
        ScreenInput kept;
        kept.position[0] = pending.position[0];
        kept.position[1] = pending.position[1];
        kept.hasPosition = pending.hasPosition;
        pending = kept;
    }
    int TakeRightClick() override { return std::exchange(pending.rightClick, 0); }
    std::uint32_t GetTime() override { return now; }
    void SetMenuType(int type) override { menuType = type; }

    void PointAt(float x, float y) {
        pending.position[0] = x;
        pending.position[1] = y;
        pending.hasPosition = true;
    }

    ScreenInput pending;
    std::uint32_t now = 5000;
    int menuType = -1;
};

// Latches set by the test, taken by the screen running on the engine thread.
class TestInput : public ScreenHost {
public:
    void TakeInput(ScreenInput* input) override {
        std::lock_guard<std::mutex> hold(lock_);
        *input = pending_;
        pending_ = ScreenInput();
        ++takes_;
    }
    int TakeRightClick() override {
        std::lock_guard<std::mutex> hold(lock_);
        return std::exchange(pending_.rightClick, 0);
    }
    std::uint32_t GetTime() override { return 0; }
    void SetMenuType(int) override {}

    void Press(const std::function<void(ScreenInput&)>& set) {
        std::lock_guard<std::mutex> hold(lock_);
        set(pending_);
    }
    // How many frames a screen has read input.
    int Takes() {
        std::lock_guard<std::mutex> hold(lock_);
        return takes_;
    }

private:
    std::mutex lock_;
    ScreenInput pending_;
    int takes_ = 0;
};

// The three canvas layouts: 4:3 (75 down), 16:9 windowed, 16:9 full screen (x1.6).
enum class Layout { kFourThree, kWide, kWideFull };

inline const char* LayoutName(Layout layout) {
    switch (layout) {
    case Layout::kFourThree: return "4:3";
    case Layout::kWide: return "16:9 windowed";
    default: return "16:9 full screen";
    }
}

class ScreenTest : public GraphicBase {
protected:
    void SetUp() override {
        GraphicBase::SetUp();
        std::string log;
        ASSERT_FALSE(screen_fixture::GameDir(&log).empty()) << "make-sample-game.sh failed:\n" << log;
        ASSERT_TRUE(screen_fixture::OpenGamePacks());
    }
    // Starts the graphics base in a layout; a running one is stopped first.
    void StartIn(Layout layout) {
        if (started_) GraphicBaseHandler::Instance().Unuse();
        started_ = true;
        GraphicBase::SetUp();
        layout_ = layout;
        if (layout == Layout::kFourThree) {
            Start();
        } else {
            Config::SetInt(u"DisplayType", 1);
            Config::SetInt(u"WindowHeight", 450);
            if (layout == Layout::kWideFull) {
                win::SetDesktopSize(1280, 720);
                Config::SetInt(u"WindowMode", 1);
            }
            Start();
        }
        ASSERT_EQ(layout == Layout::kFourThree ? 0 : 1, DXGraphicBase::GetDisplayType());
        ASSERT_EQ(layout == Layout::kWideFull ? 1 : 0, DXGraphicBase::GetScreenMode());
        // The graphics base sets the click-map scale only when a reset changes the mode.
        const int w = DXGraphicBase::GetContentWidth();
        HitMap::SetScale(w, layout == Layout::kFourThree ? DXGraphicBase::GetContentHeight() : w * 9 / 16);
    }
    // One frame with the screen in the draw list.
    std::vector<std::uint32_t> Draw(RenderItem& screen) {
        DXGraphicBase::AddRenderListener(&screen, 1000);
        EXPECT_TRUE(DXGraphicBase::RenderFrame());
        DXGraphicBase::RemoveRenderListener(&screen);
        return Frame();
    }
    // Whether the frame shows chip `r` (1) or the bare base (0) at a telling
    // point; -1 without a telling point, -2 for neither.
    template <class Rect>
    int ShowsChip(const std::vector<std::uint32_t>& frame, const Image& base, const Image& chip, const Rect& r);
    float Offset() const { return layout_ == Layout::kFourThree ? 75.0f : 0.0f; }
    float Scale() const { return layout_ == Layout::kWideFull ? 1.6f : 1.0f; }
    // The back-buffer pixel of a canvas point.
    int PixelX(float x) const { return static_cast<int>(x * Scale()); }
    int PixelY(float y) const { return static_cast<int>((y + Offset()) * Scale()); }
    // The pointer over a canvas point, normalised over the back buffer.
    void PointAtCanvas(FakeHost& host, float x, float y) {
        int w = DXGraphicBase::GetContentWidth();
        int h = layout_ == Layout::kFourThree ? DXGraphicBase::GetContentHeight() : w * 9 / 16;
        host.PointAt((PixelX(x) + 0.5f) / static_cast<float>(w), (PixelY(y) + 0.5f) / static_cast<float>(h));
    }
    // One frame with item in the draw list, read back.
    std::vector<std::uint32_t> DrawWith(RenderItem* item, int order) {
        DXGraphicBase::AddRenderListener(item, order);
        EXPECT_TRUE(DXGraphicBase::RenderFrame());
        DXGraphicBase::RemoveRenderListener(item);
        return Frame();
    }
    Layout layout_ = Layout::kFourThree;
    bool started_ = false;
};

// A picture from the packs, as the screens read it.
inline RefPtr<Image> LoadPackPicture(const char16_t* path) {
    RefPtr<Image> image(new Image());
    InputFile* file = OpenFile(path);
    bool ok = image->LoadPNG(file);
    if (file) file->Release();
    if (!ok) image.Reset();
    return image;
}

inline std::uint32_t PixelOf(const Image& image, int x, int y) {
    std::uint32_t argb;
    std::memcpy(&argb, image.GetBits() + y * image.GetPitch() + 4 * x, 4);
    return argb;
}

// Channel-wise distance of two colours, alpha ignored.
inline int ColorDistance(std::uint32_t a, std::uint32_t b) {
    int worst = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        int d = std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
        worst = std::max(worst, d);
    }
    return worst;
}

// A point of a chip rectangle (offset from its top-left) where the chip and
// the base picture differ and both are uniform around it, so that the frame
// tells a drawn chip from the bare base at any scale; false when there is none.
template <class Rect>
bool FindTellingPoint(const Image& base, const Image& chip, const Rect& r, int* dx, int* dy) {
    auto uniform = [](const Image& image, int x, int y) {
        if (x < 1 || y < 1 || x + 1 >= image.GetWidth() || y + 1 >= image.GetHeight()) return false;
        const std::uint32_t c = PixelOf(image, x, y);
        if ((c >> 24) != 0xFF) return false;
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i)
                if (PixelOf(image, x + i, y + j) != c) return false;
        return true;
    };
    for (int y = 2; y + 2 < static_cast<int>(r.height); ++y) {
        for (int x = 2; x + 2 < static_cast<int>(r.width); ++x) {
            const int bx = static_cast<int>(r.x) + x, by = static_cast<int>(r.y) + y;
            const int cx = static_cast<int>(r.sourceX) + x, cy = static_cast<int>(r.sourceY) + y;
            if (uniform(base, bx, by) && uniform(chip, cx, cy) &&
                ColorDistance(PixelOf(base, bx, by), PixelOf(chip, cx, cy)) > 24) {
                *dx = x;
                *dy = y;
                return true;
            }
        }
    }
    return false;
}

template <class Rect>
int ScreenTest::ShowsChip(const std::vector<std::uint32_t>& frame, const Image& base, const Image& chip,
                          const Rect& r) {
    int dx, dy;
    if (!FindTellingPoint(base, chip, r, &dx, &dy)) return -1;
    std::uint32_t drawn = At(frame, PixelX(r.x + dx + 0.5f), PixelY(r.y + dy + 0.5f));
    std::uint32_t chipPixel = PixelOf(chip, static_cast<int>(r.sourceX) + dx, static_cast<int>(r.sourceY) + dy);
    std::uint32_t basePixel = PixelOf(base, static_cast<int>(r.x) + dx, static_cast<int>(r.y) + dy);
    if (ColorDistance(drawn, chipPixel) <= 3) return 1;
    if (ColorDistance(drawn, basePixel) <= 3) return 0;
    return -2;
}
