#include "script/SceneObjects.h"

#include "script/SoundClip.h"

namespace {

// Layers whose kinds are not built yet are refused as files that cannot be
// opened; the clips are the real ones.
class DefaultSceneObjects final : public SceneObjects {
public:
    Layer* CreatePictureLayer(std::uint32_t, float, std::uint32_t) override { return nullptr; }
    Layer* CreateMovieLayer(std::uint32_t, float, std::uint32_t) override { return nullptr; }
    Layer* CreateFadeLayer(std::uint32_t, float, std::uint32_t) override { return nullptr; }
    StreamClip* CreateStreamClip(std::uint32_t start, std::uint32_t end) override {
        return new StreamClip(start, end);
    }
    VoiceClip* CreateVoiceClip(std::uint32_t start, std::uint32_t end, bool male) override {
        return new VoiceClip(start, end, male);
    }
};

}  // namespace

SceneObjects& GetSceneObjects() {
    static DefaultSceneObjects objects;
    return objects;
}
