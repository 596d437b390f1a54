#pragma once
// Pixel memory and the pixel buffers an Image owns. Rows are stored top-down.
#include <atomic>
#include <cstdint>

// A block of rows, counted like a RefObject (made with count 0).
class PixelMemory {
public:
    PixelMemory() = default;
    PixelMemory(const PixelMemory&) = delete;
    PixelMemory& operator=(const PixelMemory&) = delete;

    int AddRef() { return ++useCount_; }
    int Release() {
        int count = --useCount_;
        if (count == 0) delete this;
        return count;
    }
    // Uses the caller's memory without owning it.
    virtual bool Attach(int width, int height, int pitch, void* data) = 0;
    // height x pitch bytes (plus a little slack), not cleared; false when
    // the sizes are unusable or memory is short.
    virtual bool Allocate(int width, int height, int pitch) = 0;
    virtual int GetWidth() const = 0;
    virtual int GetHeight() const = 0;
    virtual int GetPitch() const = 0;
    virtual std::uint8_t* GetData() const = 0;
    virtual bool IsBottomUp() const = 0;

protected:
    virtual ~PixelMemory() = default;

private:
    std::atomic<int> useCount_{0};
};

class PixelMemoryBlock : public PixelMemory {
public:
    PixelMemoryBlock() = default;
    bool Attach(int width, int height, int pitch, void* data) override;
    bool Allocate(int width, int height, int pitch) override;
    int GetWidth() const override { return width_; }
    int GetHeight() const override { return height_; }
    int GetPitch() const override { return pitch_; }
    std::uint8_t* GetData() const override { return data_; }
    bool IsBottomUp() const override { return false; }

    // The most bytes one block may hold; larger requests fail.
    static constexpr std::int64_t kMaxBytes = std::int64_t{1} << 30;

protected:
    ~PixelMemoryBlock() override;

private:
    void Free();
    int width_ = -1;
    int height_ = -1;
    int pitch_ = -1;
    bool owned_ = false;
    std::uint8_t* data_ = nullptr;
};

// A buffer of one pixel format over shareable memory; owned by one Image.
class PixelBuffer {
public:
    explicit PixelBuffer(std::uint32_t format) : format_(format) {}
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;
    virtual ~PixelBuffer();

    // The new memory gets a reference before the old one is released.
    bool SetMemory(PixelMemory* memory);
    virtual bool Create(int width, int height) = 0;
    virtual bool IsCompatible(const PixelBuffer& other) const = 0;
    bool ShareMemory(const PixelBuffer& other) { return SetMemory(other.memory_); }
    virtual bool ConvertTo(PixelBuffer& other) { return ConvertUnsupported(other); }
    virtual bool ConvertFrom(PixelBuffer& other) { return ConvertUnsupported(other); }

    std::uint32_t GetFormat() const { return format_; }
    PixelMemory* GetMemory() const { return memory_; }
    std::uint8_t* GetData() const { return memory_ ? memory_->GetData() : nullptr; }

protected:
    static bool ConvertUnsupported(PixelBuffer&) { return false; }
    // A new block of width x height at the pitch; false (and no memory) when it cannot be made.
    bool CreateBlock(int width, int height, std::int64_t pitch);

private:
    PixelMemory* memory_ = nullptr;
    std::uint32_t format_;
};

class PixelBufferARGB4444 : public PixelBuffer {
public:
    PixelBufferARGB4444();
    bool Create(int width, int height) override;
    bool IsCompatible(const PixelBuffer& other) const override;
};

// X8R8G8B8 or A8R8G8B8: the same bytes, so converting is sharing.
class PixelBuffer32 : public PixelBuffer {
public:
    explicit PixelBuffer32(std::uint32_t format);
    bool Create(int width, int height) override;
    bool IsCompatible(const PixelBuffer& other) const override;
    bool ConvertTo(PixelBuffer& other) override;
    bool ConvertFrom(PixelBuffer& other) override;
};

// UYVY or YUY2; widths round up to even.
class PixelBufferYUV422 : public PixelBuffer {
public:
    explicit PixelBufferYUV422(std::uint32_t format);
    bool Create(int width, int height) override;
    bool IsCompatible(const PixelBuffer& other) const override;
};
