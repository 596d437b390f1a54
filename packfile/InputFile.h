#pragma once
// Whole-file readers: what OpenFile hands out. The first nine operations are
// those of StreamFile, in the same order and meaning, so a reader written
// against them takes either.
#include <cstdint>
#include <memory>

#include "core/RefObject.h"
#include "core/Sync.h"
#include "packfile/FileLocator.h"

class InputFile : public RefObject {
public:
    // The folded entry name of a pack member, the full disk path of a loose file.
    virtual const char16_t* GetName() = 0;
    virtual std::uint32_t Read(void* buffer, std::uint32_t count) = 0;
    // Absolute position; positions past the end are accepted and read nothing.
    virtual bool Seek(std::int64_t position) = 0;
    virtual bool Skip(std::int64_t delta) = 0;
    virtual std::uint64_t Tell() = 0;
    // The size of the contents (the unpacked size of an inflated file).
    virtual std::uint64_t GetSize() = 0;
    // The pack record's entry id; 0 for a loose file.
    virtual std::uint32_t GetEntryId() = 0;
    // The underlying file; closed once a compressed file has been inflated.
    virtual Win32File* GetHandle() = 0;
};

// Reads a pack member or loose file through its locator; a "DFLT" file is
// inflated into memory when it opens. Open, Read, Seek and Skip take the lock.
class DirectInputFile : public InputFile {
public:
    explicit DirectInputFile(std::unique_ptr<FileLocator> locator);

    // Called once before the reader is handed out.
    bool Open();

    const char16_t* GetName() override;
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    bool Seek(std::int64_t position) override;
    bool Skip(std::int64_t delta) override;
    std::uint64_t Tell() override;
    std::uint64_t GetSize() override { return size_; }
    std::uint32_t GetEntryId() override;
    Win32File* GetHandle() override;

private:
    bool Inflate();

    CriticalSection lock_;
    std::uint64_t size_ = 0;
    bool inMemory_ = false;
    std::unique_ptr<std::uint8_t[]> data_;
    std::uint64_t memoryPosition_ = 0;
    std::unique_ptr<FileLocator> locator_;
};
