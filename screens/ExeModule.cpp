/*
 * Drives the program from the main loop: Init starts sound, graphics, message handlers, hot keys
 * and the engine, Step advances a two-level state machine once per pass, and Shutdown undoes
 * whatever Init got to. mainState_ picks the phase and subState_ counts steps inside it; each
 * phase's runner puts subState_ back to 0 when it hands over, so the next phase starts at its
 * first step. Fades, the logo and the title music share one fade quad, drawn by Render while
 * fadeShown_ is set. Window messages and hot keys only set flags or post engine commands, which
 * Step acts on later.
 */
#include "screens/ExeModule.h"

#include <string>
#include <vector>

#include "core/DebugLog.h"
#include "core/IniText.h"
#include "core/EngineIni.h"
#include "core/MessageBox.h"
#include "engine/EngineScreens.h"
#include "screens/GameScreens.h"
#include "engine/FILMEngine.h"
#include "graphics/DXGraphicBase.h"
#include "graphics/Quad.h"
#include "graphics/SpriteStates.h"
#include "packfile/FileSystem.h"
#include "packfile/InputFile.h"
#include "platform/win_text.h"
#include "platform/win_threads.h"
#include "screens/ScreenFiles.h"
#include "screens/ScreenHost.h"
#include "script/SoundClip.h"
#include "script/Variable.h"
#include "script/VariableTable.h"
#include "shell/HotKeyInput.h"
#include "shell/MainWindow.h"
#include "shell/MessageRegistry.h"
#include "sound/DXSoundBase.h"

namespace {

constexpr const char16_t* kCaption = u"ExeModule";
constexpr const char16_t* kSoundError = u"SoundBase初期化エラーです。";
constexpr const char16_t* kGraphicError = u"GraphicBase初期化エラー\nエラー番号「%d」です。";
constexpr const char16_t* kPictureError = u"画面の画像を読み込めません。";
// Upper bound on the formatted graphics error text passed to FormatWide.
constexpr std::size_t kMaxBoxChars = 1024;
constexpr const char16_t* kStartSettingsPath = u"Script/Start.txt";
// Logo and title fades take 1000 ms, the logo then holds up to 2000 ms, and the system sheet's
// stretch and fade take 500 ms each.
constexpr std::uint32_t kFadeMilliseconds = 1000;
constexpr std::uint32_t kLogoHoldMilliseconds = 2000;
constexpr std::uint32_t kSheetMilliseconds = 500;
// The title music stays paused this long after a screen-mode switch before it resumes.
constexpr win::DWORD kModeSwitchPause = 500;
// The quit fade lowers the title music by up to this many decibels.
constexpr float kMusicFadeDecibels = -30.0f;

// The system input and clock; the screen request goes to the engine.
class MainScreenHost : public SystemScreenHost {
public:
    void SetMenuType(int menuType) override { FILMEngine::Instance().SetMenuType(menuType); }
};

// The process's module and its default host; Instance returns exeModule, built with empty Parts so
// every dependency falls back to the process's own.
MainScreenHost mainHost;
ExeModule exeModule{ExeModule::Parts{}};

// Only the alpha byte is set, so the quad is black at that opacity. Example: elapsed 500 of 1000
// gives up = 127; to black returns 0x7F000000, from black 128 << 24 = 0x80000000. total must be
// non-zero, and callers pass elapsed below total, keeping up within 0 to 254.
std::uint32_t FadeAlpha(std::uint32_t elapsed, std::uint32_t total, bool toBlack) {
    const std::uint32_t up = elapsed * 255u / total;
    return (toBlack ? up : 255u - up) << 24;
}

// The whole file (no length limit), converted from the ANSI code page; empty
// when it cannot be opened or read, so every key takes its default.
std::u16string ReadStartText() {
    RefPtr<InputFile> file;
    file.Attach(OpenFile(kStartSettingsPath));
    if (!file) return {};
    const std::uint64_t size = file->GetSize();
    // A settings text far beyond any real one is refused rather than read.
    if (size > (16u << 20)) return {};
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // A short read discards the whole text; an empty file skips Read and converts an empty string.
    if (size > 0 && file->Read(&bytes[0], static_cast<std::uint32_t>(size)) != size) return {};
    std::u16string text;
    if (!win::AnsiToWide(bytes, &text)) return {};
    return text;
}

}  // namespace

