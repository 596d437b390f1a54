// FlgH blocks from disk: a block that loads must save and load back to the
// same bytes; anything else must fail cleanly.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "script/RecordCoding.h"
#include "script/VariableTable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    RefPtr<VariableTable> table(new VariableTable);
    MemoryRecordStream input(bytes);
    if (!table->Load(&input)) {
        // The entries read before the fault still save.
        MemoryRecordStream partial;
        if (!table->Save(&partial)) __builtin_trap();
        return 0;
    }
    MemoryRecordStream first;
    if (!table->Save(&first)) __builtin_trap();
    RefPtr<VariableTable> again(new VariableTable);
    MemoryRecordStream reread(first.GetBytes());
    if (!again->Load(&reread)) __builtin_trap();
    MemoryRecordStream second;
    if (!again->Save(&second)) __builtin_trap();
    if (first.GetBytes() != second.GetBytes()) __builtin_trap();

    // The same bytes as loose records.
    MemoryRecordStream records(bytes);
    for (int i = 0; i < 64; ++i) {
        int value;
        float number;
        char16_t text[kMaskedStringCapacity];
        if (!ReadPackedInt(&records, &value) || !ReadFloat(&records, &number) ||
            !ReadMaskedString(&records, text, kMaskedStringCapacity))
            break;
    }
    return 0;
}
