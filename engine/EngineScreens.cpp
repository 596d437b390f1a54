/*
 * Supplies the do-nothing EngineScreens set. It has no screens, a sheet whose every animation step
 * reports done at once, a menu bar whose toggles return false so that the engine acts itself,
 * default option values and a scene log that drops everything. NullEngineScreens hands out one
 * static instance, made on first use, that holds one of each.
 */
#include "engine/EngineScreens.h"

namespace {

class NullSheet : public SystemSheet {
public:
    RenderItem* GetRenderItem() override { return nullptr; }
    // Reports success without loading anything, so callers go on with no picture.
    bool Load(const std::u16string&) override { return true; }
    void Unload() override {}
    bool StretchIn(std::uint32_t) override { return true; }
    bool FadeOut(std::uint32_t) override { return true; }
    bool StretchFromBottom(std::uint32_t, bool) override { return true; }
};

class NullMenuBar : public MenuBar {
public:
    RenderItem* GetRenderItem() override { return nullptr; }
    void Attach() override {}
    void Detach() override {}
    void Update(std::uint32_t) override {}
    void UpdatePauseButton() override {}
    // False tells the engine there is no bar to press, so it acts itself.
    bool ToggleAuto() override { return false; }
    bool ToggleJump() override { return false; }
    void RefreshIndicator() override {}
};

// Every level at its top (10), text shown, male voices on, sound on; the
// screen mode cannot be switched from here, so a request is done at once.
class DefaultOptions : public EngineOptions {
public:
    void LoadSettings() override {}
    // 0 dB for every kind, which is each level at its top.
    float GetVolumeAttenuation(int) override { return 0.0f; }
    bool GetTextView() override { return textView_; }
    void SetTextView(bool on) override { textView_ = on; }
    bool GetMenVoice() override { return true; }
    bool GetMute() override { return false; }
    void RequestScreenModeSwitch() override {}
    // Nothing is ever pending here, so this is always true.
    bool ApplyPendingDisplay() override { return true; }

private:
    bool textView_ = true;  // engine thread
};

class NullSceneLog : public EngineSceneLog {
public:
    void Clear() override {}
    void RecordScriptStart(const std::u16string&, int, VariableTable*) override {}
    void AddTextEntry(TextHistory*, int) override {}
    void TruncateToSceneStart() override {}
    void SetTruncateOnRestart(bool) override {}
};

class NullScreens : public EngineScreens {
public:
    GameScreen* ScreenFor(int) override { return nullptr; }
    // There is no popup, so nothing is ever confirmed.
    bool IsConfirmed() override { return false; }
    void ClearConfirmed() override {}
    void SetPopupReturn(int) override {}
    // No start point can be read, so every load fails.
    bool LoadStartPoint(int) override { return false; }
    bool WriteRouteFile(int) override { return false; }
    SystemSheet& Sheet() override { return sheet_; }
    MenuBar& Bar() override { return bar_; }
    EngineOptions& Options() override { return options_; }
    EngineSceneLog& SceneLog() override { return log_; }

private:
    NullSheet sheet_;
    NullMenuBar bar_;
    DefaultOptions options_;
    NullSceneLog log_;
};

}  // namespace

EngineScreens& NullEngineScreens() {
    // One instance for the whole process, so its text view flag is shared by every caller.
    static NullScreens screens;
    return screens;
}
