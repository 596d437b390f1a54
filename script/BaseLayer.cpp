/*
 * Plays one loaded scene script as a layer. PollLoad fixes the scene's length once loading
 * finishes. Two cursors then walk the script entries frame by frame. DispatchPass runs each
 * entry's command through HandleCommand once its time comes, which creates pictures, movies,
 * fades, voices, music and effects. TriggerPass shows text, hands music to the engine, chooses the
 * top picture and drives the motion device, then steps the children and builds the draw list. The
 * passes, the command handler and the playback controls all take frameLock_, while the render
 * operations go through the children's draw lists without it. Restart rewinds both cursors and
 * clears the children and effects.
 */
#include "script/BaseLayer.h"

#include <algorithm>
#include <string_view>

#include "core/DebugLog.h"
#include "core/ReleaseThread.h"
#include "graphics/DXGraphicBase.h"
#include "graphics/SpriteStates.h"
#include "script/ArgumentList.h"
#include "script/SceneObjects.h"
#include "script/ScriptEngine.h"
#include "script/ScriptText.h"
#include "script/SomDevice.h"
#include "script/SoundClip.h"
#include "script/TextHistory.h"
#include "script/VariableScope.h"

namespace {

// Any command text not in kCommands maps to kOther.
enum class Command {
    kPrintText,
    kPlayBgm,
    kPlayMovie,
    kCreateBG,
    kPlayVoice,
    kPlaySe,
    kBlackFade,
    kWhiteFade,
    kSetSelect,
    kSkipFrame,
    kMoveSom,
    kNext,
    kExit,
    kOther,
};

struct CommandInfo {
    std::string_view text;
    Command command;
    unsigned argumentCount;
};

// Every command and the exact argument count it takes.
constexpr CommandInfo kCommands[] = {
    {"[PrintText]", Command::kPrintText, 4}, {"[PlayBgm]", Command::kPlayBgm, 3},
    {"[PlayMovie]", Command::kPlayMovie, 4}, {"[CreateBG]", Command::kCreateBG, 4},
    {"[PlayVoice]", Command::kPlayVoice, 5}, {"[PlaySe]", Command::kPlaySe, 4},
    {"[BlackFade]", Command::kBlackFade, 3}, {"[WhiteFade]", Command::kWhiteFade, 3},
    {"[SetSELECT]", Command::kSetSelect, 4}, {"[SkipFRAME]", Command::kSkipFrame, 1},
    {"[MoveSom]", Command::kMoveSom, 3},     {"[Next]", Command::kNext, 1},
    {"[Exit]", Command::kExit, 1},
};

// Linear exact match, brackets included, against kCommands; unknown text gives nullptr.
const CommandInfo* FindCommand(std::string_view text) {
    for (const CommandInfo& info : kCommands)
        if (info.text == text) return &info;
    return nullptr;
}

Command CommandOf(std::string_view text) {
    const CommandInfo* info = FindCommand(text);
    return info ? info->command : Command::kOther;
}

// The value runningEntry_ holds outside DispatchPass. It is never below pictureOfEntry_.size(), so
// a HandleCommand call from elsewhere records no picture number.
constexpr unsigned kNoEntry = ~0u;
constexpr char16_t kMovieName[] = u"BC";
constexpr char16_t kFadeName[] = u"Z";
// A second choice text equal to this marks a choice with only one option.
constexpr char16_t kNoSecondChoice[] = u"NULL";
constexpr char16_t kIntroSuffix[] = u"_int";
constexpr char16_t kLoopSuffix[] = u"_loop";
constexpr int kPicturePriority = 1000;
constexpr int kFadePriority = 7500;
constexpr float kFadeWidth = 800.0f;
constexpr float kFadeHeight = 452.0f;
// The fade colour is built from these two masks. A black fade in gives 0xFF000000, a white fade
// out gives 0x00FFFFFF, and a white fade in gives 0xFFFFFFFF.
constexpr std::uint32_t kOpaque = 0xFF000000u;
constexpr std::uint32_t kWhite = 0x00FFFFFFu;
constexpr int kEffectVolumeKind = 1;
constexpr int kVoiceVolumeKind = 0;

// Deletes a clip on the release thread, or here when it does not run.
template <class Clip>
void DeleteLater(std::unique_ptr<Clip> clip) {
    Clip* raw = clip.release();
    if (raw && !ReleaseThread::Get().PostDelete(raw)) delete raw;
}

// Detach hands the reference over without releasing it; when PostRelease refuses, it is released
// here.
void ReleaseLater(RefPtr<Layer> layer) {
    Layer* raw = layer.Detach();
    if (raw && !ReleaseThread::Get().PostRelease(raw)) raw->Release();
}

// The arguments of one command, read as the command needs them.
class Arguments {
public:
    explicit Arguments(ArgumentList* list) : list_(list) {}
    // A null list counts 0. Text, Int and Bool dereference the list, so HandleCommand reads them
    // only after the count has matched a table entry, and every table count is at least 1.
    unsigned Count() const { return list_ ? list_->GetCount() : 0; }
    std::u16string Text(unsigned i) const {
        RefPtr<Variable> v;
        // A missing index gives an empty string, 0 or false.
        return list_->GetAt(i, &v) ? v->GetString() : std::u16string();
    }
    int Int(unsigned i) const {
        RefPtr<Variable> v;
        return list_->GetAt(i, &v) ? v->GetInt() : 0;
    }
    bool Bool(unsigned i) const {
        RefPtr<Variable> v;
        return list_->GetAt(i, &v) && v->GetBool() != 0;
    }
    std::uint32_t Frames(unsigned i) const { return TimecodeToFrames(Text(i)); }

private:
    ArgumentList* list_;
};

}  // namespace

