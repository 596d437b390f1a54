#pragma once
// One PNG picture of a scene (a background or a character), decoded on a
// loader thread of its own and drawn from its start to its end frame. For a
// character named by a voice line, three mouth frames (".A", ".B", ".C") are
// loaded; while the voice is audible the mouth area of the picture is
// replaced by the next mouth frame on every third engine frame.
//
// Mouth frames are data from outside: a frame is used only when it decodes
// and has its picture's width and height; the mouth search and the copy are
// clamped to the image.
//
// Threads: every operation runs on the engine thread (which renders); the
// loader thread runs only Run. The loader holds the picture lock while it
// opens and decodes the picture, and publishes it by setting the loaded flag
// last. It then decodes the mouth frames of the characters asked for, so a
// voice line never waits for them: they are bound once they are in the cache.
// Destruction joins the loader; it never runs on the loader thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/RefObject.h"
#include "core/Sync.h"
#include "core/Thread.h"
#include "script/Layer.h"

class Image;
class Quad;
class Texture;

class PictureLayer : public Layer, public Thread {
public:
    struct MouthRect {
        int left = 0;
        int top = 0;
        int width = 0;
        int height = 0;
        bool operator==(const MouthRect& o) const {
            return left == o.left && top == o.top && width == o.width && height == o.height;
        }
    };

    PictureLayer(std::uint32_t start, float speed, std::uint32_t end);
    // The draw priority; the loader thread keeps its own.
    using Layer::SetPriority;
    // Waits for the loader thread to end.
    ~PictureLayer() override;

    bool OnLostDevice() override;
    bool OnResetDevice() override;
    // The texture of a loaded picture that has none yet (and has not ended).
    bool MakeTextureAhead() override;
    bool HasTexture() const { return textureMade_; }
    // Makes the texture, binds the character's mouth frames and steps the lip-sync.
    bool PreRender() override;
    bool Render() override;
    // From the start to the end frame, once the picture is loaded.
    bool IsStarted(std::uint32_t t) override;
    // At the end frame the loader thread is joined.
    bool IsEndedAt(std::uint32_t t) override;
    // Starts loading name + ".png"; false for an empty name.
    bool Load(const std::u16string& name) override;
    // A picture keeps the canvas size whatever its zoom.
    void SetZoom(float zoom) override;
    void Recentre(float oldWidth, float oldHeight) override;
    // A null voice unlinks and puts the mouth back to ".A" at once.
    void AttachVoice(VoiceClip* voice, const std::u16string& characterName, std::uint32_t voiceStart) override;
    // Has the loader thread load and cache the character's three mouth
    // frames after the picture; a character whose frames do not all load and
    // match stays uncached and is tried again by the next call.
    void SetCharacter(const std::u16string& characterName) override;
    std::u16string GetCharacterName() override { return characterName_; }

    // The mouth: the first run of pixels with non-zero alpha in row order,
    // and the rows below its first pixel that hold mouth pixels, searched
    // over the 800 x 452 layout clamped to the frame and kept inside it.
    static MouthRect FindMouthRect(const Image& frame);

    // Waits (no time limit) until the loader thread has ended: the picture
    // and the mouth frames asked for so far are loaded or refused.
    void WaitForLoad() { Join(-1); }
    bool IsLoaded() const { return loaded_.load(); }
    bool IsCharacterCached(const std::u16string& characterName);
    const MouthRect& GetMouthRect() const { return mouth_; }
    // 0, 1 or 2 for ".A", ".B", ".C".
    int GetShownMouthFrame() const { return shown_; }

protected:
    // The loader thread.
    unsigned Run() override;

private:
    using Frames = std::array<RefPtr<Image>, 3>;

    bool MakeTexture();
    void LoadPicture();
    void LoadPendingCharacters();
    RefPtr<Image> LoadMouthFrame(const std::u16string& base, int k);
    void UpdateLipSync();
    void CopyMouthFrame(int k);

    // Guards the character cache and the characters waiting for the loader.
    CriticalSection cacheLock_;
    std::map<std::u16string, Frames> cache_;            // guarded by cacheLock_
    std::vector<std::u16string> pendingCharacters_;    // guarded by cacheLock_
    bool loaderBusy_ = false;                           // guarded by cacheLock_
    // The loader thread's (its runs are joined one after the other).
    bool pictureTried_ = false;
    // Set by the loader thread once the picture and the quad are complete.
    std::atomic<bool> loaded_{false};
    // Guards the picture's pixels and the quad while the loader fills them,
    // and the mouth frame copies.
    CriticalSection pictureLock_;
    RefPtr<Image> picture_;  // filled by the loader under pictureLock_, then engine thread
    RefPtr<Quad> quad_;      // made by the loader under pictureLock_, then engine thread
    // Engine thread.
    Frames bound_;
    // Device work runs under the render mutex: the engine thread's frames,
    // the textures it makes ahead and the script's show and hide, and device
    // resets on any thread.
    RefPtr<Texture> texture_;
    bool textureMade_ = false;
    // Written before the loader starts, read by it.
    std::u16string name_;
    // Engine thread.
    MouthRect mouth_;
    unsigned counter_ = 0;
    int shown_ = 0;
    bool sizeSet_ = false;
    bool framesBound_ = false;
};
