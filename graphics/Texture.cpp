/*
 * Wraps one single-level device texture. The free helpers map pixel formats, clamp and align
 * rectangles and work out which image bytes to copy, and Texture uses them to create, fill and
 * lock its texture. SetSize records the requested size and the size to create, and
 * CreateDeviceTexture makes the texture and keeps the size the device gave. Upload copies rows of
 * the kept Image under a discard lock, and Lock hands rows to a caller until Unlock. Restore
 * rebuilds and refills the texture after ReleaseDeviceTexture.
 */
#include "graphics/Texture.h"

#include <algorithm>
#include <cstring>

#include "graphics/DXGraphicBase.h"
#include "graphics/Image.h"
#include "graphics/PixelFormat.h"

using d3d::D3DFORMAT;
using d3d::D3DFMT_A8R8G8B8;
using d3d::D3DFMT_X8R8G8B8;
using d3d::D3DFMT_R5G6B5;
using d3d::D3DFMT_YUY2;
using d3d::D3DFMT_UYVY;
using d3d::D3DFMT_A1R5G5B5;
using d3d::D3DFMT_A4R4G4B4;
using d3d::D3DFMT_X1R5G5B5;
using d3d::D3DLOCKED_RECT;
using d3d::D3DSURFACE_DESC;
using d3d::Device;
using d3d::FAILED;
using d3d::SUCCEEDED;
using d3d::D3DUSAGE_DYNAMIC;
using d3d::D3DPOOL_DEFAULT;
using d3d::D3DPOOL_MANAGED;
using d3d::D3DLOCK_DISCARD;

// Only these five formats map; any other pixel format returns false and leaves *format unchanged.
bool PixelFormatToD3DFormat(std::uint32_t pixelFormat, D3DFORMAT* format) {
    switch (pixelFormat) {
    case PixelFormat::R5G6B5: *format = D3DFMT_R5G6B5; return true;
    case PixelFormat::X8R8G8B8: *format = D3DFMT_X8R8G8B8; return true;
    case PixelFormat::A8R8G8B8: *format = D3DFMT_A8R8G8B8; return true;
    case PixelFormat::UYVY: *format = D3DFMT_UYVY; return true;
    case PixelFormat::YUY2: *format = D3DFMT_YUY2; return true;
    default: return false;
    }
}

bool GetD3DFormatInfo(D3DFORMAT format, int* bytesPerPixel, bool* yuv) {
    *yuv = format == D3DFMT_YUY2 || format == D3DFMT_UYVY;
    // This also knows the 1-5-5-5 and 4-4-4-4 formats. An unknown format gives 0 bytes per pixel
    // and false, while *yuv is set in every case.
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: *bytesPerPixel = 4; return true;
    case D3DFMT_R5G6B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_YUY2:
    case D3DFMT_UYVY: *bytesPerPixel = 2; return true;
    default: *bytesPerPixel = 0; return false;
    }
}

// Each side is bounded on its own and never reordered, so a rectangle wholly outside comes back
// with right <= left or bottom <= top, which callers check.
void ClampRect(win::RECT* r, int minX, int minY, int maxX, int maxY) {
    r->left = std::max<win::LONG>(r->left, minX);
    r->top = std::max<win::LONG>(r->top, minY);
    r->right = std::min<win::LONG>(r->right, maxX);
    r->bottom = std::min<win::LONG>(r->bottom, maxY);
}

// With mask 1, left rounds down and right rounds up to even: left 3, right 7 gives 2 and 8. Mask 0
// leaves both as they are.
void AlignRectX(win::RECT* r, int mask) {
    r->left &= ~mask;
    r->right = (r->right + mask) & ~mask;
}

