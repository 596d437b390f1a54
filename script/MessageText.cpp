/*
 * Splits a message text into two base lines and two ruby lines: base characters are copied, a
 * backslash followed by n starts the second line, and each ruby group goes to LayoutRuby.
 * LayoutRuby pads the ruby line with fillers so the ruby sits near the middle of its base.
 * Positions are counted in ruby cells, 1.5 per base character.
 */
#include "script/MessageText.h"

#include <algorithm>

namespace {

constexpr char16_t kRubyBaseMark = u'\uFF5C';
constexpr char16_t kRubyOpen = u'\u300A';
constexpr char16_t kRubyClose = u'\u300B';
constexpr char16_t kIdeographicSpace = u'\u3000';
constexpr float kCellsPerBaseCharacter = 1.5f;
// The ruby of one group is gathered into a buffer of this many units
// (terminator included); a longer ruby is cut to fit.
constexpr std::size_t kRubyTextCapacity = 512;
// Keeps the filler count of absurd texts inside int range.
constexpr float kFillerLimit = 1.0e6f;

}  // namespace

void MessageText::SetMessageText(std::u16string_view text) {
    for (int k = 0; k < kLineCount; ++k) {
        lines_[k].clear();
        ruby_[k].clear();
        rubyFlags_[k] = 0;
    }
    rubyOnLine_ = false;
    lastRubyEnd_ = 0.0f;
    int line = 0;
    int baseCount = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c == kRubyBaseMark) {
            // In cells: a mark after 2 base characters gives 3.0.
            baseStart_ = baseCount * kCellsPerBaseCharacter;
        } else if (c == u'\\' && i + 1 < text.size() && text[i + 1] == u'n') {
            ++i;
            // A break with no line left drops the rest of the text; the n of the break is skipped
            // either way.
            if (line + 1 >= kLineCount) break;
            ++line;
            baseCount = 0;
            rubyOnLine_ = false;
        } else if (c == kRubyOpen) {
            int skip = LayoutRuby(text, i, baseCount, line);
            i += static_cast<std::size_t>(skip);
            rubyOnLine_ = true;
            lastRubyEnd_ = baseCount * kCellsPerBaseCharacter;
            rubyFlags_[line] = 1;
        } else {
            lines_[line].push_back(c);
            ++baseCount;
        }
    }
    pendingLineCount_ = line + 1;
}

int MessageText::LayoutRuby(std::u16string_view text, std::size_t index, int baseCount, int line) {
    if (line < 0 || line >= kLineCount || index >= text.size()) return 0;
    std::u16string& ruby = ruby_[line];
    // x is the base width in cells. Example: base start 3.0 and a U+300A after 4 characters give x
    // = 3.0; a 3-unit ruby gives d = 0 and p = 0.5 + 3.0 = 3.5, so three ideographic spaces come
    // before the ruby, and 4 units are skipped.
    float x = baseCount * kCellsPerBaseCharacter - baseStart_;
    // A base that starts before the previous ruby ended is placed from the line start, not after
    // that ruby.
    if (rubyOnLine_ && baseStart_ < lastRubyEnd_) rubyOnLine_ = false;

    std::size_t end = text.find(kRubyClose, index + 1);
    if (end == std::u16string_view::npos) end = text.size();
    std::size_t groupLength = end - (index + 1);
    std::u16string_view rubyText = text.substr(index + 1, std::min(groupLength, kRubyTextCapacity - 1));
    int n = static_cast<int>(rubyText.size());
    float d = x - static_cast<float>(n);

    float p = (d + 1.0f) * 0.5f + (rubyOnLine_ ? baseStart_ - lastRubyEnd_ : baseStart_);
    int k = static_cast<int>(std::clamp(p, -kFillerLimit, kFillerLimit));
    int fillers = rubyOnLine_ ? k - 1 : k;
    if (fillers > 0) ruby.append(static_cast<std::size_t>(fillers), kIdeographicSpace);
    if (rubyOnLine_ && (n < 3 || p < 2.0f)) ruby.push_back(u' ');
    bool singleOverSingle = n == 1 && x == kCellsPerBaseCharacter;
    if ((d == -0.5f && baseStart_ != 0.0f) || singleOverSingle) ruby.push_back(u' ');
    // A negative position replaces the whole ruby line, dropping earlier groups and their fillers.
    if (p < 0.0f)
        ruby.assign(rubyText);
    else
        ruby.append(rubyText);
    if (singleOverSingle) ruby.push_back(baseStart_ == 0.0f ? u' ' : kIdeographicSpace);
    // Skip the whole group, also what was cut from a long ruby.
    return static_cast<int>(groupLength) + 1;
}
