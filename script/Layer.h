#pragma once
// A timed, positioned, tinted quad of a scene: the scene script object and
// every picture, movie and fade it makes. A layer is drawn from its start
// frame until its end frame on the engine clock, and runs at most one tween
// (a fade, a move or a zoom) at a time.
//
// Threads: every operation runs on the engine thread (the interpreter's
// passes and the frame's render operations); layers have no lock of their
// own. Their last release runs on the release thread.
#include <cstdint>
#include <string>

#include "core/RefObject.h"
#include "graphics/RenderItem.h"

class LayerTable;
class StreamFile;
class VoiceClip;
namespace d3d {
class Texture;
}

class Layer : public RenderObject {
public:
    // Blend modes of SetBlendMode; any other value blends as kBlendAlpha.
    enum BlendMode { kBlendAlpha = 0, kBlendMultiply = 1, kBlendAdd = 2, kBlendReverseSubtract = 3 };
    // Tween kinds.
    enum TweenKind { kTweenNone = -1, kTweenFade = 0, kTweenMove = 1, kTweenZoom = 2 };

    struct Point {
        float x = 0.0f;
        float y = 0.0f;
    };

    Layer(std::uint32_t start, float speed, std::uint32_t end);
    ~Layer() override;

    // Render operations: the base draws nothing and reports success.
    bool OnLostDevice() override { return true; }
    bool OnResetDevice() override { return true; }
    bool PreRender() override { return true; }
    bool Render() override { return true; }
    bool PostRender() override { return true; }

    virtual LayerTable* GetChildren() { return nullptr; }
    // False before the start frame; the first true answer raises the data
    // stream's read-ahead priority.
    virtual bool IsStarted(std::uint32_t t);
    virtual void Update(std::uint32_t t) {}
    // Latches at the end frame: an ended layer stays ended, also when the
    // clock goes back.
    virtual bool IsEndedAt(std::uint32_t t);
    virtual int Pause(std::uint32_t t) { return 1; }
    virtual int Resume(std::uint32_t t) { return 1; }
    virtual int SetSpeed(float factor);
    // Opens name as the layer's data stream and sizes the layer to its
    // content size. False (with a debug trace) when it cannot be opened.
    virtual bool Load(const std::u16string& name);
    virtual void SetZoom(float zoom) {}
    virtual void Recentre(float oldWidth, float oldHeight) {}
    virtual void SetTransform(float x, float y, float scale);
    // Stores the size and re-places the corners at the current top-left.
    virtual void SetSize(float width, float height);
    virtual void SetPosition(float x, float y);
    virtual void MoveBy(float dx, float dy);
    virtual void StartFade(std::uint32_t start, std::uint32_t end, int direction);
    virtual void StartMove(std::uint32_t start, std::uint32_t end, float x, float y);
    virtual void StartZoom(std::uint32_t start, std::uint32_t end, float zoom);
    virtual void SetPriority(int priority) { priority_ = priority; }
    virtual void SetSourceRect(float left, float top, float right, float bottom);
    virtual void SetBlendMode(int mode) { blendMode_ = mode; }
    virtual void SetColor(std::uint32_t argb) { color_ = argb; }
    virtual void SetColorARGB(int a, int r, int g, int b);
    // From now on the layer counts as ended.
    virtual void Hide() { ended_ = true; }
    virtual void SetLoopFlag(int loop) { loop_ = loop; }
    virtual void Seek(std::int64_t frame) {}
    virtual int Spare(int) { return 1; }
    virtual void SetCurrentFrame(std::uint32_t t) { currentFrame_ = t; }
    // Links the voice whose lip-sync drives this layer (null unlinks). The
    // layer holds no reference: the scene script owns its voices.
    virtual void AttachVoice(VoiceClip* voice, const std::u16string& characterName, std::uint32_t voiceStart) {}
    virtual void SetCharacter(const std::u16string& name) {}
    virtual std::u16string GetCharacterName() { return std::u16string(); }
    virtual std::uint32_t GetVoiceStart() { return voiceStart_; }
    // Makes the device texture a layer will draw before its first frame, so
    // that frame costs no loading time: true when one was made now. Caller
    // holds the render mutex. The base has none to make.
    virtual bool MakeTextureAhead() { return false; }

    // Drawn corners: base corners times the scale plus the offset.
    const Point* ComputeCorners();
    // Binds texture (or none) on stage 0 and sets the blend states of the
    // layer's blend mode on the rendering device.
    void ApplyLayerRenderStates(d3d::Texture* texture);
    void UnbindLayerTextures();

    // Readers for the layer table, the interpreter and tests.
    std::uint32_t GetStartFrame() const { return startFrame_; }
    std::uint32_t GetEndFrame() const { return endFrame_; }
    std::uint32_t GetCurrentFrame() const { return currentFrame_; }
    float GetSpeedFactor() const { return speed_; }
    int GetPriority() const { return priority_; }
    int GetBlendMode() const { return blendMode_; }
    std::uint32_t GetColor() const { return color_; }
    int GetLoopFlag() const { return loop_; }
    float GetWidth() const { return width_; }
    float GetHeight() const { return height_; }
    float GetOffsetX() const { return offsetX_; }
    float GetOffsetY() const { return offsetY_; }
    float GetScale() const { return scale_; }
    const Point* GetBaseCorners() const { return corners_; }
    const float* GetSourceRect() const { return source_; }
    VoiceClip* GetVoice() const { return voice_; }
    int GetTweenKind() const { return tweenKind_; }
    bool IsEndLatched() const { return ended_; }
    void SetContentSize(float width, float height) {
        contentWidth_ = width;
        contentHeight_ = height;
    }
    float GetContentWidth() const { return contentWidth_; }
    float GetContentHeight() const { return contentHeight_; }

    // One frame of the running tween. userPaused: the engine is paused by
    // the player, which holds a move (fades and zooms go on).
    void StepTween(std::uint32_t t, bool userPaused);

protected:
    float offsetX_ = 0.0f;
    float offsetY_ = 0.0f;
    float scale_ = 0.0f;
    float moveStepX_ = 0.0f;
    float moveStepY_ = 0.0f;
    float moveTargetX_ = 0.0f;
    float moveTargetY_ = 0.0f;
    float zoomTarget_ = 0.0f;
    float zoom_ = 0.0f;
    bool ended_ = false;
    RefPtr<StreamFile> stream_;
    int stagesBound_ = 0;
    bool started_ = false;
    std::uint32_t startFrame_ = 0;
    std::uint32_t endFrame_ = 0;
    std::uint32_t currentFrame_ = 0;
    float speed_ = 1.0f;
    Point corners_[4];
    Point drawn_[4];
    float source_[4] = {0, 0, 0, 0};
    std::uint32_t color_ = 0xFFFFFFFF;
    int blendMode_ = kBlendAlpha;
    int priority_ = 0;
    int loop_ = 0;
    float width_ = 0.0f;
    float height_ = 0.0f;
    float contentWidth_ = 0.0f;
    float contentHeight_ = 0.0f;
    VoiceClip* voice_ = nullptr;
    std::u16string characterName_;
    std::uint32_t voiceStart_ = 0;
    std::uint32_t tweenDuration_ = 0;
    std::uint32_t tweenStart_ = 0;
    int tweenKind_ = kTweenNone;
    int fadeDirection_ = 0;
};