bool PrepareImageCopy(win::RECT* rect, const Image& image, D3DFORMAT format, int* rowBytes, int* rows,
                      int* sourcePitch, int* bytesPerPixel, const std::uint8_t** firstByte) {
    // Only the five formats that PixelFormatToD3DFormat produces can be copied.
    bool yuv = false;
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: *bytesPerPixel = 4; break;
    case D3DFMT_R5G6B5: *bytesPerPixel = 2; break;
    case D3DFMT_YUY2:
    case D3DFMT_UYVY: *bytesPerPixel = 2; yuv = true; break;
    default: return false;
    }
    const int width = image.GetWidth(), height = image.GetHeight();
    // An empty image, or one without pixels, copies nothing.
    if (width <= 0 || height <= 0 || !image.GetBits()) return false;
    int left = 0, top = 0;
    if (rect) {
        // The rectangle is inclusive, so it is clamped to width - 1 and height - 1.
        rect->left = std::max<win::LONG>(rect->left, 0);
        rect->top = std::max<win::LONG>(rect->top, 0);
        rect->right = std::min<win::LONG>(rect->right, width - 1);
        rect->bottom = std::min<win::LONG>(rect->bottom, height - 1);
        if (rect->right < rect->left || rect->bottom < rect->top) return false;
        std::int64_t w = static_cast<std::int64_t>(rect->right) - rect->left + 1;
        // YUV pixels come in pairs that share chroma, so the run starts on an even column and has
        // an even width: left 3, right 6 becomes left 2, width 5 rounded to 6, right 7.
        if (yuv) {
            rect->left &= ~1;
            w = static_cast<std::int64_t>(rect->right) - rect->left + 1;
            w = (w + 1) & ~std::int64_t{1};
            rect->right = static_cast<win::LONG>(rect->left + w - 1);
        }
        *rowBytes = static_cast<int>(w * *bytesPerPixel);
        *rows = rect->bottom - rect->top + 1;
        if (*rowBytes < 1 || *rows < 1) return false;
        left = rect->left;
        top = rect->top;
    } else {
        *rowBytes = width * *bytesPerPixel;
        *rows = height;
    }
    // The rows must lie inside the image's memory (the buffer may be narrower
    // than the texture format thinks, for an image of another format).
    const int pitch = image.GetPitch();
    // For example, left 10 at 4 bytes per pixel with 400 row bytes needs a pitch of at least 440.
    if (static_cast<std::int64_t>(left) * *bytesPerPixel + *rowBytes > pitch) return false;
    *sourcePitch = pitch;
    *firstByte = image.GetBits() + static_cast<std::size_t>(top) * pitch + static_cast<std::size_t>(left) * *bytesPerPixel;
    return true;
}

Texture::~Texture() {
    ReleaseDeviceTexture();
    if (image_) image_->Release();
}

// Any kept image is dropped, so Upload and Restore return false for a texture made this way and
// only Lock fills it.
bool Texture::Create(int width, int height, std::uint32_t pixelFormat, bool createNow) {
    if (image_) {
        image_->Release();
        image_ = nullptr;
    }
    D3DFORMAT format;
    if (!PixelFormatToD3DFormat(pixelFormat, &format)) return false;
    format_ = format;
    if (!SetSize(width, height)) return false;
    // With createNow false only the sizes are recorded, for a later CreateDeviceTexture.
    return !createNow || CreateDeviceTexture();
}

bool Texture::CreateFromImage(Image* image) {
    if (!image) return false;
    D3DFORMAT format;
    // A negative format is refused before the unsigned cast.
    if (image->GetFormat() < 0 || !PixelFormatToD3DFormat(static_cast<std::uint32_t>(image->GetFormat()), &format))
        return false;
    format_ = format;
    return CreateFromImageRect(image, nullptr);
}

