#pragma once
// A full-canvas picture that fades or stretches in and out: the backdrop that
// covers the display while a system screen opens and closes, and the carrier
// of the logo and the title backdrop. A plain render listener, not a screen.
//
// Threads: one thread drives a sheet (Load, the animation steps, Unload) and
// the frames that draw it run on that same thread (the main thread for the
// logo, the title and screens opened from the title; the engine thread for
// in-game screens). The sheet takes no locks: the runner holds the render
// mutex around its steps where a frame could run on another thread.
#include <cstdint>

#include "core/RefObject.h"
#include "graphics/RenderItem.h"

class Image;
class Quad;
class Texture;
class ScreenHost;

class BaseSheet : public RenderListener {
public:
    // The host gives the clock and the logo's skip click; it outlives the sheet.
    explicit BaseSheet(ScreenHost* host);
    ~BaseSheet() override;

    bool OnLostDevice() override;
    // When loaded: re-creates the texture and the layout.
    bool OnResetDevice() override;
    bool Render() override;

    // 1 on success, 0 on failure. Loading a loaded sheet again builds the new
    // picture aside and replaces the old one only when it succeeded.
    int Load(const char16_t* path);
    // 1 when something was loaded.
    int Unload();
    void UpdateLayout();

    // Animation steps, one call per frame: the first call starts the clock and
    // the call at which the duration has passed sets the final state and
    // returns 1; the next call starts again. They count time even unloaded.
    int Fade(int fadeIn, std::uint32_t ms);
    int StretchIn(std::uint32_t ms);
    int StretchFromBottom(std::uint32_t ms, int show);
    // Takes the right-click latch: 0 when there was a right click (the hold
    // ends), 1 otherwise.
    int CheckSkip();

    bool IsLoaded() const { return loaded_; }
    std::uint32_t GetColor() const { return color_; }
    float GetVisibleHeight() const { return visibleHeight_; }
    float GetAnimatedOffset() const { return animatedOffset_; }

private:
    // Starts the clock on the first call; elapsed time, clamped to ms.
    std::uint32_t Elapsed(std::uint32_t ms);
    int Finish(std::uint32_t color);
    static std::uint32_t RampColor(std::uint32_t elapsed, std::uint32_t ms);

    ScreenHost* host_;
    RefPtr<Texture> texture_;
    RefPtr<Quad> sprite_;
    RefPtr<Image> picture_;
    bool loaded_ = false;
    float yOffset_ = 0.0f;
    float animatedOffset_ = 0.0f;
    bool animating_ = false;
    std::uint32_t animationStart_ = 0;
    float visibleHeight_ = 0.0f;
    float width_ = 0.0f;
    float fullHeight_ = 0.0f;
    std::uint32_t color_ = 0xFFFFFFFFu;
};
