/*
 * Loads one PNG picture on a worker thread and, per character, three mouth frames into a shared
 * cache, while the engine thread turns the picture into a texture and draws it. Load starts the
 * worker; Run loads the picture once and then drains the character queue that SetCharacter fills.
 * PreRender makes the texture, binds a cached character's frames and finds the mouth rectangle in
 * frame A. UpdateLipSync then picks a frame, and CopyMouthFrame pastes its mouth area into the
 * picture's pixels and uploads the texture. cacheLock_ guards the queue, cache and busy flag;
 * loaded_ tells the engine thread the picture is ready.
 */
#include "script/PictureLayer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/DebugLog.h"
#include "graphics/Image.h"
#include "graphics/PixelFormat.h"
#include "graphics/Quad.h"
#include "graphics/Texture.h"
#include "packfile/FileSystem.h"
#include "packfile/StreamFile.h"
#include "script/LayerClock.h"
#include "script/LayerQuad.h"
#include "script/SoundClip.h"

namespace {

// Read buffer size given to OpenStreamFile for the picture and for every mouth frame.
constexpr std::uint32_t kPictureBufferSize = 0x40000;
constexpr int kMouthSearchWidth = 800;
constexpr int kMouthSearchHeight = kLayerLayoutHeight;
constexpr int kBytesPerPixel = 4;
// The mouth counter advances on engine frames divisible by this, so each mouth frame shows for
// about three frames.
constexpr int kFramesPerMouthStep = 3;
// Indexed by the frame number k, 0 to 2; each entry has room for its six units and the terminator.
constexpr char16_t kMouthSuffixes[3][8] = {u".A.png", u".B.png", u".C.png"};

// The fourth byte of each 4-byte pixel is its alpha; any non-zero value counts as mouth.
bool IsMouthPixel(const std::uint8_t* row, int x) { return row[x * kBytesPerPixel + 3] != 0; }

}  // namespace

PictureLayer::PictureLayer(std::uint32_t start, float speed, std::uint32_t end)
    : Layer(start, speed, end), Thread("qm-picture"), picture_(new Image), quad_(new Quad), texture_(new Texture) {}

PictureLayer::~PictureLayer() { Join(-1); }

// loaderBusy_ is set before Start so a SetCharacter call meanwhile queues its name instead of
// starting a second run; if Start fails it is cleared so a later SetCharacter can start the
// worker. The result is true for any non-empty name, even when the worker did not start.
bool PictureLayer::Load(const std::u16string& name) {
    if (name.empty()) return false;
    name_ = name;
    {
        CriticalSectionLock guard(cacheLock_);
        loaderBusy_ = true;
    }
    if (!Start()) {
        CriticalSectionLock guard(cacheLock_);
        loaderBusy_ = false;
    }
    return true;
}

unsigned PictureLayer::Run() {
    // pictureTried_ limits the picture to the first run; later runs started by SetCharacter only
    // drain the queue.
    if (!pictureTried_ && !name_.empty()) {
        pictureTried_ = true;
        LoadPicture();
    }
    LoadPendingCharacters();
    return 0;
}

void PictureLayer::LoadPicture() {
    const std::u16string path = name_ + u".png";
    // Held through opening, decoding and quad creation so a mouth copy never writes into
    // half-filled pixels.
    CriticalSectionLock guard(pictureLock_);
    StreamFile* stream = OpenStreamFile(path, kPictureBufferSize);
    // On a failed open loaded_ stays false, so IsStarted stays false and the layer never draws.
    if (!stream) {
        DebugLog(u"ファイル「%s」を開くことができません。\n", path.c_str());
        return;
    }
    // A picture that does not decode stays empty: it loads, and its texture
    // is never made.
    picture_->LoadPNG(stream);
    stream->Release();
    quad_->Create(1, 2);
    // Set last: the engine thread checks loaded_ before touching picture_ or quad_.
    loaded_.store(true);
}

