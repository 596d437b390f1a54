#pragma once
// The engine's hold on one scene script: it makes and loads the script,
// reports when it is ready (loading the route table's next scene once when
// the script cannot be loaded), forwards the per-frame passes and the pause,
// resume, speed, seek, volume, mute and restart requests, records the scene
// start into the scene log, puts the script into the graphics base's draw
// list and moves the script's message lines and choice into the message
// window. Every forwarding operation returns 0 and does nothing until the
// script is loaded.
//
// Threads: the engine thread owns the handle. Pause, Resume, SetSpeed, Seek,
// the volumes, SetMute and ApplyLayout may also come from the main thread
// (its pause path and display switches); they hold the handle lock, under
// which the engine thread replaces or drops the script, so they never act on
// a script that is leaving.
#include <cstdint>
#include <mutex>
#include <string>

#include "core/RefObject.h"
#include "script/BaseLayer.h"

class ScriptEngine;

class ScriptHandle {
public:
    struct Layout {
        float x;
        float y;
        float scale;
    };
    // The script's placement for the 800 x 450 canvas: displayType 0 4:3,
    // 1 16:9 content; screenMode 0 windowed, 1 full screen.
    static Layout LayoutFor(int displayType, int screenMode);

    // engine outlives the handle.
    explicit ScriptHandle(ScriptEngine* engine);
    // Releases a script still held directly.
    ~ScriptHandle();
    ScriptHandle(const ScriptHandle&) = delete;
    ScriptHandle& operator=(const ScriptHandle&) = delete;

    // Releases a script still held (directly), makes a new one at origin
    // start and starts loading name.
    void Create(std::uint32_t start, const std::u16string& name, int entryId);
    // True once the script is loaded. A failed load starts one load of the
    // route table's next scene in its place (the engine's start script
    // becomes that scene); when there is none, or it fails too, the handle
    // has failed for good and answers false.
    bool IsReady();
    // The load and its fallback failed: nothing will become ready.
    bool HasFailed() const { return failed_; }
    // Waits up to timeoutMs, woken by the loader, until the script is ready
    // (true) or has failed (false).
    bool WaitReady(unsigned timeoutMs);

    int Dispatch(std::uint32_t frame);
    int Update(std::uint32_t frame);
    // Once per engine frame before Update: the choice and the message lines.
    void UpdateMessageWindow(std::uint32_t frame);
    int Pause(std::uint32_t t);
    int Resume(std::uint32_t t);
    int SetSpeed(float factor);
    int Seek(std::uint32_t t);
    int SetSeVolume(float level);
    int SetVoiceVolume(float level);
    void SetMute(int on);
    // Back to no choice shown; 0.
    int Restart(std::uint32_t t);
    void StopSounds();
    void RecordStart();
    // The scene starts to play: recorded, at the engine's speed, in the
    // draw list at order 0. 0.
    int Begin();
    void Show();
    void Hide();
    bool HideOnce();
    // Drops a loaded (or failed) script through the release thread.
    void Reset();
    // Takes over other's script and flags; other ends empty.
    void MoveFrom(ScriptHandle& other);
    bool HasScript() const { return script_.Get() != nullptr; }
    bool IsLoaded() const { return loaded_; }

    // Need a script; 0 or empty without one.
    std::uint32_t GetEndFrame() const;
    std::uint32_t GetSkipTarget() const;
    std::u16string GetNextScriptName() const;
    BaseLayer* GetScript() const { return script_.Get(); }

    // Makes the textures of at most `budget` of the script's pictures ahead
    // of their first frame; returns how many. 0 until loaded.
    int MakeTexturesAhead(int budget);
    // A device loss and reset for a script that is not in the draw list (a
    // preloaded one, whose pictures may have textures made ahead). Any
    // thread, under the render mutex.
    void OnLostDevice();
    void OnResetDevice();

    void EndChoice();
    void ShowChoiceTexts();
    void ApplyLayout();

private:
    // Takes the script out under the handle lock and clears the flags.
    RefPtr<BaseLayer> TakeScript();

    ScriptEngine* engine_;

    // Written by the engine thread under lock_; read by it without the lock
    // and by other threads under it.
    mutable std::mutex lock_;
    RefPtr<BaseLayer> script_;
    bool loaded_ = false;

    // Engine thread only.
    bool hidden_ = false;
    bool choicesShown_ = false;
    bool choiceDecided_ = false;
    bool fallbackStarted_ = false;
    bool failed_ = false;
};
