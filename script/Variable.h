#pragma once
// A script or engine value: a 32-bit integer, a float, a UTF-16 string or a
// boolean, with a 32-bit tag that nothing interprets. Any thread may use it;
// every operation holds the variable's own mutex.
#include <string>
#include <string_view>

#include "core/RefObject.h"
#include "core/Sync.h"
#include "platform/win_variant.h"

class RecordStream;

class Variable : public RefObject {
public:
    // Integer 0, tag -1.
    Variable();

    // Every setter also resets the tag to -1.
    void SetBool(int value);
    void SetInt(int value);
    void SetFloat(float value);
    // A null text is stored as the empty text.
    void SetString(const char16_t* text);
    void SetString(std::u16string_view text);
    // Text in the ANSI code page; text that does not convert is stored empty.
    void SetAnsiString(std::string_view text);
    // Copies tag and value: takes a copy under the source's mutex, then stores
    // it under this one (never both at once, so two Assigns cannot deadlock).
    void Assign(const Variable& other);

    // Conversions as VariantChangeType makes them; one that fails gives 0
    // (false) or the empty text. Booleans read as -1 or 0, and as the words
    // True and False in text.
    int GetBool();
    int GetInt();
    std::u16string GetString();
    int GetTag();

    // The body of a FlgH entry: tag, kind, value. Read replaces the tag at
    // once and the value only when it was read whole.
    bool Write(RecordStream* file);
    bool Read(RecordStream* file);

private:
    mutable Mutex mutex_;
    int tag_ = -1;           // guarded by mutex_
    win::Variant value_;     // guarded by mutex_
};
