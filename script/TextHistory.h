#pragma once
// Speaker name and text of every message line one loaded scene script has
// shown, by line id 0, 1, 2, ... in the order they were added. No lock: lines
// are added and read on the engine thread.
#include <map>
#include <string>

#include "core/RefObject.h"

class TextHistory : public RefObject {
public:
    void Add(std::u16string name, std::u16string text);
    // The number of lines added; the newest has id GetLineCount() - 1.
    int GetLineCount() const { return nextId_; }
    // Copies name and text with their terminators. A name or text that does not fit
    // its capacity (in units, terminator included) fails whole, never cut; the
    // name is copied before the text is looked at.
    bool Get(int id, char16_t* name, int nameCap, char16_t* text, int textCap) const;

private:
    std::map<int, std::u16string> texts_;
    std::map<int, std::u16string> names_;
    int nextId_ = 0;
};