// Only the exact word IN counts; anything else, lowercase included, gives 0.
int IsFadeIn(std::u16string_view word) { return word == u"IN" ? 1 : 0; }

BaseLayer::BaseLayer(ScriptEngine* engine, std::uint32_t start, float speed, std::uint32_t end)
    : Layer(start, speed, 0), engine_(engine) {
    SetSources(engine_->GetGlobalFlags(), engine_->GetSystemFlags(), engine_->GetScriptFolder());
    SetContentSize(kCanvasWidth, kCanvasHeight);
}

BaseLayer::~BaseLayer() {
    // The children are unlinked from their voices before the voices are freed. The motion device
    // is stopped if a level is still active.
    Join(-1);
    CriticalSectionLock guard(frameLock_);
    UnlinkVoice(nullptr);
    children_.Clear();
    ReleaseSe();
    voices_.clear();  // deleted at once: a script leaves on the release thread
    music_.reset();
    if (motionActive_) SomDevice::Get().SendStop(nullptr, 0);
}

bool BaseLayer::Load(const char16_t* name, int entryId) {
    // A null name fails without touching any state. Otherwise both cursors and lengthFixed_ are
    // reset, so PollLoad computes the length again for the new script.
    if (!name) return false;
    dispatchPosition_ = triggerPosition_ = 0;
    textEnd_ = 0;
    motionEnd_ = 0;
    motionActive_ = false;
    lengthFixed_ = false;
    pictureOfEntry_.clear();
    return ScriptLoader::Load(name, entryId);
}

