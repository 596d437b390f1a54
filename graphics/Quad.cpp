/*
 * Builds vertex data in a flexible vertex format and draws quads from it. VertexArray::SetLayout
 * turns the format bits into a stride and byte offsets for the position, the colours and the
 * texture-coordinate sets. The setters write into one packed byte array at those offsets, and
 * ApplyFVF hands the format to the device. Quad keeps four pre-transformed vertices, ordered so
 * that one two-triangle strip covers the rectangle, and draws them straight from memory with
 * DrawPrimitiveUP.
 */
#include "graphics/Quad.h"

#include <cstring>

#include "graphics/DXGraphicBase.h"

namespace {
constexpr std::uint32_t kPositionMask = d3d::D3DFVF_POSITION_MASK;
constexpr std::uint32_t kKnownBits = 0xF0FFu;
constexpr std::uint32_t kPositionAndColours = kPositionMask | d3d::D3DFVF_DIFFUSE | d3d::D3DFVF_SPECULAR;
}  // namespace

// Example: XYZRHW with DIFFUSE and one two-float texture set gives a 16-byte position, diffuse at
// offset 16, set 0 at offset 20 and a stride of 28.
bool VertexArray::SetLayout(std::uint32_t fvf) {
    const std::uint32_t position = fvf & kPositionMask;
    int size;
    if (position == d3d::D3DFVF_XYZ)
        size = 12;
    else if (position == d3d::D3DFVF_XYZRHW)
        size = 16;
    else
        return false;
    // Normals, point size, blend weights and the like are not supported.
    if ((fvf & kKnownBits & ~kPositionAndColours & ~d3d::D3DFVF_TEXCOUNT_MASK) != 0) return false;
    positionKind_ = position;
    diffuseOffset_ = specularOffset_ = 0;
    int offset = size;
    if (fvf & d3d::D3DFVF_DIFFUSE) {
        diffuseOffset_ = offset;
        offset += 4;
    }
    if (fvf & d3d::D3DFVF_SPECULAR) {
        specularOffset_ = offset;
        offset += 4;
    }
    // The texture-set count sits in bits 8 to 11; each set's size code takes two bits, starting at
    // bit 16.
    setCount_ = static_cast<int>((fvf >> 8) & 15);
    setOffsets_.assign(setCount_, 0);
    setSizeCodes_.assign(setCount_, 0);
    for (int i = 0; i < setCount_; ++i) {
        // Size code 0 is two floats, 1 is three, 2 is four and 3 is one.
        static const int bytesByCode[4] = {8, 12, 16, 4};
        const int code = static_cast<int>((fvf >> (16 + 2 * i)) & 3);
        setOffsets_[i] = offset;
        setSizeCodes_[i] = code;
        offset += bytesByCode[code];
    }
    stride_ = offset;
    return true;
}

bool VertexArray::Create(std::uint32_t fvf, int count) {
    fvf_ = fvf;
    count_ = count;
    // At most 0x10000 vertices are allowed; a rejected count or format leaves the array empty.
    if (count < 0 || count > 0x10000 || !SetLayout(fvf)) {
        Free();
        return false;
    }
    // The array is zero-filled, so fields that are never set read as zero.
    data_.assign(static_cast<std::size_t>(stride_) * count, 0);
    return true;
}

void VertexArray::Free() {
    data_.clear();
    setOffsets_.clear();
    setSizeCodes_.clear();
    count_ = setCount_ = stride_ = 0;
    positionKind_ = 0;
    diffuseOffset_ = specularOffset_ = 0;
}

bool VertexArray::ApplyFVF() {
    d3d::Device* device = DXGraphicBase::GetDevice();
    return device && d3d::SUCCEEDED(device->SetFVF(fvf_));
}

int VertexArray::GetTexCoordOffset(int set) const {
    return set >= 0 && set < setCount_ ? setOffsets_[set] : -1;
}

