/*
 * Base state for the scene's drawables: a frame span, four corners that a scale and offset map to
 * the screen, colour, blend mode, an optional stream and one tween at a time. The Start calls pick
 * a fade, move or zoom that StepTween advances each frame; ApplyLayerRenderStates records the
 * stages it binds so UnbindLayerTextures can clear them.
 */
#include "script/Layer.h"

#include <algorithm>

#include "core/DebugLog.h"
#include "graphics/DXGraphicBase.h"
#include "packfile/FileSystem.h"
#include "packfile/StreamFile.h"
#include "platform/d3d.h"

namespace {
// A stream's priority is switched from the loaded value to the started one on the layer's first
// started frame.
constexpr int kStartedStreamPriority = 7;
constexpr int kLoadedStreamPriority = 3;
}  // namespace

Layer::Layer(std::uint32_t start, float speed, std::uint32_t end)
    : startFrame_(start), endFrame_(end), speed_(speed) {}

Layer::~Layer() = default;

bool Layer::IsStarted(std::uint32_t t) {
    if (t < startFrame_) return false;
    if (!started_) {
        if (stream_) stream_->SetPriority(kStartedStreamPriority);
        started_ = true;
    }
    return true;
}

bool Layer::IsEndedAt(std::uint32_t t) {
    // Sticky: once t reaches the end frame, the layer reports ended even for an earlier t, such as
    // after a seek back.
    if (t >= endFrame_) ended_ = true;
    return ended_;
}

int Layer::SetSpeed(float factor) {
    speed_ = factor;
    return 1;
}

bool Layer::Load(const std::u16string& name) {
    // An empty name opens nothing and fails like a file that cannot be opened.
    stream_.Attach(name.empty() ? nullptr : OpenStreamFile(name, 0));
    if (!stream_) {
        DebugLog(u"ファイル「%s」を開くことができません。\n", name.c_str());
        return false;
    }
    stream_->SetPriority(kLoadedStreamPriority);
    // The source rect, size and corners are all taken from the content size already set on the
    // layer.
    SetSourceRect(0, 0, contentWidth_, contentHeight_);
    SetSize(contentWidth_, contentHeight_);
    SetPosition(0, 0);
    return true;
}

void Layer::SetTransform(float x, float y, float scale) {
    offsetX_ = x;
    offsetY_ = y;
    scale_ = scale;
}

void Layer::SetSize(float width, float height) {
    width_ = width;
    height_ = height;
    SetPosition(corners_[0].x, corners_[0].y);
}

void Layer::SetPosition(float x, float y) {
    // Corner order is 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
    corners_[0] = {x, y};
    corners_[1] = {x + width_, y};
    corners_[2] = {x, y + height_};
    corners_[3] = {x + width_, y + height_};
}

// An axis that has reached its target stays there. (Testing top-left + d
// against the target instead would stop every even move one step short.)
void Layer::MoveBy(float dx, float dy) {
    if (corners_[0].x != moveTargetX_)
        for (Point& corner : corners_) corner.x += dx;
    if (corners_[0].y != moveTargetY_)
        for (Point& corner : corners_) corner.y += dy;
}

void Layer::StartFade(std::uint32_t start, std::uint32_t end, int direction) {
    tweenKind_ = kTweenFade;
    tweenStart_ = start;
    tweenDuration_ = end - start;
    fadeDirection_ = direction;
}

void Layer::StartMove(std::uint32_t start, std::uint32_t end, float x, float y) {
    tweenKind_ = kTweenMove;
    tweenStart_ = start;
    tweenDuration_ = end - start;
    moveTargetX_ = x;
    moveTargetY_ = y;
    // A move of no span arrives in its first step.
    const float span = tweenDuration_ ? static_cast<float>(tweenDuration_) / speed_ : 1.0f;
    // Per-step delta: x from 0 to 100 over frames 10 to 60 gives span 50 and step 2 at speed 1,
    // span 25 and step 4 at speed 2.
    moveStepX_ = (x - corners_[0].x) / span;
    moveStepY_ = (y - corners_[0].y) / span;
}

void Layer::StartZoom(std::uint32_t start, std::uint32_t end, float zoom) {
    tweenKind_ = kTweenZoom;
    tweenStart_ = start;
    tweenDuration_ = end - start;
    zoomTarget_ = zoom;
}

void Layer::SetSourceRect(float left, float top, float right, float bottom) {
    source_[0] = left;
    source_[1] = top;
    source_[2] = right;
    source_[3] = bottom;
}

