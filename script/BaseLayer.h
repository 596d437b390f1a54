#pragma once
// One scene script while it plays. The entries its loader read become
// pictures, movies, colour fades, music, effects, voices, message lines, a
// choice, a skip point and the name of the next scene, each at its frame.
//
// Each engine frame the engine runs the dispatch pass a preroll ahead (so
// that layers and clips are made and start loading before they are due, and
// the next scene is named a preroll before this one ends), then, while the
// frame is drawn, the handle's message window update and the trigger pass
// for the frame itself. Both passes keep their own position in the entry
// list and only move forward.
//
// Times in the script are relative to the timeline origin, the start frame
// of the Layer part (moved by Restart); layers and clips are made with
// absolute frames. The script is itself a Layer that stands in the graphics
// base's draw list at order 0 and draws its children through their table.
//
// Threads: everything runs on the engine thread, except Pause and Resume,
// which the main thread's pause path may call too, and the load, which runs
// on the loader thread. The frame lock serialises every operation that
// touches the children, voices or effects, so a pause asked for during a
// pass waits for its end. Layers and clips leave through the release thread.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Sync.h"
#include "script/Layer.h"
#include "script/LayerTable.h"
#include "script/MessageText.h"
#include "script/ScriptCommandHandler.h"
#include "script/ScriptLoader.h"

class ScriptEngine;
class StreamClip;
class VoiceClip;

// The frames the dispatch pass runs ahead of the drawn frame.
constexpr std::uint32_t kPrerollFrames = 22;

// 1 for "IN", 0 for anything else.
int IsFadeIn(std::u16string_view word);

class BaseLayer : public Layer, public ScriptLoader, public ScriptCommandHandler {
public:
    static constexpr int kEffectSlotCount = 8;
    static constexpr float kCanvasWidth = 800.0f;
    static constexpr float kCanvasHeight = 450.0f;

    // engine outlives the script. start is the timeline origin; end plays no
    // part. The engine's flag tables and script folder are taken for loads.
    BaseLayer(ScriptEngine* engine, std::uint32_t start, float speed, std::uint32_t end);
    // Waits for the loader, then drops children, effects, voices and music.
    ~BaseLayer() override;

    int AddRef() override { return Layer::AddRef(); }
    int Release() override { return Layer::Release(); }

    // Starts loading the script name: the passes start again from the first
    // entry. False for a null name or when the loader cannot start.
    bool Load(const char16_t* name, int entryId);
    // A script loads only through Load(name, entryId): true, loads nothing.
    bool Load(const std::u16string& name) override { return true; }
    // As ScriptLoader::PollLoad; the first 1 also fixes the length and end.
    int PollLoad();

    // Both return 1, the trigger pass the result of building the draw list.
    int DispatchPass(std::uint32_t now);
    int TriggerPass(std::uint32_t now);
    int HandleCommand(int reserved, const char* command, ArgumentList* arguments) override;

    // Moves the origin to t and replays every entry from the start: the
    // children and effects go; voices, music, choice data, the skip target
    // (both moved with the origin), the motion state, the top picture key and
    // the picture counter stay.
    int Restart(std::uint32_t t);
    int Pause(std::uint32_t t) override;
    int Resume(std::uint32_t t) override;
    // Every voice, child and effect to frame t.
    int Seek(std::uint32_t t);
    int SetSeVolume(float level);
    int SetVoiceVolume(float level);
    void SetMute(int on);
    // The content size of new children.
    void SetCanvasSize(float width, float height);
    // Stops and drops every voice; 0.
    int StopVoices();
    // Stops and drops every effect.
    void ReleaseSe();
    void SetMessageText(std::u16string_view text) { message_.SetMessageText(text); }
    int LayoutRuby(std::u16string_view text, std::size_t index, int baseCount, int line) {
        return message_.LayoutRuby(text, index, baseCount, line);
    }

    // Makes the textures of at most `budget` children ahead of their first
    // frame (see LayerTable); returns how many. Engine thread.
    int MakeTexturesAhead(int budget);

