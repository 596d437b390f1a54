// The engine's scene flow: the first scene of a run, the preload and swap of
// the next scene, the in-game screens and the two jumps (restart, skip).
// Everything here runs on the engine thread.
#include <string>

#include "engine/FILMEngine.h"
#include "graphics/DXGraphicBase.h"
#include "script/BaseLayer.h"
#include "script/MessageWindow.h"
#include "script/VariableTable.h"
#include "shell/MouseInput.h"

namespace {

// A bounded wait for a scene load; a load that takes longer counts as failed.
constexpr unsigned kLoadWaitMilliseconds = 10000;
constexpr std::uint32_t kScreenSleep = 10;
constexpr std::uint32_t kSheetInMilliseconds = 750;
constexpr std::uint32_t kSheetOutMilliseconds = 500;
constexpr std::uint32_t kCursorHideMilliseconds = 3000;
// The first scene waits at most this many polls for its clock to move.
constexpr int kFirstFrameWaitPolls = 5000;
constexpr int kAllTexturesAhead = 1 << 30;

}  // namespace

bool FILMEngine::WaitLoaded(ScriptHandle& handle) {
    return handle.WaitReady(kLoadWaitMilliseconds) && handle.IsLoaded();
}

bool FILMEngine::StartFirstScene() {
    SetAllFrames(0);
    if (replayMode_.load()) {
        std::u16string name;
        {
            std::lock_guard<std::mutex> hold(nameLock_);
            if (!replayQueue_.empty()) {
                name = replayQueue_.front();
                replayQueue_.pop_front();
            }
            currentScriptName_ = name;
        }
        if (name.empty()) return false;
        mainHandle_.Create(1, name, -1);
    } else if (startPoint_ < 0) {
        const std::u16string name = GetCurrentScriptName();
        if (name.empty()) return false;
        SceneRouteSeek(*this, name, 0);
        mainHandle_.Create(1, name, -1);
    } else if (!screens_->LoadStartPoint(startPoint_)) {
        return false;
    }
    if (!WaitLoaded(mainHandle_)) return false;
    const std::uint32_t preroll = Preroll();
    mainHandle_.Dispatch(preroll + 1);
    mainHandle_.Update(0);
    mainHandle_.Dispatch(preroll);
    source_->Sleep(preroll * 1000u / 24u);
    // The pictures loaded by now have their textures before the clock starts.
    mainHandle_.MakeTexturesAhead(kAllTexturesAhead);
    clock_.Restart();
    mainHandle_.Begin();
    for (int poll = 0; poll < kFirstFrameWaitPolls && clock_.GetFrame() == 0; ++poll) source_->Sleep(1);
    return true;
}

bool FILMEngine::ChainScenes() {
    const std::uint32_t frame = clock_.current;
    const std::uint32_t preroll = Preroll();
    const std::uint32_t end = mainHandle_.GetEndFrame();
    if (frame + preroll >= end + 2 && !nextPreloaded_) {
        // [Next] names the successor when it is dispatched, two frames before
        // this point; a clock that jumped past them both must not end the run.
        mainHandle_.Dispatch(frame + preroll);
        std::u16string name = GetCurrentScriptName();
        if (replayMode_.load()) {
            std::lock_guard<std::mutex> hold(nameLock_);
            if (!replayQueue_.empty()) {
                name = replayQueue_.front();
                replayQueue_.pop_front();
            }
        } else if (routeSeekPending_) {
            SceneRouteSeek(*this, name, systemFlags_->Get(u"ROOT")->GetInt());
        } else {
            globalFlags_->Get(name)->SetBool(1);
            name = mainHandle_.GetNextScriptName();
        }
        SetStartScript(name);
        if (!name.empty()) {
            nextHandle_.Create(0, name, -1);
            // A load that fails, fallback included, leaves no successor.
            if (WaitLoaded(nextHandle_)) nextHandle_.Dispatch(preroll);
        }
        nextPreloaded_ = true;
    }
    if (clock_.current >= end) {
        // The next scene's first frame is due now: the frame counts take its
        // lateness from here.
        const std::uint32_t due = source_->Milliseconds();
        RetireEndedBgm(clock_.current, 1);
        if (routeSeekPending_) {
            if (choicePending_) mainHandle_.EndChoice();
            if (messageWindow_) messageWindow_->ClearChoices();
        }
        // One scene back: the scene's start drops the lines shown since it
        // first started, so they are not in the history twice.
        EngineSceneLog& log = screens_->SceneLog();
        if (routeSeekPending_) log.SetTruncateOnRestart(true);
        const bool begun = BeginNextScene();
        if (routeSeekPending_) log.SetTruncateOnRestart(false);
        if (!begun) return false;
        sceneStartDue_ = due;
        sceneStartPending_ = true;
        if (!IsSkipAllowed()) SetSpeedIndex(0);
        mainHandle_.Dispatch(clock_.current + preroll);
        routeSeekPending_ = false;
    }
    return true;
}

