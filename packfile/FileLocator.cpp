/*
 * Gives one opened file a single byte view: the record's head bytes held in memory, followed by
 * the remaining stored bytes read from the volume at dataOffset_, or, for a loose file, its bytes
 * after an optional tagged header. SetRecord fills a pack member's fields before Open checks them
 * against the volume's size and positions the file. Read and Seek keep position_ as the offset in
 * that view, and SeekFile maps it onto the file pointer.
 */
#include "packfile/FileLocator.h"

#include <algorithm>
#include <cstring>

#include "core/DebugLog.h"
#include "core/Exception.h"
#include "core/TovanFileHeader.h"
#include "packfile/PackFormat.h"

FileLocator::FileLocator(std::u16string volumePath, std::u16string name)
    : volumePath_(std::move(volumePath)), name_(std::move(name)) {}

FileLocator::~FileLocator() { Close(); }

void FileLocator::SetRecord(std::uint32_t entryId, std::uint64_t dataOffset, std::uint64_t storedSize,
                            std::uint32_t tag, std::uint32_t unpackedSize, int headLength,
                            boost::shared_array<std::uint8_t> head) {
    entryId_ = entryId;
    dataOffset_ = dataOffset;
    storedSize_ = storedSize;
    storageTag_ = tag;
    unpackedSize_ = unpackedSize;
    headLength_ = headLength;
    // shared_array shares ownership of the head with the caller, so the bytes stay valid while
    // either holds them.
    head_ = std::move(head);
}

bool FileLocator::Open() {
    file_.Close();
    const bool packed = !volumePath_.empty();
    // An empty volume path is what makes this a loose file; the loose name is then opened
    // directly.
    if (!file_.Open(packed ? volumePath_ : name_, 0)) {
        DebugLog(u"ファイル「%s」のオープンに失敗しました。", (packed ? volumePath_ : name_).c_str());
        return false;
    }
    const std::int64_t fileSize = file_.GetSize();
    if (fileSize < 0) {
        file_.Close();
        return false;
    }
    if (packed) {
        // The bytes after the head must lie inside the volume.
        const std::uint64_t rest = storedSize_ - static_cast<std::uint64_t>(headLength_);
        if (static_cast<std::uint64_t>(headLength_) > storedSize_ || dataOffset_ > static_cast<std::uint64_t>(fileSize) ||
            rest > static_cast<std::uint64_t>(fileSize) - dataOffset_) {
            file_.Close();
            return false;
        }
    } else {
        // Without a recognised header the whole loose file is the data and the tag and unpacked
        // size stay as they were.
        storedSize_ = static_cast<std::uint64_t>(fileSize);
        dataOffset_ = 0;
        std::uint8_t block[PACKFILE::kTrailerSize];
        // A loose file shorter than the header fails this read and is used whole; the file pointer
        // it moved is reset by SeekFile below.
        if (file_.Read(block, sizeof block) == static_cast<std::int64_t>(sizeof block)) {
            try {
                TovanFileHeader header(block);
                dataOffset_ = PACKFILE::kTrailerSize;
                storedSize_ -= PACKFILE::kTrailerSize;
                storageTag_ = header.GetKind();
                unpackedSize_ = header.GetValue();
            } catch (const NotTovanFileHeaderException&) {
            }
        }
    }
    position_ = 0;
    if (!SeekFile()) {
        file_.Close();
        return false;
    }
    return true;
}

bool FileLocator::SeekFile() {
    const std::uint64_t head = static_cast<std::uint64_t>(headLength_);
    // Example: headLength 8, position 20 seeks to dataOffset_ + 12; any position inside the head
    // seeks to dataOffset_, where reading resumes once the head is used up.
    const std::uint64_t target = position_ < head ? dataOffset_ : dataOffset_ + position_ - head;
    return file_.Seek(static_cast<std::int64_t>(target));
}

std::uint64_t FileLocator::Read(void* buffer, std::uint64_t count) {
    if (position_ >= storedSize_) return 0;
    // Example: stored size 100, head 8, position 5, count 50 gives 3 bytes from the head and 47
    // from the file.
    count = std::min(count, storedSize_ - position_);
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint64_t delivered = 0;
    const std::uint64_t head = static_cast<std::uint64_t>(headLength_);
    if (position_ < head) {
        const std::uint64_t n = std::min(count, head - position_);
        std::memcpy(out, head_.get() + position_, static_cast<std::size_t>(n));
        delivered = n;
        position_ += n;
        // Reads past the head continue at the data offset, where Open or
        // Seek left the file pointer.
    }
    if (delivered < count) {
        const std::int64_t got = file_.Read(out + delivered, static_cast<std::int64_t>(count - delivered));
        if (got > 0) {
            delivered += static_cast<std::uint64_t>(got);
            position_ += static_cast<std::uint64_t>(got);
        } else if (got < 0) {
            // The file pointer is unknown after a failed read.
            SeekFile();
        }
    }
    return delivered;
}

bool FileLocator::Seek(std::int64_t position) {
    // Positions past the stored size are accepted; Read then returns 0.
    if (position < 0) return false;
    position_ = static_cast<std::uint64_t>(position);
    return SeekFile();
}

void FileLocator::Close() {
    file_.Close();
}