void PictureLayer::LoadPendingCharacters() {
    for (;;) {
        std::u16string characterName;
        {
            CriticalSectionLock guard(cacheLock_);
            // Clearing loaderBusy_ under the same lock as the empty check means a name queued
            // after this point finds the worker idle and starts a new run.
            if (pendingCharacters_.empty()) {
                loaderBusy_ = false;
                return;
            }
            // The name stays queued while its frames decode, so SetCharacter's duplicate check
            // still sees it; the lock is released so decoding does not block the engine thread.
            characterName = pendingCharacters_.front();
        }
        const std::u16string base = name_ + characterName;
        Frames frames;
        bool complete = true;
        // Stops at the first frame that fails; an incomplete set is not cached but is still
        // dequeued, so the next SetCharacter call for it queues it again.
        for (int k = 0; k < 3 && complete; ++k) {
            frames[k] = LoadMouthFrame(base, k);
            complete = static_cast<bool>(frames[k]);
        }
        CriticalSectionLock guard(cacheLock_);
        if (complete) cache_[characterName] = frames;
        pendingCharacters_.erase(pendingCharacters_.begin());
    }
}

// Both ends are inclusive: with start 10 and end 20, frames 10 to 20 qualify once the picture has
// loaded.
bool PictureLayer::IsStarted(std::uint32_t t) { return t >= startFrame_ && t <= endFrame_ && loaded_.load(); }

bool PictureLayer::IsEndedAt(std::uint32_t t) {
    // ended_ makes the join happen once; later calls just report true.
    if (t >= endFrame_ && !ended_) {
        ended_ = true;
        Join(-1);
        DebugLog("%d:Erase_Chararctor", t);
    }
    return ended_;
}

bool PictureLayer::MakeTexture() {
    if (!texture_->CreateFromImage(picture_.Get())) return false;
    // Size and source rectangle are set only by the first successful texture, so a texture remade
    // after a device reset keeps any size set since.
    if (!sizeSet_) {
        sizeSet_ = true;
        SetSize(kLayerCanvasWidth, kLayerCanvasHeight);
        SetSourceRect(0, 1, kLayerCanvasWidth, kLayerCanvasHeight + 1);
    }
    textureMade_ = true;
    return true;
}

// Only the device texture is released; the picture keeps the current mouth pixels, so the texture
// remade in OnResetDevice shows the same mouth.
bool PictureLayer::OnLostDevice() {
    if (textureMade_) {
        texture_->ReleaseDeviceTexture();
        textureMade_ = false;
    }
    return true;
}

bool PictureLayer::OnResetDevice() {
    if (loaded_.load() && !textureMade_) MakeTexture();
    return true;
}

bool PictureLayer::MakeTextureAhead() {
    // False when the picture is not loaded, the layer has ended or a texture exists; otherwise the
    // result of MakeTexture.
    if (!loaded_.load() || ended_ || textureMade_) return false;
    return MakeTexture();
}

bool PictureLayer::PreRender() {
    if (!loaded_.load() || ended_) return true;
    // A failed texture is retried on every PreRender until one is made.
    if (!textureMade_ && !MakeTexture()) DebugLog("%s : テクスチャの確保に失敗しました。\n", "ImageChar");
    // The cache is searched on every PreRender until the character's frames arrive from the
    // worker; a new voice clears framesBound_ to search again.
    if (!framesBound_ && !characterName_.empty()) {
        {
            CriticalSectionLock guard(cacheLock_);
            auto cached = cache_.find(characterName_);
            if (cached != cache_.end()) {
                // The three references are copied out under the lock so bound_ can be used
                // afterwards without it.
                bound_ = cached->second;
                framesBound_ = true;
            }
        }
        // The rectangle comes from frame A, outside the lock; all three frames share the picture's
        // size.
        if (framesBound_) mouth_ = FindMouthRect(*bound_[0]);
    }
    // Lip-sync holds while the player has paused.
    if (!GetLayerClock().IsUserPaused() && framesBound_) UpdateLipSync();
    return true;
}

bool PictureLayer::Render() {
    if (!loaded_.load() || ended_) return true;
    quad_->SetColor(color_);
    // The quad is placed every frame; drawing waits for the texture.
    PlaceLayerQuad(*this, *quad_);
    if (textureMade_) DrawLayerTexture(*this, *quad_, *texture_);
    return true;
}

