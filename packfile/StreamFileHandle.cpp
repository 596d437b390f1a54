/*
 * Each call is forwarded to the counted StreamSource, and name, size, entry id and handle are read
 * from its locator. On destruction, the source is unregistered from the loader that still serves
 * it.
 */
#include "packfile/StreamFile.h"
#include "packfile/StreamLoader.h"

StreamFileHandle::StreamFileHandle(StreamSource* source) : source_(source) {}

StreamFileHandle::~StreamFileHandle() {
    // The loader is null once the loader has dropped the source, so only a served source is
    // unregistered.
    if (StreamLoader* loader = source_->GetLoader()) loader->Unregister(source_.Get());
}

const char16_t* StreamFileHandle::GetName() { return source_->GetLocator()->GetName().c_str(); }

std::uint32_t StreamFileHandle::Read(void* buffer, std::uint32_t count) { return source_->Read(buffer, count); }

bool StreamFileHandle::Seek(std::int64_t position) { return source_->Seek(position); }

bool StreamFileHandle::Skip(std::int64_t delta) { return source_->Skip(delta); }

std::uint64_t StreamFileHandle::Tell() { return source_->Tell(); }

std::uint64_t StreamFileHandle::GetSize() { return source_->GetLocator()->GetStoredSize(); }

std::uint32_t StreamFileHandle::GetEntryId() { return source_->GetLocator()->GetEntryId(); }

bool StreamFileHandle::SetPriority(int priority) {
    if (priority < 0 || priority > 15) return false;
    // The priority is stored one higher. Stored priority 0 would gain no credit in RunPass, so
    // after its first fill the stream would never be filled again.
    source_->SetPriority(priority + 1);
    return true;
}

std::uint32_t StreamFileHandle::GetAvailable() { return source_->GetAvailable(); }

Win32File* StreamFileHandle::GetHandle() { return source_->GetLocator()->GetHandle(); }