ExeModule& ExeModule::Instance() { return exeModule; }

// Sheets and screens share host_, and the option screen reports to this module as its OptionHost.
// Pacing starts at 1000 / 60 = 16 ms until Init learns the real refresh rate.
ExeModule::ExeModule(const Parts& parts)
    : host_(parts.host ? parts.host : &mainHost),
      engine_(parts.engine),
      engineScreens_(parts.engineScreens),
      startSettings_(parts.startSettings),
      framePacing_(parts.paceFrames ? 1000 / 60 : 0),
      logoSheet_(host_),
      titleSheet_(host_),
      systemSheet_(host_),
      title_(host_),
      popup_(host_),
      option_(host_, this) {
    // Until another screen is opened, the popup returns to the title menu.
    popup_.SetReturnScreen(kTitleMenu);
}

// LeaveDrawList runs here as well as in Shutdown; each removal is guarded by its listed flag or
// pointer, so a second run removes nothing twice.
ExeModule::~ExeModule() { LeaveDrawList(); }

// The open screen goes first, then the system and logo sheets, then the title, which also drops
// the module's own listener; the last check covers a module listed without a prepared title.
void ExeModule::LeaveDrawList() {
    CloseScreen();
    HideSheet(&systemSheet_, &systemListed_);
    HideSheet(&logoSheet_, &logoListed_);
    CloseTitle();
    if (listed_) {
        DXGraphicBase::RemoveRenderListener(this);
        listed_ = false;
    }
}

std::uint32_t ExeModule::Now() { return host_->GetTime(); }

void ExeModule::PaceFrame() {
    if (framePacing_ == 0) return;
    if (still_) {
        // Nothing on show moves until input, a timer or a request comes,
        // each of them a message.
        win::WaitMessage();
        lastPass_ = win::timeGetTime();
        return;
    }
    // Unsigned subtraction keeps this right when timeGetTime wraps. Example: with framePacing_ 17
    // and 5 ms since the last pass it sleeps 12 ms; a pass that already took 20 ms does not sleep.
    const std::uint32_t since = win::timeGetTime() - lastPass_;
    if (since < framePacing_) win::Sleep(framePacing_ - since);
    lastPass_ = win::timeGetTime();
}

// The process's engine is made at its first use, not while statics are built.
FILMEngine& ExeModule::Engine() { return engine_ ? *engine_ : FILMEngine::Instance(); }

// Like Engine, a null injected set falls back to the engine's own screens.
EngineScreens& ExeModule::EngineScreensSet() { return engineScreens_ ? *engineScreens_ : *Engine().GetScreens(); }

bool ExeModule::Init() {
    quit_ = false;
    // Shutdown lets go of whichever of them were taken.
    handlersAdded_ = true;
    if (!AddMessageHandlers(this, {win::WM_CLOSE, win::WM_ENDSESSION})) return false;
    if (!DXSoundBase::Init()) {
        ShowFailureBox(kCaption, kSoundError, DXSoundBase::GetFailure());
        return false;
    }
    soundStarted_ = true;
    if (!DXGraphicBase::Init()) {
        ShowFailureBox(kCaption, win::FormatWide(kMaxBoxChars, kGraphicError, DXGraphicBase::GetStatus()),
                       DXGraphicBase::GetFailure());
        return false;
    }
    graphicsStarted_ = true;
    // Pacing becomes one refresh rounded up: 60 Hz gives (1000 + 59) / 60 = 17 ms, 144 Hz gives
    // 1143 / 144 = 7 ms.
    if (framePacing_ != 0) {
        const auto rate = static_cast<std::uint32_t>(DXGraphicBase::GetRefreshRate());
        framePacing_ = (1000 + rate - 1) / rate;
    }
    // Alt+Enter and Esc are added together and Ctrl+Q alone; Shutdown removes them in the same two
    // calls.
    HotKeyInput::Instance().AddHotKeys(this, {kAltEnter, kEsc});
    HotKeyInput::Instance().AddHotKey(this, kCtrlQ);
    // The program's engine runs on the real in-game screens and menu bar;
    // they are in place when it attaches, which loads the option values.
    if (!engine_) InstallGameScreens();
    // The engine's first reference attaches it (flag tables, settings,
    // option values, system sounds).
    Engine().RenderListener::AddRef();
    engineAttached_ = true;
    return true;
}

