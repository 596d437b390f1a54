#pragma once
// The process's sound device and its primary buffer. Process-wide state with
// no instances: Init and Term run on the main thread, CreateBuffer on the
// player threads in between; one lock makes them exclusive.
#include <string>
#include <vector>

#include "platform/dsound.h"

class DXSoundBase {
public:
    // Reads the primary format from the sound settings file named by the
    // engine settings ([DXSoundBase]), picks the device named by the user's
    // DX8SDeviceName (the default one when none matches) and opens it. False
    // on any failure, and when already initialised.
    static bool Init();
    // What made the last Init fail, for the user; empty after a success.
    static std::u16string GetFailure();
    // Restores the primary volume found by Init and lets the device go.
    // Buffers made by CreateBuffer must be released first.
    static void Term();
    // A secondary buffer with one reference for the caller; false when not
    // initialised or when the device refuses the description.
    static bool CreateBuffer(const dsound::DSBUFFERDESC* desc, dsound::Buffer** out);

    static bool IsInitialized();
    // The index of the first description equal to `wanted` (same UTF-16 code
    // units), or -1 for the default device. An empty name always means the
    // default device, even when a device reports an empty description.
    static int FindDevice(const std::vector<std::u16string>& descriptions, const std::u16string& wanted);
    // The primary format that Init read.
    static dsound::WAVEFORMATEX GetPrimaryFormat();

private:
    static bool ReadIni(const std::u16string& text);
    static bool SelectDevice();
    static bool Fail(std::u16string cause);
};
