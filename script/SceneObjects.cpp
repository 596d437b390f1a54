/*
 * Supplies the engine's real makers: each maker allocates the concrete layer or clip with the
 * arguments passed straight through, and GetSceneObjects hands out one shared instance.
 */
#include "script/SceneObjects.h"

#include "script/FadeLayer.h"
#include "script/MovieLayer.h"
#include "script/PictureLayer.h"
#include "script/SoundClip.h"

namespace {

class DefaultSceneObjects final : public SceneObjects {
public:
    Layer* CreatePictureLayer(std::uint32_t start, float speed, std::uint32_t end) override {
        return new PictureLayer(start, speed, end);
    }
    Layer* CreateMovieLayer(std::uint32_t start, float speed, std::uint32_t end) override {
        return new MovieLayer(start, speed, end);
    }
    Layer* CreateFadeLayer(std::uint32_t start, float speed, std::uint32_t end) override {
        return new FadeLayer(start, speed, end);
    }
    StreamClip* CreateStreamClip(std::uint32_t start, std::uint32_t end) override {
        return new StreamClip(start, end);
    }
    VoiceClip* CreateVoiceClip(std::uint32_t start, std::uint32_t end, bool male) override {
        return new VoiceClip(start, end, male);
    }
};

}  // namespace

SceneObjects& GetSceneObjects() {
    // A function-local static: built on the first call, the same object on every call after, and
    // its initialisation runs once even if first calls overlap.
    static DefaultSceneObjects objects;
    return objects;
}