void ExeModule::Shutdown() {
    if (engineAttached_) {
        // The engine thread is asked to stop and polled every 10 ms before the last reference is
        // released.
        Engine().RequestQuit();
        while (!Engine().WaitThreadEnd()) win::Sleep(10);
        Engine().RenderListener::Release();
        engineAttached_ = false;
    }
    LeaveDrawList();
    HotKeyInput::Instance().RemoveHotKeys(this, {kAltEnter, kEsc});
    HotKeyInput::Instance().RemoveHotKey(this, kCtrlQ);
    if (handlersAdded_) {
        RemoveMessageHandlers(this, {win::WM_CLOSE, win::WM_ENDSESSION});
        handlersAdded_ = false;
    }
    if (graphicsStarted_) {
        DXGraphicBase::Term();
        graphicsStarted_ = false;
    }
    if (soundStarted_) {
        DXSoundBase::Term();
        soundStarted_ = false;
    }
}

// Puts Step back at start-up with no exit code, no title prepared, the logo counter at zero and
// the start settings to be read again.
void ExeModule::OnAttach() {
    ended_ = false;
    exitCode_ = 0;
    titlePrepared_ = false;
    startSettingsRead_ = false;
    mainState_ = kStartUp;
    subState_ = 0;
    logoState_ = 0;
}

// ---- The state machine -----------------------------------------------------

int ExeModule::Step() {
    // Once ended, every later call returns 0 without touching any state.
    if (ended_) return 0;
    // Only RunTitle's idle step sets still_ again, so every other phase paces by time.
    still_ = false;
    switch (mainState_) {
    case kStartUp:
        // PrepareTitle returns true only on the pass that finishes the title; start mode then goes
        // straight to an engine run with the configured start script, otherwise to the title menu.
        if (PrepareTitle()) {
            mainState_ = startMode_ ? kEngineRunning : kTitleMenu;
            fromScreen_ = false;
            startPoint_ = -1;
            if (mainState_ == kEngineRunning) Engine().SetStartScript(startScript_);
        }
        break;
    case kEngineRunning:
        CloseTitle();
        closePending_ = false;
        // RunEngine returns kEngineRunning until the run ends; then the title, the replay gallery
        // or another run from the engine's result point.
        mainState_ = RunEngine();
        if (mainState_ == kTitleMenu || mainState_ == kReplayGallery) {
            // The logo is not shown again once "FLAG_LOGO" is set, so this
            // takes a few passes, unless a scene cleared the flag.
            while (!titlePrepared_) PrepareTitle();
            fromScreen_ = false;
        }
        break;
    case kTitleMenu:
        mainState_ = RunTitle(fromScreen_);
        if (mainState_ == kEngineRunning) Engine().SetStartScript(startScript_);
        break;
    case kQuitQuestion:
        fromScreen_ = true;
        closePending_ = false;
        mainState_ = RunSystemScreen(kQuitQuestion);
        // Confirming the popup quits; either way the title's stored result is cleared so the title
        // does not act on its old choice again.
        if (popup_.IsConfirmed()) quit_ = true;
        title_.SetResult(0);
        break;
    case kOptionScreen:
        fromScreen_ = true;
        mainState_ = RunSystemScreen(kOptionScreen);
        break;
    default:
        // Load, the replay gallery and the route map are not opened from the
        // title in this version.
        Engine().ClearReplayMode();
        subState_ = 0;
        mainState_ = kTitleMenu;
        break;
    }
    // Passes continue while there is no quit and no exit code; otherwise the ending below runs
    // once.
    if (!quit_ && exitCode_ == 0) {
        // While a game runs the main thread only pumps messages, which waits.
        if (mainState_ != kEngineRunning) PaceFrame();
        return 1;
    }

    // A failure ends at once, on its box.
    if (mainState_ != kEngineRunning && exitCode_ == 0) QuitFade();
    // Each phase tears down what it may still hold: the logo sheet during start-up, the engine
    // thread during a run, and the open screen and system sheet otherwise.
    switch (mainState_) {
    case kStartUp:
        HideSheet(&logoSheet_, &logoListed_);
        break;
    case kEngineRunning:
        Engine().RequestQuit();
        while (!Engine().WaitThreadEnd()) win::Sleep(10);
        break;
    default:
        if (screen_) CloseScreen();
        HideSheet(&systemSheet_, &systemListed_);
        break;
    }
    CloseTitle();
    flagLogo_.Reset();
    ended_ = true;
    return 0;
}

