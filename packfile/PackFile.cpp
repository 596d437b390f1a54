/*
 * Reads pack volumes: each volume ends in a 16-byte tagged pack trailer, and volume 0 also holds,
 * just before that, an index trailer giving the size of the index block that precedes it.
 * PackFile::Open finds volume 0 in the pack or disc directory, deciphers and inflates the index
 * into records, builds a name hash table with chains of same-named records, then notes which
 * further volumes exist in each directory. Find turns a name into a FileLocation with its volume
 * path. PatchFile layers numbered patch packs over a main pack, searching the highest number
 * first. Directories and the index key are process-wide and must be set before Open.
 */
#include "packfile/PackFile.h"

#include <cstring>
#include <memory>

#include "core/Compression.h"
#include "core/Exception.h"
#include "core/TovanFileHeader.h"
#include "core/Paths.h"
#include "core/Win32File.h"
#include "platform/win_files.h"

namespace PACKFILE {
namespace {

constexpr const char16_t* kDamagedIndex = u"its index is damaged";

// Why no file stands where a pack's volume 0 was looked for.
const char16_t* NoFileReason(win::PathKind kind) {
    switch (kind) {
    case win::PathKind::kMissing: return u"not found";
    case win::PathKind::kDirectory: return u"it is a directory";
    case win::PathKind::kFifo: return u"it is a FIFO";
    case win::PathKind::kOtherSpecial: return u"it is not a regular file";
    case win::PathKind::kLinkLoop: return u"it is a link loop";
    case win::PathKind::kUnreachable: return u"it cannot be reached";
    default: return u"cannot be opened";
    }
}

// Why the pack cannot be used goes with the exception, for the user.
[[noreturn]] void Refuse(const char16_t* reason) {
    // The path is left empty here; PackFile::Open's handler adds the path it was checking.
    PackFileException refused;
    refused.message = reason;
    throw refused;
}

std::vector<std::uint8_t>& IndexKey() {
    static std::vector<std::uint8_t> key;
    return key;
}

std::u16string& PackDirectory() {
    static std::u16string directory;
    return directory;
}

std::u16string& DiscDirectory() {
    static std::u16string directory;
    return directory;
}

std::uint32_t GetU32(const std::uint8_t* p) {
    // Little-endian: bytes 01 02 03 04 give 0x04030201.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t GetU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// FNV-1a over the units of a folded name.
std::uint32_t NameHash(std::u16string_view name) {
    std::uint32_t h = 2166136261u;
    for (char16_t unit : name) {
        h = (h ^ (unit & 0xFF)) * 16777619u;
        h = (h ^ (unit >> 8)) * 16777619u;
    }
    return h;
}

char16_t FoldUnit(char16_t unit) {
    // Only ASCII a to z are folded; other units stay as they are.
    return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 0x20) : unit;
}

// Reads `count` bytes of an open file at `position`; false on a short read.
struct FileReader {
    Win32File* file;
    explicit FileReader(Win32File* f) : file(f) {}
    bool operator()(std::int64_t position, void* buffer, std::uint32_t count) const {
        // False on a failed seek or on fewer bytes than asked.
        return file->Seek(position) && file->Read(buffer, count) == static_cast<std::int64_t>(count);
    }
};

// Reads the 16-byte tagged block at `position`; false when it cannot be read
// or is not a tagged block.
template <typename ReadAt>
bool ReadTrailer(const ReadAt& readAt, std::int64_t position, std::uint32_t* kind, std::uint32_t* value) {
    std::uint8_t block[kTrailerSize];
    // A negative position, as from a file shorter than the trailer, fails before any read.
    if (position < 0 || !readAt(position, block, static_cast<std::uint32_t>(sizeof block))) return false;
    try {
        TovanFileHeader header(block);
        *kind = header.GetKind();
        *value = header.GetValue();
        return true;
    } catch (const NotTovanFileHeaderException&) {
        return false;
    }
}

}  // namespace

std::uint16_t HashEntryName(const char16_t* units, std::size_t count) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum = static_cast<std::uint16_t>(sum + units[i]);
    // Example: "AB" sums 0x41 + 0x42 = 131, giving 2 + 16 * 131 = 2098; the sum wraps at 16 bits.
    return static_cast<std::uint16_t>(count + 16u * sum);
}

std::u16string FoldEntryName(std::u16string_view name) {
    std::u16string folded(name);
    for (char16_t& unit : folded) unit = FoldUnit(unit);
    return folded;
}

