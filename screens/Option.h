#pragma once
// The settings screen: three volume levels (music, effects, voices), the
// message text switch (TextView), the male-voice switch (MenVoice), mute, the
// display type (4:3 or 16:9) and the screen mode (windowed or full screen).
// Every change goes to the settings store at once and to the sounds through
// the OptionHost.
//
// The values themselves are process-wide and live for the whole run, open or
// not: the engine, the script handles, the message window, the clips and the
// main module read them through the static getters from any thread.
//
// Threads: the values are atomics. They are written by the thread that runs
// the screen (the main thread from the title, the engine thread in a game),
// by LoadSettings (main thread, when the engine attaches, before any run or
// screen) and the engine thread's text-view hot key; those never run at the
// same time. The two pending display switches are set by the screen's
// thread (or the engine's own screen-mode change) and taken by the main
// thread's ApplyPendingFullScreen/ApplyPendingAspect.
#include <atomic>

#include "screens/menuBase.h"

// What the screen changes on the running game. The engine implements it (the
// main module from the title); tests use a fake. Volumes are attenuations
// from -10 (silence) to 0.
class OptionHost {
public:
    virtual ~OptionHost() = default;
    // The game's music (FILMEngine::SetBgmVolume).
    virtual void SetBgmVolume(float attenuation) = 0;
    // On the engine's current script handle; nothing when none runs (the title).
    virtual void SetSeVolume(float attenuation) = 0;
    virtual void SetVoiceVolume(float attenuation) = 0;
    // All music, voices and effects (FILMEngine::SetMute).
    virtual void SetMute(int mute) = 0;
    // Around a screen-mode switch (ExeModule::PauseTitleBgm / ResumeTitleBgm).
    virtual void PauseTitleBgm() = 0;
    virtual void ResumeTitleBgm() = 0;
    // After a display switch made by the main thread during a game: the
    // current script handle's layout and the message window's layout. Called
    // on the main thread with the render mutex held.
    virtual void ApplyLayout() = 0;
};

class Option : public menuBase {
public:
    static constexpr int kMaxLevel = 10;
    static constexpr int kButtonCount = 17;  // buttons 0-16; 17-46 are the gauge cells
    static constexpr int kClose = 16;
    // GetVolumeAttenuation kinds.
    static constexpr int kVoice = 0;
    static constexpr int kEffects = 1;
    static constexpr int kMusic = 2;

    // optionHost may be null (no game to tell); both outlive the screen.
    // Clears the motion device's enable flag.
    Option(ScreenHost* host, OptionHost* optionHost);

    int Create() override;
    // Drops a display switch the main thread has not applied yet, stops the
    // motion device when it is enabled, frees the sprites.
    int Destroy() override;
    void DrawContents() override;
    int OnCommand(int index) override;

    // Reads the six keys from the settings store, levels clamped to 0-10 and
    // switches normalised to 0/1. Main thread, at the engine's first use.
    static void LoadSettings();
    // (10 - level) x -1.0 for kind 0 voice, 1 effects, 2 music; 0 for any other.
    static float GetVolumeAttenuation(int kind);
    static int GetLevel(int kind);
    static int GetTextView();
    // Stores TextView (0/1) and writes its key.
    static void SetTextView(int view);
    static int GetMenVoice();
    static int GetMute();
    // Level - 1 when down (at least 0), else + 1 (at most 10).
    static void StepLevel(int* level, int down);

    // Set when the music level or mute changed; the main module takes them
    // while the screen runs from the title, so the title music follows.
    static int TakeMusicChanged();
    static int TakeMuteChanged();

    // The engine's own screen-mode change: the main thread switches at its next poll.
    static void RequestScreenModeSwitch();
    static int IsScreenModeSwitchPending();
    static int IsAspectSwitchPending();
    // Main thread, at every poll of the running engine: a pending switch is
    // taken (also when it cannot be applied: no windowed mode, a failed
    // reset) and, when the display changed, the game is laid out again.
    void ApplyPendingFullScreen();
    void ApplyPendingAspect();

protected:
    void Navigate(int direction) override;
    // Cancel and right click write Config.dat and close.
    bool OnBack() override;

private:
    // Music, effects or voices: level := value (clamped), written and applied.
    void ChangeLevel(int kind, int level);
    void SwitchAspect();
    void SwitchScreenMode();

    OptionHost* optionHost_;
};
