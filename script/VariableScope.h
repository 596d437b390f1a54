#pragma once
// The tables a loaded scene script works with (the engine's global and system
// flags) and the maker of its argument values.
#include <string_view>

#include "core/RefObject.h"
#include "script/Variable.h"
#include "script/VariableTable.h"

class VariableScope : public RefObject {
public:
    int SetGlobalFlags(VariableTable* table);
    int SetSystemFlags(VariableTable* table);
    VariableTable* GetGlobalFlags() const { return globalFlags_.Get(); }
    VariableTable* GetSystemFlags() const { return systemFlags_.Get(); }

    // A new variable from ANSI text by type word ("BOOL", "INT", "FLOAT",
    // "STR", any case); null for any other word. Text that does not convert
    // gives 0, 0.0 or false.
    RefPtr<Variable> MakeValue(const char* type, std::string_view text);

private:
    RefPtr<VariableTable> globalFlags_;
    RefPtr<VariableTable> systemFlags_;
};