bool FILMEngine::BeginNextScene() {
    if (messageWindow_) messageWindow_->SetTextVisible(false);
    SetAllFrames(0);
    clock_.Stop();
    if (!nextHandle_.HasScript() || !nextHandle_.IsLoaded()) return false;
    mainHandle_.HideOnce();
    mainHandle_.MoveFrom(nextHandle_);
    mainHandle_.Begin();
    clock_.Restart();
    nextPreloaded_ = false;
    restarted_ = false;
    return true;
}

void FILMEngine::RestartScene() {
    BaseLayer* script = mainHandle_.GetScript();
    if (!script) return;
    const std::uint32_t origin = script->GetStartFrame();
    const std::u16string name = script->GetScriptName();
    // The replay runs [Next] again: the route stands on this scene first, so
    // it is not stepped twice, and a successor loaded already gives way to
    // the one the replay names.
    SceneRouteFind(*this, name);
    DropPreloadedScene();
    SetStartScript(name);
    SetAllFrames(origin);
    restartFrame_ = origin;
    mainHandle_.Restart(origin);
    music_.ClearBgmName();
    music_.StopBgm();
    if (messageWindow_) messageWindow_->SetTextVisible(false);
}

void FILMEngine::DropPreloadedScene() {
    if (!nextPreloaded_) return;
    // Its load stepped the route on: the route stands on this scene again.
    if (BaseLayer* script = mainHandle_.GetScript()) SceneRouteFind(*this, script->GetScriptName());
    nextHandle_.Reset();
    nextPreloaded_ = false;
}

void FILMEngine::RunMenu() {
    SystemSheet& sheet = screens_->Sheet();
    const bool leaving = menuType_.load() == kMenuLeave;
    switch (subState_) {
        case 0:
            if (!leaving) ShowSystemSheet();
            subState_ = 1;
            break;
        case 1:
            HideGameLayers();
            subState_ = 2;
            break;
        case 2:
            if (leaving) {
                subState_ = 5;
                break;
            }
            if (sheet.StretchIn(kSheetInMilliseconds)) subState_ = 3;
            PresentFrame();
            break;
        case 3: {
            const int type = menuType_.load();
            screen_ = screens_->ScreenFor(type);
            if (!screen_) {
                // No such screen: straight back to the game.
                menuType_.store(kMenuGame);
            } else if (!screen_->Create() && type == kMenuQuit) {
                // A question that cannot be seen cannot be answered either:
                // the run ends, and the main thread says why.
                screen_->Destroy();
                screen_ = nullptr;
                quitQuestionFailed_.store(true);
                subState_ = 9;
                break;
            }
            RemoveSheet();
            sheet.Unload();
            if (screen_ && screen_->GetRenderItem()) DXGraphicBase::AddRenderListener(screen_->GetRenderItem(), kScreenOrder);
            subState_ = 4;
            break;
        }
        case 4:
            if (!screen_ || screen_->Update() == 0) {
                subState_ = 5;
                break;
            }
            DXGraphicBase::RenderFrame();
            source_->Sleep(kScreenSleep);
            break;
        case 5: MenuAnswer(); break;
        case 6:
            if (sheet.FadeOut(kSheetOutMilliseconds)) {
                RemoveSheet();
                sheet.Unload();
                if (reopen_) {
                    reopen_ = false;
                    subState_ = 0;
                } else {
                    subState_ = 7;
                }
            }
            PresentFrame();
            break;
        case 7:
            ShowGameLayers();
            subState_ = 0;
            clock_.ResumeByUser();
            state_.store(kStatePlay);
            break;
        case 8:
            if (FadeToBlackStep()) subState_ = 9;
            break;
        default:
            state_.store(kStateIdle);
            RemoveSheet();
            mainHandle_.Hide();
            sheet.Unload();
            subState_ = 0;
            break;
    }
}

