#pragma once
// The save and load screen: 10 pages of 10 slots (slot = page x 10 + row),
// each row showing the date and chapter texts stored when the slot was saved,
// drawn with the glyph font into one text picture. Saving writes the running
// game into a slot at once and stays on the screen; loading a slot that exists
// sets the engine's start point to it, asks for screen request 7 and closes.
// The opener sets the mode before Create. Threads: as menuBase.
#include <ctime>
#include <string>

#include "screens/menuBase.h"

class GlyphFont;

// What the screen needs of the engine: the slot operations, the start point,
// ROOT and the glyph font. The engine implements it; tests use a fake.
class SaveLoadHost {
public:
    virtual ~SaveLoadHost() = default;
    // Writes the running game into slot (0 to 99) with its header texts;
    // false when the slot file could not be written whole.
    virtual bool SaveSlot(int slot, const std::u16string& date, const std::u16string& chapter) = 0;
    // The header texts of a slot that exists; false for an empty slot.
    virtual bool ReadSaveHeader(int slot, std::u16string* date, std::u16string* chapter) = 0;
    // The engine's start point: -1 none, 0 to 99 a save slot.
    virtual void SetStartPoint(int point) = 0;
    // The play-through variable ROOT of the system flags.
    virtual int GetRoot() = 0;
    // The process-wide glyph font, or null (the texts are then left blank).
    virtual GlyphFont* GetGlyphFont() = 0;
    // Now, in local time.
    virtual std::tm GetLocalTime();
};

class SaveLoad : public menuBase {
public:
    static constexpr int kLoadMode = 0;
    static constexpr int kSaveMode = 1;
    static constexpr int kPageCount = 10;
    static constexpr int kRowCount = 10;
    static constexpr int kBackButton = 20;
    // At most this many code units of a header text are drawn.
    static constexpr int kMaxTextUnits = 20;
    static constexpr int kTextPictureWidth = 2048;
    static constexpr int kTextPictureHeight = 1024;

    // Both hosts outlive the screen.
    SaveLoad(ScreenHost* host, SaveLoadHost* saveHost);
    ~SaveLoad() override;

    bool OnLostDevice() override;
    bool OnResetDevice() override;
    int Create() override;
    int Destroy() override;
    void DrawContents() override;
    int OnCommand(int index) override;

    // kSaveMode or kLoadMode; set before Create.
    void SetMode(int mode) { mode_ = mode; }
    int GetMode() const { return mode_; }
    // Kept between openings.
    int GetPage() const { return page_; }
    bool SlotExists(int row) const { return row >= 0 && row < kRowCount && exists_[row]; }
    const Image* GetTextPicture() const { return textPicture_.Get(); }

    // The header texts for a time and ROOT: "%4d年%2d月%2d日(%s)%02d:%02d"
    // and "第%d話" (1 while ROOT is 0, else 0).
    static void FormatSlotTexts(const std::tm& time, int root, std::u16string* date, std::u16string* chapter);
    // Saves the running game into the page's row; false when the slot could
    // not be written (the row then shows what it showed before).
    bool SaveToSlot(int row);
    // When the row's slot exists: start point := the slot, screen request := 7.
    bool LoadSlot(int row);
    // Re-reads the page's headers, redraws their texts and places the page pictures.
    void RenderSlotTexts();

protected:
    void Navigate(int direction) override;
    bool OnBack() override;

private:
    void PlaceTextSprites();
    void TurnPage(int page);

    SaveLoadHost* saveHost_;
    int mode_ = kLoadMode;
    int page_ = 0;
    bool exists_[kRowCount] = {};
    RefPtr<Image> textPicture_;
    RefPtr<Texture> textTexture_;
    // The texture holds the slot texts on the device: false when it could not
    // be made or restored, and the texts are not drawn.
    bool textUsable_ = false;
    RefPtr<Quad> dateSprites_[kRowCount];
    RefPtr<Quad> chapterSprites_[kRowCount];
};
