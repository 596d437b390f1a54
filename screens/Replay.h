#pragma once
// The scene gallery: 5 pages of 15 scenes, each shown as a thumbnail once the
// player has reached it in play (its flag in the engine's global flags is
// non-zero). Choosing an available scene queues its scene scripts for replay
// and closes the screen; the main module then reads IsQueued and runs the
// engine on them. The page is kept between openings. Threads: as menuBase.
#include <string>
#include <vector>

#include "screens/menuBase.h"

class Image;
class Quad;
class Texture;
class Variable;
class VariableTable;

// What the gallery asks of the engine. FILMEngine implements it; tests use a fake.
class ReplayHost {
public:
    virtual ~ReplayHost() = default;
    // FILMEngine::GlobalFlags: the gallery's availability flags (a read creates
    // a missing flag as 0, as every read of the table does).
    virtual VariableTable* GetGlobalFlags() = 0;
    // Queues one scene script for replay and puts the engine in replay mode.
    virtual void QueueReplayScript(const std::u16string& name) = 0;
    // The engine's start point (-1: the start script) and replay-mode flag.
    virtual void SetStartPoint(int point) = 0;
    virtual void SetReplayMode(bool on) = 0;
};

// One scene of the gallery: its availability flag and the scripts queued in order.
struct ReplayEntry {
    std::u16string flag;
    std::vector<std::u16string> scripts;
};

class Replay : public menuBase {
public:
    static constexpr int kPageCount = 5;
    static constexpr int kPositions = 15;
    // The table holds 78 entries; the gallery reaches the first 75.
    static constexpr int kEntryCount = 78;
    static constexpr int kGalleryEntries = kPageCount * kPositions;
    // Buttons: 0-4 page buttons, 5 previous, 6 next, 7 back, 8 + k position k.
    static constexpr int kPrevious = 5;
    static constexpr int kNext = 6;
    static constexpr int kBack = 7;
    static constexpr int kFirstPosition = 8;
    static constexpr int kThumbWidth = 120;
    static constexpr int kThumbHeight = 98;

    // Both hosts outlive the screen.
    Replay(ScreenHost* host, ReplayHost* replayHost);
    ~Replay() override;

    int Create() override;
    int Destroy() override;
    void DrawContents() override;
    int OnCommand(int index) override;
    bool OnLostDevice() override;
    bool OnResetDevice() override;

    // The entry table; null for an index outside 0 to kEntryCount - 1.
    static const ReplayEntry* GetEntry(int index);
    // 1 after a scene was chosen (the main module starts the engine in replay mode).
    int IsQueued() const { return queued_; }
    int GetPage() const { return page_; }
    bool AreThumbnailsLoaded() const { return thumbnailsLoaded_; }

protected:
    void Navigate(int direction) override;
    bool OnBack() override { return true; }

private:
    void LayoutPage();
    void SelectHitMap();
    // Whether the flag of entry `index` (0 to kGalleryEntries - 1) is set.
    bool IsAvailable(int index);
    void TurnTo(int page);

    ReplayHost* replayHost_;
    RefPtr<Variable> lastFlag_;
    RefPtr<Quad> thumbnails_[kPositions];
    bool shown_[kPositions] = {};
    int page_ = 0;
    int queued_ = 0;
    bool thumbnailsLoaded_ = false;
    RefPtr<Image> thumbPicture_;
    RefPtr<Texture> thumbTexture_;
};
