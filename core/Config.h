#pragma once
// The user settings store: the whole of Config.dat as one settings text held
// for the run. Loaded at start-up, changed in memory by SetInt, written by
// Save. Every operation holds one process-wide lock, since the main thread
// and the engine thread both use it.
#include <string>
#include <string_view>
#include <vector>

// A key of the store that a reader reads or writes, declared beside the code
// that uses it, at namespace scope: `const ConfigKey kMute{u"Mute"};`. So it
// is known before the program starts and lives in the reader's own object
// file, linked whenever the reader is. A text that no longer fits in the file
// keeps the entries of exactly the declared keys.
class ConfigKey {
public:
    explicit ConfigKey(const char16_t* name);
    ConfigKey(const ConfigKey&) = delete;
    ConfigKey& operator=(const ConfigKey&) = delete;
    operator std::u16string_view() const { return name_; }

private:
    const char16_t* name_;
};

class Config {
public:
    // Reads the file named by [ConfigFile] of the engine settings text. A
    // file that cannot be read (or a "DFLT" one that does not inflate) gives
    // the fresh settings text. False only when [ConfigFile] is empty.
    static bool Load();
    // Writes the text compressed, replacing the file as one step. A text that
    // does not fit in the file (at most 1024 bytes, and so when read back) is
    // first cut down to the entries of the declared keys, with the values
    // their readers see; other text is kept while it fits. False, with the previous file
    // untouched, when the write fails.
    static bool Save();
    // The two steps without the file: LoadData takes the bytes of a Config.dat
    // (plain, or "DFLT" and deflated) and SaveData makes them, cutting the
    // text as Save does; false, with out left empty, when it cannot be stored.
    static void LoadData(const unsigned char* bytes, int size);
    static bool SaveData(std::vector<unsigned char>* out);

    static int GetBool(std::u16string_view key, int fallback);
    static int GetInt(std::u16string_view key, int fallback);
    static void GetString(std::u16string* out, std::u16string_view key, std::u16string_view fallback);
    // Replaces the key's line, or appends one; the file waits for Save.
    static bool SetInt(std::u16string_view key, int value);

    // The declared keys, and the keys asked for (read or set) since the
    // program started, each sorted: a program's tests check that it uses no
    // key it did not declare before it started.
    static std::vector<std::u16string> DeclaredKeys();
    static std::vector<std::u16string> KeysUsed();

    // The whole settings text.
    static std::u16string GetText();
};