int BaseLayer::PollLoad() {
    const int result = ScriptLoader::PollLoad();
    // The length is computed once, at the first poll that returns 1. Until then lengthFixed_ is
    // false and both passes do nothing.
    if (result != 1 || lengthFixed_) return result;
    lengthFixed_ = true;
    const ScriptLength length = GetScriptLength();
    if (length.found) {
        scriptLength_ = length.frames;
    } else {
        // Without [Next] or [Exit] the scene lasts until the latest time any
        // known command names, and then ends the run (no next scene).
        scriptLength_ = 0;
        for (const ScriptEntry& entry : GetEntries()) {
            const CommandInfo* info = FindCommand(entry.command);
            if (!info || entry.arguments.size() != info->argumentCount) continue;
            // The first and last argument of each well-formed entry both count, and a one-argument
            // entry reads the same argument twice. Example: times of 120 and 300 frames raise the
            // length to at least 300.
            for (const std::string* time : {&entry.arguments.front(), &entry.arguments.back()}) {
                RefPtr<Variable> value = GetValueScope()->MakeValue("STR", *time);
                scriptLength_ = std::max(scriptLength_, TimecodeToFrames(value->GetString()));
            }
        }
    }
    // scriptEnd_ is absolute; scriptLength_ is relative to the origin.
    scriptEnd_ = Origin() + scriptLength_;
    // One slot per entry for the picture number made by its [CreateBG]; 0 means none.
    pictureOfEntry_.assign(GetEntryCount(), 0);
    return result;
}

// Always returns 1. dispatchPosition_ persists across frames, so each entry is dispatched at most
// once until Load or Restart. [MoveSom] and [PrintText] are left to TriggerPass.
int BaseLayer::DispatchPass(std::uint32_t now) {
    CriticalSectionLock guard(frameLock_);
    VariableScope* scope = GetValueScope();
    if (now < Origin() || !lengthFixed_ || !scope) return 1;
    const std::uint32_t rel = now - Origin();
    const std::vector<ScriptEntry>& entries = GetEntries();
    const unsigned count = GetEntryCount();
    for (; dispatchPosition_ < count; ++dispatchPosition_) {
        const ScriptEntry& entry = entries[dispatchPosition_];
        const Command command = CommandOf(entry.command);
        if (command == Command::kMoveSom || command == Command::kPrintText) continue;
        if (command == Command::kNext || command == Command::kExit) {
            // A [Next] or [Exit] with the wrong argument count is passed over without ending the
            // scene.
            if (entry.arguments.size() != 1) continue;
            // Both wait for the script's length, not for their own time.
            if (rel < scriptLength_ && engine_->GetSpeedIndex() != ScriptEngine::kFastestSpeedIndex) return 1;
            nextScriptName_ = command == Command::kNext ? engine_->SceneRouteNext() : std::u16string();
            continue;
        }
        RefPtr<ArgumentList> list(new ArgumentList);
        const std::size_t n = entry.arguments.size();
        bool expired = false;
        for (std::size_t i = 0; i < n && !expired; ++i) {
            RefPtr<Variable> value = scope->MakeValue("STR", entry.arguments[i]);
            // With more than one argument, the first argument's time holds the cursor until it
            // arrives, and a last time already passed drops the entry. Example: arguments 100, x,
            // 200 frames: at rel 50 the pass waits, at rel 150 it runs, at rel 250 it is skipped.
            // A one-argument entry never waits and runs unless its time has passed.
            const bool waits = i == 0 && n > 1;
            const bool last = i == n - 1;
            if (waits || last) {
                const std::uint32_t frames = TimecodeToFrames(value->GetString());
                if (waits && rel < frames) return 1;
                if (last && rel > frames) expired = true;
            }
            if (!expired) list->Append(value.Get());
        }
        if (expired) continue;
        // Lets a [CreateBG] record its picture number in this entry's slot.
        runningEntry_ = dispatchPosition_;
        HandleCommand(0, entry.command.c_str(), list.Get());
        runningEntry_ = kNoEntry;
    }
    return 1;
}

