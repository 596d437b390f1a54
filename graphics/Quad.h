#pragma once
// Vertices in a flexible vertex format, and the Quad: four pre-transformed
// vertices drawn as a two-triangle strip (top-left, top-right, bottom-left,
// bottom-right), the engine's one 2D drawing primitive. Callers set the
// texture and the render states; a quad only positions, colours, maps and draws.
// Pre-transformed coordinates name pixel centres: a rectangle covering whole
// pixels from column a and row b is placed at (a - 0.5, b - 0.5).
#include <cstdint>
#include <vector>

#include "core/RefObject.h"

class VertexArray : public RefObject {
public:
    bool Create(std::uint32_t fvf, int count);
    // False for a code with parts other than the position, colours and texture sets.
    bool SetLayout(std::uint32_t fvf);
    void Free();
    bool ApplyFVF();
    int GetStride() const { return stride_; }
    int GetCount() const { return count_; }
    const std::uint8_t* GetData() const { return data_.data(); }
    int GetDiffuseOffset() const { return diffuseOffset_; }
    int GetTexCoordOffset(int set) const;

    bool SetPosition(int i, float x, float y, float z);
    bool SetDiffuse(int i, std::uint32_t argb);
    // Only two-float sets are written.
    bool SetTexCoord(int i, int set, float u, float v);

private:
    std::vector<std::uint8_t> data_;
    std::uint32_t fvf_ = 0;
    int count_ = 0;
    int setCount_ = 0;
    int stride_ = 0;
    std::uint32_t positionKind_ = 0;
    int diffuseOffset_ = 0;
    int specularOffset_ = 0;
    std::vector<int> setOffsets_;
    std::vector<int> setSizeCodes_;
};

class Quad : public RefObject {
public:
    Quad();
    ~Quad() override;

    // flags bit 0: diffuse colour, bit 1: specular colour; 0 to 7 texture sets.
    bool Create(int flags, int sets);
    bool SetRect(float x0, float y0, float x1, float y1, float z);
    bool SetRectSize(float x, float y, float width, float height, float z);
    bool SetPoints(const float points[4][2], float z);
    bool SetColor(std::uint32_t argb);
    bool SetUV(int set, float leftU, float topV, float rightU, float bottomV);
    bool SetUVSize(int set, float u, float v, float width, float height);
    bool Draw();

    const VertexArray& GetVertices() const { return *vertices_; }

private:
    bool created_ = false;
    bool hasDiffuse_ = false;
    bool hasSpecular_ = false;
    VertexArray* vertices_;
    int setCount_ = 0;
};