// Runs its own loop of frames rather than one per Step, and blocks until kQuitFadeMilliseconds
// have passed. Example: at 375 of 750 ms the quad is 0x7F000000 and the music is lowered by 375 *
// -30 / 750 = -15 dB.
void ExeModule::QuitFade() {
    // The fade moves every frame, however still the title's last pass was:
    // its passes sleep to the display's rate instead of waiting for a message.
    still_ = false;
    fadeRunning_ = false;
    for (;;) {
        if (!fadeRunning_) {
            fadeRunning_ = true;
            fadeStart_ = Now();
        }
        const std::uint32_t elapsed = Now() - fadeStart_;
        if (elapsed >= kQuitFadeMilliseconds) break;
        fadeShown_ = true;
        fadeColor_ = FadeAlpha(elapsed, kQuitFadeMilliseconds, true);
        if (titlePrepared_ && titleMusic_) {
            titleMusic_->SetVolumeOffset(static_cast<float>(elapsed) * kMusicFadeDecibels / kQuitFadeMilliseconds);
        }
        DXGraphicBase::RenderFrame();
        PaceFrame();
    }
    // The last frame is drawn fully black, with the title music stopped.
    fadeShown_ = true;
    fadeColor_ = 0xFF000000u;
    fadeRunning_ = false;
    if (titlePrepared_) StopTitleMusic();
    DXGraphicBase::RenderFrame();
}

// Three steps over several passes: step 0 builds the fade quad, lists the module, looks up
// FLAG_LOGO and reads the start settings; step 1 repeats until ShowLogo moves subState_ to 2; step
// 2 shows the title sheet and opens the music. Returns false on every pass but the last, and at
// once when already prepared.
bool ExeModule::PrepareTitle() {
    if (titlePrepared_) return false;
    switch (subState_) {
    case 0: {
        RefPtr<Quad> quad(new Quad());
        // Untextured: the quad's colour only.
        quad->Create(1, 0);
        quad->SetColor(0);
        quad->SetRectSize(-0.5f, -0.5f, static_cast<float>(DXGraphicBase::GetContentWidth()),
                          static_cast<float>(DXGraphicBase::GetContentHeight()), 1.0f);
        fadeQuad_ = quad;
        fadeShown_ = false;
        fadeColor_ = 0;
        // The listed flag keeps this add paired with the removal in CloseTitle and LeaveDrawList.
        if (!listed_) listed_ = DXGraphicBase::AddRenderListener(this, kFadeOrder);
        VariableTable* flags = Engine().GetGlobalFlags();
        flagLogo_ = flags ? flags->Get(u"FLAG_LOGO") : RefPtr<Variable>();
        ReadStartSettings();
        subState_ = 1;
        return false;
    }
    case 1:
        ShowLogo();
        return false;
    default:
        ShowSheet(&titleSheet_, kTitleSheet, 0, &titleListed_);
        if (!titleMusic_) {
            // A music that cannot be opened is logged and dropped; the title then runs without
            // music, and every music call checks for null.
            titleMusic_.reset(new StreamClip(0, 0));
            if (!titleMusic_->Open(titleBgmName_, u"", true)) {
                DebugLog("BGM Open Error");
                titleMusic_.reset();
            }
        }
        titlePrepared_ = true;
        fadeRunning_ = false;
        subState_ = 0;
        return true;
    }
}

