#pragma once
// Pixel work of the drawing device (internal to platform/): texture storage and
// its premultiplied copy, the pixman fast path for axis-aligned quads and the
// general triangle rasteriser that both follow the same sampling rules.
#include <pixman.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/d3d.h"

namespace d3d {

// A texture's level 0: the bytes callers lock (in the texture's format) and a
// premultiplied A8R8G8B8 copy that drawing samples, refreshed on unlock.
struct TextureData {
    D3DFORMAT format = D3DFMT_UNKNOWN;
    UINT width = 0;
    UINT height = 0;
    DWORD usage = 0;
    D3DPOOL pool = D3DPOOL_MANAGED;
    int bytesPerPixel = 0;
    int rawPitch = 0;
    std::vector<std::uint8_t> raw;
    std::vector<std::uint32_t> premul;
    bool opaque = true;  // every sampled alpha is 255
    // Names what the texture holds: a new value, never used before, at
    // creation and at every unlock that may have changed it.
    std::uint64_t content = 0;
    // Drawing calls recorded and not yet run that sample this texture.
    std::atomic<int> pendingDraws{0};
    bool locked = false;
    RECT lockRect;
    DWORD lockFlags = 0;

    TextureData() = default;
    TextureData(const TextureData&) = delete;
    TextureData& operator=(const TextureData&) = delete;
    ~TextureData() = default;
};

namespace raster {

// Converts the raw bytes inside rect (exclusive) into the premultiplied copy
// and keeps the opaque flag true to the whole texture.
void ConvertRegion(TextureData& texture, const RECT& rect);

struct Target {
    std::uint32_t* pixels = nullptr;  // X8R8G8B8; the top byte is ignored
    int width = 0;
    int height = 0;
    int stride = 0;  // in pixels
};

struct Vertex {
    double x = 0, y = 0, rhw = 1;
    std::uint32_t diffuse = 0xFFFFFFFFu;
    double u = 0, v = 0;
};

// The device state a draw depends on, resolved for stage 0 and sampler 0.
// A member added here joins the comparison of recorded frames (d3d.cpp).
struct DrawSetup {
    const TextureData* texture = nullptr;
    DWORD colorOp = D3DTOP_MODULATE, colorArg1 = D3DTA_TEXTURE, colorArg2 = D3DTA_CURRENT;
    DWORD alphaOp = D3DTOP_SELECTARG1, alphaArg1 = D3DTA_TEXTURE, alphaArg2 = D3DTA_CURRENT;
    D3DCOLOR textureFactor = 0xFFFFFFFFu;
    DWORD addressU = D3DTADDRESS_WRAP, addressV = D3DTADDRESS_WRAP;
    DWORD magFilter = D3DTEXF_POINT, minFilter = D3DTEXF_POINT;
    bool blend = false;
    DWORD srcBlend = D3DBLEND_ONE, destBlend = D3DBLEND_ZERO, blendOp = D3DBLENDOP_ADD;
    DWORD cullMode = D3DCULL_CCW;
    bool flatShading = false;
};

// One pixman composite for a quad given in strip order (top-left, top-right,
// bottom-left, bottom-right) with one diffuse colour; false when the quad or
// the state needs the general rasteriser.
bool DrawQuadFast(const Target& target, const DrawSetup& setup, const Vertex quad[4]);

// The general rasteriser: one triangle, any shape, every supported state.
void DrawTriangle(const Target& target, const DrawSetup& setup, const Vertex& a, const Vertex& b, const Vertex& c);

}  // namespace raster
}  // namespace d3d
