#pragma once
// The engine's scene log: every message line shown in the play-through, in
// order (the text history screen lists them), and the restart point of the
// current scene (its script name, entry id and a snapshot of the system flags
// taken when it started). Its stored form, the "SLog" stream, is what save
// slots and route-map files hold:
//   "SLog", then records (a packed type and its body), then a packed 0.
//   Type 1: masked scene name, packed entry id, FlgH block of the snapshot.
// Loading one restores the system flags and restarts the saved scene.
//
// Threads: used from the engine thread during a game and from the main thread
// from the title; every operation holds the log's mutex.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/RefObject.h"
#include "core/Sync.h"

class RecordStream;
class TextHistory;
class VariableTable;

// What a load asks of the engine that owns the log. FILMEngine implements it
// over its main script handle; tests use a fake.
class ScriptLogHost {
public:
    virtual ~ScriptLogHost() = default;
    // The engine's system flags; the load clears them and copies each saved
    // snapshot in.
    virtual VariableTable* SystemFlags() = 0;
    // Reset, then Create(1, name, entryId) on the main script handle, make
    // name the engine's current script, and wait (bounded) until the handle
    // is ready. False when the scene cannot be loaded (no script and no
    // fallback) or the wait ran out.
    virtual bool RestartScene(const std::u16string& name, int entryId) = 0;
    // Records the scene restarted last in this log (ScriptHandle::RecordStart).
    virtual void RecordStart() = 0;
};

class ScriptLogRecord {
public:
    enum { kTypePoint = 1, kTypeText = 2 };

    explicit ScriptLogRecord(int type) : type_(type) {}
    virtual ~ScriptLogRecord() = default;
    int GetType() const { return type_; }
    // The record's body, without its type.
    virtual bool Write(RecordStream* file) const = 0;

private:
    int type_;
};

// One shown message line: the history of the script that showed it keeps the
// text, and stays alive as long as the record does. Never stored.
class ScriptLogTextRecord final : public ScriptLogRecord {
public:
    ScriptLogTextRecord(TextHistory* history, int lineId);
    ~ScriptLogTextRecord() override;
    bool Write(RecordStream*) const override { return true; }

    TextHistory* GetHistory() const { return history_.Get(); }
    int GetLineId() const { return lineId_; }

private:
    RefPtr<TextHistory> history_;
    int lineId_;
};

// The restart point of the latest scene start.
class ScriptLogPointRecord final : public ScriptLogRecord {
public:
    ScriptLogPointRecord(std::u16string name, int entryId, RefPtr<VariableTable> snapshot);
    ~ScriptLogPointRecord() override;
    // Name, entry id, then the snapshot's FlgH block.
    bool Write(RecordStream* file) const override;

    const std::u16string& GetName() const { return name_; }
    int GetEntryId() const { return entryId_; }
    VariableTable* GetSnapshot() const { return snapshot_.Get(); }

private:
    RefPtr<VariableTable> snapshot_;
    std::u16string name_;
    int entryId_;
};

// A scene name read from a save or route file may only name a script in the
// packs: no "..", ":", backslash or control character, not starting with "/",
// not empty. No surrogate either: script names come from the packs' code
// page, which has no character beyond U+FFFF, and a lone one would name
// another file on disk (where it stands for a raw byte) than in the packs.
bool IsSafeSceneName(std::u16string_view name);

class ScriptLog {
public:
    ScriptLog() = default;
    ~ScriptLog();
    ScriptLog(const ScriptLog&) = delete;
    ScriptLog& operator=(const ScriptLog&) = delete;

    // Drops every entry and the restart point; the scene map and the scene
    // start index stay.
    void Clear();
    // The engine's log-truncation flag: while it is set, restarting a scene
    // that was recorded before drops the lines shown since its first start.
    void SetTruncateOnRestart(bool on);
    // Called each time a scene starts with the script's start variables (a
    // snapshot is kept).
    void RecordScriptStart(const std::u16string& name, int entryId, VariableTable* startVars);
    void AddTextEntry(TextHistory* history, int lineId);
    // Drops the lines shown since the latest scene start.
    void TruncateToSceneStart();

    int GetEntryCount();
    // The entry's record type, 0 for an index out of range.
    int GetEntryType(int index);
    // Name and text of a text entry (capacities in units, terminator
    // included); see TextHistory::Get. True for any text entry, even when the
    // line did not fit: then the buffers come back empty, or with the name alone.
    bool GetEntryText(int index, char16_t* name, int nameCap, char16_t* text, int textCap);

    // The SLog stream; false at the first failed write.
    bool Save(RecordStream* file);
    // Clears the log and host's system flags, reads a stream and restarts its
    // scenes through host. False for a bad or cut stream, an unknown record
    // type, an unsafe scene name or a scene that cannot be restarted.
    bool Load(RecordStream* file, ScriptLogHost& host);

    // A whole file holding one SLog stream. Saving builds the stream first and
    // writes the file only when that succeeded; true only when the write and
    // the close succeeded.
    bool SaveFile(std::u16string_view path);
    bool LoadFile(std::u16string_view path, ScriptLogHost& host);

    // The entry count of a scene's first start, or -1 when it has none.
    int GetSceneStartCount(const std::u16string& name);
    // The restart point, or null.
    const ScriptLogPointRecord* GetRestartPoint();

private:
    void DropEntriesFrom(std::size_t count);

    Mutex mutex_;  // recursive; guards everything below
    std::vector<std::unique_ptr<ScriptLogRecord>> entries_;
    std::vector<std::unique_ptr<ScriptLogRecord>> points_;
    std::map<std::u16string, std::uint32_t> sceneMap_;
    std::uint32_t sceneStart_ = 0;
    bool truncateOnRestart_ = false;
};
