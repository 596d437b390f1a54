/*
 * Keeps one variant value and a tag behind a per-variable mutex. Setters replace the value and put
 * the tag back to -1; only Assign and Read set any other tag. Getters never change the stored
 * type: they convert a copy with VariantChangeType. Write and Read carry the tag, a kind code and
 * the value through the packed-int, float and masked-string coders.
 */
#include "script/Variable.h"

#include "platform/win_text.h"
#include "script/RecordCoding.h"

namespace {

// The kind codes in a record are the variant type numbers themselves, so Write can switch on
// value_.vt and Read on the stored kind with the same values.
constexpr int kKindInt = win::VT_I4;
constexpr int kKindFloat = win::VT_R4;
constexpr int kKindString = win::VT_BSTR;
constexpr int kKindBool = win::VT_BOOL;

}  // namespace

Variable::Variable() : value_(win::Variant::FromInt(0)) {}

void Variable::SetBool(int value) {
    MutexLock guard(mutex_);
    tag_ = -1;
    value_ = win::Variant::FromBool(value != 0);
}

void Variable::SetInt(int value) {
    MutexLock guard(mutex_);
    tag_ = -1;
    value_ = win::Variant::FromInt(value);
}

void Variable::SetFloat(float value) {
    MutexLock guard(mutex_);
    tag_ = -1;
    value_ = win::Variant::FromFloat(value);
}

void Variable::SetString(const char16_t* text) { SetString(text ? std::u16string_view(text) : std::u16string_view()); }

void Variable::SetString(std::u16string_view text) {
    MutexLock guard(mutex_);
    tag_ = -1;
    value_ = win::Variant::FromString(std::u16string(text));
}

// Goes through the string-view overload, so the mutex is taken once, after the conversion and not
// while converting.
void Variable::SetAnsiString(std::string_view text) {
    std::u16string wide;
    win::AnsiToWide(text, &wide);
    SetString(std::u16string_view(wide));
}

// Copying a variable onto itself would change nothing, so it returns before taking any lock.
void Variable::Assign(const Variable& other) {
    if (&other == this) return;
    int tag;
    win::Variant value;
    {
        MutexLock guard(other.mutex_);
        tag = other.tag_;
        value = other.value_;
    }
    MutexLock guard(mutex_);
    tag_ = tag;
    value_ = std::move(value);
}

int Variable::GetBool() {
    MutexLock guard(mutex_);
    win::Variant result;
    if (win::VariantChangeType(&result, value_, win::VARIANT_ALPHABOOL, win::VT_BOOL) != win::S_OK) return 0;
    // The converted VT_BOOL is mapped to -1 or 0, so a stored integer 5 reads as -1 and a stored 0
    // as 0.
    return result.boolVal ? -1 : 0;
}

int Variable::GetInt() {
    MutexLock guard(mutex_);
    win::Variant result;
    // An integer read of a boolean gives -1 or 0; text such as "abc" does not convert and reads as
    // 0.
    if (win::VariantChangeType(&result, value_, 0, win::VT_I4) != win::S_OK) return 0;
    return result.lVal;
}

std::u16string Variable::GetString() {
    MutexLock guard(mutex_);
    win::Variant result;
    if (win::VariantChangeType(&result, value_, win::VARIANT_ALPHABOOL, win::VT_BSTR) != win::S_OK) return {};
    return result.bstrVal;
}

int Variable::GetTag() {
    MutexLock guard(mutex_);
    return tag_;
}

bool Variable::Write(RecordStream* file) {
    MutexLock guard(mutex_);
    if (!WritePackedInt(file, tag_)) return false;
    switch (value_.vt) {
        case win::VT_I4:
            return WritePackedInt(file, kKindInt) && WritePackedInt(file, value_.lVal);
        case win::VT_R4:
            return WritePackedInt(file, kKindFloat) && WriteFloat(file, value_.fltVal);
        case win::VT_BSTR:
            return WritePackedInt(file, kKindString) && WriteMaskedString(file, value_.bstrVal);
        case win::VT_BOOL:
            return WritePackedInt(file, kKindBool) && WritePackedInt(file, value_.boolVal ? -1 : 0);
        default:
            // Other variant types have no kind code, so they are saved as integer 0 and load back
            // as that.
            return WritePackedInt(file, kKindInt) && WritePackedInt(file, 0);
    }
}

bool Variable::Read(RecordStream* file) {
    MutexLock guard(mutex_);
    if (!ReadPackedInt(file, &tag_)) return false;
    int kind;
    if (!ReadPackedInt(file, &kind)) return false;
    // An unknown kind code fails with the value left as it was; strings are read only up to
    // kMaskedStringCapacity.
    switch (kind) {
        case kKindInt: {
            int value;
            if (!ReadPackedInt(file, &value)) return false;
            value_ = win::Variant::FromInt(value);
            return true;
        }
        case kKindFloat: {
            float value;
            if (!ReadFloat(file, &value)) return false;
            value_ = win::Variant::FromFloat(value);
            return true;
        }
        case kKindString: {
            std::u16string text;
            if (!ReadMaskedString(file, &text, kMaskedStringCapacity)) return false;
            value_ = win::Variant::FromString(std::move(text));
            return true;
        }
        case kKindBool: {
            int value;
            if (!ReadPackedInt(file, &value)) return false;
            // Any nonzero stored number loads as true, which matches the -1 that Write stores for
            // true.
            value_ = win::Variant::FromBool(value != 0);
            return true;
        }
        default:
            return false;
    }
}
