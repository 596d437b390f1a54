/*
 * Turns data paths of the form pack/entry into open readers, by way of the packs listed in the
 * settings or the loose file with that relative path. The pack list, the refused packs and the
 * options live in one process-wide state that InitFileSystem fills and ReleasePackFiles empties.
 * Each open locates a record, builds a FileLocator and wraps it in a DirectInputFile or a
 * StreamSource registered with the loader thread. When a located pack member cannot be opened, the
 * damage is reported once per entry and the loose file is tried. ExplainMissingDataFile retraces
 * the same lookup to word why a file was not found.
 */
#include "packfile/FileSystem.h"

#include <set>
#include <string>
#include <vector>

#include "core/DebugLog.h"
#include "core/EngineIni.h"
#include "core/Exception.h"
#include "core/IniText.h"
#include "core/MessageBox.h"
#include "core/Paths.h"
#include "core/Resources.h"
#include "core/SettingsFile.h"
#include "core/Sync.h"
#include "packfile/PackFile.h"
#include "packfile/PackFormat.h"
#include "packfile/StreamLoader.h"
#include "platform/win_files.h"
#include "platform/win_text.h"

namespace {

// A first component this long or longer is never looked up as a pack name.
constexpr std::size_t kMaxPackNameChars = 512;

struct PatchFileEntry {
    // The name as listed, without the extension; lookups compare it without regard to ASCII case.
    std::u16string name;
    PACKFILE::PatchFile patch;
};

// A listed pack that could not be opened: where it was looked for and why.
struct RefusedPack {
    // name is matched against the first path component, path is where volume 0 was looked for,
    // reason is the message from the refusal.
    std::u16string name;
    std::u16string path;
    std::u16string reason;
};

// Set by InitFileSystem on the main thread before other threads open files,
// emptied by ReleasePackFiles at shutdown; read without a lock in between.
struct FileSystemState {
    // Appended to each listed name to give the pack's file name.
    std::u16string extension;
    bool localFirst = false;
    // The directory used to word the path of a refused pack when the refusal carries none.
    std::u16string packDirectory;
    std::vector<PatchFileEntry> packs;
    std::vector<RefusedPack> refused;
};

FileSystemState& State() {
    static FileSystemState state;
    return state;
}

// The packed entries already named as unreadable (volume path, then entry
// path), so that each is named once. Any thread that opens files, under the
// lock.
struct ReportedEntries {
    Mutex lock;
    std::set<std::u16string> named;
};

ReportedEntries& Reported() {
    static ReportedEntries reported;
    return reported;
}

// The path in the system's form, as UTF-16 text for messages.
std::u16string ForUser(const std::u16string& path) { return win::Utf8ToWide(win::ToSystemPath(path)); }

// The one sentence for a pack, or a part of one, that cannot be used.
void ReportUnusablePack(const std::u16string& path, const std::u16string& reason) {
    ReportFailure(u"The pack " + ForUser(path) + u" cannot be used: " + reason + u".");
}

std::u16string UnreadableEntryReason(std::u16string_view entryName) {
    return u"its entry \"" + std::u16string(entryName) + u"\" cannot be read";
}

// A pack member whose bytes do not lie in its volume or do not inflate: the
// file falls back to the loose one, and the pack's damage is named once.
void ReportUnreadableEntry(const std::u16string& volumePath, std::u16string_view path) {
    // The entry part is what follows the first slash; with no slash, npos + 1 wraps to 0 and the
    // whole path is used.
    const std::u16string_view entryName = path.substr(path.find(u'/') + 1);
    ReportedEntries& reported = Reported();
    {
        MutexLock guard(reported.lock);
        // The key joins volume and entry with '|'; a second insert of the same key returns false
        // and nothing more is said. The report itself is made after the lock is dropped.
        if (!reported.named.insert(volumePath + u'|' + std::u16string(entryName)).second) return;
    }
    ReportUnusablePack(volumePath, UnreadableEntryReason(entryName));
}

// Only ASCII a to z are folded, so "script" equals "SCRIPT" but other letters must match exactly.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 0x20);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 0x20);
        if (x != y) return false;
    }
    return true;
}

bool HasParentComponent(std::u16string_view path) {
    std::size_t start = 0;
    // Checks each component split at '/' or '\', including an empty last one; "a/../b" is true,
    // "a..b" is false.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of(u"/\\", start);
        if (end == std::u16string_view::npos) end = path.size();
        if (path.substr(start, end - start) == u"..") return true;
        start = end + 1;
    }
    return false;
}