void ExeModule::ReadStartSettings() {
    if (startSettingsRead_) return;
    // Read once per attach; later passes of PrepareTitle skip it.
    ApplyStartSettings(startSettings_ ? *startSettings_ : ReadStartText());
    startSettingsRead_ = true;
    // The Resource value is appended to EngineIniName's result.
    windowTitle_ = EngineIniName() + windowTitle_;
    // Only the real file sets the window's title; injected text leaves the window alone.
    if (!startSettings_) SetWindowTitle(windowTitle_);
}

void ExeModule::ApplyStartSettings(std::u16string_view text) {
    // LogoView defaults to 1, so the logo shows unless the key turns it off; the flag is written 0
    // to show the logo and 1 to skip it.
    const bool logoView = IniText::GetBool(text, u"[LogoView]=\"", 1) != 0;
    if (flagLogo_) {
        flagLogo_->SetInt(logoView ? 0 : 1);
    } else {
        logoDone_ = !logoView;
    }
    std::u16string mode;
    IniText::GetString(&mode, text, u"[StartMode]=\"", u"Titel");
    // Only the exact value Title opens the title menu first; any other value, including the
    // default used when the key is missing, starts the engine at StartScript.
    startMode_ = mode != u"Title";
    IniText::GetString(&startScript_, text, u"[StartScript]=\"", u"");
    IniText::GetString(&titleBgmName_, text, u"[TitleBGM]=\"", u"");
    IniText::GetString(&windowTitle_, text, u"[Resource]=\"", u"");
}

bool ExeModule::IsLogoDone() { return flagLogo_ ? flagLogo_->GetInt() != 0 : logoDone_; }

// Steps 0 to 4 over several passes: show the logo sheet, fade in from black, hold, fade back to
// black, then hide it and mark the logo done. A done logo is skipped only before it starts; one
// already on show runs to its end.
void ExeModule::ShowLogo() {
    if (IsLogoDone() && logoState_ == 0) {
        subState_ = 2;
        return;
    }
    switch (logoState_) {
    case 0:
        ShowSheet(&logoSheet_, kLogoSheet, 0, &logoListed_);
        logoState_ = 1;
        break;
    case 1:
        if (FadeStep(false, kFadeMilliseconds, 0)) logoState_ = 2;
        DXGraphicBase::RenderFrame();
        break;
    case 2:
        if (!holdRunning_) {
            holdRunning_ = true;
            holdStart_ = Now();
        }
        // A CheckSkip result of 0 cuts the hold short; otherwise it ends after
        // kLogoHoldMilliseconds.
        if (logoSheet_.CheckSkip() == 0) {
            holdRunning_ = false;
            logoState_ = 3;
            DXGraphicBase::RenderFrame();
        } else if (Now() - holdStart_ >= kLogoHoldMilliseconds) {
            holdRunning_ = false;
            logoState_ = 3;
        } else {
            DXGraphicBase::RenderFrame();
        }
        break;
    case 3:
        if (FadeStep(true, kFadeMilliseconds, 0)) logoState_ = 4;
        DXGraphicBase::RenderFrame();
        break;
    default:
        HideSheet(&logoSheet_, &logoListed_);
        if (flagLogo_) flagLogo_->SetInt(1);
        logoDone_ = true;
        logoState_ = 0;
        subState_ = 2;
        break;
    }
}

// The clock starts on the first call and is cleared only at the end, so a caller must keep calling
// the same fade until it returns true.
bool ExeModule::FadeStep(bool toBlack, std::uint32_t milliseconds, int state) {
    if (!fadeRunning_) {
        fadeRunning_ = true;
        fadeStart_ = Now();
    }
    const std::uint32_t elapsed = Now() - fadeStart_;
    const bool music = (state == 1 || state == -1) && titlePrepared_ && titleMusic_;
    if (elapsed < milliseconds) {
        fadeShown_ = true;
        fadeColor_ = FadeAlpha(elapsed, milliseconds, toBlack);
        if (music) titleMusic_->SetVolumeOffset(static_cast<float>(elapsed) * kMusicFadeDecibels / milliseconds);
        return false;
    }
    // At the end a fade to black leaves the quad shown and opaque; a fade from black hides it.
    fadeShown_ = toBlack;
    fadeColor_ = toBlack ? 0xFF000000u : 0u;
    fadeRunning_ = false;
    if ((state == 1 || state == -1) && titlePrepared_) StopTitleMusic();
    return true;
}