void PictureLayer::SetZoom(float zoom) {
    // The size goes back to the canvas on every zoom change; the zoom is only recorded.
    SetSize(kLayerCanvasWidth, kLayerCanvasHeight);
    SetSourceRect(0, 1, kLayerCanvasWidth, kLayerCanvasHeight + 1);
    zoom_ = zoom;
}

void PictureLayer::Recentre(float oldWidth, float oldHeight) {
    // Shifts by half the growth to keep the centre: growing from 400 to 452 high moves the top up
    // by 26.
    const float x = corners_[0].x - (width_ - oldWidth) / 2;
    const float bottom = corners_[2].y - (height_ - oldHeight) / 2;
    float y = corners_[0].y - (height_ - oldHeight) / 2;
    // If corner 2 then sits 10 above kLayerCanvasHeight, y gains 10, so the bottom edge reaches
    // it.
    if (bottom < kLayerCanvasHeight) y += kLayerCanvasHeight - bottom;
    SetPosition(x, y);
}

void PictureLayer::AttachVoice(VoiceClip* voice, const std::u16string& characterName, std::uint32_t voiceStart) {
    voice_ = voice;
    // Cleared so the next PreRender binds the frames of the character named here.
    framesBound_ = false;
    // The first voice's start is kept until a null voice resets it to 0.
    if (voiceStart_ == 0) voiceStart_ = voiceStart;
    characterName_ = characterName;
    if (!voice) {
        // With voice_ null this puts frame A back if the counter has moved, before the start is
        // forgotten.
        UpdateLipSync();
        voiceStart_ = 0;
    }
}

void PictureLayer::SetCharacter(const std::u16string& characterName) {
    bool start = false;
    {
        CriticalSectionLock guard(cacheLock_);
        // A name already cached or queued is ignored, so repeated calls queue it once.
        if (cache_.count(characterName) ||
            std::find(pendingCharacters_.begin(), pendingCharacters_.end(), characterName) != pendingCharacters_.end())
            return;
        pendingCharacters_.push_back(characterName);
        // std::exchange returns the old flag: only the call that turns it from false to true
        // starts the worker.
        start = !std::exchange(loaderBusy_, true);
    }
    // The loader takes it after the picture; one that has ended, or is about
    // to, is joined and started again.
    if (start) {
        // Waits for a previous run that has cleared loaderBusy_ but not yet returned, so the
        // thread can be started again.
        Join(-1);
        if (!Start()) {
            CriticalSectionLock guard(cacheLock_);
            // Everything queued is dropped, so each name can be queued again by a later call.
            pendingCharacters_.clear();
            loaderBusy_ = false;
        }
    }
}

bool PictureLayer::IsCharacterCached(const std::u16string& characterName) {
    CriticalSectionLock guard(cacheLock_);
    return cache_.count(characterName) != 0;
}

// Loader thread, after the picture: the frame is checked against it, whose
// size and format no longer change, and decoded into an image of its own.
RefPtr<Image> PictureLayer::LoadMouthFrame(const std::u16string& base, int k) {
    // k selects ".A", ".B" or ".C" from kMouthSuffixes.
    const std::u16string path = base + kMouthSuffixes[k];
    StreamFile* stream = OpenStreamFile(path, kPictureBufferSize);
    if (!stream) {
        DebugLog(u"ファイル「%s」を開くことができません。\n", path.c_str());
        return RefPtr<Image>();
    }
    // A fresh Image per frame, so the picture itself is never overwritten by a decode.
    RefPtr<Image> frame(new Image);
    const bool decoded = frame->LoadPNG(stream);
    stream->Release();
    // The copy addresses the frame and the picture alike: both must be whole
    // A8R8G8B8 images of the same size.
    if (!decoded || picture_->GetFormat() != static_cast<std::int32_t>(PixelFormat::A8R8G8B8) ||
        frame->GetFormat() != picture_->GetFormat() || frame->GetWidth() != picture_->GetWidth() ||
        frame->GetHeight() != picture_->GetHeight() || frame->GetWidth() <= 0 || frame->GetHeight() <= 0) {
        DebugLog(u"%s : mouth frame does not match its picture\n", path.c_str());
        return RefPtr<Image>();
    }
    return frame;
}

