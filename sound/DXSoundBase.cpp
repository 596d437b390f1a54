/*
 * Keeps the process's DirectSound state in file-scope globals guarded by one lock. Init reads the
 * sound settings file named in the engine settings and takes the primary format from its text. It
 * then lists the devices, picks one by the configured name, opens it at priority level on the main
 * window, and creates the primary buffer, setting its format and saving its volume. Each failing
 * step records a message through Fail and releases what was made. Term restores the saved volume
 * and releases everything. CreateBuffer hands out secondary buffers as their IDirectSoundBuffer8
 * interface.
 */
#include "sound/DXSoundBase.h"

#include <vector>

#include "core/Config.h"
#include "core/DebugLog.h"
#include "core/EngineIni.h"
#include "core/IniText.h"
#include "core/SettingsFile.h"
#include "core/Sync.h"
#include "packfile/FileSystem.h"
#include "platform/win_text.h"
#include "shell/MainWindow.h"

namespace {

using namespace dsound;

// Size of the buffer the settings file is read into; Init clamps the reported size to it.
constexpr std::size_t kSettingsFileSize = 1024;

// Config.dat: the sound device, only read (it is set by editing the file).
const ConfigKey kDeviceNameKey{u"DX8SDeviceName"};

struct DeviceEntry {
    bool hasGuid = false;
    GUID guid;
    std::u16string description;
};

// A function-local static exists before its first use whatever the order of static initialisation.
CriticalSection& SoundBaseLock() {
    static CriticalSection lock;
    return lock;
}

// Guarded by SoundBaseLock().
bool g_initialized = false;
DirectSound* g_device = nullptr;
Buffer* g_primary = nullptr;
LONG g_savedVolume = 0;
WAVEFORMATEX g_primaryFormat;
std::vector<DeviceEntry> g_devices;
bool g_hasChosen = false;
GUID g_chosen;
std::u16string g_failure;

// Releases the buffer before the device and nulls both pointers, so a second call does nothing.
void ReleaseDevice() {
    if (g_primary) g_primary->Release();
    g_primary = nullptr;
    if (g_device) g_device->Release();
    g_device = nullptr;
}

// What failed, and what the audio system said about it.
std::u16string DeviceFailure(const char16_t* what) {
    // For example "The audio device cannot be opened: " plus the error text and a full stop, or
    // just "The audio device cannot be opened." when there is no error text.
    std::u16string text = what;
    const std::string said = GetErrorText();
    if (!said.empty()) text += u": " + win::Utf8ToWide(said);
    return text + u".";
}

int ReadValue(const std::u16string& text, const char16_t* pattern, int defaultValue) {
    return IniText::GetInt(text, pattern, defaultValue);
}

}  // namespace

bool DXSoundBase::ReadIni(const std::u16string& text) {
    // The defaults, used when the file lacks a key, are 2 channels at 44100 Hz with a block align
    // of 4 and 16 bits.
    g_primaryFormat = WAVEFORMATEX();
    g_primaryFormat.wFormatTag = WAVE_FORMAT_PCM;
    g_primaryFormat.nChannels = static_cast<win::WORD>(ReadValue(text, u"[Channels]=\"", 2));
    g_primaryFormat.nSamplesPerSec = static_cast<win::DWORD>(ReadValue(text, u"[SamplePerSec]=\"", 44100));
    g_primaryFormat.nBlockAlign = static_cast<win::WORD>(ReadValue(text, u"[BlockAlign]=\"", 4));
    g_primaryFormat.wBitsPerSample = static_cast<win::WORD>(ReadValue(text, u"[BitsPerSample]=\"", 16));
    // Derived rather than read: with the defaults, 4 * 44100 = 176400 bytes per second.
    g_primaryFormat.nAvgBytesPerSec = g_primaryFormat.nBlockAlign * g_primaryFormat.nSamplesPerSec;
    g_primaryFormat.cbSize = 0;
    return true;
}

bool DXSoundBase::SelectDevice() {
    g_devices.clear();
    // Collects every device, including one reported without a GUID, which can never be chosen.
    const HRESULT hr = DirectSoundEnumerate([](const GUID* guid, const std::string& description) {
        DeviceEntry entry;
        entry.hasGuid = guid != nullptr;
        if (guid) entry.guid = *guid;
        entry.description = win::Utf8ToWide(description);
        DebugLog(u"DirectSoundDevice Found : \"%s\"\n", entry.description.c_str());
        g_devices.push_back(std::move(entry));
        return true;
    });
    if (hr != DS_OK) return false;
    std::u16string wanted;
    Config::GetString(&wanted, kDeviceNameKey, u"");
    std::vector<std::u16string> descriptions;
    for (const DeviceEntry& entry : g_devices) descriptions.push_back(entry.description);
    const int found = FindDevice(descriptions, wanted);
    // When nothing matches, or the match has no GUID, g_hasChosen stays false and
    // DirectSoundCreate8 gets null, meaning the default device.
    g_hasChosen = found >= 0 && g_devices[static_cast<std::size_t>(found)].hasGuid;
    if (g_hasChosen) g_chosen = g_devices[static_cast<std::size_t>(found)].guid;
    return true;
}

