// Scene script bytes through the parser, the value maker, timecodes and the
// message layout, as the loader and the interpreter pass them on.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "script/MessageText.h"
#include "script/ScriptText.h"
#include "script/VariableScope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxScriptBytes) return 0;
    SetFrameRate();
    std::vector<ScriptEntry> entries;
    ParseScriptText(std::string_view(reinterpret_cast<const char*>(data), size), &entries);
    RefPtr<VariableScope> scope(new VariableScope);
    MessageText message;
    for (const ScriptEntry& entry : entries) {
        if (entry.arguments.empty()) __builtin_trap();
        for (const std::string& argument : entry.arguments) {
            std::u16string text = scope->MakeValue("STR", argument)->GetString();
            TimecodeToFrames(text);
            message.SetMessageText(text);
            if (message.GetPendingLineCount() < 1 || message.GetPendingLineCount() > 2) __builtin_trap();
            scope->MakeValue("INT", argument)->GetInt();
        }
    }
    return 0;
}
