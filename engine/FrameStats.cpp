/*
 * Each counting method returns at once when no path is set; otherwise it adds to totals that are
 * never reset. WriteIfDue limits writes to one per interval, and Write puts the totals in a
 * temporary file, then renames it over the named file.
 */
#include "engine/FrameStats.h"

#include <cstdio>
#include <cstdlib>

std::string FrameStats::PathFromEnvironment() {
    const char* path = std::getenv(kEnvironmentName);
    return path ? std::string(path) : std::string();
}

void FrameStats::CountFrame(std::uint32_t due, bool late) {
    if (!IsOn()) return;
    ++drawn_;
    due_ += due;
    if (late) ++late_;
}

void FrameStats::CountSkipped(std::uint32_t due) {
    if (!IsOn()) return;
    ++skipped_;
    due_ += due;
}

void FrameStats::CountSceneStart(std::uint32_t lateMilliseconds) {
    if (!IsOn()) return;
    ++sceneStarts_;
    // Only the largest lateness is kept, not a sum.
    if (lateMilliseconds > sceneStartLateMost_) sceneStartLateMost_ = lateMilliseconds;
}

bool FrameStats::WriteIfDue(std::uint32_t nowMilliseconds) {
    if (!IsOn()) return true;
    // The unsigned subtraction survives wrapping: lastWrite_ 0xFFFFFF00 and now 0x100 give 512,
    // under 1000, so no write. written_ lets the first call write at once.
    if (written_ && nowMilliseconds - lastWrite_ < kWriteIntervalMilliseconds) return true;
    written_ = true;
    lastWrite_ = nowMilliseconds;
    return Write();
}

bool FrameStats::Write() {
    if (!IsOn()) return true;
    const std::string temporary = path_ + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file) return false;
    const int printed = std::fprintf(file, "drawn=%llu\ndue=%llu\nlate=%llu\nskipped=%llu\nscene_starts=%llu\nscene_start_late_ms=%u\n",
                                     static_cast<unsigned long long>(drawn_), static_cast<unsigned long long>(due_),
                                     static_cast<unsigned long long>(late_), static_cast<unsigned long long>(skipped_),
                                     static_cast<unsigned long long>(sceneStarts_), sceneStartLateMost_);
    const bool closed = std::fclose(file) == 0;
    // A failed print, close or rename removes the temporary file and reports false.
    if (printed < 0 || !closed || std::rename(temporary.c_str(), path_.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
