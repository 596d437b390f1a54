#pragma once
// Counts of the engine's frame loop for performance checks: frames drawn,
// frames due by the clock, frames drawn more than one shown frame's period
// after they were due (the longer of one frame and one refresh of the
// display), frames skipped because the display could not show them (more
// frames a second than it refreshes), and how late the first frame of a
// chained scene was drawn (the scene starts it counted, and the most
// milliseconds one was late). Kept only when a file is named (the program
// takes it from QM_FRAME_STATS); the counts are written there as "key=value"
// lines, at most once a second and at the end of every run, and add up over
// runs.
//
// Threads: the engine thread owns it while a run goes on, the main thread
// between runs (Start and the join order them); no lock.
#include <cstdint>
#include <string>
#include <utility>

class FrameStats {
public:
    static constexpr const char* kEnvironmentName = "QM_FRAME_STATS";
    static constexpr std::uint32_t kWriteIntervalMilliseconds = 1000;

    // An empty path: nothing is counted or written.
    explicit FrameStats(std::string path = {}) : path_(std::move(path)) {}
    // The file named by QM_FRAME_STATS, or empty.
    static std::string PathFromEnvironment();

    bool IsOn() const { return !path_.empty(); }
    // One drawn frame: the clock moved by `due` frames since the frame drawn
    // before it, and `late` when the next frame was due before it was drawn.
    void CountFrame(std::uint32_t due, bool late);
    // One frame handled but not drawn: the display had shown one in its refresh.
    void CountSkipped(std::uint32_t due);
    // The first frame of a scene that followed another was drawn this many
    // milliseconds after that scene's start was due.
    void CountSceneStart(std::uint32_t lateMilliseconds);
    // Writes when kWriteIntervalMilliseconds passed since the last write
    // (wrapping milliseconds); false only when a write failed.
    bool WriteIfDue(std::uint32_t nowMilliseconds);
    // Writes through a temporary file, so a reader never sees half a file.
    bool Write();

    std::uint64_t Drawn() const { return drawn_; }
    std::uint64_t Due() const { return due_; }
    std::uint64_t Late() const { return late_; }
    std::uint64_t Skipped() const { return skipped_; }
    std::uint64_t SceneStarts() const { return sceneStarts_; }
    std::uint32_t SceneStartLateMost() const { return sceneStartLateMost_; }

private:
    std::string path_;
    std::uint64_t drawn_ = 0;
    std::uint64_t due_ = 0;
    std::uint64_t late_ = 0;
    std::uint64_t skipped_ = 0;
    std::uint64_t sceneStarts_ = 0;
    std::uint32_t sceneStartLateMost_ = 0;
    bool written_ = false;
    std::uint32_t lastWrite_ = 0;
};