int DXSoundBase::FindDevice(const std::vector<std::u16string>& descriptions, const std::u16string& wanted) {
    // Checked before the loop, so an empty name never matches a device with an empty description.
    if (wanted.empty()) return -1;
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        if (descriptions[i] == wanted) return static_cast<int>(i);
    }
    return -1;
}

// Returns false so that callers can write "return Fail(...)". The caller holds the lock.
bool DXSoundBase::Fail(std::u16string cause) {
    g_failure = std::move(cause);
    return false;
}

std::u16string DXSoundBase::GetFailure() {
    CriticalSectionLock guard(SoundBaseLock());
    return g_failure;
}

bool DXSoundBase::Init() {
    CriticalSectionLock guard(SoundBaseLock());
    // A second Init returns before the failure text is cleared, so the earlier text remains.
    if (g_initialized) return false;
    g_failure.clear();
    std::u16string fileName;
    IniText::GetString(&fileName, EngineIniText(), u"[DXSoundBase]=\"", u"");
    unsigned char bytes[kSettingsFileSize] = {};
    int size = 0;
    if (fileName.empty()) return Fail(u"No sound settings file is named ([DXSoundBase]).");
    if (!ReadSettingsFile(fileName.c_str(), bytes, &size)) {
        return Fail(WithFileExplanation(u"The sound settings file \"" + fileName + u"\" cannot be opened", fileName));
    }
    // Clamps the size to 0 through the buffer size so the view below never reaches past bytes.
    if (size < 0) size = 0;
    if (static_cast<std::size_t>(size) > kSettingsFileSize) size = static_cast<int>(kSettingsFileSize);
    std::u16string text;
    win::AnsiToWide(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size)), &text);
    // The result is ignored: ReadIni always returns true.
    ReadIni(text);
    if (!SelectDevice()) return Fail(DeviceFailure(u"The audio devices cannot be listed"));
    // A step that fails lets go of what the earlier steps made.
    if (DirectSoundCreate8(g_hasChosen ? &g_chosen : nullptr, &g_device, nullptr) != DS_OK ||
        g_device->SetCooperativeLevel(MainWindowHandle.load(), DSSCL_PRIORITY) != DS_OK) {
        // The message is composed before ReleaseDevice runs, so the error text is taken before the
        // release calls.
        const std::u16string failure = DeviceFailure(u"The audio device cannot be opened");
        ReleaseDevice();
        return Fail(failure);
    }
    DSBUFFERDESC desc;
    desc.dwSize = 36;
    // The volume control lets Init read the primary volume and Term restore it.
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME;
    if (g_device->CreateSoundBuffer(&desc, &g_primary, nullptr) != DS_OK ||
        g_primary->SetFormat(&g_primaryFormat) != DS_OK || g_primary->GetVolume(&g_savedVolume) != DS_OK) {
        const std::u16string failure = DeviceFailure(u"The audio device refuses the primary format");
        ReleaseDevice();
        return Fail(failure);
    }
    g_initialized = true;
    return true;
}

void DXSoundBase::Term() {
    CriticalSectionLock guard(SoundBaseLock());
    // Restores the volume only after a complete Init.
    if (g_initialized && g_primary) g_primary->SetVolume(g_savedVolume);
    ReleaseDevice();
    g_devices.clear();
    g_initialized = false;
}

bool DXSoundBase::CreateBuffer(const DSBUFFERDESC* desc, Buffer** out) {
    CriticalSectionLock guard(SoundBaseLock());
    if (!g_initialized || !out) return false;
    Buffer* first = nullptr;
    // The buffer comes back as the base interface. QueryInterface adds its own reference to the
    // IDirectSoundBuffer8 interface, so the first reference is released whatever the result and
    // the caller ends with exactly one.
    if (g_device->CreateSoundBuffer(desc, &first, nullptr) != DS_OK) return false;
    void* buffer8 = nullptr;
    const HRESULT hr = first->QueryInterface(IID_IDirectSoundBuffer8, &buffer8);
    first->Release();
    if (hr != DS_OK) return false;
    *out = static_cast<Buffer*>(buffer8);
    return true;
}

bool DXSoundBase::IsInitialized() {
    CriticalSectionLock guard(SoundBaseLock());
    return g_initialized;
}

WAVEFORMATEX DXSoundBase::GetPrimaryFormat() {
    CriticalSectionLock guard(SoundBaseLock());
    return g_primaryFormat;
}
