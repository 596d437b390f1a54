/*
 * Reads scene-script text into command entries and turns MM:SS:FF timecodes into frame counts at a
 * frame rate held in a process-wide atomic. ParseScriptText finds each "[" outside a "#" comment,
 * takes the command up to "=", and hands the quoted list to SplitArgumentList. For [Next] or
 * [Exit] it converts the first argument with TimecodeToFrames, so the last such entry sets the
 * script length. TimecodePair reads each two-digit field through a VARIANT integer conversion.
 */
#include "script/ScriptText.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <string>

#include "platform/win_text.h"
#include "platform/win_variant.h"

namespace {

constexpr int kFramesPerSecond = 24;
// Only SetFrameRate writes it, and always with 24; GetFrameRate lets other code read it, such as
// the choice fades.
std::atomic<int> frameRate{kFramesPerSecond};

constexpr std::string_view kNextCommand = "[Next]";
constexpr std::string_view kExitCommand = "[Exit]";

std::int64_t TimecodePair(std::u16string_view timecode, std::size_t at) {
    if (at + 2 > timecode.size()) return 0;
    // Only the low byte of each UTF-16 unit is kept, so the pair goes through the ANSI conversion
    // as two bytes.
    const char bytes[2] = {static_cast<char>(timecode[at] & 0xFF), static_cast<char>(timecode[at + 1] & 0xFF)};
    std::u16string wide;
    if (!win::AnsiToWide(std::string_view(bytes, 2), &wide)) return 0;
    win::Variant number;
    if (win::VariantChangeType(&number, win::Variant::FromString(std::move(wide)), 0, win::VT_I4) != win::S_OK)
        return 0;
    return number.lVal;
}

}  // namespace

int SplitArgumentList(const char* text, std::size_t size, ScriptEntry* entry) {
    // Keeps j + 1 within int for the returned count.
    size = std::min<std::size_t>(size, INT_MAX - 1);
    std::vector<std::string> items;
    std::string item;
    std::size_t j = 0;
    for (;;) {
        while (j < size && text[j] != ',' && text[j] != '"') item.push_back(text[j++]);
        if (j >= size) return -1;
        if (text[j] == '"') break;
        // A comma: it and the byte after it (the blank of ", ") both go.
        items.push_back(std::move(item));
        item.clear();
        j += 2;
    }
    items.push_back(std::move(item));
    entry->arguments.insert(entry->arguments.end(), std::make_move_iterator(items.begin()),
                            std::make_move_iterator(items.end()));
    // Example: for `00:01:00, BGM/Theme01, 00:40:00"` the items are "00:01:00", "BGM/Theme01" and
    // "00:40:00", the quote is at index 31, and 32 is returned.
    return static_cast<int>(j + 1);
}

ScriptLength ParseScriptText(std::string_view bytes, std::vector<ScriptEntry>* entries) {
    ScriptLength length;
    bool comment = false;
    std::size_t i = 0;
    while (i < bytes.size()) {
        char b = bytes[i];
        if (b == '#') comment = true;
        if (b == '\n') comment = false;
        // Outside a comment every byte but "[" is skipped; inside one a "[" is skipped too, until
        // a newline clears the flag.
        if ((b != '\n' && comment) || b != '[') {
            ++i;
            continue;
        }
        std::size_t equals = bytes.find('=', i);
        if (equals == std::string_view::npos) break;
        ScriptEntry entry;
        // The command keeps its brackets, as in "[Next]", which is the form the comparisons below
        // expect.
        entry.command.assign(bytes.substr(i, equals - i));
        // The "=" and the opening quote after it.
        std::size_t arguments = equals + 2;
        if (arguments > bytes.size()) break;
        int consumed = SplitArgumentList(bytes.data() + arguments, bytes.size() - arguments, &entry);
        if (consumed < 0) break;
        i = arguments + static_cast<std::size_t>(consumed);
        if (entry.command == kNextCommand || entry.command == kExitCommand) {
            std::u16string timecode;
            // A successful SplitArgumentList appends at least one item, so front() exists here.
            win::AnsiToWide(entry.arguments.front(), &timecode);
            length.found = true;
            length.frames = TimecodeToFrames(timecode);
        }
        entries->push_back(std::move(entry));
    }
    return length;
}

std::uint32_t TimecodeToFrames(std::u16string_view timecode) {
    const std::int64_t rate = frameRate.load(std::memory_order_relaxed);
    // Example at 24 frames per second: "01:30:12" gives 1 x 24 x 60 + 30 x 24 + 12 = 2172 frames.
    const std::int64_t frames =
        TimecodePair(timecode, 0) * rate * 60 + TimecodePair(timecode, 3) * rate + TimecodePair(timecode, 6);
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(frames, 0, UINT32_MAX));
}

int SetFrameRate() {
    frameRate.store(kFramesPerSecond);
    return 1;
}

int GetFrameRate() { return frameRate.load(); }