// triggerPosition_ is a cursor separate from DispatchPass's, over the same entries. textEnd_ is
// relative to the origin, like rel; once it has passed, the pending line count is reset to -1.
int BaseLayer::TriggerPass(std::uint32_t now) {
    CriticalSectionLock guard(frameLock_);
    VariableScope* scope = GetValueScope();
    if (now < Origin() || !lengthFixed_ || !scope) return 1;
    const std::uint32_t rel = now - Origin();
    if (textEnd_ < rel) message_.SetPendingLineCount(-1);

    // Motion plays only in replay mode with the device enabled. Otherwise [MoveSom] is neither
    // timed nor acted on.
    const bool motion = engine_->IsReplayMode() && GetSomDeviceEnabled();
    const std::vector<ScriptEntry>& entries = GetEntries();
    const unsigned count = GetEntryCount();
    auto text = [&](const std::string& argument) { return scope->MakeValue("STR", argument)->GetString(); };
    auto frames = [&](const std::string& argument) { return TimecodeToFrames(text(argument)); };
    // An entry that waits for its time holds back every later entry; the
    // rest of the frame's steps run all the same.
    for (; triggerPosition_ < count; ++triggerPosition_) {
        const std::vector<std::string>& args = entries[triggerPosition_].arguments;
        const CommandInfo* info = FindCommand(entries[triggerPosition_].command);
        // Unknown or miscounted entries are passed over without holding the cursor.
        if (!info || args.size() != info->argumentCount) continue;
        const bool timed = info->command == Command::kPrintText || info->command == Command::kPlayBgm ||
                           info->command == Command::kPlayMovie || info->command == Command::kCreateBG ||
                           (info->command == Command::kMoveSom && motion);
        // Only the timed commands wait here. The rest, such as [PlayVoice] and [PlaySe], run in
        // DispatchPass and are stepped past at once.
        if (timed && rel < frames(args[0])) break;
        switch (info->command) {
        // Arguments 1 and 2 go to the text history, the engine gets the index of the newest
        // history line, and argument 2 becomes the message text. Argument 3 sets when the text
        // ends.
        case Command::kPrintText: {
            TextHistory* history = GetTextHistory();
            const std::u16string line = text(args[2]);
            history->Add(text(args[1]), line);
            engine_->AddTextEntry(history, history->GetLineCount() - 1);
            message_.SetMessageText(line);
            textEnd_ = frames(args[3]);
            break;
        }
        case Command::kPlayBgm:
            // Hands the clip that HandleCommand loaded over to the engine, which releases
            // ownership here. If no clip is held, nothing happens.
            if (music_ && PlaysMusic()) engine_->RequestBgm(musicName_, 0, music_.release());
            break;
        case Command::kPlayMovie:
            // Voices that start later attach to the layer under this key.
            topPictureKey_ = kMovieName;
            break;
        case Command::kCreateBG:
            // 0 means this entry made no picture, because it failed, expired or has not run, and
            // then the top picture key stays as it was.
            if (triggerPosition_ < pictureOfEntry_.size() && pictureOfEntry_[triggerPosition_] > 0)
                topPictureKey_ = PictureLayerName(pictureOfEntry_[triggerPosition_]);
            break;
        case Command::kMoveSom: {
            if (!motion) break;
            const int level = scope->MakeValue("STR", args[1])->GetInt();
            if (level > 0) {
                // Only a positive level is sent. motionEnd_ is relative, like rel.
                SomDevice::Get().SendLevel(MoveSomLevelToValue(level), nullptr, 0);
                motionActive_ = true;
                motionEnd_ = frames(args[2]);
            }
            break;
        }
        default:
            break;
        }
    }
    if (motion && motionEnd_ < rel && motionActive_) {
        SomDevice::Get().SendStop(nullptr, 0);
        motionActive_ = false;
    }
    // These steps run on every call, even when an entry is holding the cursor.
    SetCurrentFrame(now);
    engine_->RetireEndedBgm(now, 0);
    ReleaseFinishedSe(now);
    DropFinishedVoice(now);
    children_.StepTweens(now, engine_->IsUserPaused());
    children_.RemoveFirstEnded(now, pictureCounter_);
    // Music, effects and voices advance only while a scene plays or during a restart jump.
    if (PlaysMusic()) {
        engine_->StartQueuedBgm(now);
        UpdateSe(now);
        UpdateVoices(now);
    }
    return children_.BuildDrawList(now);
}