void SetPackDirectories(const std::u16string& packDirectory, const std::u16string& discDirectory) {
    PackDirectory() = packDirectory;
    DiscDirectory() = discDirectory;
}

FileIndex::FileIndex(const std::uint8_t** pos, const std::uint8_t* end) {
    const std::uint8_t* p = *pos;
    auto left = [&]() { return static_cast<std::size_t>(end - p); };
    if (left() < 2) throw FileIndexLastException();
    const std::size_t n = GetU16(p);
    if (n == 0 || left() < kRecordFixedSize + 2 * n) throw FileIndexLastException();
    ReadName(p + 2, n);
    p += 2 + 2 * n;
    entryId_ = GetU32(p);
    volume_ = GetU16(p + 4);
    offset_ = GetU32(p + 6);
    storedSize_ = GetU32(p + 10);
    storageTag_ = GetU32(p + 14);
    unpackedSize_ = GetU32(p + 18);
    headLength_ = p[22];
    p += kRecordFixedSize - 2;
    if (left() < static_cast<std::size_t>(headLength_)) throw FileIndexLastException();
    if (headLength_ > 0) {
        head_.reset(new std::uint8_t[headLength_]);
        std::memcpy(head_.get(), p, static_cast<std::size_t>(headLength_));
    }
    p += headLength_;
    *pos = p;
}

void FileIndex::ReadName(const std::uint8_t* units, std::size_t count) {
    name_.reset(new char16_t[count + 1]);
    for (std::size_t i = 0; i < count; ++i) name_[i] = FoldUnit(static_cast<char16_t>(GetU16(units + 2 * i)));
    name_[count] = 0;
    nameLength_ = count;
    hash_ = HashEntryName(name_.get(), count);
}

void PackFile::SetIndexKey(const std::uint8_t* bytes, std::size_t count) {
    // A null pointer gives an empty key whatever the count.
    IndexKey().assign(bytes, bytes + (bytes ? count : 0));
}

void PackFile::DecipherIndex(std::uint8_t* bytes, std::size_t count) {
    const std::vector<std::uint8_t>& key = IndexKey();
    if (key.empty()) return;
    // The key repeats: with a 3-byte key, byte 4 is XORed with key[1].
    for (std::size_t i = 0; i < count; ++i) bytes[i] ^= key[i % key.size()];
}

std::u16string PackFile::GetIndexVolumePath() const {
    // Bit 0 of packMask_ is set when volume 0 was found in the pack directory, else the disc
    // directory held it.
    return MakeVolumePath((packMask_ & 1) ? PackDirectory() : DiscDirectory(), 0);
}

std::u16string PackFile::MakeVolumePath(const std::u16string& directory, int volume) const {
    std::u16string path = directory + fileName_;
    // Volume 0 has no suffix, 1 to 9 add '1' to '9', and 10 upward add 'A' onward, so volume 12 of
    // "Script" is "ScriptC".
    if (volume > 0) path += static_cast<char16_t>(volume < 10 ? u'0' + volume : u'A' + volume - 10);
    return path;
}

bool PackFile::IsVolume(const std::u16string& path) {
    Win32File file;
    if (!file.Open(path, 0)) return false;
    const std::int64_t size = file.GetSize();
    std::uint32_t kind = 0, value = 0;
    // A file is a volume only when its last 16 bytes are a tagged block of kind kTagPack with
    // value kTagFile.
    return size >= static_cast<std::int64_t>(kTrailerSize) &&
           ReadTrailer(FileReader(&file), size - static_cast<std::int64_t>(kTrailerSize), &kind, &value) && kind == kTagPack &&
           value == kTagFile;
}

