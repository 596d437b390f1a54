#include "core/Config.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "core/Compression.h"
#include "core/EngineIni.h"
#include "core/IniText.h"
#include "core/SettingsFile.h"
#include "core/Sync.h"
#include "platform/win_text.h"

namespace {

constexpr char16_t kFreshText[] = u"< Config.dat >\n";
constexpr char kCompressedTag[4] = {'D', 'F', 'L', 'T'};
constexpr int kTagSize = 4;

struct Store {
    CriticalSection lock;
    std::u16string text;
    std::u16string path;
    // Every key asked for since the program started.
    std::set<std::u16string> used;
};

// The keys that the readers declare; made on first use, as declarations run
// while the program's static objects are made, in no set order.
struct KeyDeclarations {
    CriticalSection lock;
    std::set<std::u16string> names;
};

KeyDeclarations& TheDeclaredKeys() {
    static KeyDeclarations keys;
    return keys;
}

std::vector<std::u16string> Sorted(const std::set<std::u16string>& names) {
    return std::vector<std::u16string>(names.begin(), names.end());
}

Store& TheStore() {
    static Store store;
    return store;
}

std::u16string Pattern(std::u16string_view key) {
    std::u16string p = u"[";
    p += key;
    p += u"]=\"";
    return p;
}

// The settings text of the bytes of a Config.dat; the fresh text when they
// do not hold one.
std::u16string TextOfFile(const unsigned char* bytes, int size) {
    char inflated[kSettingsFileMaxSize];
    const char* text = reinterpret_cast<const char*>(bytes);
    int length = size;
    if (size >= kTagSize && std::memcmp(bytes, kCompressedTag, kTagSize) == 0) {
        length = InflateBuffer(bytes + kTagSize, size - kTagSize, inflated, kSettingsFileMaxSize);
        if (length < 0) return kFreshText;
        text = inflated;
    }
    std::u16string wide;
    if (!win::AnsiToWide(std::string_view(text, static_cast<std::size_t>(length)), &wide)) return kFreshText;
    return wide;
}

// The file bytes of a settings text; empty when it cannot be stored.
std::vector<unsigned char> FileOfText(const std::u16string& text) {
    std::string ansi;
    // The reader inflates into kSettingsFileMaxSize bytes: a longer text
    // could be written but never read back.
    if (!win::WideToAnsi(text, &ansi) || ansi.size() > kSettingsFileMaxSize) return {};
    std::vector<unsigned char> file(kSettingsFileMaxSize);
    std::memcpy(file.data(), kCompressedTag, kTagSize);
    int packed = DeflateBuffer(ansi.data(), static_cast<int>(ansi.size()), file.data() + kTagSize,
                               kSettingsFileMaxSize - kTagSize, Z_DEFAULT_COMPRESSION);
    if (packed < 0) return {};
    file.resize(static_cast<std::size_t>(kTagSize + packed));
    return file;
}

// Whether the entry of this value would hold the opening of a key's entry: a
// value that runs into a joined entry ("4[MenVoice]=") gets back the quote
// that entry's opening lost, and would hide the entry itself.
bool OpensAnEntry(const std::u16string& value, const std::vector<std::u16string>& keys) {
    const std::u16string closed = value + u"\"";
    return std::any_of(keys.begin(), keys.end(),
                       [&](const std::u16string& key) { return closed.find(Pattern(key)) != std::u16string::npos; });
}

// A text that fits in the file: the entries of the declared keys that text
// holds, each with the value its reader sees there. Anything else (keys no
// reader declares, comments, stray bytes) is dropped, and so is an entry that
// would not fit (a long device name) or would hide another.
std::u16string DeclaredKeysOf(const std::u16string& text) {
    const std::vector<std::u16string> keys = Config::DeclaredKeys();
    std::u16string kept = kFreshText;
    for (const std::u16string& key : keys) {
        const std::u16string pattern = Pattern(key);
        if (text.find(pattern) == std::u16string::npos) continue;
        std::u16string value;
        IniText::GetString(&value, text, pattern, u"");
        if (OpensAnEntry(value, keys)) continue;
        std::u16string longer = kept + pattern + value + u"\"\n";
        if (!FileOfText(longer).empty()) kept = std::move(longer);
    }
    return kept;
}

// The file bytes of the store's text. A text that does not fit would stop
// every later save, so the store keeps only the declared keys from then on.
std::vector<unsigned char> FileOfStore(Store& store) {
    std::vector<unsigned char> file = FileOfText(store.text);
    if (file.empty()) {
        store.text = DeclaredKeysOf(store.text);
        file = FileOfText(store.text);
    }
    return file;
}

}  // namespace

