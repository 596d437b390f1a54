/*
 * Holds references to the two flag tables and builds typed variables from ANSI argument text. The
 * type word is matched without regard to case, and numbers are converted through UTF-16 with
 * VariantChangeType.
 */
#include "script/VariableScope.h"

#include <cctype>

#include "platform/win_text.h"
#include "platform/win_variant.h"

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Each character is widened through unsigned char because toupper is undefined for
        // negative values other than EOF.
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

win::Variant ConvertAnsi(std::string_view text, win::VARTYPE vt) {
    std::u16string wide;
    win::AnsiToWide(text, &wide);
    win::Variant result;
    // A failed conversion returns an empty variant instead of a partly converted one.
    if (win::VariantChangeType(&result, win::Variant::FromString(std::move(wide)), 0, vt) != win::S_OK) return {};
    return result;
}

}  // namespace

int VariableScope::SetGlobalFlags(VariableTable* table) {
    globalFlags_.Assign(table);
    return 1;
}

int VariableScope::SetSystemFlags(VariableTable* table) {
    systemFlags_.Assign(table);
    return 1;
}

RefPtr<Variable> VariableScope::MakeValue(const char* type, std::string_view text) {
    if (!type) return {};
    RefPtr<Variable> value(new Variable);
    if (EqualsIgnoringCase(type, "BOOL")) {
        // Only the word TRUE, in any case, gives true; "1" or "yes" give false.
        value->SetBool(EqualsIgnoringCase(text, "TRUE"));
    } else if (EqualsIgnoringCase(type, "INT")) {
        value->SetInt(ConvertAnsi(text, win::VT_I4).lVal);
    } else if (EqualsIgnoringCase(type, "FLOAT")) {
        value->SetFloat(ConvertAnsi(text, win::VT_R4).fltVal);
    } else if (EqualsIgnoringCase(type, "STR")) {
        value->SetAnsiString(text);
    } else {
        return {};
    }
    return value;
}
