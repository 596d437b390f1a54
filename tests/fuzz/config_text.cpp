// Config.dat and the settings files are data from outside. Each input is read
// as a Config.dat (plain or "DFLT"), whose text must save and load back
// unchanged when it fits, and as a settings file read through the pack
// reader, whose entries are looked up as the graphics, sound and pack start-up
// code looks them up.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/Config.h"
#include "core/IniText.h"
#include "core/SettingsFile.h"
#include "platform/win_text.h"

namespace {

const std::uint8_t* g_data;
std::size_t g_size;

// The pack reader over the current input; it reports the whole size, which
// the caller must clamp to its buffer.
bool ReadInput(const char16_t*, unsigned char* buffer, int capacity, int* size) {
    if (g_size > 0) std::memcpy(buffer, g_data, std::min(g_size, static_cast<std::size_t>(capacity)));
    *size = static_cast<int>(std::min<std::size_t>(g_size, 1 << 30));
    return true;
}

// Every Config.dat key the program reads.
constexpr const char16_t* kConfigKeys[] = {
    u"BgmVolume", u"DX8SDeviceName", u"DX9GDeviceName", u"DisplayType", u"Format", u"Mute",
    u"SeVolume",  u"TextView",       u"VoiceVolume",    u"WindowHeight", u"WindowMode", u"WindowWidth",
};

// Entries of the settings files and the engine text.
constexpr const char16_t* kIniPatterns[] = {
    u"[DisplayWidthSize]=\"", u"[DisplayHeightSize]=\"", u"[WindowModeUseable]=\"", u"[WideModeUseable]=\"",
    u"[DisplayMode]=\"",      u"[FileNum]=\"",           u"[FileExtend]=\"",        u"[Directory]=\"",
    u"[CDDirectory]=\"",      u"[UseLocalFileFirst]=\"", u"[ConfigFile]=\"",        u"[Width]=\"",
    u"[Height]=\"",           u"[Name]=\"",           u"[Channels]=\"",         u"[SamplePerSec]=\"",
    u"[BlockAlign]=\"",       u"[BitsPerSample]=\"",
};

// The values of a repeated entry, read as the start-up code reads them: each
// search starts behind the previous occurrence.
void ReadRepeated(std::u16string_view text, std::u16string_view pattern, int count) {
    std::size_t from = 0;
    for (int i = 0; i < count && i < 64; ++i) {
        const std::size_t at = text.find(pattern, from);
        if (at == std::u16string_view::npos) break;
        std::u16string value;
        IniText::ExtractValue(&value, text.substr(at), pattern);
        if (value.find_first_of(u"\",") != std::u16string::npos) __builtin_trap();
        from = at + pattern.size();
    }
}

void ConfigFile() {
    Config::LoadData(g_data, static_cast<int>(g_size));
    // One search per key (GetInt and GetBool search as GetString does), then
    // both conversions of the value.
    for (const char16_t* key : kConfigKeys) {
        std::u16string value;
        Config::GetString(&value, key, u"");
        IniText::ToInt(value, 0);
        IniText::ToBool(value, 0);
    }
    // Every text is stored, cut to the engine's keys when it does not fit,
    // and reads back as the store holds it after the save.
    std::vector<unsigned char> file;
    if (!Config::SaveData(&file)) __builtin_trap();
    if (file.size() > static_cast<std::size_t>(kSettingsFileMaxSize)) __builtin_trap();
    const std::u16string text = Config::GetText();
    Config::LoadData(file.data(), static_cast<int>(file.size()));
    if (Config::GetText() != text) __builtin_trap();
    // A changed entry is found again.
    Config::SetInt(u"SeVolume", -12345);
    if (Config::GetInt(u"SeVolume", 0) != -12345) __builtin_trap();
}

void SettingsFile() {
    unsigned char buffer[kSettingsFileMaxSize];
    int size = -1;
    if (!ReadSettingsFile(u"Ini/DX9Graphic.ini", buffer, &size) || size < 0 || size > kSettingsFileMaxSize)
        __builtin_trap();
    std::u16string text;
    win::AnsiToWide(std::string_view(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(size)), &text);
    for (const char16_t* pattern : kIniPatterns) {
        std::u16string value;
        IniText::GetString(&value, text, pattern, u"");
        IniText::ToInt(value, 0);
        IniText::ToBool(value, 0);
    }
    ReadRepeated(text, u"[DisplayPixelMode]=\"", IniText::GetInt(text, u"[DisplayMode]=\"", 0));
    ReadRepeated(text, u"[File]=\"", IniText::GetInt(text, u"[FileNum]=\"", 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool installed = (SetPackSettingsReader(&ReadInput), true);
    (void)installed;
    g_data = data;
    g_size = size;
    ConfigFile();
    SettingsFile();
    return 0;
}
