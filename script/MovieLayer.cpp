/*
 * Plays a scene movie on a layer. Load starts a MoviePlayer, and IsStarted and IsEndedAt switch
 * its decoding on and off by the layer's frames. PreRender advances the player to the layer's
 * frame and copies each new picture into a texture made on first need; Render draws it once one
 * has arrived. A device loss drops the device texture, and a reset makes it again and refills it
 * from the player.
 */
#include "script/MovieLayer.h"

#include <cstring>

#include "core/DebugLog.h"
#include "graphics/DXGraphicBase.h"
#include "graphics/PixelFormat.h"
#include "graphics/Quad.h"
#include "graphics/Texture.h"
#include "movie/MoviePlayer.h"
#include "script/LayerQuad.h"

namespace {

constexpr int kExtraTextureRows = 2;

// Fills every locked row with black in the texture's format.
void ClearRows(std::uint8_t* first, int rowBytes, int rows, int pitch, d3d::D3DFORMAT format) {
    for (int y = 0; y < rows; ++y) {
        std::uint8_t* row = first + static_cast<std::ptrdiff_t>(y) * pitch;
        if (format == d3d::D3DFMT_YUY2 || format == d3d::D3DFMT_UYVY) {
            // Black is luma 16 with neutral chroma 128.
            const std::uint8_t luma = 16, chroma = 128;
            const bool lumaFirst = format == d3d::D3DFMT_YUY2;
            // YUY2 stores Y U Y V, so luma sits on even bytes; UYVY stores U Y V Y, with luma on
            // odd bytes.
            for (int i = 0; i < rowBytes; ++i) row[i] = (i % 2 == 0) == lumaFirst ? luma : chroma;
        } else {
            std::memset(row, 0, static_cast<std::size_t>(rowBytes));
        }
    }
}

}  // namespace

std::uint32_t D3DFormatToPixelFormat(d3d::D3DFORMAT format) {
    switch (format) {
    case d3d::D3DFMT_A8R8G8B8:
        return PixelFormat::A8R8G8B8;
    case d3d::D3DFMT_X8R8G8B8:
        return PixelFormat::X8R8G8B8;
    case d3d::D3DFMT_R5G6B5:
        return PixelFormat::R5G6B5;
    case d3d::D3DFMT_YUY2:
        return PixelFormat::YUY2;
    case d3d::D3DFMT_UYVY:
        return PixelFormat::UYVY;
    default:
        return 0;
    }
}

MovieLayer::MovieLayer(std::uint32_t start, float speed, std::uint32_t end) : Layer(start, speed, end), quad_(new Quad) {}

MovieLayer::~MovieLayer() {
    // Decoding stops before the texture and quad go, and the player goes last.
    if (loaded_ && active_) player_->StopDecoding();
    texture_.Reset();
    quad_.Reset();
    player_.reset();
}

bool MovieLayer::Load(const std::u16string& name) {
    const std::u16string path = name + u".wmv";
    quad_->Create(1, 2);
    SetPosition(0, 0);
    displayFormat_ = DXGraphicBase::GetDisplayFormat();
    // The old player is destroyed before a new one is made, and loaded_ stays false until Start
    // succeeds, so a failed load never activates the layer.
    player_.reset();
    loaded_ = false;
    player_ = std::make_unique<MoviePlayer>(path.c_str(), displayFormat_);
    // Loop flag 0 asks the player for one pass; any other flag passes 0.
    player_->SetLoopCount(loop_ == 0 ? 1 : 0);
    if (!player_->Start(false)) {
        DebugLog(u"ファイル「%s」を開くことができません。\n", path.c_str());
        return false;
    }
    loaded_ = true;
    return true;
}

bool MovieLayer::IsStarted(std::uint32_t t) {
    // The end frame itself still counts as started, but IsEndedAt is true from that frame, so
    // BuildDrawList leaves the layer out. started_ latches, so decoding is switched on only once.
    if (t < startFrame_ || t > endFrame_) return false;
    if (loaded_ && !started_) {
        player_->RaiseReadPriority();
        started_ = true;
        active_ = true;
    }
    return true;
}

