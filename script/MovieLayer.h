#pragma once
// A movie of a scene ([PlayMovie]): name + ".wmv" played by its own
// MoviePlayer in step with the layer's frames from its start, each new frame
// copied into a texture as wide as the layer and two rows taller.
//
// Threads: engine thread (which renders); decoding runs on the player's
// thread, reached only through the player. Destruction stops and joins the
// player's thread; it never runs on that thread.
#include <cstdint>
#include <memory>
#include <string>

#include "core/RefObject.h"
#include "platform/d3d.h"
#include "script/Layer.h"

class MoviePlayer;
class Quad;
class Texture;

// The engine's PixelFormat code of a Direct3D format; 0 for one it has none for.
std::uint32_t D3DFormatToPixelFormat(d3d::D3DFORMAT format);

class MovieLayer : public Layer {
public:
    MovieLayer(std::uint32_t start, float speed, std::uint32_t end);
    ~MovieLayer() override;

    bool OnLostDevice() override;
    bool OnResetDevice() override;
    // Advances the movie to the layer's frame and copies a new frame.
    bool PreRender() override;
    bool Render() override;
    // Inside start..end; the first true raises the movie's read priority.
    bool IsStarted(std::uint32_t t) override;
    // At the end frame the player stops decoding.
    bool IsEndedAt(std::uint32_t t) override;
    int Pause(std::uint32_t t) override;
    int Resume(std::uint32_t t) override;
    // The loop flag must be set before: 0 plays once, anything else for ever.
    // True when the player's thread started.
    bool Load(const std::u16string& name) override;
    // To the movie's frame t - start (0 before the start).
    void Seek(std::int64_t frame) override;
    // A movie has no lip-sync; the link stays for the layer table's hand-over.
    void AttachVoice(VoiceClip* voice, const std::u16string& characterName, std::uint32_t voiceStart) override;
    std::u16string GetCharacterName() override { return characterName_; }

    bool IsTextureReady() const { return textureReady_; }
    bool IsActive() const { return active_; }
    bool IsPaused() const { return paused_; }

private:
    // Makes the device texture (layer width x height + 2) and clears it.
    bool CreateTexture();

    bool loaded_ = false;
    std::unique_ptr<MoviePlayer> player_;
    RefPtr<Texture> texture_;
    RefPtr<Quad> quad_;
    bool paused_ = false;
    bool active_ = false;
    bool textureReady_ = false;
    d3d::D3DFORMAT displayFormat_ = d3d::D3DFMT_UNKNOWN;
};