ConfigKey::ConfigKey(const char16_t* name) : name_(name) {
    KeyDeclarations& keys = TheDeclaredKeys();
    CriticalSectionLock guard(keys.lock);
    keys.names.insert(name);
}

bool Config::Load() {
    Store& store = TheStore();
    CriticalSectionLock guard(store.lock);
    IniText::GetString(&store.path, EngineIniText(), u"[ConfigFile]=\"", u"");
    if (store.path.empty()) return false;
    unsigned char bytes[kSettingsFileMaxSize];
    int size = 0;
    store.text = ReadSettingsFile(store.path.c_str(), bytes, &size) ? TextOfFile(bytes, size) : kFreshText;
    return true;
}

bool Config::Save() {
    Store& store = TheStore();
    CriticalSectionLock guard(store.lock);
    if (store.path.empty()) return false;
    const std::vector<unsigned char> file = FileOfStore(store);
    return !file.empty() && WriteSettingsFile(store.path.c_str(), file.data(), static_cast<int>(file.size()));
}

void Config::LoadData(const unsigned char* bytes, int size) {
    Store& store = TheStore();
    CriticalSectionLock guard(store.lock);
    // As Load reads the file: its first kSettingsFileMaxSize bytes.
    store.text = bytes && size >= 0 ? TextOfFile(bytes, std::min(size, kSettingsFileMaxSize)) : kFreshText;
}

bool Config::SaveData(std::vector<unsigned char>* out) {
    Store& store = TheStore();
    CriticalSectionLock guard(store.lock);
    *out = FileOfStore(store);
    return !out->empty();
}

int Config::GetBool(std::u16string_view key, int fallback) {
    Store& store = TheStore();
    CriticalSectionLock guard(store.lock);
    store.used.emplace(key);
    return IniText::GetBool(store.text, Pattern(key), fallback);
}

int Config::GetInt(std::u16string_view key, int fallback) {
    Store& store = TheStore();
    CriticalSectionLock guard(store.lock);
    store.used.emplace(key);
    return IniText::GetInt(store.text, Pattern(key), fallback);
}

void Config::GetString(std::u16string* out, std::u16string_view key, std::u16string_view fallback) {
    Store& store = TheStore();
    CriticalSectionLock guard(store.lock);
    store.used.emplace(key);
    IniText::GetString(out, store.text, Pattern(key), fallback);
}

bool Config::SetInt(std::u16string_view key, int value) {
    Store& store = TheStore();
    CriticalSectionLock guard(store.lock);
    store.used.emplace(key);
    std::u16string pattern = Pattern(key);
    std::u16string entry = pattern + win::Utf8ToWide(std::to_string(value)) + u"\"\n";
    std::size_t at = store.text.find(pattern);
    if (at == std::u16string::npos) {
        // A last line without its line end (a plain file) is ended first:
        // joined to it, the entry would go with that line's next change.
        if (!store.text.empty() && store.text.back() != u'\n') store.text += u'\n';
        store.text += entry;
    } else {
        std::size_t lineEnd = store.text.find(u'\n', at);
        std::size_t end = lineEnd == std::u16string::npos ? store.text.size() : lineEnd + 1;
        store.text.replace(at, end - at, entry);
    }
    return true;
}

std::vector<std::u16string> Config::DeclaredKeys() {
    KeyDeclarations& keys = TheDeclaredKeys();
    CriticalSectionLock guard(keys.lock);
    return Sorted(keys.names);
}

std::vector<std::u16string> Config::KeysUsed() {
    Store& store = TheStore();
    CriticalSectionLock guard(store.lock);
    return Sorted(store.used);
}

std::u16string Config::GetText() {
    Store& store = TheStore();
    CriticalSectionLock guard(store.lock);
    return store.text;
}