bool BaseLayer::PlaysMusic() {
    return engine_->GetEngineState() == ScriptEngine::kStatePlay ||
           engine_->GetJumpMode() == ScriptEngine::kJumpRestart;
}

// Returns 0 only when a layer or clip cannot be made or loaded. An unknown command or a wrong
// argument count returns 1 before any lock is taken. t0 and t1 are absolute times from the first
// and last arguments; for one argument they are equal.
int BaseLayer::HandleCommand(int, const char* command, ArgumentList* list) {
    if (!command) return 1;
    const CommandInfo* info = FindCommand(command);
    const Arguments arguments(list);
    const unsigned n = arguments.Count();
    if (!info || n != info->argumentCount) return 1;
    CriticalSectionLock guard(frameLock_);
    const std::uint32_t t0 = arguments.Frames(0) + Origin();
    const std::uint32_t t1 = arguments.Frames(n - 1) + Origin();
    SceneObjects& makers = engine_->GetSceneObjects();
    switch (info->command) {
    case Command::kSkipFrame:
        // Stored as an absolute frame.
        skipTarget_ = t0;
        skipTargetSet_ = true;
        return 1;
    case Command::kCreateBG: {
        // The number is taken before the load, so a failed load still uses one up. A picture name
        // that is already taken makes AddChild drop the new layer while the slot still records the
        // number.
        const int number = ++pictureCounter_;
        const std::u16string file = arguments.Text(2);
        RefPtr<Layer> layer(makers.CreatePictureLayer(t0, speed_, t1));
        if (!layer || !layer->Load(file)) {
            DebugLog(u"CreateError File \"%s\"\n", file.c_str());
            return 0;
        }
        layer->SetPriority(kPicturePriority);
        layer->SetColor(0xFFFFFFFFu);
        layer->SetZoom(1.0f);
        layer->SetPosition(0, 0);
        layer->SetBlendMode(kBlendAlpha);
        if (runningEntry_ < pictureOfEntry_.size()) pictureOfEntry_[runningEntry_] = number;
        AddChild(PictureLayerName(number), std::move(layer));
        return 1;
    }
    case Command::kPlayMovie: {
        const std::u16string file = arguments.Text(1);
        RefPtr<Layer> layer(makers.CreateMovieLayer(t0, speed_, t1));
        if (layer) {
            layer->SetSize(canvasWidth_, canvasHeight_);
            // Argument 2 is passed through as the layer's loop flag.
            layer->SetLoopFlag(arguments.Int(2));
        }
        if (!layer || !layer->Load(file)) {
            DebugLog(u"CreateError File \"%s\"\n", file.c_str());
            return 0;
        }
        layer->SetPriority(kPicturePriority);
        layer->SetColor(0xFFFFFFFFu);
        layer->SetSourceRect(0, 1, canvasWidth_, canvasHeight_ + 1);
        layer->SetBlendMode(kBlendAlpha);
        AddChild(kMovieName, std::move(layer));
        return 1;
    }
    case Command::kBlackFade:
    case Command::kWhiteFade: {
        RefPtr<Layer> layer(makers.CreateFadeLayer(t0, speed_, t1));
        if (!layer) return 0;
        // Argument 1 chooses the direction, and t0 to t1 is the fade's span.
        const int fadeIn = IsFadeIn(arguments.Text(1));
        layer->SetSize(kFadeWidth, kFadeHeight);
        layer->SetPriority(kFadePriority);
        layer->SetSourceRect(0, 0, canvasWidth_, canvasHeight_);
        layer->SetBlendMode(kBlendAlpha);
        layer->StartFade(t0, t1, fadeIn);
        layer->SetColor((fadeIn ? kOpaque : 0) | (info->command == Command::kWhiteFade ? kWhite : 0));
        AddChild(kFadeName, std::move(layer));
        return 1;
    }
    case Command::kPlayVoice: {
        const std::u16string file = arguments.Text(1);
        // Argument 2 goes to the clip maker and argument 3 is the character name.
        std::unique_ptr<VoiceClip> voice(makers.CreateVoiceClip(t0, t1, arguments.Bool(2)));
        if (!voice || !voice->Open(file, false)) {
            DebugLog(u"CreateError File \"%s\"\n", file.c_str());
            return 0;
        }
        const std::u16string character = arguments.Text(3);
        voice->SetCharacterName(character);
        voices_.push_back(std::move(voice));
        // The character is also given to the newest picture layer, found by pictureCounter_, if
        // that layer is still a child.
        if (Layer* newest = children_.Find(PictureLayerName(pictureCounter_))) newest->SetCharacter(character);
        return 1;
    }
    case Command::kPlayBgm: {
        // When music is not playing, the command is ignored and counts as success. Otherwise the
        // previous clip is stopped and queued for deletion first.
        if (!PlaysMusic()) return 1;
        ReleaseMusic();
        musicName_ = arguments.Text(1);
        std::unique_ptr<StreamClip> clip(makers.CreateStreamClip(t0, t1));
        // The loop and intro files share the base name: theme gives theme_loop and theme_int.
        if (!clip || !clip->Open(musicName_ + kLoopSuffix, musicName_ + kIntroSuffix, true)) {
            DebugLog(u"CreateError File \"%s\"\n", musicName_.c_str());
            return 0;
        }
        music_ = std::move(clip);
        return 1;
    }
    case Command::kPlaySe: {
        const int slot = arguments.Int(1);
        // Slots outside 0 to kEffectSlotCount - 1 are ignored. A clip already in the slot is
        // stopped and queued for deletion, and the slot stays empty if the new file fails to open.
        if (slot < 0 || slot >= kEffectSlotCount) return 1;
        if (effects_[slot]) {
            effects_[slot]->Stop();
            DeleteLater(std::move(effects_[slot]));
        }
        const std::u16string file = arguments.Text(2);
        std::unique_ptr<StreamClip> clip(makers.CreateStreamClip(t0, t1));
        if (!clip || !clip->Open(file, std::u16string(), false)) {
            DebugLog(u"CreateError File \"%s\"\n", file.c_str());
            return 0;
        }
        effects_[slot] = std::move(clip);
        return 1;
    }
    case Command::kSetSelect: {
        // The choice window is absolute. Argument 1 is always a choice; argument 2 adds a second
        // one unless it reads NULL.
        choiceStart_ = t0;
        choiceEnd_ = t1;
        choiceTexts_[0] = arguments.Text(1);
        choiceCount_ = 1;
        const std::u16string second = arguments.Text(2);
        if (second != kNoSecondChoice) {
            choiceTexts_[1] = second;
            choiceCount_ = 2;
        }
        return 1;
    }
    default:
        return 1;
    }
}

