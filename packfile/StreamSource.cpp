#include "packfile/StreamSource.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "packfile/PackFormat.h"
#include "packfile/StreamLoader.h"

namespace {

// How long a reader sleeps between looks at its stream's service state.
constexpr win::DWORD kReadWaitSliceMs = 50;
constexpr int kReadSpins = 64;

std::uint32_t ClampBufferSize(std::uint32_t size) {
    if (size == 0) return StreamSource::kDefaultBufferSize;
    return std::max(size, StreamSource::kMinBufferSize);
}

}  // namespace

StreamSource::StreamSource(std::unique_ptr<FileLocator> locator, std::uint32_t bufferSize)
    : ring_(ClampBufferSize(bufferSize)),
      // At least 1: a ring with no free byte must count as full, or the loader
      // would spin on it.
      lowWater_(std::max<std::uint32_t>(ClampBufferSize(bufferSize) / 8, 1)),
      locator_(std::move(locator)) {
    dataEvent_.Create(false, false);
}

bool StreamSource::Open() {
    CriticalSectionLock guard(fillLock_);
    if (!locator_ || !locator_->Open()) return false;
    return PACKFILE::IsRawTag(locator_->GetStorageTag());
}

void StreamSource::WakeLoader() {
    if (StreamLoader* loader = loader_.load()) loader->Wake();
}

void StreamSource::SetService(Service service) {
    service_.store(service);
    dataEvent_.Set();
}

std::uint32_t StreamSource::Read(void* buffer, std::uint32_t count) {
    CriticalSectionLock guard(readLock_);
    const std::uint64_t size = locator_->GetStoredSize();
    if (readPosition_ >= size) return 0;
    const std::uint32_t clamped = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, size - readPosition_));
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t left = clamped;
    while (left > 0) {
        const std::uint32_t k = std::min<std::uint32_t>(left, static_cast<std::uint32_t>(ring_.GetReadable()));
        if (k > 0) {
            const unsigned char* first = nullptr;
            const unsigned char* second = nullptr;
            std::size_t firstLength = 0, secondLength = 0;
            if (!ring_.LockRead(k, &first, &firstLength, &second, &secondLength)) break;
            std::memcpy(out, first, firstLength);
            if (secondLength) std::memcpy(out + firstLength, second, secondLength);
            ring_.UnlockRead(k);
            WakeLoader();
            readPosition_ += k;
            out += k;
            left -= k;
            continue;
        }
        // Nothing buffered: stop when no more can come (a read error, or no
        // loader serves the stream any more), else wait for the next fill.
        // Both flags are set after the last bytes were committed, so one more
        // look at the ring takes everything that did arrive.
        if (readError_.load() || service_.load() == kServiceNone) {
            if (ring_.GetReadable() > 0) continue;
            break;
        }
        WakeLoader();
        // The next fill is usually a few microseconds away: look again a few
        // times before paying for a sleep and a wake-up.
        bool arrived = false;
        for (int spin = 0; spin < kReadSpins && !arrived; ++spin) {
            std::this_thread::yield();
            arrived = ring_.GetReadable() > 0;
        }
        if (!arrived) dataEvent_.Wait(kReadWaitSliceMs);
    }
    return clamped - left;
}

bool StreamSource::Fill(std::uint32_t maxBytes) {
    CriticalSectionLock guard(fillLock_);
    const std::uint32_t writable = static_cast<std::uint32_t>(ring_.GetWritable());
    if (writable < lowWater_) return false;
    const std::uint64_t size = locator_->GetStoredSize();
    std::uint64_t k = std::min<std::uint64_t>(maxBytes, writable);
    if (fillPosition_ + k >= size) {
        k = fillPosition_ < size ? size - fillPosition_ : 0;
        end_ = true;
    }
    if (k == 0) return false;
    unsigned char* first = nullptr;
    unsigned char* second = nullptr;
    std::size_t firstLength = 0, secondLength = 0;
    if (!ring_.LockWrite(static_cast<std::size_t>(k), &first, &firstLength, &second, &secondLength)) return false;
    std::uint64_t got = locator_->Read(first, firstLength);
    if (got == firstLength && secondLength) got += locator_->Read(second, secondLength);
    ring_.UnlockWrite(static_cast<std::size_t>(got));
    fillPosition_ += got;
    if (got != k) {
        // A short read (an error, or a volume shorter than its index says):
        // stop filling and let the reader end with what did arrive, rather
        // than hand out bytes the file never gave.
        readError_.store(true);
        end_ = true;
    }
    dataEvent_.Set();
    return true;
}

bool StreamSource::Restart(std::uint64_t position) {
    ring_.Reset();
    end_ = false;
    readError_.store(false);
    readPosition_ = position;
    fillPosition_ = position;
    return locator_->Seek(static_cast<std::int64_t>(position));
}

bool StreamSource::MoveTo(std::int64_t target) {
    CriticalSectionLock guard(fillLock_);
    if (target < 0 || static_cast<std::uint64_t>(target) >= locator_->GetStoredSize()) return false;
    const std::uint64_t t = static_cast<std::uint64_t>(target);
    WakeLoader();
    if (t < readPosition_) return Restart(t);
    if (t == readPosition_) return true;
    const std::uint64_t readable = ring_.GetReadable();
    if (t >= readPosition_ + readable) return Restart(t);
    ring_.Skip(static_cast<std::size_t>(t - readPosition_));
    readPosition_ = t;
    return true;
}

bool StreamSource::Seek(std::int64_t position) {
    CriticalSectionLock guard(readLock_);
    return MoveTo(position);
}

bool StreamSource::Skip(std::int64_t delta) {
    CriticalSectionLock guard(readLock_);
    std::int64_t target = 0;
    if (__builtin_add_overflow(static_cast<std::int64_t>(readPosition_), delta, &target)) return false;
    return MoveTo(target);
}

std::uint64_t StreamSource::Tell() {
    CriticalSectionLock guard(readLock_);
    return readPosition_;
}

std::uint32_t StreamSource::GetAvailable() {
    CriticalSectionLock readGuard(readLock_);
    CriticalSectionLock fillGuard(fillLock_);
    const std::uint64_t size = locator_->GetStoredSize();
    const std::uint64_t left = readPosition_ < size ? size - readPosition_ : 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(ring_.GetReadable(), left));
}

bool StreamSource::IsAtEnd() {
    CriticalSectionLock guard(fillLock_);
    return end_;
}

int StreamSource::GetPriority() {
    CriticalSectionLock guard(fillLock_);
    return priority_;
}

void StreamSource::SetPriority(int priority) {
    CriticalSectionLock guard(fillLock_);
    priority_ = priority;
}