    // Layer operations: the children's draw list does the drawing; a device
    // loss and reset also reach the children whose textures were made ahead.
    bool OnLostDevice() override;
    bool OnResetDevice() override;
    bool PreRender() override;
    bool Render() override;
    bool PostRender() override;
    LayerTable* GetChildren() override { return &children_; }
    void Update(std::uint32_t t) override;
    int SetSpeed(float factor) override;
    void SetTransform(float x, float y, float scale) override;
    void Seek(std::int64_t frame) override;
    void SetCurrentFrame(std::uint32_t t) override;

    // Readers for the handle (engine thread).
    const std::u16string& GetNextScriptName() const { return nextScriptName_; }
    // Origin + length.
    std::uint32_t GetScriptEndFrame() const { return scriptEnd_; }
    std::uint32_t GetScriptLengthFrames() const { return scriptLength_; }
    // The [SkipFRAME] target, or the end frame for a script without one.
    std::uint32_t GetSkipTarget() const { return skipTargetSet_ ? skipTarget_ : scriptEnd_; }
    int GetChoiceCount() const { return choiceCount_; }
    const std::u16string& GetChoiceText(int item) const { return choiceTexts_[item]; }
    std::uint32_t GetChoiceStart() const { return choiceStart_; }
    std::uint32_t GetChoiceEnd() const { return choiceEnd_; }
    // -2 undecided, -1 no choice made, else the chosen item.
    int GetChoiceResult() const { return choiceResult_; }
    void SetChoiceResult(int result) { choiceResult_ = result; }
    MessageText& GetMessage() { return message_; }
    const std::u16string& GetTopPictureKey() const { return topPictureKey_; }
    int GetPictureCounter() const { return pictureCounter_; }
    bool IsMotionActive() const { return motionActive_; }
    std::size_t GetVoiceCount() const { return voices_.size(); }
    StreamClip* GetEffect(int slot) const { return effects_[slot].get(); }
    StreamClip* GetMusicClip() const { return music_.get(); }
    const std::u16string& GetMusicName() const { return musicName_; }

private:
    void ReleaseFinishedSe(std::uint32_t now);
    void DropFinishedVoice(std::uint32_t now);
    void UpdateSe(std::uint32_t now);
    void UpdateVoices(std::uint32_t now);
    // Clears every child's lip-sync link to voice (null: to any voice).
    void UnlinkVoice(VoiceClip* voice);
    // Places the layer as the script is placed and adds it under name; a
    // name in use keeps its older layer and the new one leaves.
    void AddChild(const std::u16string& name, RefPtr<Layer> layer);
    void ReleaseMusic();
    bool PlaysMusic();
    std::uint32_t Origin() const { return startFrame_; }

    ScriptEngine* engine_;

    // Engine thread only.
    std::u16string nextScriptName_;
    std::u16string choiceTexts_[2];
    int choiceCount_ = 0;
    int choiceResult_ = -2;
    std::uint32_t scriptEnd_ = 0;
    std::uint32_t scriptLength_ = 0;
    bool lengthFixed_ = false;
    std::uint32_t choiceStart_ = 0;
    std::uint32_t choiceEnd_ = 0;
    std::uint32_t skipTarget_ = 0;
    bool skipTargetSet_ = false;
    MessageText message_;
    std::uint32_t textEnd_ = 0;  // relative
    unsigned dispatchPosition_ = 0;
    unsigned triggerPosition_ = 0;
    // The entry the dispatch pass is running, and the picture number each
    // executed [CreateBG] entry made (0 none), so that the trigger pass names
    // the picture that starts, not the newest one made ahead of it.
    unsigned runningEntry_ = ~0u;
    std::vector<int> pictureOfEntry_;
    std::uint32_t motionEnd_ = 0;  // relative
    bool motionActive_ = false;
    std::u16string topPictureKey_;
    int pictureCounter_ = 0;
    float canvasWidth_ = kCanvasWidth;
    float canvasHeight_ = kCanvasHeight;
    std::unique_ptr<StreamClip> music_;
    std::u16string musicName_;

    // Taken by every operation on the children, voices and effects below;
    // the main thread's pause path takes it too.
    CriticalSection frameLock_;
    LayerTable children_;                                     // guarded by frameLock_
    std::vector<std::unique_ptr<VoiceClip>> voices_;          // guarded by frameLock_
    std::unique_ptr<StreamClip> effects_[kEffectSlotCount];   // guarded by frameLock_
};
