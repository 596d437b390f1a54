#pragma once
// Named variables and their stored form, the FlgH block. Names are ordered by
// UTF-16 code units (unsigned, case-sensitive, a prefix first), so a block
// written here lists its entries in the same order everywhere. Lock order:
// table before variable.
#include <map>
#include <string>
#include <string_view>

#include "core/RefObject.h"
#include "core/Sync.h"
#include "script/Variable.h"

class RecordStream;

class VariableTable : public RefObject {
public:
    VariableTable() = default;

    // The variable of that name; a missing name is created as integer 0 and
    // kept, so it is saved with the table.
    RefPtr<Variable> Get(std::u16string_view name);
    // Makes the name refer to v; false for a null variable.
    bool Set(std::u16string_view name, Variable* v);
    // Adds a copy of each of other's variables under its name; names found only
    // here stay. Takes other's entries under other's lock first, then inserts
    // under this one, never holding both.
    bool CopyFrom(const VariableTable* other);
    void Clear();
    // A new table holding copies of every variable.
    RefPtr<VariableTable> Clone();

    bool Save(RecordStream* file);
    // Replaces the contents. On a bad or cut-off block the result is false and
    // the entries read before the fault stay.
    bool Load(RecordStream* file);

    std::size_t GetCount();

private:
    mutable CriticalSection lock_;
    std::map<std::u16string, RefPtr<Variable>> variables_;  // guarded by lock_
};