void Layer::SetColorARGB(int a, int r, int g, int b) {
    SetColor((static_cast<std::uint32_t>(a & 0xFF) << 24) | (static_cast<std::uint32_t>(r & 0xFF) << 16) |
             (static_cast<std::uint32_t>(g & 0xFF) << 8) | static_cast<std::uint32_t>(b & 0xFF));
}

const Layer::Point* Layer::ComputeCorners() {
    for (int i = 0; i < 4; ++i) {
        // Scale about the canvas origin, then offset; the result lives in drawn_, so the next call
        // overwrites it.
        drawn_[i].x = corners_[i].x * scale_ + offsetX_;
        drawn_[i].y = corners_[i].y * scale_ + offsetY_;
    }
    return drawn_;
}

void Layer::ApplyLayerRenderStates(d3d::Texture* texture) {
    d3d::Device* device = DXGraphicBase::GetDevice();
    stagesBound_ = 0;
    if (!device) return;
    if (texture) {
        // With a texture, stage 0 multiplies texture and vertex colour and alpha; the stage after
        // the last bound one is disabled to end the cascade.
        device->SetTextureStageState(0, d3d::D3DTSS_COLOROP, d3d::D3DTOP_MODULATE);
        device->SetTextureStageState(0, d3d::D3DTSS_ALPHAOP, d3d::D3DTOP_MODULATE);
        device->SetTexture(0, texture);
        stagesBound_ = 1;
    }
    device->SetTextureStageState(stagesBound_, d3d::D3DTSS_COLOROP, d3d::D3DTOP_DISABLE);
    device->SetTextureStageState(stagesBound_, d3d::D3DTSS_ALPHAOP, d3d::D3DTOP_DISABLE);
    // The default is ordinary source-alpha blending; multiply scales the target by the source
    // colour, add sums the two.
    d3d::DWORD source = d3d::D3DBLEND_SRCALPHA, destination = d3d::D3DBLEND_INVSRCALPHA;
    d3d::DWORD operation = d3d::D3DBLENDOP_ADD;
    switch (blendMode_) {
    case kBlendMultiply:
        source = d3d::D3DBLEND_DESTCOLOR;
        destination = d3d::D3DBLEND_ZERO;
        break;
    case kBlendAdd:
        source = destination = d3d::D3DBLEND_ONE;
        break;
    case kBlendReverseSubtract:
        source = destination = d3d::D3DBLEND_ONE;
        operation = d3d::D3DBLENDOP_REVSUBTRACT;
        break;
    default:
        break;
    }
    device->SetRenderState(d3d::D3DRS_SRCBLEND, source);
    device->SetRenderState(d3d::D3DRS_DESTBLEND, destination);
    device->SetRenderState(d3d::D3DRS_BLENDOPALPHA, operation);
}

void Layer::UnbindLayerTextures() {
    d3d::Device* device = DXGraphicBase::GetDevice();
    if (!device) return;
    for (int stage = 0; stage < stagesBound_; ++stage) device->SetTexture(stage, nullptr);
}

void Layer::StepTween(std::uint32_t t, bool userPaused) {
    if (t < tweenStart_) return;
    const std::uint32_t elapsed = t - tweenStart_;
    const std::uint32_t duration = tweenDuration_;
    switch (tweenKind_) {
    case kTweenFade: {
        std::uint32_t alpha =
            duration ? static_cast<std::uint32_t>(std::min(elapsed, duration) * 255ull / duration) : 255;
        if (fadeDirection_) alpha = 255 - alpha;
        SetColor((alpha << 24) + (color_ & 0x00FFFFFF));
        break;
    }
    case kTweenMove:
        // Moves advance per step, not by time: a paused frame skips its step, yet the tween still
        // ends by elapsed time.
        if (!userPaused) MoveBy(moveStepX_, moveStepY_);
        break;
    case kTweenZoom: {
        const float oldWidth = width_, oldHeight = height_;
        const float progress =
            duration ? static_cast<float>(std::min(elapsed, duration)) / static_cast<float>(duration) : 1.0f;
        SetZoom(zoom_ + (zoomTarget_ - zoom_) * progress);
        Recentre(oldWidth, oldHeight);
        break;
    }
    default:
        return;
    }
    // The tween is dropped once its span has passed, after its final value is applied.
    if (elapsed >= duration) tweenKind_ = kTweenNone;
}