// Any path whose second unit is ':' counts, such as "C:x".
bool HasDriveLetter(std::u16string_view path) { return path.size() >= 2 && path[1] == u':'; }

const PatchFileEntry* FindPatchFile(std::u16string_view name) {
    // Packs are searched in listing order, so the first of two packs with the same name wins.
    for (const PatchFileEntry& entry : State().packs)
        if (EqualsNoCase(entry.name, name)) return &entry;
    return nullptr;
}

bool MakeLocalPath(std::u16string_view path, std::u16string* full) {
    char16_t buffer[kMaxPathChars];
    const std::u16string text(path);
    // False when MakeFullPath does not fit the path into kMaxPathChars units or refuses it.
    if (!MakeFullPath(text.c_str(), buffer, kMaxPathChars)) return false;
    *full = buffer;
    return true;
}

InputFile* OpenInput(std::unique_ptr<FileLocator> locator) {
    auto* file = new DirectInputFile(std::move(locator));
    // This reference is the caller's; on a failed Open it is released and null returned.
    file->AddRef();
    if (file->Open()) return file;
    file->Release();
    return nullptr;
}

// *unreadable (when given) is set when the located bytes themselves could not
// be opened, not when the stream was refused for its storage or its loader.
StreamFile* OpenStream(std::unique_ptr<FileLocator> locator, std::uint32_t bufferSize, bool* unreadable = nullptr) {
    // Read before the locator is moved into the source. Only a raw-tag member that fails to open
    // marks the bytes unreadable; other storage kinds failing count as refused.
    const bool raw = PACKFILE::IsRawTag(locator->GetStorageTag());
    auto* source = new StreamSource(std::move(locator), bufferSize);
    // Keeps a reference to the source for this scope, so every return drops it without an explicit
    // release.
    RefPtr<StreamSource> hold(source);
    if (!source->Open()) {
        if (unreadable) *unreadable = raw;
        return nullptr;
    }
    auto* handle = new StreamFileHandle(source);
    handle->AddRef();
    // A stream no loader has registered would never be filled, so only a registered one is
    // returned.
    if (GetStreamLoader().Register(source)) return handle;
    // No loader would ever fill it: drop the stream and its file.
    handle->Release();
    return nullptr;
}

// The settings reader's route to files inside the packs.
bool ReadPackedSettingsFile(const char16_t* path, unsigned char* buffer, int capacity, int* size) {
    if (!path || !buffer || capacity < 0) return false;
    RefPtr<InputFile> file;
    file.Attach(OpenFile(path));
    if (!file) return false;
    // At most capacity bytes are read in one call; *size is what Read delivered.
    const std::uint32_t got = file->Read(buffer, static_cast<std::uint32_t>(capacity));
    if (size) *size = static_cast<int>(got);
    return true;
}

void OpenPackFilesFrom(std::u16string_view text) {
    try {
        // Without the cipher resource the key is emptied and index blocks are parsed as stored.
        PACKFILE::PackFile::SetIndexKey(GetCipherCode(), static_cast<std::size_t>(GetCipherCodeSize()));
    } catch (const ResourceNotFoundException&) {
        PACKFILE::PackFile::SetIndexKey(nullptr, 0);
    }
    // [FileNum] caps how many [File] entries are opened; the loop also stops when no further entry
    // is found.
    const int count = IniText::GetInt(text, u"[FileNum]=\"", 0);
    const std::u16string_view pattern = u"[File]=\"";
    std::size_t from = 0;
    for (int i = 0; i < count; ++i) {
        const std::size_t at = text.find(pattern, from);
        if (at == std::u16string_view::npos) break;
        std::u16string name;
        IniText::ExtractValue(&name, text.substr(at), pattern);
        OpenPatchFile(name);
        // The next search starts after this match, so each entry is taken once in text order.
        from = at + pattern.size();
    }
}

}  // namespace

bool IsDataPath(std::u16string_view path) {
    // "Script/Start.txt" passes; "", "../x", "C:x" and an absolute path do not.
    return !path.empty() && !IsAbsolutePath(std::u16string(path).c_str()) && !HasDriveLetter(path) &&
           !HasParentComponent(path);
}