// Example: alpha set only at x 10 to 12 on rows 5 to 7: row 5 sets left 10, top 5, width 3, and x
// 13 ends the run; column 10 is mouth on rows 5, 6 and 7, row 8 stops the scan, giving {10, 5, 3,
// 3}.
PictureLayer::MouthRect PictureLayer::FindMouthRect(const Image& frame) {
    MouthRect mouth;
    if (frame.GetFormat() != static_cast<std::int32_t>(PixelFormat::A8R8G8B8) || !frame.GetBits()) return mouth;
    const int columns = std::min(kMouthSearchWidth, frame.GetWidth());
    const int rows = std::min(kMouthSearchHeight, frame.GetHeight());
    if (columns <= 0 || rows <= 0) return mouth;
    bool found = false, rowsStarted = false, runEnded = false;
    for (int y = 0; y < rows; ++y) {
        // The pitch is the row stride in bytes and may exceed width times four.
        const std::uint8_t* row = frame.GetBits() + static_cast<std::ptrdiff_t>(y) * frame.GetPitch();
        // After the run ends, rows are only checked at column left to count the height.
        if (!runEnded) {
            for (int x = 0; x < columns; ++x) {
                if (IsMouthPixel(row, x)) {
                    if (!found) {
                        mouth.left = x;
                        mouth.top = y;
                        found = true;
                    }
                    ++mouth.width;
                } else if (found) {
                    runEnded = true;
                }
            }
        }
        // Before any pixel is found left is 0; a mouth pixel at column 0 is found in the same row
        // first, so height never counts rows above top.
        if (IsMouthPixel(row, mouth.left)) {
            ++mouth.height;
            rowsStarted = true;
        } else if (rowsStarted) {
            break;
        }
    }
    // A run that went on into the next row counts those pixels too; the
    // rectangle never reaches past the searched area.
    mouth.width = std::min(mouth.width, columns - mouth.left);
    mouth.height = std::min(mouth.height, rows - mouth.top);
    return mouth;
}

void PictureLayer::UpdateLipSync() {
    const std::uint32_t t = currentFrame_;
    if (voice_) {
        // A frame before the voice's start is silent; asking for it would
        // discard the flags still to come.
        const bool audible = t >= voiceStart_ &&
                             voice_->IsSpeakingAt(GetLayerClock().FrameToTime(static_cast<int>(t - voiceStart_)));
        // While silent on frame A nothing moves; silent on B or C, the counter keeps stepping
        // until it comes back to A, so the mouth closes within one cycle.
        if (!audible && shown_ == 0) return;
        if (t % kFramesPerMouthStep == 0) ++counter_;
        // Example: counter 4 gives k 1, frame ".B"; counter 6 gives k 0, frame ".A".
        const int k = static_cast<int>(counter_ % 3);
        if (k != shown_) {
            CopyMouthFrame(k);
            shown_ = k;
        }
    } else if (counter_ != 0) {
        // With no voice the mouth goes back to ".A" once, then stays there.
        counter_ = 0;
        shown_ = 0;
        CopyMouthFrame(0);
    }
}

void PictureLayer::CopyMouthFrame(int k) {
    // Without a texture there is nothing to show the copy on, and shown_ is still updated by the
    // caller.
    if (!textureMade_ || !bound_[k]) return;
    // Excludes the worker, which fills picture_ under the same lock.
    CriticalSectionLock guard(pictureLock_);
    const Image& frame = *bound_[k];
    if (mouth_.width > 0 && mouth_.height > 0) {
        const std::size_t bytes = static_cast<std::size_t>(mouth_.width) * kBytesPerPixel;
        for (int y = mouth_.top; y < mouth_.top + mouth_.height; ++y) {
            // The same offset serves both images because LoadMouthFrame accepts only frames with
            // the picture's format and size.
            const std::ptrdiff_t column = static_cast<std::ptrdiff_t>(mouth_.left) * kBytesPerPixel;
            std::memcpy(picture_->GetBits() + static_cast<std::ptrdiff_t>(y) * picture_->GetPitch() + column,
                        frame.GetBits() + static_cast<std::ptrdiff_t>(y) * frame.GetPitch() + column, bytes);
        }
    }
    // The whole texture is uploaded again after each copy, also when the mouth rectangle is empty.
    texture_->Upload(nullptr);
}
