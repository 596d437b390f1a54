/*
 * Hands clips the installed settings through an atomic pointer, falling back to a built-in default
 * object while none is installed.
 */
#include "script/ClipSettings.h"

#include <atomic>

namespace {

class DefaultClipSettings final : public ClipSettings {
public:
    float GetSpeedFactor() override { return 1.0f; }
    bool GetMenVoice() override { return true; }
    bool GetMute() override { return false; }
};

DefaultClipSettings defaults;
// The pointee is never owned or deleted here.
std::atomic<ClipSettings*> installed{nullptr};

}  // namespace

void SetClipSettings(ClipSettings* settings) { installed.store(settings); }

ClipSettings& GetClipSettings() {
    ClipSettings* settings = installed.load();
    return settings ? *settings : defaults;
}
