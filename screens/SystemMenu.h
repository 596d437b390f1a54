#pragma once
// The menu bar: the strip of buttons across the top of the back buffer during
// play (auto mode, pause, back, skip, the five playback speeds, save, load,
// text history, options, return to title). A plain render listener at draw
// order 8000, not a screen: it never takes the input focus, reads the
// engine's per-frame input snapshot, fades in while the pointer is over the
// strip and out when it leaves, and acts on the engine through
// SystemMenuHost. Its pictures exist only while it is attached (referenced).
//
// Threads: Update, the button actions (ToggleAuto, ToggleJump,
// UpdatePauseButton, RefreshIndicator), OnAttach and
// OnDetach run on the engine thread; Render runs inside
// DXGraphicBase::RenderFrame; a device reset made by the main thread calls
// OnLostDevice and OnResetDevice. What a reset touches is guarded by the
// render mutex (recursive), which the bar takes around its own work and never
// holds while it asks the engine to act.
#include <cstdint>
#include <string>

#include "core/RefObject.h"
#include "graphics/RenderItem.h"
#include "screens/ScreenFiles.h"

class HitMap;
class Image;
class Quad;
class Texture;

// What the bar reads from and asks of the engine; the engine implements it.
// Every call comes from the engine thread.
class SystemMenuHost {
public:
    virtual ~SystemMenuHost() = default;

    // The input snapshot of this frame. The pointer is normalised to 0..1
    // over the client area (negative: none).
    virtual void GetPointer(float* x, float* y) = 0;
    // Takes the snapshot's left-click latch: true when it was set.
    virtual bool TakeLeftClick() = 0;
    // The snapshot's right click or cancel key is set.
    virtual bool IsCancelPressed() = 0;
    // Milliseconds, wrapping at 2^32; compared as unsigned differences.
    virtual std::uint32_t GetTime() = 0;

    // EngineState: 1 while a scene plays.
    virtual int GetEngineState() = 0;
    virtual bool IsChoicePending() = 0;
    virtual bool IsReplayMode() = 0;
    virtual bool IsAutoMode() = 0;
    // When auto mode was last switched on (GetTime's clock).
    virtual std::uint32_t GetAutoModeTime() = 0;
    virtual bool IsUserPaused() = 0;
    // 0 to 4 for x1, x2, x4, x16, x32, and its factor.
    virtual int GetSpeedIndex() = 0;
    virtual float GetSpeedFactor() = 0;
    // The wheel changed the speed in this frame.
    virtual bool WheelChangedSpeed() = 0;
    // Whether the current scene may be skipped or sped up.
    virtual bool IsSkipAllowed() = 0;

    virtual void ToggleAutoMode() = 0;
    virtual void TogglePause() = 0;
    // 1 restart the current scene, 2 skip ahead.
    virtual bool RequestJump(int jumpMode) = 0;
    virtual void SetSpeedIndex(int index) = 0;
    // A MenuType: 1 return-to-title question, 2 options, 3 text history,
    // 7 leave the run for the start point in the result.
    virtual bool OpenMenu(int menuType) = 0;
    // 0: the click.
    virtual void PlaySystemSe(int kind) = 0;
    // The start point the run leaves for (-1: none).
    virtual void SetResult(int startPoint) = 0;
    // The engine's back press: it restarts the scene, and a second press
    // soon after the restart goes one scene back, dropping a successor that
    // was loaded already.
    virtual void PressBack() = 0;
};

class SystemMenu : public RenderListener {
public:
    // Buttons (click-map area id - 1).
    enum Button {
        kAuto = 0,
        kPause = 1,
        kBack = 2,
        kSkip = 3,
        kSpeedX1 = 4,
        kSpeedX32 = 8,
        kSave = 9,
        kLoad = 10,
        kTextHistory = 11,
        kOptions = 12,
        kReturnToTitle = 13,
    };
    static constexpr int kDrawOrder = 8000;

    // The host outlives the bar; the files are the bar's own unless a test
    // gives others (a copy is kept).
    explicit SystemMenu(SystemMenuHost* host, const ScreenFileSet& files = kMenuBarFiles);
    ~SystemMenu() override;

    // Attached (first reference): loads; detached (last release): releases all.
    void OnAttach() override;
    void OnDetach() override;
    // Drops the device textures and the click map.
    bool OnLostDevice() override;
    // When the pictures are held: the click map for the display, the
    // textures again and every sprite re-placed for the new layout.
    bool OnResetDevice() override;
    bool Render() override;

    // Once per engine frame during play, with the scene frame; returns 1.
    int Update(std::uint32_t frame);
    // The auto button (also Ctrl+A).
    void ToggleAuto();
    // The back button (also Ctrl+R): the engine's back press, so that the
    // button and the key go the same way.
    void ToggleJump() { host_->PressBack(); }
    // Shows the pause button's state (also Ctrl+P).
    void UpdatePauseButton();
    // The speed indicator is placed again at the next Update (Ctrl+1..8).
    void RefreshIndicator() { indicatorRefresh_ = true; }
    // One step of the shared fade of the bar's sprites; 1 when finished.
    int Fade(int fadeIn, std::uint32_t ms);
    // 0 to 8, 12 and 13 always; 11 outside replay playback; nothing else.
    int IsCommandEnabled(int button) const;

    // State for the engine thread and tests.
    bool IsCreated() const { return created_; }
    int GetHovered() const { return hovered_; }
    bool IsBarShown() const { return barShown_; }
    bool IsHoverShown() const { return hoverShown_; }
    int GetAlpha() const { return alpha_; }

private:
    enum Sprite { kBar, kHover, kAutoOff, kPauseState, kAutoIcon, kIndicator, kSpriteCount };

    void Load();
    // The button under the pointer, its hover chip and the fade.
    void UpdateHover();
    bool SelectHitMap();
    void UpdateLayout();
    void ReleaseAll();
    void RunButton(int button);
    // Places a sprite at a chip-table entry (times the scale) showing its source.
    void ShowEntry(Sprite sprite, int entry);
    void ShowHover(int entry);
    void SetFadedColor(std::uint32_t argb);
    // The indicator entry for the engine's speed, -1 when it has none.
    int IndicatorEntry() const;

    SystemMenuHost* host_;
    const ScreenFileSet files_;
    // From here to alpha_: guarded by the render mutex (a reset on the main
    // thread changes them).
    bool created_ = false;
    RefPtr<Texture> barTexture_;
    RefPtr<Texture> chipTexture_;
    RefPtr<Image> barPicture_;
    RefPtr<Image> chipPicture_;
    RefPtr<HitMap> hitMap_;
    RefPtr<Quad> sprites_[kSpriteCount];
    // The entry each chip sprite shows (-1: none yet), so a new layout can
    // place it again.
    int entries_[kSpriteCount] = {-1, -1, -1, -1, -1, -1};
    bool hoverShown_ = false;
    bool barShown_ = false;
    float scale_ = 1.0f;
    int hovered_ = -1;
    int lastHovered_ = -1;
    bool fading_ = false;
    std::uint32_t fadeStart_ = 0;
    int alpha_ = 0;
    // Engine thread only.
    bool indicatorRefresh_ = false;
};
