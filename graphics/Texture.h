#pragma once
// The engine's one kind of device texture: one level, filled from an Image
// kept in memory or by locking it. It remembers its image and requested size
// so its owner can drop it in OnLostDevice and rebuild it in OnResetDevice.
// Device work: only on the thread that renders.
#include <cstdint>

#include "core/RefObject.h"
#include "platform/d3d.h"

class Image;

// Inclusive rectangles for uploads (right and bottom name the last pixel);
// lock rectangles are exclusive, as the device takes them.
bool PixelFormatToD3DFormat(std::uint32_t pixelFormat, d3d::D3DFORMAT* format);
bool GetD3DFormatInfo(d3d::D3DFORMAT format, int* bytesPerPixel, bool* yuv);
void ClampRect(win::RECT* rect, int minX, int minY, int maxX, int maxY);
void AlignRectX(win::RECT* rect, int mask);
// The copy geometry of an inclusive image rectangle (clamped and aligned in place).
bool PrepareImageCopy(win::RECT* rect, const Image& image, d3d::D3DFORMAT format, int* rowBytes, int* rows,
                      int* sourcePitch, int* bytesPerPixel, const std::uint8_t** firstByte);

class Texture : public RefObject {
public:
    Texture() = default;
    ~Texture() override;

    // For textures filled by locking.
    bool Create(int width, int height, std::uint32_t pixelFormat, bool createNow);
    bool CreateFromImage(Image* image);
    bool CreateFromImageRect(Image* image, const win::RECT* rect);
    // Drops the device texture too: one of the old size would not match what
    // Lock and Upload compute from the new size.
    bool SetSize(int width, int height);
    bool CreateDeviceTexture();

    bool Upload(const win::RECT* rect);
    bool Lock(const win::RECT* rect, std::uint8_t** firstByte, int* rowBytes, int* rows, int* pitch);
    bool Unlock();

    bool ReleaseDeviceTexture();
    bool Restore();

    // With a reference added (the caller releases it), or null.
    d3d::Texture* GetD3DTexture() const;
    int GetWidth() const;
    int GetHeight() const;
    float PixelToU(float x) const;
    float PixelToV(float y) const;
    bool IsLocked() const { return locked_; }
    int GetRequestedWidth() const { return requestedWidth_; }
    int GetRequestedHeight() const { return requestedHeight_; }

private:
    bool locked_ = false;
    d3d::Texture* texture_ = nullptr;
    Image* image_ = nullptr;
    d3d::D3DFORMAT format_ = d3d::D3DFMT_UNKNOWN;
    int requestedWidth_ = -1;
    int requestedHeight_ = -1;
    int realWidth_ = -1;
    int realHeight_ = -1;
    win::RECT wholeImage_;
};
