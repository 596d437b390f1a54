#pragma once
// What the save and route-map screen tests share: a program folder of their
// own for the local files they write, a screen test that draws one frame and
// tells a drawn chip from the bare base picture, and a scene log that holds
// one restart point.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/Paths.h"
#include "graphics/DXGraphicBase.h"
#include "platform/win_text.h"
#include "script/ScriptLog.h"
#include "script/VariableTable.h"
#include "tests/screens/ScreenFixture.h"

// A fresh program folder for the test's lifetime; the old folders come back after.
class LocalProgramDir {
public:
    LocalProgramDir() : start_(GetStartDirectory()), exe_(GetExeDirectory()) {
        static std::atomic<int> count{0};
        path_ = std::filesystem::temp_directory_path() /
                ("qm-save-screens-" + std::to_string(::getpid()) + "-" + std::to_string(count++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        const std::u16string dir = win::FromSystemPath(path_.string()) + u"\\";
        SetDirectoriesForTest(dir, dir);
    }
    ~LocalProgramDir() {
        SetDirectoriesForTest(start_, exe_);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    LocalProgramDir(const LocalProgramDir&) = delete;
    LocalProgramDir& operator=(const LocalProgramDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::u16string start_, exe_;
    std::filesystem::path path_;
};

enum Key { kUp, kDown, kLeft, kRight };

class SaveScreenTest : public ScreenTest {
protected:
    // After the packs are open: opening them sets the program folder too.
    void SetUp() override {
        ScreenTest::SetUp();
        dir.emplace();
    }
    void TearDown() override {
        ScreenTest::TearDown();
        dir.reset();
    }
    void Press(Key key) {
        int* latches[] = {&host.pending.up, &host.pending.down, &host.pending.left, &host.pending.right};
        *latches[key] = 1;
    }
    void PointAt(const ChipRect& r) { PointAtCanvas(host, r.x + r.width / 2, r.y + r.height / 2); }
    // A canvas spot that no button covers on either screen.
    void PointAtNothing() { PointAtCanvas(host, 120, 150); }
    // Points at the chip; the selection follows once the pointer has rested a frame.
    void Hover(menuBase& screen, const ChipRect& r) {
        PointAt(r);
        screen.Update();
        screen.Update();
    }
    // Points at the chip, lets the selection follow, then clicks: Update's answer.
    int Click(menuBase& screen, const ChipRect& r) {
        PointAt(r);
        EXPECT_EQ(1, screen.Update());
        host.pending.leftClick = 1;
        return screen.Update();
    }
    // Pixels of a canvas rectangle that differ between two frames.
    int CountDiff(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, float x, float y,
                  float width, float height) {
        int changed = 0;
        for (int py = PixelY(y); py < PixelY(y + height); ++py)
            for (int px = PixelX(x); px < PixelX(x + width); ++px)
                if (ColorDistance(At(a, px, py), At(b, px, py)) > 24) ++changed;
        return changed;
    }

    FakeHost host;
    std::optional<LocalProgramDir> dir;
};

// The system flags and scene log of a game standing on one scene.
struct SceneLogFixture {
    SceneLogFixture() { StandOn(u"01-00/01-00-A16", 16, 7); }
    void StandOn(const std::u16string& scene, int sceneIndex, int entryId) {
        flags->Get(u"SCENE")->SetInt(sceneIndex);
        flags->Get(u"ROOT")->SetInt(0);
        log.RecordScriptStart(scene, entryId, flags.Get());
    }
    RefPtr<VariableTable> flags{new VariableTable};
    ScriptLog log;
};

// Records the scenes a load restarts.
class RecordingLogHost : public ScriptLogHost {
public:
    VariableTable* SystemFlags() override { return flags.Get(); }
    bool RestartScene(const std::u16string& name, int entryId) override {
        restarted.push_back(name);
        entryIds.push_back(entryId);
        return true;
    }
    void RecordStart() override {}

    RefPtr<VariableTable> flags{new VariableTable};
    std::vector<std::u16string> restarted;
    std::vector<int> entryIds;
};
