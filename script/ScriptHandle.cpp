/*
 * Holds one scene script (a BaseLayer) for the engine and routes every request to it. Create makes
 * the layer and starts its load; IsReady, WaitReady and Dispatch drive that load, including the
 * one route-table fallback, until loaded_ turns true. After that, the forwarders pass frames and
 * requests through, and UpdateMessageWindow moves the choice and message lines into the window.
 * script_ and loaded_ change only under lock_ (in Create, IsReady, TakeScript and MoveFrom), so
 * main-thread callers holding lock_ see either a loaded script or none. The expected order is
 * Create, then IsReady until true, then Begin; Reset and MoveFrom hand the old layer to
 * ReleaseLater.
 */
#include "script/ScriptHandle.h"

#include "core/DebugLog.h"
#include "core/ReleaseThread.h"
#include "graphics/DXGraphicBase.h"
#include "platform/win_threads.h"
#include "script/MessageWindow.h"
#include "script/ScriptEngine.h"

namespace {

constexpr int kScriptDrawOrder = 0;
// PlaySystemSe indices: the first when a choice is picked, the second when the time runs out with
// no pick (result -1).
constexpr int kChoiceMadeSound = 2;
constexpr int kChoiceCancelledSound = 3;
// Speed index switched to while choices are open, except in auto mode; EndChoice may restore the
// earlier one.
constexpr int kChoiceSpeedIndex = 0;

// Detaching takes the reference out of the RefPtr, so the final release happens on the release
// thread; when PostRelease refuses it, the layer is released here on the caller's thread instead.
// A null script does nothing.
void ReleaseLater(RefPtr<BaseLayer> script) {
    BaseLayer* raw = script.Detach();
    if (raw && !ReleaseThread::Get().PostRelease(raw)) raw->Release();
}

}  // namespace

// Any displayType other than 1 gets the 4:3 placement whatever the screen mode; only 16:9 content
// in full screen (1, 1) is scaled, to {-0.5, -0.5, 1.6}.
ScriptHandle::Layout ScriptHandle::LayoutFor(int displayType, int screenMode) {
    // Offsets of -0.5 put the canvas on pixel centres; 74.5 centres the 450
    // canvas lines in a 600-line 4:3 back buffer; 1.6 x 800 = 1280.
    if (displayType != 1) return {-0.5f, 74.5f, 1.0f};
    return {-0.5f, -0.5f, screenMode == 1 ? 1.6f : 1.0f};
}

ScriptHandle::ScriptHandle(ScriptEngine* engine) : engine_(engine) {}

ScriptHandle::~ScriptHandle() { TakeScript(); }

// The flags are cleared outside the lock because only the engine thread reads them. The caller
// decides how the returned layer dies: the destructor and Create drop it here, while Reset hands
// it to the release thread.
RefPtr<BaseLayer> ScriptHandle::TakeScript() {
    RefPtr<BaseLayer> script;
    {
        std::lock_guard<std::mutex> guard(lock_);
        script = std::move(script_);
        loaded_ = false;
    }
    hidden_ = choicesShown_ = choiceDecided_ = fallbackStarted_ = failed_ = false;
    return script;
}

// The layer is loaded and sized before it is published under lock_. ApplyLayout must come after
// publishing, because it acts on script_.
void ScriptHandle::Create(std::uint32_t start, const std::u16string& name, int entryId) {
    TakeScript();
    RefPtr<BaseLayer> script(new BaseLayer(engine_, start, engine_->GetSpeedFactor(), 0));
    script->Load(name.c_str(), entryId);
    script->SetCanvasSize(BaseLayer::kCanvasWidth, BaseLayer::kCanvasHeight);
    {
        std::lock_guard<std::mutex> guard(lock_);
        script_ = std::move(script);
    }
    ApplyLayout();
}

// PollLoad gives 1 for loaded and 0 for still running; anything else is a failure. Trace: the
// first failure sets fallbackStarted_ and starts SceneRouteNext's scene, and later polls answer 0
// while it loads. A second failure finds fallbackStarted_ set and marks failed_. loaded_ is set
// under lock_ because other threads read it under the lock.
bool ScriptHandle::IsReady() {
    if (loaded_) return true;
    if (!script_ || failed_) return false;
    const int result = script_->PollLoad();
    if (result == 1) {
        std::lock_guard<std::mutex> guard(lock_);
        loaded_ = true;
        return true;
    }
    if (result == 0) return false;
    DebugLog("ScriptLoad Error\n");
    // One fallback per script: a route that has ended, or a fallback that
    // cannot be loaded either, ends the chain instead of stepping the route
    // on every poll.
    if (fallbackStarted_) {
        failed_ = true;
        return false;
    }
    fallbackStarted_ = true;
    const std::u16string fallback = engine_->SceneRouteNext();
    if (fallback.empty() || !script_->Load(fallback.c_str(), -1)) {
        failed_ = true;
        return false;
    }
    // The engine's start script becomes the fallback only after its load has started.
    engine_->SetStartScript(fallback);
    return false;
}

