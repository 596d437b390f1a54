#pragma once
// The engine's own settings, read from the text of Ini/FILMEngine.ini (the
// engine keeps the text and reads a key again whenever it needs it), and the
// three user choices the engine keeps in Config.dat.
#include <string>
#include <string_view>

namespace EngineSettings {

// [RedavUsing], default off: the default of Config.dat's "UseRedav".
bool ReadRedavUsing(std::u16string_view settings);
// [ScriptFolder], default empty: the folder prefix of every scene script path.
std::u16string ReadScriptFolder(std::u16string_view settings);
// [SaveFileName], default empty: the slot file name, a format of the slot
// number (see SaveSlots.h for the formats that are accepted).
std::u16string ReadSaveFileName(std::u16string_view settings);
// [SaveConfig], default empty: the GlobalFlags name of a slot's header text,
// a format of the slot number.
std::u16string ReadSaveConfig(std::u16string_view settings);
// [FlagFileName], default empty (no flag file).
std::u16string ReadFlagFileName(std::u16string_view settings);
// [BackLogType], default on: the text history shows vertical text.
bool ReadBackLogType(std::u16string_view settings);

}  // namespace EngineSettings

// Config.dat's engine keys. Writes change the settings in memory; Config::Save
// stores them. Any thread (Config takes its own lock).
namespace EngineConfig {

// "AutoMode", default off: read at the start of every run, written at every
// toggle.
bool ReadAutoMode();
void WriteAutoMode(bool on);
// "UseRedav", default [RedavUsing] of the engine settings text.
bool ReadUseRedav(std::u16string_view settings);
void WriteUseRedav(bool on);
// "AlreadyRead", default on: the fast speeds and the skip act on every scene.
bool ReadAlreadyRead();
void WriteAlreadyRead(bool on);

}  // namespace EngineConfig