bool Texture::CreateFromImageRect(Image* image, const win::RECT* rect) {
    if (!image) return false;
    // The new image gets its reference before the old one is released, so passing the image
    // already kept cannot free it in between.
    image->AddRef();
    if (image_) image_->Release();
    image_ = image;
    // On failure no image is kept, so Restore will not try to rebuild from it.
    if (!SetSize(image->GetWidth(), image->GetHeight()) || !CreateDeviceTexture()) {
        image_->Release();
        image_ = nullptr;
        return false;
    }
    if (rect) {
        win::RECT copy = *rect;
        Upload(&copy);
    } else {
        Upload(nullptr);
    }
    return true;
}

bool Texture::SetSize(int width, int height) {
    ReleaseDeviceTexture();
    requestedWidth_ = width;
    requestedHeight_ = height;
    int createWidth = width;
    // YUV textures need an even width: 5 becomes 6, while requestedWidth_ keeps 5.
    if (format_ == D3DFMT_UYVY || format_ == D3DFMT_YUY2) createWidth = (width + 1) & ~1;
    realWidth_ = createWidth;
    realHeight_ = height;
    // The sizes are stored even when invalid. The call also returns false when the size is wider
    // or taller than the device allows.
    if (width <= 0 || height <= 0) return false;
    return createWidth <= DXGraphicBase::GetMaxTextureWidth() && height <= DXGraphicBase::GetMaxTextureHeight();
}

bool Texture::CreateDeviceTexture() {
    ReleaseDeviceTexture();
    Device* device = DXGraphicBase::GetDevice();
    if (!device || realWidth_ <= 0 || realHeight_ <= 0) return false;
    // Dynamic textures live in the default pool, which must be released before a device reset;
    // managed ones are kept by the runtime.
    const bool dynamic = DXGraphicBase::IsDynamicTextureUsable();
    d3d::Texture* created = nullptr;
    if (FAILED(device->CreateTexture(realWidth_, realHeight_, 1, dynamic ? D3DUSAGE_DYNAMIC : 0, format_,
                                     dynamic ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED, &created, nullptr)))
        return false;
    D3DSURFACE_DESC desc;
    // The device may change the size, but a changed format would break the byte layout that Upload
    // and Lock assume, so it is refused.
    if (FAILED(created->GetLevelDesc(0, &desc)) || desc.Format != format_) {
        created->Release();
        return false;
    }
    texture_ = created;
    // From here the real size is what the device made, so PixelToU divides by it: a 100-pixel
    // image in a 128-wide texture ends at u = 100/128.
    realWidth_ = static_cast<int>(desc.Width);
    realHeight_ = static_cast<int>(desc.Height);
    wholeImage_ = win::RECT{0, 0, requestedWidth_ - 1, requestedHeight_ - 1};
    return true;
}

bool Texture::Upload(const win::RECT* rect) {
    if (!image_ || !texture_) return false;
    win::RECT region;
    win::RECT* regionPtr = nullptr;
    if (rect) {
        // The caller's rectangle is copied so that clamping and aligning do not reach it.
        region = *rect;
        regionPtr = &region;
    }
    int rowBytes, rows, sourcePitch, bytesPerPixel;
    const std::uint8_t* source;
    if (!PrepareImageCopy(regionPtr, *image_, format_, &rowBytes, &rows, &sourcePitch, &bytesPerPixel, &source))
        return false;
    // Without a rectangle the whole image: the whole-image rectangle, unless
    // the image has changed size since; never past the texture.
    if (!regionPtr) region = win::RECT{0, 0, rowBytes / bytesPerPixel - 1, rows - 1};
    // A region past the device texture is refused, not clipped.
    if (region.right >= realWidth_ || region.bottom >= realHeight_) return false;
    // Lock rectangles are exclusive, so one is added to right and bottom.
    win::RECT lock{region.left, region.top, region.right + 1, region.bottom + 1};
    D3DLOCKED_RECT locked;
    std::uint8_t* dest;
    // Locking just the region is tried first. If that fails, the whole level is locked and the
    // offset is computed by hand: top 2, left 3 at 4 bytes per pixel and pitch 512 start at byte
    // 1036.
    if (SUCCEEDED(texture_->LockRect(0, &locked, &lock, D3DLOCK_DISCARD))) {
        dest = static_cast<std::uint8_t*>(locked.pBits);
    } else if (SUCCEEDED(texture_->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD))) {
        dest = static_cast<std::uint8_t*>(locked.pBits) + static_cast<std::size_t>(region.top) * locked.Pitch +
               static_cast<std::size_t>(region.left) * bytesPerPixel;
    } else {
        return false;
    }
    // Each side steps by its own pitch, since the image's and the surface's can differ; only
    // rowBytes of each row is copied.
    for (int y = 0; y < rows; ++y) {
        std::memcpy(dest, source, static_cast<std::size_t>(rowBytes));
        source += sourcePitch;
        dest += locked.Pitch;
    }
    texture_->UnlockRect(0);
    return true;
}

