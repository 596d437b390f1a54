#pragma once
// Save slots and the flag file. A slot file holds one SLog stream (the scene
// log's restart point); the slot's header text (date and chapter) lives in
// the global flags under a per-slot name, and after every save the whole
// global flag table is written to the flag file, which nothing reads.
//
// The file name ([SaveFileName]) and the header name ([SaveConfig]) are
// formats of the slot number: each must hold exactly one integer conversion
// (%d, with optional flags and width such as %02d) and otherwise only "%%".
// When either is missing or anything else, saving is off: every slot
// operation reports false.
//
// Engine thread (the save screen and the first scene of a run); the load
// screen from the title reads headers on the main thread. The tables and the
// log take their own locks.
#include <ctime>
#include <string>
#include <string_view>

class ScriptLog;
class ScriptLogHost;
class VariableTable;

constexpr int kSaveSlotCount = 100;  // slots 0 to 99
constexpr std::size_t kMaxSlotNameUnits = 1023;

// The slot format with the slot number put in; false (out untouched) when the
// format is not one of the accepted ones or the result is longer than
// kMaxSlotNameUnits.
bool FormatSlotName(std::u16string_view format, int slot, std::u16string* out);

// "2010年 1月 5日(火)18:07": year, month, day, weekday, hour and minute of
// a local time.
std::u16string FormatSaveDateText(const std::tm& when);
// "第1話".
std::u16string FormatSaveChapterText(int chapter);
// A header text is the date text followed by the chapter text; the last three
// units are the chapter. False for a text shorter than that.
bool SplitSaveHeader(std::u16string_view header, std::u16string* dateText, std::u16string* chapterText);

class SaveSlots {
public:
    // settings: the text of the engine settings file. The log, the tables and
    // the host belong to the engine and must outlive this object.
    SaveSlots(std::u16string settings, ScriptLog& log, VariableTable& globalFlags, ScriptLogHost& host);

    // Writes the scene log into the slot's file (replacing it only when the
    // whole file was written and closed), then stores dateText + chapterText
    // as the slot's header and writes the flag file. False, with the old file
    // and header kept, when saving is off or the file could not be written.
    // A failed flag file does not undo the save.
    bool SaveSlot(int slot, std::u16string_view dateText, std::u16string_view chapterText);
    // Loads the slot's file into the scene log, which restores the system
    // flags and restarts the saved scene through the host; then the system
    // flag "BackSel" becomes -1. False when saving is off, or the file is
    // missing, damaged or names a scene that cannot be loaded.
    bool LoadSlot(int slot);
    // The slot's date and chapter texts (either output may be null). False
    // when saving is off, the slot's file does not exist or its header text is
    // shorter than three units (a slot not saved in this run reads "0").
    // A missing header variable is created as integer 0, as every read of
    // the flags does, and is then written with the flag file.
    bool ReadSaveHeader(int slot, std::u16string* dateText, std::u16string* chapterText);
    // Writes the global flags (a FlgH block) as the whole flag file. False
    // when [FlagFileName] is empty or the file could not be written in full.
    bool WriteFlagFile();

private:
    bool SlotNames(int slot, std::u16string* fileName, std::u16string* headerName) const;

    std::u16string settings_;
    ScriptLog& log_;
    VariableTable& globalFlags_;
    ScriptLogHost& host_;
};
