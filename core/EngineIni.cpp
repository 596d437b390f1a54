/*
 * Holds the engine settings text from the program's resource, together with the width, height and
 * name read from it. LoadEngineIni fills the record under its mutex, and the getters read it
 * without locking.
 */
#include "core/EngineIni.h"

#include <string_view>

#include "core/Exception.h"
#include "core/IniText.h"
#include "core/Resources.h"
#include "core/Sync.h"
#include "platform/win_text.h"

namespace {

constexpr int kEngineIniId = 104;

struct EngineIni {
    Mutex lock;
    bool loaded = false;
    std::u16string text;
    int width = 800;
    int height = 600;
    std::u16string name;
};

EngineIni& Ini() {
    static EngineIni ini;
    return ini;
}

}  // namespace

bool LoadEngineIni() {
    EngineIni& ini = Ini();
    MutexLock guard(ini.lock);
    // Returns true at once when an earlier call succeeded, so repeated calls do no work.
    if (ini.loaded) return true;
    try {
        int size = 0;
        const void* data = LoadResourceData(kEngineIniId, "INI", &size);
        std::u16string text;
        if (!win::AnsiToWide(std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size)),
                             &text)) {
            // loaded stays false, so a later call tries again.
            return false;
        }
        ini.text = std::move(text);
    } catch (const ResourceNotFoundException&) {
        return false;
    }
    // These are parsed only once the text has been converted; the defaults 800 and 600 stay when
    // the key is missing.
    ini.width = IniText::GetInt(ini.text, u"[Width]=\"", 800);
    ini.height = IniText::GetInt(ini.text, u"[Height]=\"", 600);
    IniText::GetString(&ini.name, ini.text, u"[Name]=\"", u"");
    ini.loaded = true;
    return true;
}

// Read without the lock, so these calls rely on loading having finished before other threads
// start.
const std::u16string& EngineIniText() { return Ini().text; }
int EngineIniWidth() { return Ini().width; }
int EngineIniHeight() { return Ini().height; }
const std::u16string& EngineIniName() { return Ini().name; }
