#pragma once
// A colour fade of a scene ([BlackFade], [WhiteFade]): one untextured quad
// whose alpha the layer table's fade tween runs from opaque to clear or back.
//
// Threads: engine thread only.
#include "core/RefObject.h"
#include "script/Layer.h"

class Quad;

class FadeLayer : public Layer {
public:
    FadeLayer(std::uint32_t start, float speed, std::uint32_t end);
    ~FadeLayer() override;

    bool Render() override;
    bool Load(const std::u16string&) override { return true; }
    // The first call makes the layer ready: its size becomes its content size
    // and its quad is made.
    void SetSize(float width, float height) override;

private:
    bool ready_ = false;
    RefPtr<Quad> quad_;
};