// Steps: fade the title in, start the music and open the title screen, update it until it reports
// 0, fade to black when a game starts, then close it and return the title's result as the next
// main state.
int ExeModule::RunTitle(bool fromScreen) {
    switch (subState_) {
    case 0:
        // Back from a screen the title is already on show, so the fade-in is skipped.
        if (fromScreen) {
            subState_ = 1;
            return kTitleMenu;
        }
        if (FadeStep(false, kFadeMilliseconds, 0)) subState_ = 1;
        DXGraphicBase::RenderFrame();
        return kTitleMenu;
    case 1:
        // musicPlaying_ keeps the music from restarting when the title is reopened after a screen;
        // volume and mute come from the saved options.
        if (titleMusic_ && !musicPlaying_) {
            titleMusic_->SetSpeed(1.0f);
            titleMusic_->SetVolume(Option::GetVolumeAttenuation(Option::kMusic));
            titleMusic_->SetMute(Option::GetMute() != 0);
            titleMusic_->PlayAt(0);
            musicPlaying_ = true;
        }
        if (!OpenScreen(kTitleMenu)) FailForPicture(kTitleFiles.pictures[0]);
        subState_ = 2;
        return kTitleMenu;
    case 2:
        if (UpdateScreen() == 0) subState_ = 3;
        DXGraphicBase::RenderFrame();
        // Still only while the screen stays in step 2, the title reported an idle pass and the
        // frame just drawn did not change; PaceFrame then waits for a message.
        still_ = subState_ == 2 && title_.WasIdle() && !DXGraphicBase::LastFrameChanged();
        return kTitleMenu;
    case 3:
        if (title_.GetResult() == Title::kStartGame) {
            if (FadeStep(true, kFadeMilliseconds, 1)) {
                subState_ = 4;
                startPoint_ = -1;
            }
            DXGraphicBase::RenderFrame();
            return kTitleMenu;
        }
        subState_ = 4;
        return kTitleMenu;
    default:
        CloseScreen();
        subState_ = 0;
        return title_.GetResult();
    }
}

// Starts the engine at startPoint_, polls it until it stops running, then asks its thread to quit
// and waits for it over later passes. A failed quit question fails the program; a confirmed one
// sets quit_.
int ExeModule::RunEngine() {
    switch (subState_) {
    case 0:
        Engine().Start(startPoint_);
        subState_ = 1;
        return kEngineRunning;
    case 1:
        if (!Engine().IsRunning()) {
            if (Engine().QuitQuestionFailed()) {
                FailForPicture(kPopupFiles.pictures[0]);
            } else if (EngineScreensSet().IsConfirmed()) {
                quit_ = true;
            }
            subState_ = 2;
        }
        return kEngineRunning;
    case 2:
        DebugLog("FILMEngineStopWait...\n");
        Engine().RequestQuit();
        subState_ = 3;
        return kEngineRunning;
    case 3:
        if (Engine().WaitThreadEnd()) subState_ = 4;
        return kEngineRunning;
    default:
        subState_ = 0;
        DebugLog("FILMEngineStop!!\n");
        // The run's scenes are gone: what they freed goes back to the system.
        win::ReturnFreeHeap();
        // The engine's result is the next start point: -1 returns to the title, any other value
        // starts another run from it, and replay mode goes to the replay gallery.
        startPoint_ = Engine().GetResult();
        if (Engine().IsReplayMode()) return kReplayGallery;
        return startPoint_ == -1 ? kTitleMenu : kEngineRunning;
    }
}

