/*
 * Scripts under test run against FakeScriptEngine, which hands out a FakeMessageWindow and a
 * FakeSceneObjects factory whose layers and clips all write to the engine's one EventLog. A test
 * sets public fields such as state, jumpMode, route, missing, answer and randomValue to steer what
 * the engine reports. It then moves log.now to the frame it is driving and compares log.Take() or
 * log.Contains() with the lines it expects. Every fake keeps a raw pointer to the log, and layers
 * and clips also point at the factory's missing set and deviceWatch, so the engine must outlive
 * everything it created.
 */
#pragma once
// A clock-free engine for scene script tests, and recording stand-ins for
// the layers, clips and message window a script drives. Everything they are
// asked to do that a player would notice goes, in order, into one shared
// event log as "t=<frame> <what>", the frame being the one the test drives.
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win_text.h"
#include "script/Layer.h"
#include "script/MessageWindow.h"
#include "script/SceneObjects.h"
#include "script/ScriptEngine.h"
#include "script/SoundClip.h"
#include "script/TextHistory.h"
#include "script/VariableTable.h"

namespace scripttest {

// Converts through the platform wide-to-UTF-8 helper so u16string names can be joined into the
// log's std::string lines.
inline std::string Utf8(const std::u16string& text) { return win::WideToUtf8(text); }

// Lines from any thread (the pause test logs from two).
class EventLog {
public:
    // Read under the lock in Add but written by the test without it, which is why it is atomic.
    std::atomic<std::uint32_t> now{0};

