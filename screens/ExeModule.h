#pragma once
// The program's top level on the main thread: it starts the sound and
// graphics bases, its hot keys and the one scene engine; then, one step per
// pass of the main loop, it shows the logo, prepares the title picture and
// its music, runs the title menu and the screens opened from it, starts and
// waits for engine runs, fades out when the player quits, and shuts
// everything down. The window's close button and Ctrl+Q ask for the quit
// question; Alt+Enter and Esc switch the screen mode.
//
// Threads: everything runs on the main thread, and so do the frames it draws
// between runs. The engine thread is reached only through FILMEngine's own
// calls (Start, IsRunning, RequestQuit, WaitThreadEnd, RequestExit, posted
// commands); the engine fields read here are read after its run is idle.
#include <cstdint>
#include <memory>
#include <string>

#include "core/RefObject.h"
#include "graphics/RenderItem.h"
#include "screens/BaseSheet.h"
#include "screens/Option.h"
#include "screens/Popup.h"
#include "screens/Title.h"
#include "shell/HotKeyHandler.h"
#include "shell/MainModule.h"
#include "shell/MessageSink.h"

class EngineScreens;
class FILMEngine;
class Quad;
class ScreenHost;
class StreamClip;
class Variable;

class ExeModule : public MainModule,
                  public MessageSink,
                  public HotKeyHandler,
                  public RenderListener,
                  public OptionHost {
public:
    // MainState values; 2 to 6 and -1 are also the screen types of OpenScreen.
    enum MainState {
        kQuitQuestion = -1,
        kStartUp = 0,
        kEngineRunning = 1,
        kTitleMenu = 2,
        kLoadScreen = 3,
        kOptionScreen = 4,
        kReplayGallery = 5,
        kRouteMap = 6,
    };
    static constexpr int kFadeOrder = 10000;
    static constexpr int kSheetOrder = 500;
    static constexpr int kScreenOrder = 1000;
    static constexpr std::uint32_t kQuitFadeMilliseconds = 750;
    static constexpr int kAltEnter = static_cast<int>(0x8000000Du);
    static constexpr int kEsc = 27;
    static constexpr int kCtrlQ = 0x40000051;

    // What a test puts in; nulls take the process's objects (the system
    // clock and input, FILMEngine::Instance and its screens, Script/Start.txt
    // from the packs).
    struct Parts {
        ScreenHost* host = nullptr;
        FILMEngine* engine = nullptr;
        EngineScreens* engineScreens = nullptr;
        // The text of Script/Start.txt, in place of the file.
        const std::u16string* startSettings = nullptr;
        // Whether a pass between the main thread's own frames lasts at least
        // one refresh of the display (60 Hz until the graphics base is up),
        // so that the title does not spin and no more frames are drawn than
        // the display shows; off, the passes run without a pause.
        bool paceFrames = true;
    };

    static ExeModule& Instance();

    explicit ExeModule(const Parts& parts);
    ~ExeModule() override;

    // Takes WM_CLOSE and WM_ENDSESSION, starts sound and graphics (each
    // failure shows its box), registers the hot keys and attaches the engine.
    bool Init() override;
    // One pass of the state machine; 0 once the program is to end.
    int Step() override;
    void Shutdown() override;
    // 1 after the title or the quit question (from the title or in a game)
    // could not be shown.
    int GetExitCode() const override { return exitCode_; }

    // WM_CLOSE never destroys the window: it asks for the quit question.
    // WM_ENDSESSION (a termination signal) quits at once, as a yes to that
    // question does: no question, the settings are saved at the end.
    win::LRESULT HandleMessage(win::HWND window, win::UINT message, win::WPARAM wParam,
                               win::LPARAM lParam) override;
    void OnHotKey(int code) override;

    // Around a screen-mode switch; nothing while the title music is stopped.
    void PauseTitleBgm() override;
    void ResumeTitleBgm() override;

    // OptionHost, for the option screen opened from the title: only the
    // title music is there to follow.
    void SetBgmVolume(float attenuation) override;
    void SetSeVolume(float) override {}
    void SetVoiceVolume(float) override {}
    void SetMute(int mute) override;
    void ApplyLayout() override {}

    // RenderListener: the fade quad at kFadeOrder.
    bool OnResetDevice() override;
    bool Render() override;
    void OnAttach() override;

    // Reads the keys of Script/Start.txt's text.
    void ApplyStartSettings(std::u16string_view text);

    // What tests look at.
    int GetMainState() const { return mainState_; }
    int GetSubState() const { return subState_; }
    bool IsFadeShown() const { return fadeShown_; }
    std::uint32_t GetFadeColor() const { return fadeColor_; }
    bool IsTitlePrepared() const { return titlePrepared_; }
    bool IsStartMode() const { return startMode_; }
    bool IsQuitting() const { return quit_; }
    bool IsScreenOpen() const { return screen_ != nullptr; }
    // The last pass found the title menu still (no input, the picture on
    // show drawn again): with paced frames, the next waits for a message.
    bool IsStill() const { return still_; }
    const std::u16string& GetStartScript() const { return startScript_; }
    const std::u16string& GetTitleBgmName() const { return titleBgmName_; }
    const std::u16string& GetWindowTitle() const { return windowTitle_; }
    Title& GetTitle() { return title_; }
    Popup& GetPopup() { return popup_; }
    Option& GetOption() { return option_; }

private:
    bool PrepareTitle();
    void ReadStartSettings();
    void ShowLogo();
    bool IsLogoDone();
    // One step of a fade of the quad; true when done. State 1 or -1 lowers
    // the title music by up to 30 dB and stops it at the end.
    bool FadeStep(bool toBlack, std::uint32_t milliseconds, int state);
    void QuitFade();
    int RunTitle(bool fromScreen);
    int RunEngine();
    int RunSystemScreen(int type);
    bool CloseTitle();
    // Takes every sheet, screen and the module itself out of the draw list.
    void LeaveDrawList();
    void StopTitleMusic();
    // False when the screen could not be created (it is listed all the same).
    bool OpenScreen(int type);
    // The player cannot act without this picture: its failure box, then the
    // program ends with exit code 1.
    void FailForPicture(const char16_t* picture);
    int UpdateScreen();
    void CloseScreen();
    // The close button or Ctrl+Q from the title or a screen opened from it.
    void RequestClose();
    void SwitchScreenMode(int mode);
    void ShowSheet(BaseSheet* sheet, const char16_t* path, int order, bool* listed);
    void HideSheet(BaseSheet* sheet, bool* listed);
    std::uint32_t Now();
    // Sleeps out the rest of the pass's share of real time; after a still
    // pass, until a message comes.
    void PaceFrame();
    FILMEngine& Engine();
    EngineScreens& EngineScreensSet();

    // Main thread, all of them. Null engine and screens: the process's.
    ScreenHost* host_;
    FILMEngine* engine_;
    EngineScreens* engineScreens_;
    const std::u16string* startSettings_;
    // The shortest pass in real milliseconds (0: no pause): one refresh of
    // the display, set again once the graphics base is up.
    std::uint32_t framePacing_;
    std::uint32_t lastPass_ = 0;
    bool still_ = false;

    bool quit_ = false;
    int exitCode_ = 0;
    // Step has returned 0; it keeps returning 0.
    bool ended_ = false;
    bool startSettingsRead_ = false;
    bool titlePrepared_ = false;
    BaseSheet logoSheet_;
    bool logoListed_ = false;
    // GlobalFlags "FLAG_LOGO": non-zero once the logo was shown or is not wanted.
    RefPtr<Variable> flagLogo_;
    bool logoDone_ = false;  // the flag when the engine has no flag table
    BaseSheet titleSheet_;
    bool titleListed_ = false;
    std::unique_ptr<StreamClip> titleMusic_;
    std::u16string startScript_;
    std::u16string titleBgmName_;
    std::u16string windowTitle_;
    int logoState_ = 0;
    int mainState_ = kStartUp;
    int subState_ = 0;
    bool startMode_ = false;
    bool fromScreen_ = false;
    bool musicPlaying_ = false;
    bool closePending_ = false;

    // The system sheet that screens opened from the title open over.
    BaseSheet systemSheet_;
    bool systemListed_ = false;
    Title title_;
    Popup popup_;
    Option option_;
    menuBase* screen_ = nullptr;

    bool fadeShown_ = false;
    std::uint32_t fadeColor_ = 0;
    RefPtr<Quad> fadeQuad_;
    bool listed_ = false;
    // One fade or hold runs at a time on the main thread.
    bool fadeRunning_ = false;
    std::uint32_t fadeStart_ = 0;
    bool holdRunning_ = false;
    std::uint32_t holdStart_ = 0;
    int startPoint_ = -1;

    bool soundStarted_ = false;
    bool graphicsStarted_ = false;
    bool engineAttached_ = false;
    bool handlersAdded_ = false;
};
