// SLog streams from save slots and route-map files: a stream that loads must
// save and load back to the same restart point and flags; anything else must
// fail cleanly.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "script/RecordCoding.h"
#include "script/ScriptLog.h"
#include "script/VariableTable.h"

namespace {

// Accepts every scene without loading anything; keeps the last one asked for
// and records scene starts into the log being loaded, as the engine does.
class Host : public ScriptLogHost {
public:
    explicit Host(ScriptLog* target) : log(target) {}
    VariableTable* SystemFlags() override { return flags.Get(); }
    bool RestartScene(const std::u16string& scene, int entry) override {
        name = scene;
        entryId = entry;
        ++restarts;
        return true;
    }
    void RecordStart() override { log->RecordScriptStart(name, entryId, flags.Get()); }

    ScriptLog* log;
    RefPtr<VariableTable> flags{new VariableTable};
    std::u16string name;
    int entryId = 0;
    int restarts = 0;
};

std::vector<std::uint8_t> Saved(ScriptLog& log) {
    MemoryRecordStream out;
    if (!log.Save(&out)) __builtin_trap();
    return out.GetBytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ScriptLog log;
    Host host(&log);
    MemoryRecordStream input(std::vector<std::uint8_t>(data, data + size));
    if (!log.Load(&input, host)) return 0;
    if (host.restarts == 0) return 0;  // an empty log
    if (!IsSafeSceneName(host.name)) __builtin_trap();

    // The last scene starts as the engine starts it; that restart point saves
    // and loads back.
    host.RecordStart();
    const std::vector<std::uint8_t> first = Saved(log);
    ScriptLog reread;
    Host again(&reread);
    MemoryRecordStream stream(first);
    if (!reread.Load(&stream, again) || again.restarts != 1 || again.name != host.name ||
        again.entryId != host.entryId)
        __builtin_trap();
    again.RecordStart();
    if (Saved(reread) != first) __builtin_trap();
    return 0;
}
