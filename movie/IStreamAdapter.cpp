/*
 * Serves the movie reader's IStream calls from a StreamFile: Read and Seek pass straight through,
 * and Stat answers from the size read at construction.
 */
#include "movie/IStreamAdapter.h"

#include "packfile/StreamFile.h"

IStreamAdapter::IStreamAdapter(StreamFile* stream) : size_(stream->GetSize()), stream_(stream) {}

IStreamAdapter::~IStreamAdapter() = default;

wmf::ULONG IStreamAdapter::AddRef() { return ++refs_; }

wmf::ULONG IStreamAdapter::Release() {
    // The value returned is the decrement's own result, not a reload of the count.
    const wmf::ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

win::HRESULT IStreamAdapter::Read(void* buffer, wmf::ULONG cb, wmf::ULONG* read) {
    const std::uint32_t got = stream_->Read(buffer, cb);
    if (read) *read = got;
    // Reports success for any count, even 0 at the end of the file; a short read shows only in
    // *read.
    return win::S_OK;
}

win::HRESULT IStreamAdapter::Seek(std::int64_t move, win::DWORD origin, wmf::QWORD* newPosition) {
    // Positions are absolute: the move itself from the start, or added to the current position or
    // the size, so -16 from the end of a 1000-byte stream is 984.
    std::int64_t position = move;
    if (origin == wmf::STREAM_SEEK_CUR) position = static_cast<std::int64_t>(stream_->Tell()) + move;
    else if (origin == wmf::STREAM_SEEK_END) position = static_cast<std::int64_t>(size_) + move;
    if (!stream_->Seek(position)) return wmf::STG_E_INVALIDFUNCTION;
    if (newPosition) *newPosition = static_cast<wmf::QWORD>(position);
    return win::S_OK;
}

win::HRESULT IStreamAdapter::Stat(wmf::STATSTG* statstg, win::DWORD flag) {
    if (!statstg || flag != wmf::STATFLAG_NONAME) return win::E_INVALIDARG;
    *statstg = wmf::STATSTG{};
    statstg->type = wmf::STGTY_STREAM;
    statstg->cbSize = size_;
    return win::S_OK;
}
