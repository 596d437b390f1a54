#pragma once
// Whole settings files of at most kSettingsFileMaxSize bytes. A path that
// begins with "/" or "\" or has a drive letter is a local file (MakeFullPath);
// any other path is read from the packs through the reader that the pack file
// system installs when it starts.

constexpr int kSettingsFileMaxSize = 1024;

// Reads up to `capacity` bytes of a pack (or loose) file into buffer; false
// when it cannot be opened.
using PackSettingsReader = bool (*)(const char16_t* path, unsigned char* buffer, int capacity, int* size);
// Installs (or, with null, removes) the pack reader. Without one, a path that
// is not local reads as not found.
void SetPackSettingsReader(PackSettingsReader reader);

// buffer holds kSettingsFileMaxSize bytes; at most that many of the file are
// read, and size (when given) receives the count. False when the file cannot
// be opened or read.
bool ReadSettingsFile(const char16_t* path, unsigned char* buffer, int* size);

// Local paths only. The folder is created when missing and the file replaced
// as one step, so a failure leaves the previous file untouched. False for a
// path that is not local or is refused, for null bytes, and on any failure.
bool WriteSettingsFile(const char16_t* path, const void* bytes, int size);
