#pragma once
// The base of every system screen: one full-canvas base picture, button
// pictures (chips) cut from a chip picture and drawn over it, a click map that
// tells which button lies under the pointer, a selection moved by the pointer
// or the direction keys, and a command per button index.
//
// A runner calls Create, adds the screen to the draw list, calls Update once
// per frame until it returns 0, removes the screen and calls Destroy.
//
// Threads: a screen runs on the thread that runs its game loop (the main
// thread for the title and the screens opened from it, the engine thread for
// in-game screens); Create, Update, Destroy and the frames that draw it all
// run there. Create and Destroy make and free device textures, so a runner on
// the engine thread holds the render mutex around them and around Update; the
// screen takes no locks of its own (Render runs inside RenderFrame, which holds
// the render mutex already).
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"
#include "graphics/RenderItem.h"
#include "screens/ScreenHost.h"

class HitMap;
class Image;
class Quad;
class Texture;

// A chip: destination x, y, width, height on the 800 x 450 canvas, then the
// source x, y of that rectangle in the screen's chip picture (pixels).
struct ChipRect {
    float x, y, width, height, sourceX, sourceY;
};

class menuBase : public RenderListener {
public:
    static constexpr float kCanvasWidth = 800.0f;
    static constexpr float kCanvasHeight = 450.0f;

    // The host outlives the screen.
    explicit menuBase(ScreenHost* host);
    ~menuBase() override;

    // When created: drops the click map and the device textures.
    bool OnLostDevice() override;
    // When created: re-creates the textures, lays out again, reloads the click
    // map variant for the new display and re-places the chips.
    bool OnResetDevice() override;
    bool Render() override;

    // Draws the chips and texts over the base picture, render states set.
    virtual void DrawContents() = 0;
    // Loads pictures, click map and sprites and resets the screen's state; 0
    // on failure (the screen then draws nothing and Update still runs).
    virtual int Create() = 0;
    // 0 when nothing was created.
    virtual int Destroy();
    // Runs a button: 0 closes the screen, 1 keeps it open. Unknown indices
    // (beyond the screen's buttons, -1) keep it open.
    virtual int OnCommand(int index) = 0;
    // One frame of input; 0 when the screen has finished.
    virtual int Update();
    // Stores the close request (non-zero closes the screen at its next Update).
    virtual void SetResult(int request);

    bool IsCreated() const { return created_; }
    int GetSelection() const { return selection_; }
    int GetCloseRequest() const { return closeRequest_; }
    bool IsKeyboardMode() const { return keyboardMode_; }
    // The last Update took no input: the pointer stood where it was and no
    // press, key or wheel turn came.
    bool WasIdle() const { return idle_; }

protected:
    // Direction 0 up, 1 down, 2 left, 3 right: moves selection_ by the
    // screen's navigation table.
    virtual void Navigate(int direction) {}
    // The back action of right click and the cancel key; false when the
    // screen has none (the input is then ignored).
    virtual bool OnBack() { return false; }

    bool LoadPictures(const char16_t* basePath, const char16_t* chipPath);
    void LoadChip(const char16_t* path);
    bool LoadHitMap(const std::u16string& path);
    // Loads stem's click-map variant for the display, selects the button
    // under the pointer and turns keyboard mode off.
    bool SelectHitMap(const char16_t* stem);
    // The button under the pointer; -1 without a map, outside it or over area 0.
    int HitTest() const;
    void PollInput();
    bool IsMouseAtRest();
    void UpdateLayout();
    int Unload();
    void SetChipSource(Quad* sprite, float x, float y, float width, float height);

    // One sprite per entry of a chip table (index = button index), placed.
    bool MakeChips(const ChipRect* table, int count);
    void PlaceChips();
    void ReleaseChips();
    int GetChipCount() const { return static_cast<int>(chips_.size()); }
    // Draws chip `index` with the chip texture; nothing for an index that has
    // no chip or when no chip picture is loaded.
    void DrawChip(int index);

    // This frame's input (the wheel, for screens that scroll) and the layout,
    // for screens that draw more than chips.
    const ScreenInput& Input() const { return input_; }
    float GetYOffset() const { return yOffset_; }
    float GetScale() const { return scale_; }

    ScreenHost* host_;
    // The selected button index, -1 for none; may name an area id beyond the
    // screen's buttons, so every use that indexes checks it.
    int selection_ = -1;

private:
    void PlaceBaseSprite();
    void PlaceChip(Quad* sprite, const ChipRect& rect);

    bool created_ = false;
    RefPtr<Quad> baseSprite_;
    RefPtr<Texture> baseTexture_;
    RefPtr<Image> basePicture_;
    RefPtr<Texture> chipTexture_;
    RefPtr<Image> chipPicture_;
    RefPtr<HitMap> hitMap_;
    const char16_t* hitMapStem_ = nullptr;
    float storedPosition_[2] = {-1.0f, -1.0f};
    float position_[2] = {-1.0f, -1.0f};
    ScreenInput input_;
    bool chipLoaded_ = false;
    bool keyboardMode_ = false;
    bool idle_ = false;
    int closeRequest_ = 0;
    float yOffset_ = 0.0f;
    float scale_ = 1.0f;
    float width_ = 0.0f;
    float height_ = 0.0f;
    const ChipRect* chipTable_ = nullptr;
    std::vector<RefPtr<Quad>> chips_;
};