// Steps 0 to 8: in replay mode a fade from black first, then the system sheet stretches in, the
// screen opens and the sheet hides, the screen is updated until done, and the sheet comes back and
// fades before the next main state is returned.
int ExeModule::RunSystemScreen(int type) {
    switch (subState_) {
    case 0:
        if (Engine().IsReplayMode()) {
            if (FadeStep(false, kFadeMilliseconds, type)) subState_ = 1;
            DXGraphicBase::RenderFrame();
            return type;
        }
        subState_ = 1;
        [[fallthrough]];
    case 1:
        ShowSheet(&systemSheet_, kSystemSheet, kSheetOrder, &systemListed_);
        subState_ = 2;
        return type;
    case 2:
        if (systemSheet_.StretchIn(kSheetMilliseconds)) subState_ = 3;
        DXGraphicBase::RenderFrame();
        return type;
    case 3:
        if (!OpenScreen(type) && type == kQuitQuestion) FailForPicture(kPopupFiles.pictures[0]);
        HideSheet(&systemSheet_, &systemListed_);
        subState_ = 4;
        return type;
    case 4:
        if (UpdateScreen() == 0) subState_ = 5;
        // Volume and mute changes made on the option screen are applied to the title music while
        // it plays.
        if (Option::TakeMusicChanged() && titleMusic_) {
            titleMusic_->SetVolume(Option::GetVolumeAttenuation(Option::kMusic));
        }
        if (Option::TakeMuteChanged() && titleMusic_) titleMusic_->SetMute(Option::GetMute() != 0);
        DXGraphicBase::RenderFrame();
        return type;
    case 5:
        // No screen opened from the title leaves for a game run in this version.
        subState_ = 6;
        [[fallthrough]];
    case 6:
        CloseScreen();
        ShowSheet(&systemSheet_, kSystemSheet, kSheetOrder, &systemListed_);
        subState_ = 7;
        return type;
    case 7:
        if (systemSheet_.Fade(0, kSheetMilliseconds)) subState_ = 8;
        DXGraphicBase::RenderFrame();
        return type;
    default:
        HideSheet(&systemSheet_, &systemListed_);
        subState_ = 0;
        // The quit question goes back to the screen recorded by the last OpenScreen; the option
        // screen leads to the quit question when it requested closing, and to the title otherwise.
        if (type == kQuitQuestion) return popup_.GetReturnScreen();
        return option_.GetCloseRequest() != 0 ? kQuitQuestion : kTitleMenu;
    }
}

// Undoes PrepareTitle; false when nothing was prepared. The fade state is reset so the next title
// starts without a shown quad.
bool ExeModule::CloseTitle() {
    if (!titlePrepared_) return false;
    StopTitleMusic();
    titleMusic_.reset();
    HideSheet(&titleSheet_, &titleListed_);
    if (listed_) {
        DXGraphicBase::RemoveRenderListener(this);
        listed_ = false;
    }
    fadeQuad_.Reset();
    fadeShown_ = false;
    flagLogo_.Reset();
    titlePrepared_ = false;
    fadeRunning_ = false;
    return true;
}

void ExeModule::StopTitleMusic() {
    if (titleMusic_) titleMusic_->Stop();
    musicPlaying_ = false;
}

// ---- Screens opened from the title -------------------------------------------

bool ExeModule::OpenScreen(int type) {
    switch (type) {
    case kTitleMenu: screen_ = &title_; break;
    case kOptionScreen: screen_ = &option_; break;
    default:
        screen_ = &popup_;
        popup_.SetExitPicture(1);
        break;
    }
    // The quit question keeps the previous screen as its return point, so it returns to the screen
    // it was asked from.
    if (type != kQuitQuestion) popup_.SetReturnScreen(type);
    const bool created = screen_->Create() != 0;
    DXGraphicBase::AddRenderListener(screen_, kScreenOrder);
    return created;
}

void ExeModule::FailForPicture(const char16_t* picture) {
    // The box names the picture in English along with an explanation of the file; exitCode_ 1
    // makes Step end without the quit fade.
    ShowFailureBox(kCaption, kPictureError,
                   WithFileExplanation(u"The picture \"" + std::u16string(picture) + u"\" cannot be loaded", picture));
    exitCode_ = 1;
}

int ExeModule::UpdateScreen() {
    if (!screen_) return 0;
    // A close request ends the open screen with result 1, except while the quit question itself is
    // open.
    if (closePending_ && mainState_ != kQuitQuestion) {
        closePending_ = false;
        screen_->SetResult(1);
    }
    return screen_->Update();
}

void ExeModule::CloseScreen() {
    if (!screen_) return;
    DXGraphicBase::RemoveRenderListener(screen_);
    screen_->Destroy();
    screen_ = nullptr;
}