std::unique_ptr<FileLocator> LocatePackedFile(std::u16string_view path, std::int64_t entryIdFilter) {
    const std::size_t slash = path.find(u'/');
    // A path with no slash names no pack.
    if (slash == std::u16string_view::npos || slash >= kMaxPackNameChars) return nullptr;
    const PatchFileEntry* pack = FindPatchFile(path.substr(0, slash));
    if (!pack) return nullptr;
    const std::u16string entryName(path.substr(slash + 1));
    DebugLog(u"検索するファイル：%s\n", entryName.c_str());
    try {
        // Find throws FileNotFoundException when neither the patches nor the main pack holds an
        // accepted record; that becomes null.
        PACKFILE::FileLocation location = pack->patch.Find(entryName, entryIdFilter);
        // The volume path is never empty here, so FileLocator::Open treats this as a pack member.
        auto locator = std::make_unique<FileLocator>(location.GetVolumePath(), std::u16string(location.GetNameView()));
        locator->SetRecord(location.GetEntryId(), location.GetOffset(), location.GetStoredSize(),
                           location.GetStorageTag(), location.GetUnpackedSize(), location.GetHeadLength(),
                           location.GetHead());
        return locator;
    } catch (const PACKFILE::FileNotFoundException&) {
        return nullptr;
    }
}

InputFile* OpenLocalFile(std::u16string_view path) {
    std::u16string full;
    // Each check must pass before a locator is built: data path, full path made, file present.
    if (!IsDataPath(path) || !MakeLocalPath(path, &full) || !FileExists(full.c_str())) return nullptr;
    return OpenInput(std::make_unique<FileLocator>(std::u16string(), full));
}

StreamFile* OpenLocalStreamFile(std::u16string_view path) {
    std::u16string full;
    if (!IsDataPath(path) || !MakeLocalPath(path, &full) || !FileExists(full.c_str())) return nullptr;
    return OpenStream(std::make_unique<FileLocator>(std::u16string(), full), StreamSource::kDefaultBufferSize);
}

InputFile* OpenFileMatching(std::u16string_view path, std::int64_t entryIdFilter) {
    if (!IsDataPath(path)) return nullptr;
    // With localFirst a loose file shadows the packed one; otherwise the loose file is the last
    // resort.
    if (State().localFirst) {
        if (InputFile* file = OpenLocalFile(path)) return file;
    }
    if (std::unique_ptr<FileLocator> locator = LocatePackedFile(path, entryIdFilter)) {
        // Copied before the locator is moved, for the report below.
        const std::u16string volumePath = locator->GetVolumePath();
        if (InputFile* file = OpenInput(std::move(locator))) return file;
        ReportUnreadableEntry(volumePath, path);
    }
    return OpenLocalFile(path);
}

StreamFile* OpenStreamFileMatching(std::u16string_view path, std::int64_t entryIdFilter, std::uint32_t bufferSize) {
    if (!IsDataPath(path)) return nullptr;
    if (State().localFirst) {
        if (StreamFile* file = OpenLocalStreamFile(path)) return file;
    }
    if (std::unique_ptr<FileLocator> locator = LocatePackedFile(path, entryIdFilter)) {
        const std::u16string volumePath = locator->GetVolumePath();
        bool unreadable = false;
        if (StreamFile* file = OpenStream(std::move(locator), bufferSize, &unreadable)) return file;
        // A refused stream whose bytes were readable is not reported as pack damage, but still
        // falls back to the loose file.
        if (unreadable) ReportUnreadableEntry(volumePath, path);
    }
    return OpenLocalStreamFile(path);
}

InputFile* OpenFile(std::u16string_view path) { return OpenFileMatching(path, -1); }

StreamFile* OpenStreamFile(std::u16string_view path, std::uint32_t bufferSize) {
    return OpenStreamFileMatching(path, -1, bufferSize);
}

InputFile* OpenFile(const char16_t* path) { return path ? OpenFile(std::u16string_view(path)) : nullptr; }

StreamFile* OpenStreamFile(const char16_t* path, std::uint32_t bufferSize) {
    return path ? OpenStreamFile(std::u16string_view(path), bufferSize) : nullptr;
}

StreamLoader& GetStreamLoader() {
    static StreamLoader loader;
    return loader;
}

bool OpenPatchFile(const std::u16string& name) {
    const std::u16string fileName = name + State().extension;
    DebugLog(u"OpenPatchFile[ %s ]\n", fileName.c_str());
    PatchFileEntry entry{name, {}};
    try {
        entry.patch.Open(fileName);
    } catch (const PACKFILE::PackFileException& refused) {
        DebugLog(u"...error.\n");
        // A listed pack that is missing or damaged would leave the game
        // without its pictures or scenes and no word why.
        RefusedPack record{name, refused.path.empty() ? State().packDirectory + fileName : refused.path,
                           refused.message};
        ReportUnusablePack(record.path, record.reason);
        State().refused.push_back(std::move(record));
        return false;
    }
    // Kept in listing order, which FindPatchFile relies on for duplicates.
    State().packs.push_back(std::move(entry));
    DebugLog(u"...opened.\n");
    return true;
}

