/*
 * Reads one packed entry through its locator. A deflate-tagged entry is inflated whole at Open and
 * then served from memory; any other entry is read straight from storage. Read, Seek, Skip and
 * Tell branch on inMemory_ and hold lock_, so position changes from several threads do not
 * interleave.
 */
#include <algorithm>
#include <cstring>

#include "core/Compression.h"
#include "packfile/InputFile.h"
#include "packfile/PackFormat.h"

DirectInputFile::DirectInputFile(std::unique_ptr<FileLocator> locator) : locator_(std::move(locator)) {}

bool DirectInputFile::Open() {
    CriticalSectionLock guard(lock_);
    if (!locator_ || !locator_->Open()) return false;
    // Reset on every Open so a reopened entry starts at position 0 and in storage mode.
    inMemory_ = false;
    memoryPosition_ = 0;
    if (locator_->GetStorageTag() == PACKFILE::kTagDeflate) {
        // A compressed file that does not inflate to exactly its announced
        // size is unusable: handing out its stored bytes would only feed
        // compressed data to the caller's parser.
        if (!Inflate()) {
            locator_->Close();
            return false;
        }
        inMemory_ = true;
    } else {
        // A stored entry's size is its stored size.
        size_ = locator_->GetStoredSize();
    }
    return true;
}

// Reads the whole stored entry, inflates it, and accepts it only when the output is exactly the
// announced size. The locator is then closed, because all later reads come from memory.
bool DirectInputFile::Inflate() {
    const std::uint64_t unpacked = locator_->GetUnpackedSize();
    const std::uint64_t stored = locator_->GetStoredSize();
    // Zero sizes and implausible size ratios are rejected before either buffer is allocated.
    if (unpacked == 0 || stored == 0 || !PACKFILE::IsPlausibleInflate(stored, unpacked))
        return false;
    std::unique_ptr<std::uint8_t[]> packed(new std::uint8_t[stored]);
    if (!locator_->Seek(0) || locator_->Read(packed.get(), stored) != stored) return false;
    std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[unpacked]);
    if (InflateBuffer(packed.get(), static_cast<int>(stored), data.get(), static_cast<int>(unpacked)) !=
        static_cast<int>(unpacked))
        return false;
    data_ = std::move(data);
    size_ = unpacked;
    locator_->Close();
    return true;
}

const char16_t* DirectInputFile::GetName() { return locator_->GetName().c_str(); }

std::uint32_t DirectInputFile::Read(void* buffer, std::uint32_t count) {
    CriticalSectionLock guard(lock_);
    if (!inMemory_) return static_cast<std::uint32_t>(locator_->Read(buffer, count));
    // Reading past the end returns a short count: with size 100, position 90 and count 20, it
    // copies 10; at or past the end it copies 0.
    const std::uint64_t left = memoryPosition_ < size_ ? size_ - memoryPosition_ : 0;
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, left));
    if (n > 0) std::memcpy(buffer, data_.get() + memoryPosition_, n);
    memoryPosition_ += n;
    return n;
}

bool DirectInputFile::Seek(std::int64_t position) {
    CriticalSectionLock guard(lock_);
    if (!inMemory_) return locator_->Seek(position);
    // Negative positions would wrap into huge ones; refuse them as the
    // locator does.
    if (position < 0) return false;
    // A position past the end is accepted; Read there returns 0.
    memoryPosition_ = static_cast<std::uint64_t>(position);
    return true;
}

bool DirectInputFile::Skip(std::int64_t delta) {
    CriticalSectionLock guard(lock_);
    const std::uint64_t from = inMemory_ ? memoryPosition_ : locator_->Tell();
    std::int64_t target = 0;
    // The target must not overflow or go negative: from 10 with delta -20 gives -10, which is
    // refused and leaves the position unchanged.
    if (__builtin_add_overflow(static_cast<std::int64_t>(from), delta, &target) || target < 0) return false;
    if (!inMemory_) return locator_->Seek(target);
    memoryPosition_ = static_cast<std::uint64_t>(target);
    return true;
}

std::uint64_t DirectInputFile::Tell() {
    CriticalSectionLock guard(lock_);
    return inMemory_ ? memoryPosition_ : locator_->Tell();
}

std::uint32_t DirectInputFile::GetEntryId() { return locator_->GetEntryId(); }

Win32File* DirectInputFile::GetHandle() { return locator_->GetHandle(); }
