#pragma once
// The pack reader: one pack and its index (PackFile), a pack with its numbered
// patch packs (PatchFile), and the index records (FileIndex, FileLocation).
//
// Packs are opened on the main thread during start-up; afterwards Find only
// reads, without a lock, from any thread.
#include <boost/shared_array.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "packfile/PackFormat.h"

namespace PACKFILE {

// A lookup found no matching entry.
class FileNotFoundException : public Exception {};
// A pack cannot be used (no valid volume 0, no index, a damaged index); the
// message says which, in a few words for the user.
class PackFileException : public Exception {
public:
    // The volume it was read from; where it belongs when it was not found.
    std::u16string path;
};
// The record list ended; never leaves PackFile::LoadIndex.
class FileIndexLastException : public Exception {};

// (n + 16 * sum of the units) mod 65536, the sum wrapping at 16 bits.
std::uint16_t HashEntryName(const char16_t* units, std::size_t count);
// "a" to "z" become upper case; every other unit stays.
std::u16string FoldEntryName(std::u16string_view name);

// The pack and disc directories (each ending with "\"), set before any pack
// opens.
void SetPackDirectories(const std::u16string& packDirectory, const std::u16string& discDirectory);

// One index record. Copies share the name and head arrays, so an open file
// keeps its head bytes after the packs are gone.
class FileIndex {
public:
    FileIndex() = default;
    // Parses the record at *pos, never reading at or past `end`, and advances
    // *pos over it. Throws FileIndexLastException at the record with name
    // length 0 and at a record that would run past `end`.
    FileIndex(const std::uint8_t** pos, const std::uint8_t* end);
    FileIndex(const FileIndex&) = default;
    FileIndex& operator=(const FileIndex&) = default;
    virtual ~FileIndex() = default;

    std::uint16_t GetHash() const { return hash_; }
    // The folded name, zero-terminated.
    const char16_t* GetName() const { return name_.get(); }
    std::size_t GetNameLength() const { return nameLength_; }
    std::u16string_view GetNameView() const { return {name_.get(), nameLength_}; }
    std::uint32_t GetEntryId() const { return entryId_; }
    std::uint16_t GetVolume() const { return volume_; }
    std::uint32_t GetOffset() const { return offset_; }
    std::uint32_t GetStoredSize() const { return storedSize_; }
    std::uint32_t GetStorageTag() const { return storageTag_; }
    std::uint32_t GetUnpackedSize() const { return unpackedSize_; }
    int GetHeadLength() const { return headLength_; }
    const boost::shared_array<std::uint8_t>& GetHead() const { return head_; }

protected:
    // Folds the name's units and computes the hash.
    void ReadName(const std::uint8_t* units, std::size_t count);

private:
    std::uint16_t hash_ = 0;
    boost::shared_array<char16_t> name_;
    std::size_t nameLength_ = 0;
    std::uint32_t entryId_ = 0;
    std::uint16_t volume_ = 0;
    std::uint32_t offset_ = 0;
    std::uint32_t storedSize_ = 0;
    std::uint32_t storageTag_ = 0;
    std::uint32_t unpackedSize_ = 0;
    int headLength_ = 0;
    boost::shared_array<std::uint8_t> head_;
};

// A record together with the full path of the volume that holds its bytes.
class FileLocation : public FileIndex {
public:
    FileLocation(const FileIndex& index, std::u16string volumePath)
        : FileIndex(index), volumePath_(std::move(volumePath)) {}
    const std::u16string& GetVolumePath() const { return volumePath_; }

private:
    std::u16string volumePath_;
};

class PackFile {
public:
    // The index key of every pack; a count of 0 means no key (the index is
    // not deciphered).
    static void SetIndexKey(const std::uint8_t* bytes, std::size_t count);

    // Opens volume 0 and its index, then probes volumes 1 to 15. Throws
    // PackFileException when the pack cannot be used.
    void Open(const std::u16string& packFileName);
    // Throws FileNotFoundException.
    FileLocation Find(std::u16string_view entryName) const;

    static bool IsVolume(const std::u16string& path);
    void LoadIndex(const std::u16string& volume0Path);
    // The same for volume 0 held whole in memory.
    void LoadIndexData(const std::uint8_t* volume, std::size_t size);
    static void DecipherIndex(std::uint8_t* bytes, std::size_t count);
    std::u16string MakeVolumePath(const std::u16string& directory, int volume) const;

    // Reads the records of a deciphered index block (U and the zlib stream).
    // Throws PackFileException when it does not inflate to exactly U bytes.
    void ParseIndexBlock(const std::uint8_t* block, std::size_t size);

    const std::u16string& GetFileName() const { return fileName_; }
    // The full path of the opened volume 0 (the pack folder's or the disc folder's).
    std::u16string GetIndexVolumePath() const;
    std::size_t GetEntryCount() const { return records_.size(); }
    // Name-table slots visited while the index was built: tests check with it
    // that the build stays linear in the records, whatever names repeat.
    std::uint64_t GetIndexProbeCount() const { return indexProbes_; }

private:
    // Finds the index block through the trailers of a volume of `size` bytes,
    // read by readAt(position, buffer, count) -> bool, then deciphers and parses it.
    template <typename ReadAt>
    void LoadIndexFrom(std::int64_t size, const ReadAt& readAt);
    // The slot of the folded name, or the empty slot where it would go;
    // counts the slots visited in *probes when given.
    std::size_t FindSlot(std::uint32_t hash, std::u16string_view name, std::uint64_t* probes) const;

    // One slot of the open-addressed name table per distinct folded name: its
    // 32-bit hash and the place in records_ of its first record. The records
    // of one name are chained in index order through nextEqual_, so a name
    // repeated many times costs one slot and no extra probes.
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t record = kNoRecord;
    };
    static constexpr std::uint32_t kNoRecord = 0xFFFFFFFFu;

    std::u16string fileName_;
    std::uint16_t packMask_ = 0;
    std::uint16_t discMask_ = 0;
    bool indexLoaded_ = false;
    std::vector<FileIndex> records_;         // index order
    std::vector<std::uint32_t> nextEqual_;   // per record: the next of its name, or kNoRecord
    std::vector<Slot> slots_;                // a power of two, at least twice the records
    std::uint64_t indexProbes_ = 0;
};

class PatchFile {
public:
    // Opens the main pack (its PackFileException goes to the caller) and every
    // patch pack "%s.%03d" of 000 to 199 that opens.
    void Open(const std::u16string& packFileName);
    // Highest patch first, then the main pack. entryIdFilter -1 accepts any
    // entry id. Throws FileNotFoundException.
    FileLocation Find(std::u16string_view entryName, std::int64_t entryIdFilter) const;

    const PackFile& GetMain() const { return main_; }
    std::size_t GetPatchCount() const { return patches_.size(); }

private:
    PackFile main_;
    std::vector<PackFile> patches_;  // ascending numbers
};

}  // namespace PACKFILE
