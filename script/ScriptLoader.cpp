/*
 * Runs a script load on a thread of its own. Load, on the engine thread, waits out any earlier
 * load, resets the results, takes the start variables and starts the thread. Run calls
 * LoadScriptFile and then sets loadEnded_. PollLoad, once the event is set, joins the thread and
 * turns loadResult_ into 1 or -1.
 */
#include "script/ScriptLoader.h"

#include <algorithm>

#include "core/DebugLog.h"
#include "packfile/FileSystem.h"

namespace {

constexpr char16_t kScriptExtension[] = u".txt";

}  // namespace

ScriptLoader::~ScriptLoader() { Join(-1); }

void ScriptLoader::SetSources(VariableTable* globalFlags, VariableTable* systemFlags, std::u16string scriptFolder) {
    globalFlags_.Assign(globalFlags);
    systemFlags_.Assign(systemFlags);
    scriptFolder_ = std::move(scriptFolder);
}

bool ScriptLoader::Load(const char16_t* name, int entryId) {
    if (!name) return false;
    // The join comes before entries_ is cleared, so an earlier thread is never writing it at the
    // same time.
    Join(-1);
    if (systemFlags_)
        startVariables_ = systemFlags_->Clone();
    else
        startVariables_.Assign(new VariableTable);
    loadResult_ = 0;
    name_ = name;
    entryId_ = entryId;
    entries_.clear();
    entryCount_ = 0;
    length_ = ScriptLength();
    loadEnded_.Reset();
    // When the thread cannot start, the event is set anyway, so PollLoad answers -1 instead of 0
    // forever.
    if (!Start()) {
        loadResult_ = -1;
        loadEnded_.Set();
        return false;
    }
    return true;
}

int ScriptLoader::PollLoad() {
    if (!loadEnded_.IsSet()) return 0;
    Join(-1);  // the thread has only its return left
    return loadResult_ == 0 ? 1 : -1;
}

bool ScriptLoader::WaitLoadEnded(unsigned milliseconds) { return loadEnded_.Wait(milliseconds); }

unsigned ScriptLoader::Run() {
    const int result = LoadScriptFile();
    // The event is set only after every result is written, so a woken waiter finds the load
    // complete.
    loadEnded_.Set();
    return static_cast<unsigned>(result);
}

int ScriptLoader::LoadScriptFile() {
    CriticalSectionLock guard(loaderLock_);
    RefPtr<VariableScope> scope(new VariableScope);
    scope->SetGlobalFlags(globalFlags_.Get());
    scope->SetSystemFlags(systemFlags_.Get());
    valueScope_ = scope;

    std::u16string path = scriptFolder_ + name_ + kScriptExtension;
    RefPtr<InputFile> file;
    file.Attach(OpenFile(path));
    if (!file) {
        DebugLog(u"スクリプトファイル「%s」を開くことができません。\n", name_.c_str());
        loadResult_ = -1;
        return 1;
    }
    // The caller's entryId is replaced by the id of the opened file.
    entryId_ = static_cast<int>(file->GetEntryId());
    std::uint64_t size = file->GetSize();
    // Longer scripts are refused whole rather than cut at a 16-bit size.
    if (size > kMaxScriptBytes) {
        DebugLog(u"スクリプトファイル「%s」を開くことができません。\n", name_.c_str());
        loadResult_ = -1;
        return 1;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // An empty file skips Read, and a short read shrinks the buffer to the bytes read.
    std::uint32_t read = bytes.empty() ? 0 : file->Read(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    bytes.resize(std::min<std::size_t>(read, bytes.size()));
    file.Reset();

    length_ = ParseScriptText(bytes, &entries_);
    // A fresh text history is made only for a successful load.
    textHistory_.Assign(new TextHistory);
    entryCount_ = static_cast<unsigned>(entries_.size());
    return 0;
}
