/*
 * Turns the settings' name formats into per-slot file and header names, builds the date and
 * chapter header text, and saves or loads slots through the scene log. SlotNames checks the slot
 * number and formats both names, and every slot method begins with it. SaveSlot writes the log
 * file first, then stores the header in the global flags, then rewrites the flag file. LoadSlot
 * restores the log and resets BackSel. ReadSaveHeader checks that the slot file opens and splits
 * the header held in the flags.
 */
#include "engine/SaveSlots.h"

#include <cstdio>
#include <vector>

#include "engine/EngineSettings.h"
#include "packfile/WritableFile.h"
#include "script/RecordCoding.h"
#include "script/ScriptLog.h"
#include "script/VariableTable.h"

namespace {

// Indexed by std::tm::tm_wday, which counts days from Sunday as 0.
constexpr char16_t kWeekdays[7] = {u'日', u'月', u'火', u'水', u'木', u'金', u'土'};
// SplitSaveHeader cuts this many units from the end, which matches FormatSaveChapterText only for
// a one-digit chapter.
constexpr std::size_t kChapterUnits = 3;  // "第" + one digit + "話"
constexpr int kReadMode = 0;
constexpr char16_t kBackSel[] = u"BackSel";
// Bounds the number a conversion may print: flags and a width of two digits.
constexpr int kMaxFlags = 4;
constexpr int kMaxWidthDigits = 2;

// Flags are read before width digits, so in "%05d" the '0' is a flag and '5' is the width.
bool IsFlag(char16_t c) { return c == u'-' || c == u'+' || c == u' ' || c == u'0'; }

void AppendAscii(std::u16string* out, const char* text) {
    // Each byte is zero-extended to one UTF-16 unit, which keeps the digits, signs and spaces that
    // snprintf prints here unchanged.
    for (; *text; ++text) out->push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
}

// One printf conversion of value; spec is "%", checked flags and width, "lld".
void AppendNumber(std::u16string* out, const std::string& spec, long long value) {
    // The spec allows at most two width digits, so a printed field is at most 99 characters plus
    // the digits and sign of a long long, which fits in 128.
    char digits[128];
    std::snprintf(digits, sizeof digits, spec.c_str(), value);
    AppendAscii(out, digits);
}

}  // namespace

// Builds into a local string so out changes only on success; "%%" gives one '%'. Example:
// "save%02d" with slot 7 makes the spec "%02lld" and the name "save07".
bool FormatSlotName(std::u16string_view format, int slot, std::u16string* out) {
    std::u16string name;
    int conversions = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != u'%') {
            name.push_back(format[i]);
            continue;
        }
        std::size_t j = i + 1;
        if (j < format.size() && format[j] == u'%') {
            name.push_back(u'%');
            i = j;
            continue;
        }
        std::string spec = "%";
        for (int flags = 0; j < format.size() && IsFlag(format[j]); ++j) {
            if (++flags > kMaxFlags) return false;
            spec.push_back(static_cast<char>(format[j]));
        }
        for (int width = 0; j < format.size() && format[j] >= u'0' && format[j] <= u'9'; ++j) {
            if (++width > kMaxWidthDigits) return false;
            spec.push_back(static_cast<char>(format[j]));
        }
        // Anything other than 'd' after the flags and width, or a '%' at the end, rejects the
        // whole format.
        if (j >= format.size() || format[j] != u'd') return false;
        // "lld" matches the long long that AppendNumber passes, so the int slot is widened before
        // printing.
        spec += "lld";
        AppendNumber(&name, spec, slot);
        ++conversions;
        i = j;
    }
    // Zero conversions or two conversions both fail; the length limit applies to the expanded
    // name.
    if (conversions != 1 || name.size() > kMaxSlotNameUnits) return false;
    *out = std::move(name);
    return true;
}

