#pragma once
// Opening data files by path: a path names a pack by its first component
// ("Script/Start.txt" is the entry "Start.txt" of the pack "Script"); the
// lookup tries that pack's patch packs and the pack itself, then the loose
// file with the same relative path under the program directory.
//
// The open functions never throw; each returns one reference for the caller
// or null. They may be called from any thread between InitFileSystem and
// ReleasePackFiles (and before InitFileSystem, for loose files only).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "packfile/FileLocator.h"
#include "packfile/InputFile.h"
#include "packfile/StreamFile.h"

class StreamLoader;

InputFile* OpenFile(std::u16string_view path);
// bufferSize 0 means StreamSource::kDefaultBufferSize.
StreamFile* OpenStreamFile(std::u16string_view path, std::uint32_t bufferSize);
// The same for zero-terminated paths; a null path gives null.
InputFile* OpenFile(const char16_t* path);
StreamFile* OpenStreamFile(const char16_t* path, std::uint32_t bufferSize);
// entryIdFilter -1 accepts any entry; another value only the record with
// that entry id.
InputFile* OpenFileMatching(std::u16string_view path, std::int64_t entryIdFilter);
StreamFile* OpenStreamFileMatching(std::u16string_view path, std::int64_t entryIdFilter, std::uint32_t bufferSize);

std::unique_ptr<FileLocator> LocatePackedFile(std::u16string_view path, std::int64_t entryIdFilter);
InputFile* OpenLocalFile(std::u16string_view path);
StreamFile* OpenLocalStreamFile(std::u16string_view path);

// Data files (everything OpenFile and OpenStreamFile open) stay inside the
// data folders: false for an empty path, an absolute path, a drive letter and
// a ".." component.
bool IsDataPath(std::u16string_view path);

// What InitFileSystem takes from the settings: the pack file extension
// ([FileExtend]) and whether loose files come before the packs
// ([UseLocalFileFirst]).
void SetFileSystemOptions(std::u16string extension, bool localFirst);

// Start-up on the main thread, before other threads open files: directories
// and settings from the engine settings text, the packs, the loader thread,
// and the settings reader's route into the packs. Returns 1.
int InitFileSystem();
// The same with another settings text in place of the engine's (tests).
int InitFileSystem(std::u16string_view settingsText);
void OpenPackFiles();
bool OpenPatchFile(const std::u16string& name);
// Shutdown, in this order. Open files keep working (streams then deliver only
// what is buffered).
void StopStreamLoader();
void ReleasePackFiles();

// Why the data file at path could not be opened, for the user: "the pack P
// cannot be used (why)" when its pack was refused at start-up or holds it
// unreadable, "it is not in the pack P" when its pack lacks it; empty when no
// listed pack is named by the path. Between InitFileSystem and
// ReleasePackFiles, from any thread.
std::u16string ExplainMissingDataFile(std::u16string_view path);
// The sentence text (without its full stop) about the file at path, with that
// explanation after a colon when there is one, and the full stop.
std::u16string WithFileExplanation(std::u16string text, std::u16string_view path);

// The process's loader thread object.
StreamLoader& GetStreamLoader();
