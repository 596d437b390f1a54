#pragma once
// What the sound clips read from the engine and the options: the engine's
// speed factor (taken when a clip opens), the male-voice setting and mute.
// The engine installs its own settings; until then, and after it removes
// them, clips see speed 1.0, male voices on and mute off.
//
// Threads: installed and removed by the engine's owner while no clip is in
// use; the getters run on whichever thread owns a clip.
class ClipSettings {
public:
    virtual ~ClipSettings() = default;
    virtual float GetSpeedFactor() = 0;
    virtual bool GetMenVoice() = 0;
    virtual bool GetMute() = 0;
};

// Null restores the defaults. Does not take ownership.
void SetClipSettings(ClipSettings* settings);
ClipSettings& GetClipSettings();
