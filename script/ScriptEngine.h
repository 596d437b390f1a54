#pragma once
// What a scene script and its handle ask of the engine that plays them: its
// state, clock speed and modes, the music channel, the route table, the scene
// log, the option values, the message window and the makers of layers and
// clips. FILMEngine implements it; tests use a fake.
//
// Threads: scripts call it from the engine thread only, from inside their
// passes with their frame lock held; so no call may wait for a lock that a
// thread holds while it pauses or resumes the script.
#include <cstdint>
#include <string>

class MessageWindow;
class SceneObjects;
class StreamClip;
class TextHistory;
class VariableTable;

class ScriptEngine {
public:
    // Engine states.
    enum { kStateIdle = 0, kStatePlay = 1, kStateFadeOut = 2, kStateScreen = 3, kStateJump = 4, kStateScreenMode = 5 };
    // Jump modes.
    enum { kJumpNone = 0, kJumpRestart = 1, kJumpSkip = 2 };
    // Speed index of x32, at which scripts do not wait at their end.
    static constexpr int kFastestSpeedIndex = 4;

    virtual ~ScriptEngine() = default;

    virtual int GetEngineState() = 0;
    virtual int GetJumpMode() = 0;
    // 0 to 4 for x1, x2, x4, x16, x32.
    virtual int GetSpeedIndex() = 0;
    virtual float GetSpeedFactor() = 0;
    virtual bool IsReplayMode() = 0;
    // Paused by the player (a move tween holds while it is).
    virtual bool IsUserPaused() = 0;
    virtual bool IsAutoMode() = 0;
    virtual bool IsSkipAllowed() = 0;

    // A choice plays at x1: switch, remembering the speed before; restore it.
    virtual void SwitchSpeedIndex(int index) = 0;
    virtual void RestoreSpeedIndex() = 0;
    virtual void SetChoiceActive(bool active) = 0;
    // System sounds: 2 a choice made, 3 a choice cancelled or timed out.
    virtual void PlaySystemSe(int kind) = 0;
    // An answer drawn at random when a choice times out in auto mode:
    // 0 to range - 1.
    virtual int DrawRandom(int range) = 0;

    // Music: takes ownership of clip (which may be null).
    virtual void RequestBgm(const std::u16string& name, int flags, StreamClip* clip) = 0;
    virtual void RetireEndedBgm(std::uint32_t now, int flags) = 0;
    virtual void StartQueuedBgm(std::uint32_t now) = 0;

    // The route table's next scene; empty when the route has ended.
    virtual std::u16string SceneRouteNext() = 0;
    virtual void SetStartScript(const std::u16string& name) = 0;

    // The scene log.
    virtual void AddTextEntry(TextHistory* history, int lineId) = 0;
    virtual void RecordScriptStart(const std::u16string& name, int entryId, VariableTable* startVariables) = 0;

    // Option values: volume attenuation levels (0 voice, 1 effects, 2 music)
    // from -10 to 0, the male-voice setting and mute.
    virtual float GetVolumeAttenuation(int kind) = 0;
    virtual bool GetMenVoice() = 0;
    virtual bool GetMute() = 0;

    // What a script load reads: the engine's flag tables and [ScriptFolder].
    virtual VariableTable* GetGlobalFlags() = 0;
    virtual VariableTable* GetSystemFlags() = 0;
    virtual std::u16string GetScriptFolder() = 0;

    virtual MessageWindow* GetMessageWindow() = 0;
    virtual SceneObjects& GetSceneObjects() = 0;
};
