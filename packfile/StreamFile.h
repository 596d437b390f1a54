#pragma once
// Read-ahead streams: what OpenStreamFile hands out. The first nine
// operations are those of InputFile, in the same order and meaning.
#include <cstdint>

#include "core/RefObject.h"
#include "packfile/StreamSource.h"

class StreamFile : public RefObject {
public:
    virtual const char16_t* GetName() = 0;
    // Blocks until the requested bytes, clamped to the end of the file, have
    // arrived; a shorter count means the stream failed (a read error, or the
    // loader thread has stopped).
    virtual std::uint32_t Read(void* buffer, std::uint32_t count) = 0;
    // Positions from 0 to size - 1; others are refused.
    virtual bool Seek(std::int64_t position) = 0;
    virtual bool Skip(std::int64_t delta) = 0;
    virtual std::uint64_t Tell() = 0;
    virtual std::uint64_t GetSize() = 0;
    virtual std::uint32_t GetEntryId() = 0;
    // 0 to 15; a higher priority is filled in more of the loader's passes.
    virtual bool SetPriority(int priority) = 0;
    // Bytes that a Read can take now without waiting.
    virtual std::uint32_t GetAvailable() = 0;
    virtual Win32File* GetHandle() = 0;
};

// The one implementation: a counted reference to the stream's source, which
// it unregisters from its loader when it goes.
class StreamFileHandle : public StreamFile {
public:
    explicit StreamFileHandle(StreamSource* source);
    ~StreamFileHandle() override;

    const char16_t* GetName() override;
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    bool Seek(std::int64_t position) override;
    bool Skip(std::int64_t delta) override;
    std::uint64_t Tell() override;
    std::uint64_t GetSize() override;
    std::uint32_t GetEntryId() override;
    bool SetPriority(int priority) override;
    std::uint32_t GetAvailable() override;
    Win32File* GetHandle() override;

    StreamSource* GetSource() { return source_.Get(); }

private:
    RefPtr<StreamSource> source_;
};