bool VertexArray::SetPosition(int i, float x, float y, float z) {
    if (i < 0 || i >= count_) return false;
    std::uint8_t* v = data_.data() + static_cast<std::size_t>(i) * stride_;
    const float values[4] = {x, y, z, 1.0f};
    // Pre-transformed positions get a fourth float, the reciprocal w, of 1.0.
    std::memcpy(v, values, positionKind_ == d3d::D3DFVF_XYZRHW ? 16 : 12);
    return true;
}

bool VertexArray::SetDiffuse(int i, std::uint32_t argb) {
    // An offset of 0 means there is no diffuse field, because the position always comes first.
    if (diffuseOffset_ == 0 || i < 0 || i >= count_) return false;
    std::memcpy(data_.data() + static_cast<std::size_t>(i) * stride_ + diffuseOffset_, &argb, 4);
    return true;
}

bool VertexArray::SetTexCoord(int i, int set, float u, float v) {
    // Only two-float sets can take a (u, v) pair.
    if (i < 0 || i >= count_ || set < 0 || set >= setCount_ || setSizeCodes_[set] != 0) return false;
    const float uv[2] = {u, v};
    std::memcpy(data_.data() + static_cast<std::size_t>(i) * stride_ + setOffsets_[set], uv, 8);
    return true;
}

Quad::Quad() : vertices_(new VertexArray()) { vertices_->AddRef(); }

Quad::~Quad() { vertices_->Release(); }

bool Quad::Create(int flags, int sets) {
    if (sets < 0 || sets > 7) return false;
    // Pre-transformed vertices take x and y as screen coordinates. No size-code bits are set, so
    // every texture set holds two floats.
    std::uint32_t fvf = d3d::D3DFVF_XYZRHW;
    if (flags & 1) fvf |= d3d::D3DFVF_DIFFUSE;
    if (flags & 2) fvf |= d3d::D3DFVF_SPECULAR;
    fvf |= static_cast<std::uint32_t>(sets) << 8;
    hasDiffuse_ = (flags & 1) != 0;
    hasSpecular_ = (flags & 2) != 0;
    setCount_ = sets;
    if (!vertices_->Create(fvf, 4)) return false;
    created_ = true;
    return true;
}

bool Quad::SetRect(float x0, float y0, float x1, float y1, float z) {
    if (!created_) return false;
    // The order suits the strip: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
    vertices_->SetPosition(0, x0, y0, z);
    vertices_->SetPosition(1, x1, y0, z);
    vertices_->SetPosition(2, x0, y1, z);
    vertices_->SetPosition(3, x1, y1, z);
    return true;
}

bool Quad::SetRectSize(float x, float y, float width, float height, float z) {
    return SetRect(x, y, x + width, y + height, z);
}

bool Quad::SetPoints(const float points[4][2], float z) {
    if (!created_) return false;
    for (int i = 0; i < 4; ++i) vertices_->SetPosition(i, points[i][0], points[i][1], z);
    return true;
}

bool Quad::SetColor(std::uint32_t argb) {
    if (!created_ || !hasDiffuse_) return false;
    for (int i = 0; i < 4; ++i) vertices_->SetDiffuse(i, argb);
    return true;
}

bool Quad::SetUV(int set, float leftU, float topV, float rightU, float bottomV) {
    if (!created_ || set < 0 || set >= setCount_) return false;
    vertices_->SetTexCoord(0, set, leftU, topV);
    vertices_->SetTexCoord(1, set, rightU, topV);
    vertices_->SetTexCoord(2, set, leftU, bottomV);
    vertices_->SetTexCoord(3, set, rightU, bottomV);
    return true;
}

bool Quad::SetUVSize(int set, float u, float v, float width, float height) {
    return SetUV(set, u, v, u + width, v + height);
}

bool Quad::Draw() {
    // Once ApplyFVF succeeds, the device is known to exist for the draw below.
    if (!created_ || !vertices_->ApplyFVF()) return false;
    d3d::Device* device = DXGraphicBase::GetDevice();
    return d3d::SUCCEEDED(device->DrawPrimitiveUP(d3d::D3DPT_TRIANGLESTRIP, 2, vertices_->GetData(),
                                              static_cast<d3d::UINT>(vertices_->GetStride())));
}
