#pragma once
// The message window of a running game: up to two lines of message text,
// each with a ruby line above it, drawn centred near the bottom of the
// content, and the one- or two-item choice overlay that the player answers
// with the pointer or the keys. Text and choices are drawn with the glyph
// font into two images, uploaded to two textures when they change and shown
// with quads. The engine holds it by value and draws it at order 9000.
//
// Threads: the engine thread calls everything (it also renders during a game
// run) except Layout, which the main thread calls; the layout values are
// written and read under the graphics base's render mutex.
#include <cstdint>
#include <string>

#include "core/RefObject.h"
#include "graphics/RenderItem.h"
#include "script/MessageWindow.h"

class GlyphFont;
class HitMap;
class Image;
class Quad;
class Texture;

// The engine's input of this frame, as it polled it.
struct SubtitleInput {
    float pointer[2] = {-1.0f, -1.0f};  // normalised to the client area
    bool leftClick = false;
    bool rightClick = false;
    bool padLeft = false;
    bool padRight = false;
    bool decide = false;  // pad button 0
    bool cancel = false;  // pad button 1
};

// What the message window reads of the engine that owns it. The engine
// implements it; the engine thread calls it.
class SubtitleHost {
public:
    virtual ~SubtitleHost() = default;
    // The same snapshot for every call within one frame.
    virtual SubtitleInput GetInput() = 0;
    virtual bool IsAutoMode() = 0;
    // The UseRedav setting; read once, at attachment.
    virtual bool IsRubyEnabled() = 0;
    // The option TextView: message text shows only while it is on.
    virtual bool GetTextView() = 0;
    // The process-wide glyph font, or null (nothing is drawn into the images).
    virtual GlyphFont* GetGlyphFont() = 0;
};

class Subtitle : public RenderListener, public MessageWindow {
public:
    static constexpr int kLineCount = 2;
    static constexpr int kItemCount = 2;
    static constexpr int kTextImageWidth = 2048;
    static constexpr int kChoiceImageWidth = 1024;
    static constexpr int kChoiceImageHeight = 256;
    static constexpr int kGlyphAdvance = 36;
    static constexpr int kLineRows = 96;
    static constexpr int kRubyRowOffset = 192;
    static constexpr std::uint32_t kNormalColor = 0xFFF0F0F0u;
    static constexpr std::uint32_t kHighlightColor = 0xFFFE4A1Fu;
    static constexpr int kDrawOrder = 9000;

    // What Layout derives from the display mode.
    struct LayoutValues {
        int width = 800;
        int height = 450;
        float scale = 0.75f;
        float choiceOffset = 0.0f;
        float textLift = 0.0f;
        float textShift = 74.5f;
        float choiceLift = 146.5f;
        bool fullScreenWide = false;  // the 1280 x 720 layout, with click maps
    };

    // The host must outlive the window.
    explicit Subtitle(SubtitleHost* host);
    ~Subtitle() override;

    bool OnLostDevice() override;
    bool OnResetDevice() override;
    bool PreRender() override;
    bool Render() override;
    void OnAttach() override;
    void OnDetach() override;

    bool AddLine(const std::u16string& text, const std::u16string& ruby, bool rubyFlag) override;
    void ClearText() override;
    void SetTextVisible(bool visible) override { textVisible_ = visible; }

    void ClearChoiceTexture() override;
    bool LoadChoiceFrame1(const std::u16string& text) override;
    bool LoadChoiceFrame2(const std::u16string& text1, const std::u16string& text2) override;
    bool OpenChoices() override;
    int PollChoice() override;
    // 0 or 1; any other index is ignored.
    void SelectChoice(int item) override;
    bool CloseChoices() override;

    // The engine frame that fades count from.
    void SetCurrentFrame(std::uint32_t frame) override { currentFrame_ = frame; }
    // No choice any more (scene chaining).
    void ClearChoices() override { choiceCount_ = 0; }
    // Draws item i (0 or 1) into the choice image at a layout x position.
    void SetChoiceText(int item, const std::u16string& text, float position);
    // 0 or 1 highlights that item; any other value leaves both normal.
    void SetHighlight(int item);
    // The item under a normalised point: 0 or 1, -1 none, -2 outside the
    // click map.
    int HitTestChoice(const float point[2]);
    // Main thread (after a display switch) or engine thread.
    void Layout() override;

    // Readers for the engine and tests.
    LayoutValues GetLayout() const;
    int GetLineCount() const { return lineCount_; }
    int GetLineWidth(int line) const { return (line >= 0 && line < kLineCount) ? lineWidths_[line] : 0; }
    int GetChoiceCount() const { return choiceCount_; }
    int GetHighlighted() const { return highlighted_; }
    bool IsItemVisible(int item) const { return (item >= 0 && item < kItemCount) && items_[item].visible; }
    std::uint32_t GetItemColor(int item) const { return (item >= 0 && item < kItemCount) ? items_[item].color : 0; }
    bool HasClickMap() const { return clickMap_.Get() != nullptr; }
    const Image* GetTextImage() const { return textImage_.Get(); }
    const Image* GetChoiceImage() const { return choiceImage_.Get(); }
    // Uploads of each image into its texture since attachment.
    int GetTextUploads() const { return textUploads_; }
    int GetChoiceUploads() const { return choiceUploads_; }

private:
    enum ItemState { kItemShown = 1, kItemClosing = 2, kItemClosingChosen = 3 };

    struct ChoiceItem {
        RefPtr<Quad> quad;
        std::uint32_t color = kNormalColor;
        float position = 0.0f;
        float centring = 0.0f;
        std::u16string text;
        int state = kItemShown;
        bool visible = false;
        bool closeRequested = false;
        bool chosen = false;
        std::uint32_t fadeStart = 0;
    };

    void DrawLines(const LayoutValues& layout);
    void DrawChoices(const LayoutValues& layout);
    void DrawChoiceItem(ChoiceItem& item, const LayoutValues& layout);
    void LoadClickMap(const char16_t* path);
    bool UploadIfChanged(Texture* texture, bool usable, bool* changed, int* uploads);

    SubtitleHost* host_;

    bool textVisible_ = false;
    RefPtr<Image> textImage_;
    RefPtr<Image> choiceImage_;
    RefPtr<Texture> textTexture_;
    RefPtr<Texture> choiceTexture_;
    RefPtr<Quad> lineQuads_[kLineCount];
    RefPtr<Quad> rubyQuads_[kLineCount];  // only with ruby enabled
    int lineCount_ = 0;
    int lineWidths_[kLineCount] = {0, 0};
    int textImageHeight_ = 256;
    bool rubyEnabled_ = false;
    bool rubyPresent_[kLineCount] = {false, false};
    ChoiceItem items_[kItemCount];
    int choiceCount_ = 0;  // 0 none, 1 or 2, -1 after a closing fade ended
    std::uint32_t currentFrame_ = 0;
    float lastPointer_[2] = {-1.0f, -1.0f};
    int highlighted_ = -1;
    bool textUsable_ = true;
    bool choiceUsable_ = true;
    // The images changed since their last upload.
    bool textChanged_ = false;
    bool choiceChanged_ = false;
    int textUploads_ = 0;
    int choiceUploads_ = 0;
    RefPtr<HitMap> clickMap_;  // only in the full-screen 16:9 layout

    LayoutValues layout_;  // guarded by the render mutex (DXGraphicBase::GetRenderMutex)
};
