/*
 * Draws a fade as one quad tinted with the layer's colour, built on the first SetSize only.
 */
#include "script/FadeLayer.h"

#include "graphics/Quad.h"
#include "script/LayerQuad.h"

FadeLayer::FadeLayer(std::uint32_t start, float speed, std::uint32_t end) : Layer(start, speed, end), quad_(new Quad) {}

FadeLayer::~FadeLayer() = default;

void FadeLayer::SetSize(float width, float height) {
    // Later calls skip this setup and only resize the corners.
    if (!ready_) {
        SetContentSize(width, height);
        ready_ = true;
        SetPosition(0, 0);
        quad_->Create(1, 1);
    }
    Layer::SetSize(width, height);
}

bool FadeLayer::Render() {
    // Before the first SetSize there is no quad, so nothing is drawn.
    if (!ready_) return true;
    ApplyLayerRenderStates(nullptr);
    quad_->SetColor(color_);
    PlaceLayerQuad(*this, *quad_);
    quad_->Draw();
    return true;
}
