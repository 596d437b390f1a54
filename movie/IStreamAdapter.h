#pragma once
// The movie reader's view of a read-ahead stream.
#include <atomic>
#include <cstdint>

#include "core/RefObject.h"
#include "platform/wmf.h"

class StreamFile;

// Reference counted like a COM object: it starts at 0 and deletes itself when
// the last reference goes, releasing its stream. Used on one thread (the
// movie's decode thread), though the count itself is atomic.
class IStreamAdapter : public wmf::IStream {
public:
    // Takes a reference to the stream and reads its size once.
    explicit IStreamAdapter(StreamFile* stream);

    wmf::ULONG AddRef() override;
    wmf::ULONG Release() override;
    // Blocks until the bytes (clamped to the end of the file) are there.
    win::HRESULT Read(void* buffer, wmf::ULONG cb, wmf::ULONG* read) override;
    // A position the stream refuses (before the start, at or past the end)
    // answers STG_E_INVALIDFUNCTION and leaves the position where it was.
    win::HRESULT Seek(std::int64_t move, win::DWORD origin, wmf::QWORD* newPosition) override;
    // Only STATFLAG_NONAME is served; anything else is E_INVALIDARG.
    win::HRESULT Stat(wmf::STATSTG* statstg, win::DWORD flag) override;

private:
    ~IStreamAdapter() override;

    std::atomic<wmf::ULONG> refs_{0};
    std::uint64_t size_;
    RefPtr<StreamFile> stream_;
};
