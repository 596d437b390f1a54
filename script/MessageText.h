#pragma once
// The message lines of a [PrintText] text: up to two lines of base text, a
// ruby line above each and a flag per line that it holds ruby. Control units
// in the text: U+FF5C marks where the base of the next ruby group starts,
// U+300A ... U+300B holds the ruby of the base that ends there, and a
// backslash followed by n breaks the line. Engine thread only.
#include <string>
#include <string_view>

class MessageText {
public:
    static constexpr int kLineCount = 2;

    // Lays the text out into both lines; what follows a second line break is
    // dropped. The base start of ruby is kept from earlier texts, so a ruby
    // group needs its U+FF5C earlier on the same line.
    void SetMessageText(std::u16string_view text);
    // Lays out the ruby group whose U+300A stands at index, over a base that
    // ends after baseCount characters of the line; returns the units to skip
    // after the U+300A (the ruby text and its U+300B).
    int LayoutRuby(std::u16string_view text, std::size_t index, int baseCount, int line);

    const std::u16string& GetLine(int line) const { return lines_[line]; }
    const std::u16string& GetRuby(int line) const { return ruby_[line]; }
    int GetRubyFlag(int line) const { return rubyFlags_[line]; }
    // -1 hide the text, 0 nothing new, 1 or 2 new lines ready.
    int GetPendingLineCount() const { return pendingLineCount_; }
    void SetPendingLineCount(int count) { pendingLineCount_ = count; }

private:
    std::u16string lines_[kLineCount];
    std::u16string ruby_[kLineCount];
    int rubyFlags_[kLineCount] = {0, 0};
    int pendingLineCount_ = 0;

    // Ruby layout state in ruby cells (a base character is 1.5 cells wide).
    float baseStart_ = 0.0f;
    float lastRubyEnd_ = 0.0f;
    bool rubyOnLine_ = false;
};