void BaseLayer::AddChild(const std::u16string& name, RefPtr<Layer> layer) {
    // The transform is set before the name check. When the name is already in use, the new layer
    // is released and the existing one stays.
    layer->SetTransform(offsetX_, offsetY_, scale_);
    if (children_.Find(name)) {
        ReleaseLater(std::move(layer));
        return;
    }
    children_.Insert(name, layer.Get());
}

void BaseLayer::ReleaseMusic() {
    if (!music_) return;
    music_->Stop();
    DeleteLater(std::move(music_));
}

// Moving a finished clip out leaves its slot null, so it is not touched again.
void BaseLayer::ReleaseFinishedSe(std::uint32_t now) {
    for (auto& effect : effects_) {
        if (!effect || !effect->IsEndedAt(now)) continue;
        effect->Stop();
        DeleteLater(std::move(effect));
    }
}

// Null unlinks every layer's voice; otherwise only the layers linked to that voice are unlinked.
void BaseLayer::UnlinkVoice(VoiceClip* voice) {
    for (const auto& child : children_.GetLayers()) {
        VoiceClip* linked = child.second->GetVoice();
        if (linked && (!voice || linked == voice)) child.second->AttachVoice(nullptr, std::u16string(), 0);
    }
}

// At most one finished voice is dropped per call, and the return comes right after the erase.
// Other finished voices wait for later frames.
void BaseLayer::DropFinishedVoice(std::uint32_t now) {
    for (auto it = voices_.begin(); it != voices_.end(); ++it) {
        if (!(*it)->IsEndedAt(now)) continue;
        (*it)->Stop();
        UnlinkVoice(it->get());
        std::unique_ptr<VoiceClip> voice = std::move(*it);
        voices_.erase(it);
        DeleteLater(std::move(voice));
        return;
    }
}

