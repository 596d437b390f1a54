#pragma once
// Where the bytes of one opened file lie (a pack member in its volume, or a
// loose file) and the position of reading in them. Owned by exactly one
// reader (DirectInputFile or StreamSource), which serialises access.
#include <boost/shared_array.hpp>

#include <cstdint>
#include <string>

#include "core/Win32File.h"

class FileLocator {
public:
    // A pack member when volumePath is not empty, else the loose file `name`.
    FileLocator(std::u16string volumePath, std::u16string name);
    ~FileLocator();
    FileLocator(const FileLocator&) = delete;
    FileLocator& operator=(const FileLocator&) = delete;

    // Opens the volume or the loose file; a pack member whose bytes do not
    // lie inside its volume is refused.
    bool Open();
    // Delivers up to `count` bytes from the position (never past the stored
    // size); the position advances by what was delivered.
    std::uint64_t Read(void* buffer, std::uint64_t count);
    bool Seek(std::int64_t position);
    std::uint64_t Tell() const { return position_; }
    void Close();

    // The pack record's fields, set by the lookup before Open.
    void SetRecord(std::uint32_t entryId, std::uint64_t dataOffset, std::uint64_t storedSize, std::uint32_t tag,
                   std::uint32_t unpackedSize, int headLength, boost::shared_array<std::uint8_t> head);

    const std::u16string& GetVolumePath() const { return volumePath_; }
    const std::u16string& GetName() const { return name_; }
    std::uint32_t GetEntryId() const { return entryId_; }
    std::uint32_t GetStorageTag() const { return storageTag_; }
    std::uint32_t GetUnpackedSize() const { return unpackedSize_; }
    std::uint64_t GetStoredSize() const { return storedSize_; }
    Win32File* GetHandle() { return &file_; }

private:
    bool SeekFile();

    std::u16string volumePath_;
    std::u16string name_;
    std::uint32_t entryId_ = 0;
    std::uint32_t storageTag_ = 0;
    std::uint32_t unpackedSize_ = 0;
    std::uint64_t dataOffset_ = 0;
    std::uint64_t storedSize_ = 0;
    int headLength_ = 0;
    boost::shared_array<std::uint8_t> head_;
    Win32File file_;
    std::uint64_t position_ = 0;
};
