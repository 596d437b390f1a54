/*
 * Keeps the scene log as two lists plus a scene map. entries_ holds the text records of shown
 * lines, which are never stored. points_ holds the current restart point; RecordScriptStart clears
 * it each time, so it has at most one. sceneMap_ keeps each scene's entry count at its first
 * start, so a restart can cut the lines shown since then. Save writes the magic, the point records
 * and a 0; Load reads them back, restoring the system flags and restarting each scene through the
 * host. The recursive mutex lets Load call Clear, and host callbacks re-enter the log, on the same
 * thread.
 */
#include "script/ScriptLog.h"

#include <cstring>

#include "core/DebugLog.h"
#include "packfile/WritableFile.h"
#include "script/RecordCoding.h"
#include "script/TextHistory.h"
#include "script/VariableTable.h"

namespace {

constexpr std::uint8_t kMagic[4] = {'S', 'L', 'o', 'g'};
constexpr int kTypeEnd = 0;
constexpr char kUnknownRecordTrace[] = "未定義のバックログが記録されています。\n";
constexpr int kReadMode = 0;

}  // namespace

ScriptLogTextRecord::ScriptLogTextRecord(TextHistory* history, int lineId)
    : ScriptLogRecord(kTypeText), history_(history), lineId_(lineId) {}
ScriptLogTextRecord::~ScriptLogTextRecord() = default;

ScriptLogPointRecord::ScriptLogPointRecord(std::u16string name, int entryId, RefPtr<VariableTable> snapshot)
    : ScriptLogRecord(kTypePoint), snapshot_(std::move(snapshot)), name_(std::move(name)), entryId_(entryId) {}
ScriptLogPointRecord::~ScriptLogPointRecord() = default;

// The name and id are written before the null check on the snapshot, so a missing snapshot fails
// after those bytes.
bool ScriptLogPointRecord::Write(RecordStream* file) const {
    return WriteMaskedString(file, name_) && WritePackedInt(file, entryId_) && snapshot_ &&
           snapshot_->Save(file);
}

// Examples: "a/b" passes, while "/a", "a/../b" and "c:x" fail.
bool IsSafeSceneName(std::u16string_view name) {
    if (name.empty() || name.front() == u'/') return false;
    if (name.find(u"..") != std::u16string_view::npos) return false;
    for (char16_t c : name) {
        if (c < 0x20 || c == 0x7F || c == u':' || c == u'\\' || (c >= 0xD800 && c <= 0xDFFF)) return false;
    }
    return true;
}

ScriptLog::~ScriptLog() { Clear(); }

void ScriptLog::Clear() {
    MutexLock guard(mutex_);
    entries_.clear();
    points_.clear();
}

void ScriptLog::SetTruncateOnRestart(bool on) {
    MutexLock guard(mutex_);
    truncateOnRestart_ = on;
}

// Only ever shrinks; a count at or past the size does nothing. Callers hold the mutex.
void ScriptLog::DropEntriesFrom(std::size_t count) {
    if (count < entries_.size()) entries_.resize(count);
}

// Example: a scene first started with 10 entries is started again with 25. Truncation drops back
// to 10 and sceneStart_ becomes 10. emplace leaves the existing key, so the map keeps 10.
void ScriptLog::RecordScriptStart(const std::u16string& name, int entryId, VariableTable* startVars) {
    MutexLock guard(mutex_);
    if (truncateOnRestart_) {
        auto scene = sceneMap_.find(name);
        if (scene != sceneMap_.end()) DropEntriesFrom(scene->second);
    }
    RefPtr<VariableTable> snapshot = startVars ? startVars->Clone() : RefPtr<VariableTable>(new VariableTable);
    points_.clear();
    points_.push_back(std::make_unique<ScriptLogPointRecord>(name, entryId, std::move(snapshot)));
    sceneStart_ = static_cast<std::uint32_t>(entries_.size());
    sceneMap_.emplace(name, sceneStart_);  // keeps the count of the first start
}

void ScriptLog::AddTextEntry(TextHistory* history, int lineId) {
    MutexLock guard(mutex_);
    entries_.push_back(std::make_unique<ScriptLogTextRecord>(history, lineId));
}

void ScriptLog::TruncateToSceneStart() {
    MutexLock guard(mutex_);
    DropEntriesFrom(sceneStart_);
}

int ScriptLog::GetEntryCount() {
    MutexLock guard(mutex_);
    return static_cast<int>(entries_.size());
}

int ScriptLog::GetEntryType(int index) {
    MutexLock guard(mutex_);
    if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return 0;
    return entries_[static_cast<std::size_t>(index)]->GetType();
}