void PackFile::Open(const std::u16string& packFileName) {
    packMask_ = 0;
    discMask_ = 0;
    fileName_ = packFileName;
    std::u16string path = MakeVolumePath(PackDirectory(), 0);
    // The pack directory is preferred; the disc directory is tried only when nothing exists there.
    const bool inPackDirectory = FileExists(path.c_str());
    try {
        if (!inPackDirectory) {
            const std::u16string discPath = MakeVolumePath(DiscDirectory(), 0);
            if (!FileExists(discPath.c_str())) {
                // Named where something stands in the pack's place, if anywhere.
                win::PathKind kind = win::GetPathKind(path);
                if (kind == win::PathKind::kMissing) {
                    kind = win::GetPathKind(discPath);
                    if (kind != win::PathKind::kMissing) path = discPath;
                }
                Refuse(NoFileReason(kind));
            }
            path = discPath;
        }
        // A file cut short or overwritten has no pack trailer at its end either.
        if (!IsVolume(path)) Refuse(Win32File().Open(path, 0) ? u"damaged or not a pack" : u"cannot be opened");
        LoadIndex(path);
        // LoadIndex leaves indexLoaded_ false without throwing when the block before the trailer
        // is not an index trailer.
        if (!indexLoaded_) Refuse(u"no index");
    } catch (PackFileException& refused) {
        refused.path = path;
        throw;
    }
    (inPackDirectory ? packMask_ : discMask_) |= 1;
    // For volumes 1 upward a file in the pack directory settles the choice even when it is not a
    // volume; the disc directory is tried only where the pack directory has no file.
    for (int i = 1; i < kMaxVolumes; ++i) {
        const std::u16string packPath = MakeVolumePath(PackDirectory(), i);
        if (FileExists(packPath.c_str())) {
            if (IsVolume(packPath)) packMask_ |= static_cast<std::uint16_t>(1u << i);
        } else {
            const std::u16string discPath = MakeVolumePath(DiscDirectory(), i);
            if (FileExists(discPath.c_str()) && IsVolume(discPath)) discMask_ |= static_cast<std::uint16_t>(1u << i);
        }
    }
}

void PackFile::LoadIndex(const std::u16string& volume0Path) {
    // Once an index is loaded, later calls leave it unchanged.
    if (indexLoaded_) return;
    Win32File file;
    if (!file.Open(volume0Path, 0)) Refuse(u"cannot be opened");
    LoadIndexFrom(file.GetSize(), FileReader(&file));
}

void PackFile::LoadIndexData(const std::uint8_t* volume, std::size_t size) {
    if (indexLoaded_) return;
    LoadIndexFrom(static_cast<std::int64_t>(size), [volume, size](std::int64_t position, void* buffer,
                                                                   std::uint32_t count) {
        // The count is compared with the bytes left after position, so the check cannot overflow.
        if (position < 0 || static_cast<std::uint64_t>(position) > size ||
            count > size - static_cast<std::size_t>(position))
            return false;
        std::memcpy(buffer, volume + position, count);
        return true;
    });
}

template <typename ReadAt>
void PackFile::LoadIndexFrom(std::int64_t size, const ReadAt& readAt) {
    // Example: a 1000-byte volume with a 200-byte index has the block at 768, the index trailer at
    // 968 and the pack trailer at 984.
    const std::int64_t trailers = 2 * static_cast<std::int64_t>(kTrailerSize);
    std::uint32_t kind = 0, indexSize = 0;
    if (size < trailers || !ReadTrailer(readAt, size - trailers, &kind, &indexSize) || kind != kTagIndex) return;
    // Besides the limit, the block must fit before the two trailers and hold at least its 4-byte
    // unpacked size.
    if (indexSize < 4 || indexSize > size - trailers || indexSize > kMaxIndexSize) Refuse(kDamagedIndex);
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[indexSize]);
    if (!readAt(size - trailers - indexSize, block.get(), indexSize)) Refuse(u"its index cannot be read");
    // Deciphered in place before parsing; with an empty key the bytes are used as read.
    DecipherIndex(block.get(), indexSize);
    ParseIndexBlock(block.get(), indexSize);
    indexLoaded_ = true;
}

