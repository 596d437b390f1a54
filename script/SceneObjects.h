#pragma once
// Makers of what scene script commands create: the picture, movie and fade
// layers and the sound clips. The engine hands the real makers to its
// scripts; tests hand recording stand-ins. Every maker returns a new object
// the caller owns (layers with no reference yet), or null when that kind of
// object cannot be made, which the script treats as a file that cannot be
// opened.
#include <cstdint>

class Layer;
class StreamClip;
class VoiceClip;

class SceneObjects {
public:
    virtual ~SceneObjects() = default;

    virtual Layer* CreatePictureLayer(std::uint32_t start, float speed, std::uint32_t end) = 0;
    virtual Layer* CreateMovieLayer(std::uint32_t start, float speed, std::uint32_t end) = 0;
    virtual Layer* CreateFadeLayer(std::uint32_t start, float speed, std::uint32_t end) = 0;
    virtual StreamClip* CreateStreamClip(std::uint32_t start, std::uint32_t end) = 0;
    virtual VoiceClip* CreateVoiceClip(std::uint32_t start, std::uint32_t end, bool male) = 0;
};

// The makers of the real layers and clips.
SceneObjects& GetSceneObjects();