// Volume and speed are applied again on every frame before PlayAt.
void BaseLayer::UpdateSe(std::uint32_t now) {
    const float level = engine_->GetVolumeAttenuation(kEffectVolumeKind);
    for (auto& effect : effects_) {
        if (!effect) continue;
        effect->SetVolume(level);
        effect->SetSpeed(speed_);
        effect->PlayAt(now);
    }
}

void BaseLayer::UpdateVoices(std::uint32_t now) {
    const float level = engine_->GetVolumeAttenuation(kVoiceVolumeKind);
    for (auto& voice : voices_) {
        voice->SetVolume(level);
        voice->SetSpeed(speed_);
        if (!voice->PlayAt(now)) continue;
        // Only a voice whose PlayAt returns true is attached to the layer under topPictureKey_ and
        // records that name.
        if (Layer* top = children_.Find(topPictureKey_)) top->AttachVoice(voice.get(), voice->GetCharacterName(), now);
        voice->SetTargetName(topPictureKey_);
    }
}

// Both cursors rewind, so every entry dispatches and triggers again from the new start t. Example:
// origin 100, t 400: the shift is 300 and a choice at 150 to 250 moves to 450 to 550. Voices are
// not released here.
int BaseLayer::Restart(std::uint32_t t) {
    CriticalSectionLock guard(frameLock_);
    dispatchPosition_ = triggerPosition_ = 0;
    scriptEnd_ = t + scriptLength_;
    message_.SetPendingLineCount(-1);
    // The choice and skip frames that stay are absolute: they move with the
    // origin, so a choice is not taken for one long past (and timed out)
    // before its entry runs again.
    const std::uint32_t shift = t - Origin();
    choiceStart_ += shift;
    choiceEnd_ += shift;
    skipTarget_ += shift;
    startFrame_ = t;
    std::fill(pictureOfEntry_.begin(), pictureOfEntry_.end(), 0);
    UnlinkVoice(nullptr);  // the layers may outlive the voices on the release thread
    children_.Clear();
    ReleaseSe();
    return 1;
}

// Pause uses the time t, while Resume takes no time for voices and effects.
int BaseLayer::Pause(std::uint32_t t) {
    CriticalSectionLock guard(frameLock_);
    for (auto& voice : voices_) voice->PauseAt(t);
    children_.PauseAll(t);
    for (auto& effect : effects_)
        if (effect) effect->PauseAt(t);
    return 1;
}

int BaseLayer::Resume(std::uint32_t t) {
    CriticalSectionLock guard(frameLock_);
    children_.ResumeAll(t);
    for (auto& voice : voices_) voice->Resume();
    for (auto& effect : effects_)
        if (effect) effect->Resume();
    return 1;
}

int BaseLayer::Seek(std::uint32_t t) {
    CriticalSectionLock guard(frameLock_);
    for (auto& voice : voices_) voice->Seek(t);
    children_.SeekAll(t);
    for (auto& effect : effects_)
        if (effect) effect->Seek(t);
    return 1;
}