std::u16string FormatSaveDateText(const std::tm& when) {
    std::u16string text;
    // tm_year counts from 1900 and tm_mon from 0; the widths pad with spaces, so month 0 prints "
    // 1".
    AppendNumber(&text, "%4lld", when.tm_year + 1900LL);
    text.push_back(u'年');
    AppendNumber(&text, "%2lld", when.tm_mon + 1LL);
    text.push_back(u'月');
    AppendNumber(&text, "%2lld", when.tm_mday);
    text += u"日(";
    // The double modulo keeps the index within 0 to 6 for any tm_wday, so -1 maps to 6.
    text.push_back(kWeekdays[((when.tm_wday % 7) + 7) % 7]);
    text.push_back(u')');
    // Hour and minute are zero-padded, so 7 prints "07".
    AppendNumber(&text, "%02lld", when.tm_hour);
    text.push_back(u':');
    AppendNumber(&text, "%02lld", when.tm_min);
    return text;
}

std::u16string FormatSaveChapterText(int chapter) {
    std::u16string text = u"第";
    AppendNumber(&text, "%lld", chapter);
    text.push_back(u'話');
    return text;
}

// Null outputs are skipped; a header of exactly three units gives an empty date text.
bool SplitSaveHeader(std::u16string_view header, std::u16string* dateText, std::u16string* chapterText) {
    if (header.size() < kChapterUnits) return false;
    const std::size_t split = header.size() - kChapterUnits;
    if (dateText) *dateText = header.substr(0, split);
    if (chapterText) *chapterText = header.substr(split);
    return true;
}

SaveSlots::SaveSlots(std::u16string settings, ScriptLog& log, VariableTable& globalFlags, ScriptLogHost& host)
    : settings_(std::move(settings)), log_(log), globalFlags_(globalFlags), host_(host) {}

bool SaveSlots::SlotNames(int slot, std::u16string* fileName, std::u16string* headerName) const {
    // Slots outside 0 to kSaveSlotCount-1 fail before any setting is read.
    if (slot < 0 || slot >= kSaveSlotCount) return false;
    return FormatSlotName(EngineSettings::ReadSaveFileName(settings_), slot, fileName) &&
           FormatSlotName(EngineSettings::ReadSaveConfig(settings_), slot, headerName);
}

// The names and the header length are checked before anything is written, so a rejected call
// leaves the file, the header and the flag file unchanged.
bool SaveSlots::SaveSlot(int slot, std::u16string_view dateText, std::u16string_view chapterText) {
    std::u16string fileName;
    std::u16string headerName;
    if (!SlotNames(slot, &fileName, &headerName)) return false;
    std::u16string header(dateText);
    header += chapterText;
    // The flag file must stay readable as a FlgH block.
    if (header.size() >= kMaskedStringCapacity) return false;
    if (!log_.SaveFile(fileName)) return false;
    globalFlags_.Get(headerName)->SetString(header);
    // The flag file's result is ignored, so the save reports true even when this write fails.
    WriteFlagFile();
    return true;
}

bool SaveSlots::LoadSlot(int slot) {
    std::u16string fileName;
    std::u16string headerName;
    if (!SlotNames(slot, &fileName, &headerName)) return false;
    if (!log_.LoadFile(fileName, host_)) return false;
    // With no system flag table the BackSel reset is skipped, and the load still succeeds.
    if (VariableTable* systemFlags = host_.SystemFlags()) systemFlags->Get(kBackSel)->SetInt(-1);
    return true;
}

bool SaveSlots::ReadSaveHeader(int slot, std::u16string* dateText, std::u16string* chapterText) {
    std::u16string fileName;
    std::u16string headerName;
    if (!SlotNames(slot, &fileName, &headerName)) return false;
    {
        // The file is opened only to prove it exists; the block ends the handle's scope before the
        // header is read.
        RefPtr<WritableFile> file(new WritableFile);
        if (file->Open(fileName, kReadMode) != 1) return false;
        file->Close();
    }
    // The header text comes from the global flags, not from the slot file.
    return SplitSaveHeader(globalFlags_.Get(headerName)->GetString(), dateText, chapterText);
}

bool SaveSlots::WriteFlagFile() {
    const std::u16string fileName = EngineSettings::ReadFlagFileName(settings_);
    if (fileName.empty()) return false;
    MemoryRecordStream stream;
    // The flags are serialized to memory first, so nothing is written when Save fails.
    if (!globalFlags_.Save(&stream)) return false;
    const std::vector<std::uint8_t>& bytes = stream.GetBytes();
    return WriteWholeFile(fileName, bytes.data(), bytes.size());
}