bool Texture::Lock(const win::RECT* rect, std::uint8_t** firstByte, int* rowBytes, int* rows, int* pitch) {
    // One lock at a time: a second Lock before Unlock fails.
    if (locked_ || !texture_) return false;
    int bytesPerPixel;
    bool yuv;
    GetD3DFormatInfo(format_, &bytesPerPixel, &yuv);
    win::RECT r{0, 0, realWidth_, realHeight_};
    if (rect) {
        r = *rect;
        // Clamping comes after aligning, so a rounded-up right edge stays inside the texture.
        AlignRectX(&r, yuv ? 1 : 0);
        ClampRect(&r, 0, 0, realWidth_, realHeight_);
        if (r.right <= r.left || r.bottom <= r.top) return false;
    }
    const int width = r.right - r.left, height = r.bottom - r.top;
    D3DLOCKED_RECT locked;
    std::uint8_t* first;
    // A null rectangle locks the whole level, so the fallback only adds an offset when a rectangle
    // was given.
    if (SUCCEEDED(texture_->LockRect(0, &locked, rect ? &r : nullptr, D3DLOCK_DISCARD))) {
        first = static_cast<std::uint8_t*>(locked.pBits);
    } else if (SUCCEEDED(texture_->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD))) {
        first = static_cast<std::uint8_t*>(locked.pBits);
        if (rect)
            first += static_cast<std::size_t>(r.top) * locked.Pitch + static_cast<std::size_t>(r.left) * bytesPerPixel;
    } else {
        return false;
    }
    // The out values are written only on success.
    locked_ = true;
    *firstByte = first;
    *rowBytes = width * bytesPerPixel;
    *rows = height;
    *pitch = locked.Pitch;
    return true;
}

bool Texture::Unlock() {
    if (!locked_ || !texture_) return false;
    // A failed UnlockRect keeps locked_ set.
    if (FAILED(texture_->UnlockRect(0))) return false;
    locked_ = false;
    return true;
}

bool Texture::ReleaseDeviceTexture() {
    if (texture_) texture_->Release();
    texture_ = nullptr;
    // A released texture has no lock left to undo.
    locked_ = false;
    return true;
}

bool Texture::Restore() {
    // A texture that still exists needs nothing. Otherwise only one with a kept image can be
    // rebuilt, and it is refilled from the whole image.
    if (texture_) return true;
    if (!image_ || !CreateDeviceTexture()) return false;
    Upload(nullptr);
    return true;
}

d3d::Texture* Texture::GetD3DTexture() const {
    if (texture_) texture_->AddRef();
    return texture_;
}

// Both return -1 without a device texture, and otherwise the size the device made, which may
// exceed the requested size.
int Texture::GetWidth() const { return texture_ ? realWidth_ : -1; }
int Texture::GetHeight() const { return texture_ ? realHeight_ : -1; }
float Texture::PixelToU(float x) const { return texture_ ? x / static_cast<float>(realWidth_) : 0.0f; }
float Texture::PixelToV(float y) const { return texture_ ? y / static_cast<float>(realHeight_) : 0.0f; }