void SetFileSystemOptions(std::u16string extension, bool localFirst) {
    State().extension = std::move(extension);
    State().localFirst = localFirst;
}

void OpenPackFiles() { OpenPackFilesFrom(EngineIniText()); }

int InitFileSystem() { return InitFileSystem(EngineIniText()); }

// The pack directory is relative to the program's directory and the disc directory to the start
// directory. Directories are set before the packs open, because PackFile::Open looks volumes up in
// them; the settings reader gets its route into the packs only after they are open, and the loader
// thread starts last.
int InitFileSystem(std::u16string_view text) {
    FileSystemState& state = State();
    const std::u16string startDirectory = GetStartDirectory();
    const std::u16string exeDirectory = GetExeDirectory();
    std::u16string directory, discDirectory;
    // Replaces any extension set earlier by SetFileSystemOptions.
    IniText::GetString(&state.extension, text, u"[FileExtend]=\"", u"");
    IniText::GetString(&directory, text, u"[Directory]=\"", u"");
    IniText::GetString(&discDirectory, text, u"[CDDirectory]=\"", u"");
    const std::u16string packDirectory = exeDirectory + directory;
    state.packDirectory = packDirectory;
    discDirectory = startDirectory + discDirectory;
    PACKFILE::SetPackDirectories(packDirectory, discDirectory);
    DebugLog(u"CurrentDire         : %s\n", startDirectory.c_str());
    DebugLog(u"WorkDire            : %s\n", exeDirectory.c_str());
    DebugLog(u"PackFileDirectory   : %s\n", packDirectory.c_str());
    DebugLog(u"PackFileCDDirectory : %s\n", discDirectory.c_str());
    // Likewise replaces an earlier localFirst.
    state.localFirst = IniText::GetBool(text, u"[UseLocalFileFirst]=\"", 0) != 0;
    OpenPackFilesFrom(text);
    SetPackSettingsReader(&ReadPackedSettingsFile);
    StreamLoader& loader = GetStreamLoader();
    // The priority is set before the thread is started.
    loader.SetPriority(win::THREAD_PRIORITY_TIME_CRITICAL);
    loader.Start();
    return 1;
}

void StopStreamLoader() { GetStreamLoader().Stop(); }

void ReleasePackFiles() {
    // Cleared first so no settings read reaches packs being released.
    SetPackSettingsReader(nullptr);
    State().packs.clear();
    State().refused.clear();
    MutexLock guard(Reported().lock);
    // Emptied so that after a later InitFileSystem each damaged entry is reported again.
    Reported().named.clear();
}

std::u16string ExplainMissingDataFile(std::u16string_view path) {
    const std::size_t slash = path.find(u'/');
    if (!IsDataPath(path) || slash == std::u16string_view::npos) return {};
    const std::u16string_view packName = path.substr(0, slash);
    // A refused pack is explained first, since it has no records to search.
    for (const RefusedPack& refused : State().refused) {
        if (EqualsNoCase(refused.name, packName))
            return u"the pack " + ForUser(refused.path) + u" cannot be used (" + refused.reason + u")";
    }
    const PatchFileEntry* pack = FindPatchFile(packName);
    if (!pack) return {};
    // The entry is opened again just to learn whether it reads; the RefPtr releases it on return.
    if (std::unique_ptr<FileLocator> locator = LocatePackedFile(path, -1)) {
        const std::u16string volumePath = locator->GetVolumePath();
        RefPtr<InputFile> file;
        file.Attach(OpenInput(std::move(locator)));
        // Readable: the pack is not what failed.
        if (file) return {};
        return u"the pack " + ForUser(volumePath) + u" cannot be used (" + UnreadableEntryReason(path.substr(slash + 1)) +
               u")";
    }
    // The path shown is the main pack's volume 0, in the pack or disc directory where it was
    // found.
    return u"it is not in the pack " + ForUser(pack->patch.GetMain().GetIndexVolumePath());
}

std::u16string WithFileExplanation(std::u16string text, std::u16string_view path) {
    // Example: "Cannot open X" with no explanation becomes "Cannot open X."
    const std::u16string why = ExplainMissingDataFile(path);
    if (!why.empty()) text += u": " + why;
    return text + u".";
}
