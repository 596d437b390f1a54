/*
 * Reads the engine's keys out of the settings text, each looked up by a pattern of its bracketed
 * name followed by =", and keeps the three user choices in Config under their own keys. The
 * UseRedav choice falls back to the text's [RedavUsing] when Config holds no value of its own.
 */
#include "engine/EngineSettings.h"

#include "core/Config.h"
#include "core/IniText.h"

namespace {

// Each pattern ends with the opening quote, so IniText matches the key together with its quoted
// value.
constexpr char16_t kRedavUsing[] = u"[RedavUsing]=\"";
constexpr char16_t kScriptFolder[] = u"[ScriptFolder]=\"";
constexpr char16_t kSaveFileName[] = u"[SaveFileName]=\"";
constexpr char16_t kSaveConfig[] = u"[SaveConfig]=\"";
constexpr char16_t kFlagFileName[] = u"[FlagFileName]=\"";
constexpr char16_t kBackLogType[] = u"[BackLogType]=\"";

// Config.dat: the engine's three user choices.
const ConfigKey kAutoMode{u"AutoMode"};
const ConfigKey kUseRedav{u"UseRedav"};
const ConfigKey kAlreadyRead{u"AlreadyRead"};

// Returns an empty string when the pattern is absent, because that is the default passed in;
// callers treat an empty result as unset.
std::u16string ReadText(std::u16string_view settings, std::u16string_view pattern) {
    std::u16string value;
    IniText::GetString(&value, settings, pattern, u"");
    return value;
}

}  // namespace

namespace EngineSettings {

// The last argument is the default: [RedavUsing] reads as off and [BackLogType] as on when the
// text lacks the key.
bool ReadRedavUsing(std::u16string_view settings) { return IniText::GetBool(settings, kRedavUsing, 0) != 0; }
std::u16string ReadScriptFolder(std::u16string_view settings) { return ReadText(settings, kScriptFolder); }
std::u16string ReadSaveFileName(std::u16string_view settings) { return ReadText(settings, kSaveFileName); }
std::u16string ReadSaveConfig(std::u16string_view settings) { return ReadText(settings, kSaveConfig); }
std::u16string ReadFlagFileName(std::u16string_view settings) { return ReadText(settings, kFlagFileName); }
bool ReadBackLogType(std::u16string_view settings) { return IniText::GetBool(settings, kBackLogType, 1) != 0; }

}  // namespace EngineSettings

namespace EngineConfig {

bool ReadAutoMode() { return Config::GetBool(kAutoMode, 0) != 0; }
void WriteAutoMode(bool on) { Config::SetInt(kAutoMode, on ? 1 : 0); }
bool ReadUseRedav(std::u16string_view settings) {
    // The settings text only supplies the default here; a value already stored in Config wins.
    return Config::GetBool(kUseRedav, EngineSettings::ReadRedavUsing(settings) ? 1 : 0) != 0;
}
void WriteUseRedav(bool on) { Config::SetInt(kUseRedav, on ? 1 : 0); }
bool ReadAlreadyRead() { return Config::GetBool(kAlreadyRead, 1) != 0; }
void WriteAlreadyRead(bool on) { Config::SetInt(kAlreadyRead, on ? 1 : 0); }

}  // namespace EngineConfig