    void Add(const std::string& what) {
        std::lock_guard<std::mutex> guard(lock_);
        // With now at 12, Add("play BGM01") stores "t=12 play BGM01".
        lines_.push_back("t=" + std::to_string(now.load()) + " " + what);
    }
    // Every line so far, one per line, and starts a new log.
    std::string Take() {
        std::lock_guard<std::mutex> guard(lock_);
        std::string all;
        for (const std::string& line : lines_) all += line + "\n";
        // Clearing here means a later Contains only sees lines added since this Take.
        lines_.clear();
        return all;
    }
    // A substring match over the lines since the last Take, so Contains("show picture") ignores
    // the frame prefix and matches any layer whose label starts that way.
    bool Contains(const std::string& part) {
        std::lock_guard<std::mutex> guard(lock_);
        for (const std::string& line : lines_)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// Formats a frame range, e.g. 100 and 200 give "100..200"; layers log it when created and clips
// when opened.
inline std::string Span(std::uint32_t start, std::uint32_t end) {
    return std::to_string(start) + ".." + std::to_string(end);
}

// A picture, movie or fade layer that loads nothing and logs what matters.
class FakeLayer : public Layer {
public:
    // The kind ("picture", "movie" or "fade" from FakeSceneObjects) begins the label; missing and
    // deviceWatch belong to the factory and are only borrowed.
    FakeLayer(EventLog* log, const std::set<std::u16string>* missing, const std::function<void()>* deviceWatch,
              std::string kind, std::uint32_t start, float speed, std::uint32_t end)
        : Layer(start, speed, end), log_(log), missing_(missing), deviceWatch_(deviceWatch), label_(std::move(kind)) {
        log_->Add("create " + label_ + " " + Span(start, end));
    }
    ~FakeLayer() override { log_->Add("release " + label_); }

    bool Load(const std::u16string& name) override {
        // The file name is appended before the missing check, so the failure line and every later
        // line for this layer carry it, e.g. "load picture BG01".
        label_ += " " + Utf8(name);
        if (missing_->count(name)) {
            log_->Add("load failed " + label_);
            return false;
        }
        log_->Add("load " + label_);
        // Every loaded file reports the same 800x452 content size.
        SetContentSize(800, 452);
        return true;
    }
    bool PreRender() override {
        // Logs "show" only on the first PreRender, so a layer drawn every frame appears once in
        // the log.
        if (!shown_) log_->Add("show " + label_);
        shown_ = true;
        return true;
    }
    // A picture has a texture to make, again after a device loss.
    bool MakeTextureAhead() override {
        // Only labels starting with "picture" make a texture, and only once until OnLostDevice
        // clears textureMade_; movie and fade layers always return false here.
        if (textureMade_ || label_.compare(0, 7, "picture") != 0) return false;
        textureMade_ = true;
        log_->Add("texture " + label_);
        return true;
    }
    bool OnLostDevice() override {
        // The watch runs before any logging, and only when a callable is set; only a texture made
        // since the last loss is reported lost.
        if (*deviceWatch_) (*deviceWatch_)();
        if (textureMade_) log_->Add("lost texture " + label_);
        textureMade_ = false;
        return true;
    }
    bool OnResetDevice() override {
        if (*deviceWatch_) (*deviceWatch_)();
        return true;
    }
    // Both Pause and Resume ignore the frame and report 1.
    int Pause(std::uint32_t t) override {
        log_->Add("pause " + label_);
        return 1;
    }
    int Resume(std::uint32_t t) override {
        log_->Add("resume " + label_);
        return 1;
    }
    void Seek(std::int64_t frame) override { log_->Add("seek " + label_ + " " + std::to_string(frame)); }
    // Stores into the Layer base's voice_, characterName_ and voiceStart_; a null voice logs "off"
    // instead of the arrow and character.
    void AttachVoice(VoiceClip* voice, const std::u16string& character, std::uint32_t start) override {
        voice_ = voice;
        characterName_ = character;
        voiceStart_ = start;
        log_->Add("lipsync " + label_ + (voice ? " <- " + Utf8(character) : " off"));
    }
    // Overwrites the name AttachVoice stored, so GetCharacterName returns whichever of the two ran
    // last.
    void SetCharacter(const std::u16string& name) override {
        characterName_ = name;
        log_->Add("character " + label_ + " " + Utf8(name));
    }
    std::u16string GetCharacterName() override { return characterName_; }

private:
    EventLog* log_;
    const std::set<std::u16string>* missing_;
    const std::function<void()>* deviceWatch_;
    std::string label_;
    bool shown_ = false;
    bool textureMade_ = false;
};

// Shared by both clip kinds: starts once at its start frame.
template <class Base>
class FakeClipBase : public Base {
public:
    // Everything after missing goes to the Base constructor: start and end for StreamClip, and
    // start, end and male for VoiceClip, as FakeSceneObjects passes them.
    template <class... Args>
    FakeClipBase(EventLog* log, const std::set<std::u16string>* missing, Args... args)
        : Base(args...), log_(log), missing_(missing) {}
    // label_ stays empty unless Open ran, so a clip deleted unopened logs "delete " with no name.
    ~FakeClipBase() override { log_->Add("delete " + label_); }

    bool PlayAt(std::uint32_t frame) override {
        // Starts at most once: with startFrame_ 30, PlayAt(29) is false, PlayAt(30) logs "play",
        // and PlayAt(31) is false until Stop clears started_.
        if (started_ || frame < this->startFrame_) return false;
        started_ = true;
        log_->Add("play " + label_);
        return true;
    }
    bool Stop() override {
        log_->Add("stop " + label_);
        started_ = false;
        return true;
    }
    bool PauseAt(std::uint32_t frame) override {
        log_->Add("pause " + label_);
        return true;
    }
    bool Resume() override {
        log_->Add("resume " + label_);
        return true;
    }
    // Volume and speed are only remembered for GetLevel and GetSpeed, never logged.
    bool SetVolume(float level) override {
        lastLevel_ = level;
        return true;
    }
    void SetMute(bool on) override { log_->Add("mute " + label_ + (on ? " on" : " off")); }
    bool SetSpeed(float speed) override {
        lastSpeed_ = speed;
        return true;
    }
    bool Seek(std::uint32_t frame) override {
        log_->Add("seek " + label_ + " " + std::to_string(frame));
        return true;
    }
    float GetLevel() const { return lastLevel_; }
    float GetSpeed() const { return lastSpeed_; }

protected:
    // The open step shared by both clip kinds: the label becomes the file name and extra is the
    // subclass's addition, such as " after intro" or " male"; a name in missing logs "open failed"
    // and returns false.
    bool OpenAs(const std::u16string& name, const std::string& extra) {
        label_ = Utf8(name);
        if (missing_->count(name)) {
            log_->Add("open failed " + label_);
            return false;
        }
        // Opening BGM01 with no extra over frames 0..300 logs "open BGM01 0..300".
        log_->Add("open " + label_ + extra + " " + Span(this->startFrame_, this->endFrame_));
        return true;
    }

    EventLog* log_;
    const std::set<std::u16string>* missing_;
    std::string label_;
    // Own names: the clip classes keep player state of their own.
    bool started_ = false;
    float lastLevel_ = 0;
    float lastSpeed_ = 1;
};

class FakeStreamClip : public FakeClipBase<StreamClip> {
public:
    using FakeClipBase::FakeClipBase;
    bool Open(const std::u16string& name, const std::u16string& intro, bool loop) override {
        // An empty intro adds nothing to the line; loop is not logged.
        return OpenAs(name, intro.empty() ? "" : " after " + Utf8(intro));
    }
    // The music fade-out, in decibels.
    bool SetVolumeOffset(float decibels) override {
        // The stream's default float formatting prints -6 as "-6" and -2.5 as "-2.5".
        std::ostringstream text;
        text << "offset " << label_ << " " << decibels;
        log_->Add(text.str());
        return true;
    }
};

class FakeVoiceClip : public FakeClipBase<VoiceClip> {
public:
    using FakeClipBase::FakeClipBase;
    // Adds " male" when the VoiceClip base's IsMaleVoice says so; loop is not logged.
    bool Open(const std::u16string& name, bool loop) override { return OpenAs(name, IsMaleVoice() ? " male" : ""); }
};

class FakeSceneObjects : public SceneObjects {
public:
    explicit FakeSceneObjects(EventLog* log) : log_(log) {}

    // Each Create returns a new object the factory does not keep, so the caller owns it. Every
    // object borrows this factory's missing and deviceWatch, so later changes to them reach
    // objects already made.
    Layer* CreatePictureLayer(std::uint32_t start, float speed, std::uint32_t end) override {
        return new FakeLayer(log_, &missing, &deviceWatch, "picture", start, speed, end);
    }
    Layer* CreateMovieLayer(std::uint32_t start, float speed, std::uint32_t end) override {
        return new FakeLayer(log_, &missing, &deviceWatch, "movie", start, speed, end);
    }
    Layer* CreateFadeLayer(std::uint32_t start, float speed, std::uint32_t end) override {
        return new FakeLayer(log_, &missing, &deviceWatch, "fade", start, speed, end);
    }
    StreamClip* CreateStreamClip(std::uint32_t start, std::uint32_t end) override {
        return new FakeStreamClip(log_, &missing, start, end);
    }
    VoiceClip* CreateVoiceClip(std::uint32_t start, std::uint32_t end, bool male) override {
        return new FakeVoiceClip(log_, &missing, start, end, male);
    }

    // Files that cannot be opened.
    std::set<std::u16string> missing;
    // Called on the caller's thread as any layer's textures are dropped or
    // made again for the device; nothing while empty.
    std::function<void()> deviceWatch;

private:
    EventLog* log_;
};

class FakeMessageWindow : public MessageWindow {
public:
    explicit FakeMessageWindow(EventLog* log) : log_(log) {}

    // Ruby text is logged only when rubyFlag is set, e.g. "line Hello ruby he".
    bool AddLine(const std::u16string& text, const std::u16string& ruby, bool rubyFlag) override {
        log_->Add("line " + Utf8(text) + (rubyFlag ? " ruby " + Utf8(ruby) : ""));
        return true;
    }
    void ClearText() override { log_->Add("clear text"); }
    // Logs changes only: the script hides the text on every frame after its end.
    void SetTextVisible(bool visible) override {
        // visible_ starts false, so a first call with false logs nothing and the first true logs
        // "text shown".
        if (visible != visible_) log_->Add(visible ? "text shown" : "text hidden");
        visible_ = visible;
    }
    // Choice textures are not tracked, so clearing them logs nothing.
    void ClearChoiceTexture() override {}
    bool LoadChoiceFrame1(const std::u16string& text) override {
        log_->Add("choice " + Utf8(text));
        return true;
    }
    bool LoadChoiceFrame2(const std::u16string& text1, const std::u16string& text2) override {
        log_->Add("choices " + Utf8(text1) + " | " + Utf8(text2));
        return true;
    }
    bool OpenChoices() override {
        log_->Add("open choices");
        return true;
    }
    int PollChoice() override { return answer; }
    void SelectChoice(int item) override { log_->Add("select " + std::to_string(item)); }
    bool CloseChoices() override {
        log_->Add("close choices");
        return true;
    }
    // Atomic so another thread may read current while the engine thread writes it.
    void SetCurrentFrame(std::uint32_t frame) override { current.store(frame); }

    // What PollChoice answers: -2 nothing yet.
    int answer = -2;
    // The engine frame last handled in play (set from the engine thread).
    std::atomic<std::uint32_t> current{0};

private:
    EventLog* log_;
    bool visible_ = false;
};

class FakeScriptEngine : public ScriptEngine {
public:
    // log is declared before window and objects, so it is already built when they take its
    // address. It is also destroyed after bgm, whose clips still log "delete" as they go.
    FakeScriptEngine() : window(&log), objects(&log) {
        // Each flag table starts as a fresh VariableTable held by a RefPtr.
        globalFlags.Assign(new VariableTable);
        systemFlags.Assign(new VariableTable);
    }

    // These getters only report the public fields below, which a test sets directly to put the
    // script in another state.
    int GetEngineState() override { return state; }
    int GetJumpMode() override { return jumpMode; }
    int GetSpeedIndex() override { return speedIndex; }
    float GetSpeedFactor() override { return speedFactor; }
    bool IsReplayMode() override { return replay; }
    bool IsUserPaused() override { return userPaused; }
    bool IsAutoMode() override { return autoMode; }
    bool IsSkipAllowed() override { return skipAllowed; }

    void SwitchSpeedIndex(int index) override {
        log.Add("speed index " + std::to_string(index));
        // Only one level is saved: switching 0 to 2 to 3 and then restoring gives 2, not 0.
        savedSpeedIndex = speedIndex;
        speedIndex = index;
    }
    void RestoreSpeedIndex() override {
        log.Add("speed index restored");
        speedIndex = savedSpeedIndex;
    }
    void SetChoiceActive(bool active) override { choiceActive = active; }
    void PlaySystemSe(int kind) override { log.Add("system se " + std::to_string(kind)); }
    int DrawRandom(int range) override {
        // range must be above zero because it is the modulo's divisor; randomValue 7 with range 3
        // logs "random 0..2" and returns 1.
        log.Add("random 0.." + std::to_string(range - 1));
        return randomValue % range;
    }

    void RequestBgm(const std::u16string& name, int flags, StreamClip* clip) override {
        // The clip, even a null one, goes into bgm, so the engine deletes it when the engine is
        // destroyed; flags are not used.
        log.Add("bgm " + Utf8(name) + (clip ? "" : " without clip"));
        bgm.emplace_back(clip);
    }
    void RetireEndedBgm(std::uint32_t now, int flags) override {
        // Both music steps log only while logMusicSteps is on, which keeps per-frame calls out of
        // the usual log.
        if (logMusicSteps) log.Add("retire ended bgm");
    }
    void StartQueuedBgm(std::uint32_t now) override {
        if (logMusicSteps) log.Add("start queued bgm");
    }

    std::u16string SceneRouteNext() override {
        log.Add("route next");
        ++routeCalls;
        // Names come from route in order; once it is empty an empty name comes back, and
        // routeCalls still counts each call.
        if (route.empty()) return std::u16string();
        std::u16string name = route.front();
        route.pop_front();
        return name;
    }
    void SetStartScript(const std::u16string& name) override { log.Add("start script " + Utf8(name)); }

    // Only the line id is logged; history and, below, startVariables are ignored.
    void AddTextEntry(TextHistory* history, int lineId) override {
        log.Add("text entry " + std::to_string(lineId));
    }
    void RecordScriptStart(const std::u16string& name, int entryId, VariableTable* startVariables) override {
        log.Add("record start " + Utf8(name) + " " + std::to_string(entryId));
    }

    // kind indexes volumes, so only 0 to 2 are in range; the distinct defaults -1, -2 and -3 let a
    // test tell which kind was asked for.
    float GetVolumeAttenuation(int kind) override { return volumes[kind]; }
    // Fixed answers: men's voices on and sound not muted.
    bool GetMenVoice() override { return true; }
    bool GetMute() override { return false; }

    VariableTable* GetGlobalFlags() override { return globalFlags.Get(); }
    VariableTable* GetSystemFlags() override { return systemFlags.Get(); }
    std::u16string GetScriptFolder() override { return u"Script/"; }

    MessageWindow* GetMessageWindow() override { return &window; }
    SceneObjects& GetSceneObjects() override { return objects; }

    EventLog log;
    FakeMessageWindow window;
    FakeSceneObjects objects;
    RefPtr<VariableTable> globalFlags;
    RefPtr<VariableTable> systemFlags;

    // The defaults describe plain play: no jump, speed index 0, factor 1 and skipping allowed.
    int state = kStatePlay;
    int jumpMode = kJumpNone;
    int speedIndex = 0;
    int savedSpeedIndex = 0;
    float speedFactor = 1.0f;
    bool replay = false;
    bool userPaused = false;
    bool autoMode = false;
    bool skipAllowed = true;
    // Only written by SetChoiceActive, for the test to read back.
    bool choiceActive = false;
    int randomValue = 0;
    bool logMusicSteps = false;
    float volumes[3] = {-1.0f, -2.0f, -3.0f};
    std::deque<std::u16string> route;
    int routeCalls = 0;
    std::vector<std::unique_ptr<StreamClip>> bgm;
};

}  // namespace scripttest
