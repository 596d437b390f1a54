#pragma once
// The message window as the scene script handle drives it: two text lines
// with their ruby lines, and a one- or two-item choice. Subtitle implements
// it; the engine owns the one window of a game run.
//
// Threads: the engine thread calls every operation.
#include <cstdint>
#include <string>

class MessageWindow {
public:
    virtual ~MessageWindow() = default;

    // False when two lines are already there or the text is empty.
    virtual bool AddLine(const std::u16string& text, const std::u16string& ruby, bool rubyFlag) = 0;
    virtual void ClearText() = 0;
    virtual void SetTextVisible(bool visible) = 0;

    virtual void ClearChoiceTexture() = 0;
    virtual bool LoadChoiceFrame1(const std::u16string& text) = 0;
    virtual bool LoadChoiceFrame2(const std::u16string& text1, const std::u16string& text2) = 0;
    // False when no choice text was loaded.
    virtual bool OpenChoices() = 0;
    // The player's answer so far: an item index, -1 cancelled, -2 nothing yet.
    virtual int PollChoice() = 0;
    virtual void SelectChoice(int item) = 0;
    virtual bool CloseChoices() = 0;
    // The engine frame that the window's fades count from, set every frame.
    virtual void SetCurrentFrame(std::uint32_t frame) {}
    // No choice any more (scene chaining drops one that was open).
    virtual void ClearChoices() {}
    // Lays the window out again for the display mode (main thread, after a
    // display switch).
    virtual void Layout() {}
};