void ExeModule::RequestClose() {
    // Only the title and screens opened from it take a close: kQuitQuestion (-1), start-up (0) and
    // engine runs (1) all fall below kTitleMenu (2).
    if (mainState_ >= kTitleMenu) closePending_ = true;
}

// ---- Window and keys -----------------------------------------------------------

win::LRESULT ExeModule::HandleMessage(win::HWND, win::UINT message, win::WPARAM, win::LPARAM) {
    if (message == win::WM_ENDSESSION) {
        quit_ = true;
        return 0;
    }
    if (message != win::WM_CLOSE) return 1;
    // During a run the engine handles the close itself through RequestExit.
    if (mainState_ == kEngineRunning) {
        Engine().RequestExit(1);
    } else {
        RequestClose();
    }
    return 0;
}

// During a run each key goes to the engine as a request or a posted command; otherwise the main
// thread acts directly. Esc acts only in screen mode 1 and switches to mode 0.
void ExeModule::OnHotKey(int code) {
    const bool running = mainState_ == kEngineRunning;
    if (code == kCtrlQ) {
        if (running) {
            Engine().RequestExit(1);
        } else {
            RequestClose();
        }
    } else if (code == kAltEnter) {
        if (running) {
            Engine().Post(FILMEngine::kCommandScreenMode, 0, 0);
        } else {
            SwitchScreenMode(DXGraphicBase::GetScreenMode() == 0 ? 1 : 0);
        }
    } else if (code == kEsc && DXGraphicBase::GetScreenMode() == 1) {
        if (running) {
            Engine().Post(FILMEngine::kCommandLeaveFullScreen, 0, 0);
        } else {
            SwitchScreenMode(0);
        }
    }
}

// The title music pauses across the switch and resumes after a 500 ms pause.
void ExeModule::SwitchScreenMode(int mode) {
    PauseTitleBgm();
    DXGraphicBase::SetScreenMode(mode);
    win::Sleep(kModeSwitchPause);
    ResumeTitleBgm();
}

void ExeModule::PauseTitleBgm() {
    if (titleMusic_ && musicPlaying_) titleMusic_->PauseAt(1);
}

void ExeModule::ResumeTitleBgm() {
    if (titleMusic_ && musicPlaying_) titleMusic_->Resume();
}

void ExeModule::SetBgmVolume(float attenuation) {
    if (titleMusic_) titleMusic_->SetVolume(attenuation);
}

void ExeModule::SetMute(int mute) {
    if (titleMusic_) titleMusic_->SetMute(mute != 0);
}

// ---- Drawing -------------------------------------------------------------------

void ExeModule::ShowSheet(BaseSheet* sheet, const char16_t* path, int order, bool* listed) {
    // Loading always runs; the listed flag keeps the sheet from being added twice when shown
    // again.
    sheet->Load(path);
    if (!*listed) *listed = DXGraphicBase::AddRenderListener(sheet, order);
}

void ExeModule::HideSheet(BaseSheet* sheet, bool* listed) {
    if (*listed) {
        DXGraphicBase::RemoveRenderListener(sheet);
        *listed = false;
    }
    // Unload runs even when the sheet was never listed.
    sheet->Unload();
}

// Keeps the fade quad covering the content area after a device reset.
bool ExeModule::OnResetDevice() {
    if (fadeQuad_) {
        fadeQuad_->SetRectSize(-0.5f, -0.5f, static_cast<float>(DXGraphicBase::GetContentWidth()),
                               static_cast<float>(DXGraphicBase::GetContentHeight()), 1.0f);
    }
    return true;
}

bool ExeModule::Render() {
    // Nothing is drawn while no fade is shown, before PrepareTitle has built the quad, or without
    // a device; true is returned in every case.
    if (!fadeShown_ || !fadeQuad_ || !DXGraphicBase::GetDevice()) return true;
    // The 2D states, whatever the drawers before left; then the quad's own colour only.
    ApplySpriteStateBlock();
    SetUntexturedBlendStates();
    fadeQuad_->SetColor(fadeColor_);
    fadeQuad_->Draw();
    return true;
}
