#pragma once
// The loading half of a scene script object: reads the script text
// ([ScriptFolder] + name + ".txt") on a loader thread of its own into entries
// in file order. The engine thread starts a load with Load and polls it with
// PollLoad; everything the load produced is read only after PollLoad has
// returned 1 (it joins the thread).
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"
#include "core/Sync.h"
#include "core/Thread.h"
#include "script/ScriptEntry.h"
#include "script/ScriptText.h"
#include "script/TextHistory.h"
#include "script/VariableScope.h"
#include "script/VariableTable.h"

class ScriptLoader : public Thread {
public:
    ScriptLoader() : Thread("qm-script") {}
    // Waits for a running load.
    ~ScriptLoader() override;

    // The engine's global and system flags and its [ScriptFolder] setting,
    // used by every later load. Engine thread, before Load.
    void SetSources(VariableTable* globalFlags, VariableTable* systemFlags, std::u16string scriptFolder);

    // Engine thread. False for a null name or when the thread cannot start.
    // Takes a copy of the system flags as the start variables, drops what an
    // earlier load produced and starts the loader thread; a load still running
    // is waited for first.
    bool Load(const char16_t* name, int entryId);
    // Engine thread. 0 while the loader thread runs (and before any load);
    // then 1 loaded or -1 failed, on this and every later call.
    int PollLoad();
    // Blocks until the current load has ended or milliseconds have passed;
    // true when it has ended (PollLoad then answers at once). Any thread.
    bool WaitLoadEnded(unsigned milliseconds);

    // The whole load, on the loader thread: 0 loaded, 1 failed (the script
    // cannot be opened, or is longer than kMaxScriptBytes).
    int LoadScriptFile();

    const std::vector<ScriptEntry>& GetEntries() const { return entries_; }
    unsigned GetEntryCount() const { return entryCount_; }
    // From the last [Next] or [Exit]; not found when the script has neither.
    ScriptLength GetScriptLength() const { return length_; }
    const std::u16string& GetScriptName() const { return name_; }
    // The entry id of the script file (0 for a loose file) once it was opened.
    int GetEntryId() const { return entryId_; }
    VariableTable* GetStartVariables() const { return startVariables_.Get(); }
    VariableScope* GetValueScope() const { return valueScope_.Get(); }
    TextHistory* GetTextHistory() const { return textHistory_.Get(); }

protected:
    unsigned Run() override;

private:
    // Set on the engine thread before the loader starts; read by it.
    RefPtr<VariableTable> globalFlags_;
    RefPtr<VariableTable> systemFlags_;
    std::u16string scriptFolder_;
    std::u16string name_;
    int entryId_ = 0;
    RefPtr<VariableTable> startVariables_;

    // Written by the loader thread under loaderLock_; read by the engine
    // thread only after the join.
    CriticalSection loaderLock_;
    std::atomic<int> loadResult_{0};
    // Manual reset: reset by Load, set by the loader thread when the load has
    // ended (or by Load when the thread could not start).
    Event loadEnded_;
    RefPtr<VariableScope> valueScope_;
    RefPtr<TextHistory> textHistory_;
    std::vector<ScriptEntry> entries_;
    unsigned entryCount_ = 0;
    ScriptLength length_;
};
