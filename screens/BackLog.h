#pragma once
// The text history: the message lines of the play-through so far, newest
// last, read from the scene log. Each entry's text is broken into lines by the
// rules for Japanese text (characters that may not start or end a line, ruby
// between "《" and "》"); the focused entry and its neighbours are drawn with
// the glyph font into one large text picture shown over the canvas, in
// columns read right to left ([BackLogType] 1) or in rows (0). Ruby is drawn
// only while UseRedav is on, from strips of the picture right of the text.
// Five buttons scroll by one or three entries and close; the wheel scrolls by
// one. Threads: as menuBase; the layout state is the screen's own.
#include <string>

#include "screens/menuBase.h"

class GlyphFont;
class Image;
class Quad;
class ScriptLog;
class Texture;

// What the text history reads of the engine. FILMEngine implements it; tests use a fake.
class BackLogHost {
public:
    virtual ~BackLogHost() = default;
    // The engine's scene log; null shows no entries.
    virtual ScriptLog* GetScriptLog() = 0;
    // The process-wide glyph font, or null (nothing is drawn into the picture).
    virtual GlyphFont* GetGlyphFont() = 0;
    // The engine's UseRedav setting: ruby drawn and the wider picture.
    virtual bool IsRubyEnabled() = 0;
    // [BackLogType] of the engine settings: 1 vertical (the default), 0 horizontal.
    virtual int GetBackLogType() = 0;
};

class BackLog : public menuBase {
public:
    static constexpr int kMaxLines = 8;
    // A line buffer holds 31 units and its terminator.
    static constexpr int kLineCap = 31;
    static constexpr int kNameCapacity = 64;
    static constexpr int kTextCapacity = 512;
    static constexpr int kPictureHeight = 1024;
    static constexpr int kPictureWidth = 2048;
    static constexpr int kRubyPictureWidth = 4096;
    static constexpr int kStripCount = 26;
    static constexpr int kStripStart = 1536;
    static constexpr int kAdvance = 36;
    static constexpr int kLinePitch = 57;
    static constexpr int kCell = 48;
    static constexpr int kVerticalExtent = 1206;
    static constexpr int kHorizontalExtent = 681;

    // Both hosts outlive the screen.
    BackLog(ScreenHost* host, BackLogHost* backLogHost);
    ~BackLog() override;

    int Create() override;
    int Destroy() override;
    void DrawContents() override;
    // The commands (Scroll): 0 focus - 3, 1 focus - 1, 2 focus + 1, 3 focus + 3, 4 close.
    int OnCommand(int index) override;
    int Update() override;
    bool OnLostDevice() override;
    bool OnResetDevice() override;

    // Lays out entry n and returns its size along the axis (0 for an entry
    // that is not a readable text line).
    int FetchEntry(int n);
    // Fills the line buffers and ruby lines from one entry's text.
    void LayoutText(const std::u16string& text);
    // Clears the picture and draws the focused entry, centred, and its neighbours.
    void Redraw(int focus);

    bool IsVertical() const { return vertical_; }
    int GetFocus() const { return focus_; }
    int GetEntryCount() const { return entryCount_; }
    int GetLineCount() const { return lineCount_; }
    const std::u16string& GetLine(int i) const { return lines_[i]; }
    const std::u16string& GetRubyLine(int i) const { return rubyLines_[i]; }
    const std::u16string& GetName() const { return name_; }
    bool EntryHasRuby() const { return entryHasRuby_; }
    int GetStripsUsed() const { return stripsUsed_; }
    // The text picture as last drawn, or null.
    const Image* GetTextPicture() const { return picture_.Get(); }

protected:
    void Navigate(int direction) override;
    bool OnBack() override;

private:
    int Extent() const { return vertical_ ? kVerticalExtent : kHorizontalExtent; }
    int LineLimit() const { return vertical_ ? 13 : 20; }
    // Consumes the ruby group whose "《" stands at k for a base that ends
    // after a characters of the line; returns the units consumed after "《".
    std::size_t PlaceRuby(const std::u16string& text, std::size_t k, int a);
    // Ends the current line: pads its ruby string and counts it.
    void BreakLine();
    void DrawLine(int p);
    void DrawRubyLine(int p);
    void DrawGlyph(int x, int y, char16_t c);
    void SelectHitMap();
    void PlaceTextSprite();
    void Scroll(int delta);

    BackLogHost* backLogHost_;
    RefPtr<Image> picture_;
    RefPtr<Texture> texture_;
    RefPtr<Quad> textSprite_;
    RefPtr<Quad> strips_[kStripCount];
    bool textUsable_ = false;
    float rubyYOffset_ = -10.5f;

    int entryCount_ = 0;
    int focus_ = -1;
    // The laid-out entry.
    int entryKind_ = 0;
    int lineCount_ = 0;
    std::u16string name_;
    std::u16string lines_[kMaxLines];
    std::u16string rubyLines_[kMaxLines];
    bool entryHasRuby_ = false;
    bool vertical_ = true;
    bool rubyOn_ = false;

    // Layout state, in ruby cells (a base character is 1.5 cells): cells
    // filled in the current ruby line, ruby pending on the line, the previous
    // ruby's base end and the ruby base start.
    int rubyCells_ = 0;
    bool rubyPending_ = false;
    float rubyEnd_ = 0.0f;
    float baseStart_ = 0.0f;
    int stripsUsed_ = 0;
};