bool MovieLayer::IsEndedAt(std::uint32_t t) {
    if (t >= endFrame_) {
        ended_ = true;
        if (loaded_ && active_) {
            player_->StopDecoding();
            active_ = false;
        }
    }
    return ended_;
}

int MovieLayer::Pause(std::uint32_t t) {
    // Gives 0 when nothing is playing; paused_ only stops PreRender from advancing, and Render
    // keeps showing the last frame.
    if (t < startFrame_ || !loaded_ || !active_) return 0;
    paused_ = true;
    return 1;
}

int MovieLayer::Resume(std::uint32_t) {
    if (!paused_) return 0;
    paused_ = false;
    return 1;
}

void MovieLayer::Seek(std::int64_t frame) {
    if (!player_) return;
    const std::int64_t start = startFrame_;
    // Example: start 100 and frame 250 give movie frame 150; frame 40 gives 0; anything beyond 32
    // bits is clamped.
    const std::int64_t movieFrame = frame < start ? 0 : frame - start;
    player_->Seek(movieFrame > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<std::uint32_t>(movieFrame));
}

void MovieLayer::AttachVoice(VoiceClip* voice, const std::u16string& characterName, std::uint32_t voiceStart) {
    voice_ = voice;
    characterName_ = characterName;
    voiceStart_ = voiceStart;
}

bool MovieLayer::CreateTexture() {
    if (!texture_->Create(static_cast<int>(width_), static_cast<int>(height_) + kExtraTextureRows,
                          D3DFormatToPixelFormat(displayFormat_), true)) {
        DebugLog("%s : テクスチャの確保に失敗しました。\n", "Movie");
        return false;
    }
    // The movie fills only its own size of the texture: the rest shows black,
    // not what the driver left there.
    std::uint8_t* first = nullptr;
    int rowBytes = 0, rows = 0, pitch = 0;
    // When the lock fails, the texture is kept uncleared and creation still counts as done.
    if (texture_->Lock(nullptr, &first, &rowBytes, &rows, &pitch)) {
        ClearRows(first, rowBytes, rows, pitch, displayFormat_);
        texture_->Unlock();
    }
    return true;
}

bool MovieLayer::PreRender() {
    if (!active_ || paused_ || !player_) return true;
    // Advance false means no new picture for this frame, so nothing is copied.
    const std::uint32_t frame = currentFrame_ >= startFrame_ ? currentFrame_ - startFrame_ : 0;
    if (!player_->Advance(frame)) return true;
    // A texture whose creation failed is tried again with the next new frame.
    if (!texture_) texture_ = RefPtr<Texture>(new Texture);
    if (texture_->GetWidth() < 0 && !CreateTexture()) return true;
    if (player_->CopyFrame(texture_.Get())) textureReady_ = true;
    else DebugLog("%s : イメージの取得に失敗しました。\n", "Movie");
    return true;
}

bool MovieLayer::Render() {
    // Colour and placement are set every frame so tweens and transforms show; nothing is drawn
    // until a frame has been copied.
    if (!active_ || ended_) return true;
    quad_->SetColor(color_);
    PlaceLayerQuad(*this, *quad_);
    if (textureReady_) DrawLayerTexture(*this, *quad_, *texture_);
    return true;
}

bool MovieLayer::OnLostDevice() {
    // A texture made but not yet filled holds a device texture too, and a
    // reset needs every one of them gone.
    if (texture_) texture_->ReleaseDeviceTexture();
    textureReady_ = false;
    return true;
}

bool MovieLayer::OnResetDevice() {
    // A texture still ready, none made yet, or no player leaves nothing to restore; RestoreFrame
    // refills without waiting for Advance, so a paused movie shows its frame again.
    if (textureReady_ || !texture_ || !player_) return true;
    if (!CreateTexture()) return true;
    if (player_->RestoreFrame(texture_.Get())) textureReady_ = true;
    else DebugLog("%s : イメージの取得に失敗しました。\n", "Movie");
    return true;
}