// The loop matters because a wake can mean only that the first load failed: IsReady then starts
// the fallback, and the wait goes on with the time left. Example: with a 3000 ms timeout and a
// failure after 1000 ms, the fallback gets up to 2000 ms. The DWORD subtraction stays correct
// across a timeGetTime wrap.
bool ScriptHandle::WaitReady(unsigned timeoutMs) {
    const win::DWORD start = win::timeGetTime();
    for (;;) {
        if (IsReady()) return true;
        if (!script_ || failed_) return false;
        const win::DWORD elapsed = win::timeGetTime() - start;
        if (elapsed >= timeoutMs) return false;
        script_->WaitLoadEnded(timeoutMs - elapsed);
    }
}

// Before the load ends, each call polls it and returns 0. The first DispatchPass runs only on the
// call after loaded_ became true.
int ScriptHandle::Dispatch(std::uint32_t frame) {
    if (loaded_) return script_->DispatchPass(frame);
    if (script_) IsReady();
    return 0;
}

int ScriptHandle::Update(std::uint32_t frame) { return loaded_ ? script_->TriggerPass(frame) : 0; }

// The choice is a two-step state: shown once frame reaches GetChoiceStart, then decided. In replay
// mode the choice step is skipped, but message lines still move.
void ScriptHandle::UpdateMessageWindow(std::uint32_t frame) {
    MessageWindow* window = engine_->GetMessageWindow();
    if (!loaded_ || !window) return;
    BaseLayer& script = *script_;
    const int count = script.GetChoiceCount();
    if (!engine_->IsReplayMode() && count != 0) {
        if (!choicesShown_) {
            if (frame >= script.GetChoiceStart()) {
                ShowChoiceTexts();
                if (!engine_->IsAutoMode()) engine_->SwitchSpeedIndex(kChoiceSpeedIndex);
                window->OpenChoices();
                choicesShown_ = true;
                engine_->SetChoiceActive(true);
            }
        } else if (!choiceDecided_) {
            int choice;
            // Example: with GetChoiceEnd 300, frames up to 298 poll the window. From 299 on, auto
            // mode picks at random and otherwise the result is -1.
            if (frame + 1 < script.GetChoiceEnd())
                choice = window->PollChoice();
            else if (engine_->IsAutoMode())
                choice = engine_->DrawRandom(count + 1) - 1;
            else
                choice = -1;
            // A result below -1 means no answer yet, so the choice stays open for the next frame.
            if (choice >= -1) {
                script.SetChoiceResult(choice);
                if (choice >= 0) {
                    window->SelectChoice(choice);
                    engine_->PlaySystemSe(kChoiceMadeSound);
                } else {
                    engine_->PlaySystemSe(kChoiceCancelledSound);
                }
                EndChoice();
            }
        }
    }

    // A negative pending count hides the text, and a positive one replaces the window's lines, at
    // most kLineCount of them. Zero leaves the window as it is. The count is reset to 0
    // afterwards, so each batch is shown only once.
    MessageText& message = script.GetMessage();
    const int lines = message.GetPendingLineCount();
    if (lines < 0) {
        window->SetTextVisible(false);
    } else if (lines > 0) {
        window->ClearText();
        for (int line = 0; line < lines && line < MessageText::kLineCount; ++line)
            window->AddLine(message.GetLine(line), message.GetRuby(line), message.GetRubyFlag(line) != 0);
        window->SetTextVisible(true);
    }
    message.SetPendingLineCount(0);
}

// The lock keeps a main-thread call from reaching a script that TakeScript or MoveFrom is taking
// away; the same holds for the forwarders below.
int ScriptHandle::Pause(std::uint32_t t) {
    std::lock_guard<std::mutex> guard(lock_);
    return loaded_ ? script_->Pause(t) : 0;
}

int ScriptHandle::Resume(std::uint32_t t) {
    std::lock_guard<std::mutex> guard(lock_);
    return loaded_ ? script_->Resume(t) : 0;
}

int ScriptHandle::SetSpeed(float factor) {
    std::lock_guard<std::mutex> guard(lock_);
    return loaded_ ? script_->SetSpeed(factor) : 0;
}

int ScriptHandle::Seek(std::uint32_t t) {
    std::lock_guard<std::mutex> guard(lock_);
    return loaded_ ? script_->Seek(t) : 0;
}

int ScriptHandle::SetSeVolume(float level) {
    std::lock_guard<std::mutex> guard(lock_);
    return loaded_ ? script_->SetSeVolume(level) : 0;
}

int ScriptHandle::SetVoiceVolume(float level) {
    std::lock_guard<std::mutex> guard(lock_);
    return loaded_ ? script_->SetVoiceVolume(level) : 0;
}

void ScriptHandle::SetMute(int on) {
    std::lock_guard<std::mutex> guard(lock_);
    if (loaded_) script_->SetMute(on);
}

// Clearing both flags lets the choice open again when the replayed frames reach GetChoiceStart.
int ScriptHandle::Restart(std::uint32_t t) {
    if (!loaded_) return 0;
    choicesShown_ = choiceDecided_ = false;
    engine_->SetChoiceActive(false);
    script_->Restart(t);
    return 0;
}

