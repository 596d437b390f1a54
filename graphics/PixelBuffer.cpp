/*
 * Pixel storage. A block keeps its width, height and pitch with its bytes; it owns them when it
 * allocated them and borrows them when they were attached. Each buffer holds one reference to its
 * block, and buffers of one layout share a block by taking a reference instead of copying pixels.
 */
#include "graphics/PixelBuffer.h"

#include <cstdlib>

#include "graphics/PixelFormat.h"

namespace {
constexpr std::int64_t kSlackBytes = 16;
}

PixelMemoryBlock::~PixelMemoryBlock() { Free(); }

void PixelMemoryBlock::Free() {
    // Attached memory belongs to the caller and is never freed here.
    if (owned_) std::free(data_);
    data_ = nullptr;
    owned_ = false;
    width_ = height_ = pitch_ = -1;
}

bool PixelMemoryBlock::Attach(int width, int height, int pitch, void* data) {
    Free();
    width_ = width;
    height_ = height;
    pitch_ = pitch;
    data_ = static_cast<std::uint8_t*>(data);
    return true;
}

bool PixelMemoryBlock::Allocate(int width, int height, int pitch) {
    Free();
    if (width <= 0 || height <= 0 || pitch <= 0) return false;
    // The 64-bit product keeps height * pitch from overflowing. Example: 4096 rows at pitch 16384
    // take 67108864 + 16 bytes, well under kMaxBytes.
    const std::int64_t bytes = static_cast<std::int64_t>(height) * pitch + kSlackBytes;
    if (bytes > kMaxBytes) return false;
    data_ = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(bytes)));
    if (!data_) return false;
    owned_ = true;
    width_ = width;
    height_ = height;
    pitch_ = pitch;
    return true;
}

PixelBuffer::~PixelBuffer() {
    if (memory_) memory_->Release();
}

bool PixelBuffer::SetMemory(PixelMemory* memory) {
    if (memory) memory->AddRef();
    if (memory_) memory_->Release();
    memory_ = memory;
    return true;
}

bool PixelBuffer::CreateBlock(int width, int height, std::int64_t pitch) {
    auto* block = new PixelMemoryBlock();
    // The block starts with count 0. SetMemory gives it its one reference, so the
    // SetMemory(nullptr) below deletes it on failure.
    SetMemory(block);
    if (pitch > 0x7FFFFFFF || !block->Allocate(width, height, static_cast<int>(pitch))) {
        SetMemory(nullptr);
        return false;
    }
    return true;
}

PixelBufferARGB4444::PixelBufferARGB4444() : PixelBuffer(PixelFormat::A4R4G4B4) {}

bool PixelBufferARGB4444::Create(int width, int height) {
    // The pitch rounds two bytes a pixel up to a multiple of four: width 5 gives 10, then 12.
    return CreateBlock(width, height, (static_cast<std::int64_t>(width) * 2 + 3) & ~std::int64_t{3});
}

bool PixelBufferARGB4444::IsCompatible(const PixelBuffer& other) const {
    return other.GetFormat() == PixelFormat::A4R4G4B4;
}

PixelBuffer32::PixelBuffer32(std::uint32_t format) : PixelBuffer(format) {}

bool PixelBuffer32::Create(int width, int height) {
    return CreateBlock(width, height, static_cast<std::int64_t>(width) * 4);
}

bool PixelBuffer32::IsCompatible(const PixelBuffer& other) const {
    return other.GetFormat() == PixelFormat::X8R8G8B8 || other.GetFormat() == PixelFormat::A8R8G8B8;
}

bool PixelBuffer32::ConvertTo(PixelBuffer& other) {
    if (!IsCompatible(other)) return false;
    // The other buffer takes a second reference to this buffer's block; no pixels are copied.
    return other.ShareMemory(*this);
}

bool PixelBuffer32::ConvertFrom(PixelBuffer& other) {
    if (!IsCompatible(other)) return false;
    return ShareMemory(other);
}

PixelBufferYUV422::PixelBufferYUV422(std::uint32_t format) : PixelBuffer(format) {}

bool PixelBufferYUV422::Create(int width, int height) {
    // The upper bound keeps width + 1 from overflowing.
    if (width <= 0 || width > 0x7FFFFFFE) return false;
    // Odd widths round up: 5 becomes 6, with a pitch of 12 bytes.
    const int even = (width + 1) & ~1;
    return CreateBlock(even, height, static_cast<std::int64_t>(even) * 2);
}

bool PixelBufferYUV422::IsCompatible(const PixelBuffer& other) const { return other.GetFormat() == GetFormat(); }
