#pragma once
// The record coding of the save formats (FlgH blocks, SLog streams): packed
// integers, index-masked UTF-16 strings and raw little-endian floats, written
// one after another with nothing between them. Each function transfers bytes
// at the stream's current position and is true only when every byte of the
// item was transferred; a null stream fails.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The byte stream the records travel through. Read and Write return the count
// transferred; anything other than the count asked for is a failure (a file
// reports all ones on a failed system call). A local file class with the same
// two calls plugs in through RecordFileStream.
class RecordStream {
public:
    virtual ~RecordStream() = default;
    virtual std::uint64_t Read(void* buffer, std::uint32_t count) = 0;
    virtual std::uint64_t Write(const void* buffer, std::uint32_t count) = 0;
};

// Adapts any file object with Read/Write(buffer, count) -> count; does not own it.
template <class File>
class RecordFileStream : public RecordStream {
public:
    explicit RecordFileStream(File* file) : file_(file) {}
    std::uint64_t Read(void* buffer, std::uint32_t count) override { return file_->Read(buffer, count); }
    std::uint64_t Write(const void* buffer, std::uint32_t count) override { return file_->Write(buffer, count); }

private:
    File* file_;
};

// Records in memory: reads from the front of the bytes it holds, appends what is
// written. writeLimit caps how many bytes it accepts in all (a full disk).
class MemoryRecordStream : public RecordStream {
public:
    MemoryRecordStream() = default;
    explicit MemoryRecordStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::uint64_t Read(void* buffer, std::uint32_t count) override;
    std::uint64_t Write(const void* buffer, std::uint32_t count) override;

    void SetWriteLimit(std::size_t limit) { writeLimit_ = limit; }
    const std::vector<std::uint8_t>& GetBytes() const { return bytes_; }
    std::size_t GetReadPosition() const { return readPosition_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t readPosition_ = 0;
    std::size_t writeLimit_ = SIZE_MAX;
};

// Every caller reads names and string values with this capacity (terminator
// included), so at most 1023 units are accepted.
constexpr unsigned kMaskedStringCapacity = 1024;

// 1 to 5 bytes, most significant group first; all of them in one write.
bool WritePackedInt(RecordStream* file, int value);
// *out holds the value read so far, also when the item is cut off.
bool ReadPackedInt(RecordStream* file, int* out);

// The unit count as a packed integer, then each unit XOR its index,
// little-endian.
bool WriteMaskedString(RecordStream* file, std::u16string_view text);
// Fails without touching the buffer when the stored count is not below
// capacity (units, terminator included); on success the text is terminated.
bool ReadMaskedString(RecordStream* file, char16_t* buffer, unsigned capacity);
// As above into a string; *out is replaced only on success.
bool ReadMaskedString(RecordStream* file, std::u16string* out, unsigned capacity = kMaskedStringCapacity);

bool WriteFloat(RecordStream* file, float value);
bool ReadFloat(RecordStream* file, float* out);