bool ScriptLog::GetEntryText(int index, char16_t* name, int nameCap, char16_t* text, int textCap) {
    MutexLock guard(mutex_);
    if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return false;
    // A capacity of zero or below has no room even for the terminator.
    if (name && nameCap > 0) name[0] = 0;
    if (text && textCap > 0) text[0] = 0;
    const ScriptLogRecord* entry = entries_[static_cast<std::size_t>(index)].get();
    if (entry->GetType() != ScriptLogRecord::kTypeText) return false;
    const auto* line = static_cast<const ScriptLogTextRecord*>(entry);
    if (name && text && line->GetHistory()) line->GetHistory()->Get(line->GetLineId(), name, nameCap, text, textCap);
    return true;
}

bool ScriptLog::Save(RecordStream* file) {
    MutexLock guard(mutex_);
    if (!file) return false;
    // Every record in points_ is a point record, so this counts all of them. An empty log writes
    // only the magic and the end marker.
    std::size_t count = 0;  // records up to and including the last restart point
    for (std::size_t i = 0; i < points_.size(); ++i) {
        if (points_[i]->GetType() == ScriptLogRecord::kTypePoint) count = i + 1;
    }
    if (file->Write(kMagic, sizeof kMagic) != sizeof kMagic) return false;
    for (std::size_t i = 0; i < count; ++i) {
        if (!WritePackedInt(file, points_[i]->GetType()) || !points_[i]->Write(file)) return false;
    }
    return WritePackedInt(file, kTypeEnd);
}

bool ScriptLog::Load(RecordStream* file, ScriptLogHost& host) {
    MutexLock guard(mutex_);
    // The flags are cleared before the magic is checked, so even a bad stream leaves them empty.
    Clear();
    VariableTable* systemFlags = host.SystemFlags();
    if (systemFlags) systemFlags->Clear();
    std::uint8_t magic[sizeof kMagic] = {};
    if (!file || file->Read(magic, sizeof magic) != sizeof magic || std::memcmp(magic, kMagic, sizeof magic) != 0) {
        return false;
    }
    int type = 0;
    if (!ReadPackedInt(file, &type)) return false;
    for (bool first = true; type != kTypeEnd; first = false) {
        // Every record after the first records the scene restarted just before it. The last
        // restarted scene is not recorded here.
        if (!first) host.RecordStart();
        if (type != ScriptLogRecord::kTypePoint) {
            DebugLog(kUnknownRecordTrace);
            return false;
        }
        std::u16string name;
        int entryId = 0;
        RefPtr<VariableTable> flags(new VariableTable);
        if (!ReadMaskedString(file, &name, kMaskedStringCapacity) || !ReadPackedInt(file, &entryId) ||
            !flags->Load(file)) {
            return false;
        }
        // The name is checked after the whole record is read and before anything is restarted.
        if (!IsSafeSceneName(name)) return false;
        // The snapshot goes into the system flags before the restart, so the scene starts with
        // them.
        if (systemFlags) systemFlags->CopyFrom(flags.Get());
        flags.Reset();
        if (!host.RestartScene(name, entryId)) return false;
        if (!ReadPackedInt(file, &type)) return false;
    }
    return true;
}

bool ScriptLog::SaveFile(std::u16string_view path) {
    MemoryRecordStream stream;
    // The stream is built in memory first, so a failed Save leaves the file untouched.
    if (!Save(&stream)) return false;
    const std::vector<std::uint8_t>& bytes = stream.GetBytes();
    return WriteWholeFile(path, bytes.data(), bytes.size());
}

bool ScriptLog::LoadFile(std::u16string_view path, ScriptLogHost& host) {
    RefPtr<WritableFile> file(new WritableFile);
    if (file->Open(path, kReadMode) != 1) return false;
    RecordFileStream<WritableFile> stream(file.Get());
    const bool loaded = Load(&stream, host);
    // The file is closed whether or not the load succeeded.
    file->Close();
    return loaded;
}

int ScriptLog::GetSceneStartCount(const std::u16string& name) {
    MutexLock guard(mutex_);
    auto scene = sceneMap_.find(name);
    return scene == sceneMap_.end() ? -1 : static_cast<int>(scene->second);
}

// The pointer stays valid only until the next RecordScriptStart, Clear or Load, because the mutex
// is released on return.
const ScriptLogPointRecord* ScriptLog::GetRestartPoint() {
    MutexLock guard(mutex_);
    return points_.empty() ? nullptr : static_cast<const ScriptLogPointRecord*>(points_.front().get());
}