// Unlike the forwarders, this acts on a script whose load has not finished.
void ScriptHandle::StopSounds() {
    if (!script_) return;
    script_->StopVoices();
    script_->ReleaseSe();
}

void ScriptHandle::RecordStart() {
    if (!script_) return;
    engine_->RecordScriptStart(script_->GetScriptName(), script_->GetEntryId(), script_->GetStartVariables());
}

// SetSpeed takes lock_ and Show takes the render mutex, each in turn, never both at once.
int ScriptHandle::Begin() {
    if (!loaded_) return 0;
    RecordStart();
    SetSpeed(engine_->GetSpeedFactor());
    Show();
    return 0;
}

int ScriptHandle::MakeTexturesAhead(int budget) { return loaded_ ? script_->MakeTexturesAhead(budget) : 0; }

void ScriptHandle::OnLostDevice() {
    std::lock_guard<std::mutex> guard(lock_);
    if (script_ && loaded_) script_->OnLostDevice();
}

void ScriptHandle::OnResetDevice() {
    std::lock_guard<std::mutex> guard(lock_);
    if (script_ && loaded_) script_->OnResetDevice();
}

// The textures and the draw list change in one step under the render mutex:
// a reset on the main thread between them would find textures of a script
// it does not know and be refused, and one during them would reach a layer
// that is in both of the script's lists at once from two threads.
void ScriptHandle::Show() {
    if (!script_) return;
    MutexLock render(DXGraphicBase::GetRenderMutex());
    script_->OnResetDevice();
    DXGraphicBase::AddRenderListener(script_.Get(), kScriptDrawOrder);
}

// This is Show in reverse, under the same render mutex for the same reason.
void ScriptHandle::Hide() {
    if (!script_) return;
    MutexLock render(DXGraphicBase::GetRenderMutex());
    script_->OnLostDevice();
    DXGraphicBase::RemoveRenderListener(script_.Get());
}

// Hides the script only the first time, but answers true whenever it is loaded. hidden_ is cleared
// again only by TakeScript or MoveFrom.
bool ScriptHandle::HideOnce() {
    if (!loaded_) return false;
    if (!hidden_) Hide();
    hidden_ = true;
    return true;
}

void ScriptHandle::Reset() {
    // A load still running is left alone; a failed one holds nothing.
    if (!loaded_ && !failed_) return;
    // The layer is released on the release thread, not on the engine thread.
    ReleaseLater(TakeScript());
}

void ScriptHandle::MoveFrom(ScriptHandle& other) {
    // Self-move returns early; scoped_lock would otherwise lock the same mutex twice.
    if (&other == this) return;
    RefPtr<BaseLayer> old;
    {
        // scoped_lock takes both locks without a deadlock, even if two handles move into each
        // other at the same time from two threads.
        std::scoped_lock guard(lock_, other.lock_);
        old = std::move(script_);
        script_ = std::move(other.script_);
        loaded_ = other.loaded_;
        other.loaded_ = false;
    }
    hidden_ = other.hidden_;
    choicesShown_ = other.choicesShown_;
    choiceDecided_ = other.choiceDecided_;
    fallbackStarted_ = other.fallbackStarted_;
    failed_ = other.failed_;
    other.hidden_ = other.choicesShown_ = other.choiceDecided_ = other.fallbackStarted_ = other.failed_ = false;
    // The displaced layer is released after both locks are dropped.
    ReleaseLater(std::move(old));
}

// These answer from any script, loaded or not.
std::uint32_t ScriptHandle::GetEndFrame() const { return script_ ? script_->GetScriptEndFrame() : 0; }

std::uint32_t ScriptHandle::GetSkipTarget() const { return script_ ? script_->GetSkipTarget() : 0; }

std::u16string ScriptHandle::GetNextScriptName() const {
    return script_ ? script_->GetNextScriptName() : std::u16string();
}

// choiceDecided_ stays set until Restart or TakeScript, so the choice does not reopen on later
// frames.
void ScriptHandle::EndChoice() {
    if (MessageWindow* window = engine_->GetMessageWindow()) window->CloseChoices();
    if (!engine_->IsAutoMode() && engine_->IsSkipAllowed()) engine_->RestoreSpeedIndex();
    choiceDecided_ = true;
    engine_->SetChoiceActive(false);
}

// Only one or two choices get texts; any other count leaves the choice texture cleared.
void ScriptHandle::ShowChoiceTexts() {
    MessageWindow* window = engine_->GetMessageWindow();
    if (!script_ || !window) return;
    window->ClearChoiceTexture();
    if (script_->GetChoiceCount() == 1)
        window->LoadChoiceFrame1(script_->GetChoiceText(0));
    else if (script_->GetChoiceCount() == 2)
        window->LoadChoiceFrame2(script_->GetChoiceText(0), script_->GetChoiceText(1));
}

// The layout is worked out before taking the lock; a handle with no script keeps nothing.
void ScriptHandle::ApplyLayout() {
    const Layout layout = LayoutFor(DXGraphicBase::GetDisplayType(), DXGraphicBase::GetScreenMode());
    std::lock_guard<std::mutex> guard(lock_);
    if (script_) script_->SetTransform(layout.x, layout.y, layout.scale);
}