void PackFile::ParseIndexBlock(const std::uint8_t* block, std::size_t size) {
    if (size < 4) Refuse(kDamagedIndex);
    const std::uint32_t unpacked = GetU32(block);
    // The first 4 bytes give the inflated size; 0, or a size IsPlausibleInflate rejects for this
    // compressed length and limit, is refused.
    if (unpacked == 0 || !IsPlausibleInflate(size - 4, unpacked, kMaxIndexSize)) Refuse(kDamagedIndex);
    std::unique_ptr<std::uint8_t[]> records(new std::uint8_t[unpacked]);
    // Anything other than exactly the announced size is treated as damage.
    if (InflateBuffer(block + 4, static_cast<int>(size - 4), records.get(), static_cast<int>(unpacked)) !=
        static_cast<int>(unpacked))
        Refuse(kDamagedIndex);
    records_.clear();
    slots_.clear();
    const std::uint8_t* pos = records.get();
    const std::uint8_t* end = pos + unpacked;
    try {
        for (;;) {
            // The constructor throws FileIndexLastException at the first record that does not fit
            // the remaining bytes or has an empty name, which ends the list.
            FileIndex record(&pos, end);
            // Records naming a volume a pack cannot have are never found.
            if (record.GetVolume() >= kMaxVolumes) continue;
            // The head is the first stored bytes; a longer head cannot be right.
            if (static_cast<std::uint32_t>(record.GetHeadLength()) > record.GetStoredSize()) continue;
            records_.push_back(record);
        }
    } catch (const FileIndexLastException&) {
    }
    std::size_t capacity = 16;
    while (capacity < 2 * records_.size()) capacity *= 2;
    slots_.assign(capacity, Slot{});
    nextEqual_.assign(records_.size(), kNoRecord);
    indexProbes_ = 0;
    // Last record first: each goes to the head of its name's chain, which so
    // ends up in index order.
    for (std::size_t r = records_.size(); r-- > 0;) {
        const std::u16string_view name = records_[r].GetNameView();
        const std::uint32_t hash = NameHash(name);
        Slot& slot = slots_[FindSlot(hash, name, &indexProbes_)];
        // The record placed before (later in the index) becomes this one's successor in the chain.
        if (slot.record != kNoRecord) nextEqual_[r] = slot.record;
        slot = Slot{hash, static_cast<std::uint32_t>(r)};
    }
}

std::size_t PackFile::FindSlot(std::uint32_t hash, std::u16string_view name, std::uint64_t* probes) const {
    // The mask works because the capacity is a power of two.
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    // Linear probing: returns the slot holding this name, or the first empty slot on the way.
    for (;; i = (i + 1) & mask) {
        if (probes) ++*probes;
        const Slot& slot = slots_[i];
        if (slot.record == kNoRecord) return i;
        if (slot.hash == hash && records_[slot.record].GetNameView() == name) return i;
    }
}

FileLocation PackFile::Find(std::u16string_view entryName) const {
    if (slots_.empty()) throw FileNotFoundException();
    const std::u16string folded = FoldEntryName(entryName);
    // Walks the chain in index order and returns the first record whose volume was found in either
    // directory.
    for (std::uint32_t r = slots_[FindSlot(NameHash(folded), folded, nullptr)].record; r != kNoRecord;
         r = nextEqual_[r]) {
        const FileIndex& record = records_[r];
        const std::uint16_t bit = static_cast<std::uint16_t>(1u << record.GetVolume());
        // A volume present in the pack directory is preferred to the disc copy.
        if (packMask_ & bit) return FileLocation(record, MakeVolumePath(PackDirectory(), record.GetVolume()));
        if (discMask_ & bit) return FileLocation(record, MakeVolumePath(DiscDirectory(), record.GetVolume()));
    }
    throw FileNotFoundException();
}

void PatchFile::Open(const std::u16string& packFileName) {
    main_.Open(packFileName);
    patches_.clear();
    // Patches ".000" to ".199" are tried; any that cannot be opened are skipped without a report.
    // Example: k = 42 gives ".042".
    for (int k = 0; k < 200; ++k) {
        char16_t suffix[8] = {u'.', static_cast<char16_t>(u'0' + k / 100), static_cast<char16_t>(u'0' + k / 10 % 10),
                              static_cast<char16_t>(u'0' + k % 10), 0};
        PackFile patch;
        try {
            patch.Open(packFileName + suffix);
        } catch (const PackFileException&) {
            continue;
        }
        patches_.push_back(std::move(patch));
    }
}

FileLocation PatchFile::Find(std::u16string_view entryName, std::int64_t entryIdFilter) const {
    auto accepts = [entryIdFilter](const FileLocation& location) {
        // Compared as 32 bits, so only the low 32 bits of the filter count.
        return entryIdFilter == -1 || static_cast<std::uint32_t>(entryIdFilter) == location.GetEntryId();
    };
    // Highest number first, so a later patch overrides an earlier one.
    for (auto it = patches_.rbegin(); it != patches_.rend(); ++it) {
        try {
            // Only the first available record of each pack is tested against the filter; if it is
            // rejected the next pack is searched.
            FileLocation location = it->Find(entryName);
            if (accepts(location)) return location;
        } catch (const FileNotFoundException&) {
        }
    }
    // A name missing from the main pack throws FileNotFoundException to the caller.
    FileLocation location = main_.Find(entryName);
    if (!accepts(location)) throw FileNotFoundException();
    return location;
}

}  // namespace PACKFILE
