/*
 * Maps names to shared variables under one critical section. Get, Clone and Load call other
 * locking members while lock_ is held, so that lock must be re-entrant. A FlgH block is four magic
 * bytes and a packed entry count, then, in map order, each entry's masked name followed by the
 * variable's own tag, kind and value record.
 */
#include "script/VariableTable.h"

#include <cstring>

#include "script/RecordCoding.h"

namespace {

constexpr char kFlagBlockMagic[4] = {'F', 'l', 'g', 'H'};

}  // namespace

RefPtr<Variable> VariableTable::Get(std::u16string_view name) {
    CriticalSectionLock guard(lock_);
    auto it = variables_.find(std::u16string(name));
    if (it != variables_.end()) return it->second;
    RefPtr<Variable> created(new Variable);
    Set(name, created.Get());
    return created;
}

bool VariableTable::Set(std::u16string_view name, Variable* v) {
    if (!v) return false;
    CriticalSectionLock guard(lock_);
    // The table keeps v itself, not a copy, so changes made through v show here; CopyFrom and
    // Clone copy into a new Variable first so two tables never share one.
    variables_[std::u16string(name)].Assign(v);
    return true;
}

bool VariableTable::CopyFrom(const VariableTable* other) {
    if (!other) return false;
    std::map<std::u16string, RefPtr<Variable>> sources;
    {
        CriticalSectionLock guard(other->lock_);
        // The snapshot holds references to other's variables, which keeps them alive after other's
        // lock is released; each is then copied under its own mutex while this table's lock is
        // held.
        sources = other->variables_;
    }
    CriticalSectionLock guard(lock_);
    for (const auto& [name, source] : sources) {
        RefPtr<Variable> copy(new Variable);
        copy->Assign(*source);
        Set(name, copy.Get());
    }
    return true;
}

void VariableTable::Clear() {
    CriticalSectionLock guard(lock_);
    variables_.clear();
}

RefPtr<VariableTable> VariableTable::Clone() {
    CriticalSectionLock guard(lock_);
    RefPtr<VariableTable> table(new VariableTable);
    for (const auto& [name, source] : variables_) {
        RefPtr<Variable> copy(new Variable);
        copy->Assign(*source);
        table->Set(name, copy.Get());
    }
    return table;
}

bool VariableTable::Save(RecordStream* file) {
    if (!file) return false;
    CriticalSectionLock guard(lock_);
    if (file->Write(kFlagBlockMagic, 4) != 4) return false;
    // The count is written as a signed packed int, so a larger table cannot be stored.
    if (variables_.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    if (!WritePackedInt(file, static_cast<int>(variables_.size()))) return false;
    for (const auto& [name, variable] : variables_) {
        if (!WriteMaskedString(file, name)) return false;
        if (!variable->Write(file)) return false;
    }
    return true;
}

bool VariableTable::Load(RecordStream* file) {
    CriticalSectionLock guard(lock_);
    // Clearing first means a null stream or wrong magic leaves the table empty, and a negative
    // count loads as an empty table with success.
    Clear();
    if (!file) return false;
    char magic[4];
    if (file->Read(magic, 4) != 4 || std::memcmp(magic, kFlagBlockMagic, 4) != 0) return false;
    int count;
    if (!ReadPackedInt(file, &count)) return false;
    // Nothing is reserved from the count: a lying count ends at the first
    // entry that the bytes do not hold.
    for (int i = 0; i < count; ++i) {
        RefPtr<Variable> variable(new Variable);
        std::u16string name;
        if (!ReadMaskedString(file, &name, kMaskedStringCapacity)) return false;
        if (!variable->Read(file)) return false;
        Set(name, variable.Get());
    }
    return true;
}

std::size_t VariableTable::GetCount() {
    CriticalSectionLock guard(lock_);
    return variables_.size();
}