void FILMEngine::MenuAnswer() {
    const int type = menuType_.load();
    int next = 6;
    switch (type) {
        case kMenuTitle:
            if (screens_->IsConfirmed()) {
                globalFlags_->Get(u"LOGO")->SetInt(0);
                fadeStart_ = source_->Milliseconds();
                next = 8;
                screens_->ClearConfirmed();
            }
            break;
        case kMenuOptions:
        case kMenuTextHistory:
        case kMenuSave:
        case kMenuLoad:
        case kMenuRouteMap:
            reopen_ = true;
            break;
        case kMenuLeave:
            // The screen stays up and fades to black with the picture.
            globalFlags_->Get(u"LOGO")->SetInt(0);
            fadeStart_ = source_->Milliseconds();
            subState_ = 8;
            return;
        case kMenuQuit:
            if (screens_->IsConfirmed()) {
                fadeStart_ = source_->Milliseconds();
                next = 8;
            }
            break;
        default: break;
    }
    // The window was closed while the screen was open: the quit question
    // follows, unless the quit is under way already.
    if (next != 8 && screen_ && screen_->IsCloseRequested()) {
        reopen_ = true;
        menuType_.store(kMenuQuit);
        screens_->SetPopupReturn(kMenuQuit);
        next = 6;
    }
    ShowSystemSheet();
    if (screen_) {
        if (RenderItem* item = screen_->GetRenderItem()) DXGraphicBase::RemoveRenderListener(item);
        screen_->Destroy();
        screen_ = nullptr;
    }
    subState_ = next;
}

void FILMEngine::RunJump() {
    if (subState_ == 0) {
        fadeStart_ = source_->Milliseconds();
        subState_ = 1;
    }
    if (subState_ == 1) {
        mainHandle_.Update(clock_.current);
        const bool done = FadeStep(true, kFadeMilliseconds);
        PresentFrame();
        if (done) {
            subState_ = 2;
            MouseInput::Instance().SetCursorHideDelay(0);
        }
        return;
    }
    HideGameLayers();
    mainHandle_.Hide();
    bool resync = false;
    if (jumpMode_.load() == kJumpRestart) {
        RestartScene();
        mainHandle_.StopSounds();
        screens_->SceneLog().TruncateToSceneStart();
        restarted_ = true;
    } else {
        const std::uint32_t skip = mainHandle_.GetSkipTarget();
        const std::uint32_t end = mainHandle_.GetEndFrame();
        const std::uint32_t rate = static_cast<std::uint32_t>(EngineClock::FrameRate());
        if (skip == end || skip < clock_.current || routeSeekPending_) {
            music_.ClearBgmName();
            music_.StopBgm();
            SetAllFrames(end);
            if (messageWindow_) {
                messageWindow_->ClearText();
                messageWindow_->SetTextVisible(false);
            }
            resync = !routeSeekPending_;
        } else {
            const bool back = restarted_;
            RestartScene();
            restarted_ = back;
            // One second before the skip point, never before frame 0.
            SetAllFrames(skip >= rate ? skip - rate : 0);
            resync = true;
        }
    }
    const std::uint32_t frame = clock_.current;
    mainHandle_.Dispatch(frame + Preroll());
    if (resync) {
        mainHandle_.Update(frame);
        mainHandle_.Seek(frame);
        music_.ResyncBgm(frame);
    }
    MouseInput::Instance().SetCursorHideDelay(kCursorHideMilliseconds);
    ShowGameLayers();
    mainHandle_.Show();
    fadeStart_ = source_->Milliseconds();
    subState_ = 0;
    jumpFadeIn_ = true;
    clock_.ResumeByUser();
    state_.store(kStatePlay);
}