int BaseLayer::SetSeVolume(float level) {
    CriticalSectionLock guard(frameLock_);
    for (auto& effect : effects_)
        if (effect) effect->SetVolume(level);
    return 1;
}

int BaseLayer::SetVoiceVolume(float level) {
    CriticalSectionLock guard(frameLock_);
    for (auto& voice : voices_) voice->SetVolume(level);
    return 1;
}

void BaseLayer::SetMute(int on) {
    CriticalSectionLock guard(frameLock_);
    for (auto& voice : voices_) voice->SetMute(on != 0);
    for (auto& effect : effects_)
        if (effect) effect->SetMute(on != 0);
}

void BaseLayer::SetCanvasSize(float width, float height) {
    canvasWidth_ = width;
    canvasHeight_ = height;
    SetContentSize(width, height);
}

// Each voice is unlinked from its layers before it is queued for deletion; the clear then drops
// the emptied pointers. Always returns 0.
int BaseLayer::StopVoices() {
    CriticalSectionLock guard(frameLock_);
    for (auto& voice : voices_) {
        voice->Stop();
        UnlinkVoice(voice.get());
        DeleteLater(std::move(voice));
    }
    voices_.clear();
    return 0;
}

void BaseLayer::ReleaseSe() {
    CriticalSectionLock guard(frameLock_);
    for (auto& effect : effects_) {
        if (!effect) continue;
        effect->Stop();
        DeleteLater(std::move(effect));
    }
}

// The render operations go through the children's draw list, which has its
// own lock; they take no frame lock, so a device reset on the main thread
// never waits for a pass.
bool BaseLayer::OnLostDevice() {
    // Both lists are called even when the first one fails.
    const bool drawn = children_.GetDrawList().OnLostDevice();
    return children_.GetAheadList().OnLostDevice() && drawn;
}

bool BaseLayer::OnResetDevice() {
    const bool drawn = children_.GetDrawList().OnResetDevice();
    return children_.GetAheadList().OnResetDevice() && drawn;
}

// The device work runs under the render mutex, taken before the frame lock
// in the order of the main thread's layout change (render mutex, then
// SetTransform).
int BaseLayer::MakeTexturesAhead(int budget) {
    // A budget of 0 or less returns 0 without taking either lock.
    if (budget <= 0) return 0;
    MutexLock render(DXGraphicBase::GetRenderMutex());
    CriticalSectionLock guard(frameLock_);
    return children_.MakeTexturesAhead(budget);
}
bool BaseLayer::PreRender() { return children_.GetDrawList().PreRender(); }

bool BaseLayer::Render() {
    // The sprite state block is applied before the children draw.
    ApplySpriteStateBlock();
    return children_.GetDrawList().Render();
}

bool BaseLayer::PostRender() { return children_.GetDrawList().PostRender(); }

void BaseLayer::Update(std::uint32_t t) {
    CriticalSectionLock guard(frameLock_);
    children_.UpdateAll(t);
}

int BaseLayer::SetSpeed(float factor) {
    CriticalSectionLock guard(frameLock_);
    speed_ = factor;
    for (auto& voice : voices_) voice->SetSpeed(factor);
    children_.SetSpeedAll(factor);
    for (auto& effect : effects_)
        if (effect) effect->SetSpeed(factor);
    return 1;
}

void BaseLayer::SetTransform(float x, float y, float scale) {
    // The children get the transform before the layer itself.
    CriticalSectionLock guard(frameLock_);
    children_.SetTransformAll(x, y, scale);
    Layer::SetTransform(x, y, scale);
}

// This overload seeks only the children; the uint32 Seek also seeks voices and effects.
void BaseLayer::Seek(std::int64_t frame) {
    CriticalSectionLock guard(frameLock_);
    children_.SeekAll(frame);
}

void BaseLayer::SetCurrentFrame(std::uint32_t t) {
    CriticalSectionLock guard(frameLock_);
    children_.SetCurrentFrameAll(t);
}
