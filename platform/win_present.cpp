/*
 * Keeps the sink and the display figures in process-wide atomics, so the presenting thread and the
 * window thread set and read them without a lock.
 */
#include "platform/win_present.h"

#include <atomic>

namespace win {
namespace {
std::atomic<FrameSink> frameSink{nullptr};
std::atomic<int> desktopWidth{0};
std::atomic<int> desktopHeight{0};
std::atomic<int> refreshRate{0};
}  // namespace

void SetFrameSink(FrameSink sink) { frameSink = sink; }

bool DeliverFrame(HWND window, const std::uint32_t* pixels, int width, int height, int pitchBytes) {
    // Loading once means the sink called is the one checked, even if another thread changes it
    // meanwhile.
    FrameSink sink = frameSink.load();
    if (!sink) return false;
    sink(window, pixels, width, height, pitchBytes);
    return true;
}

void SetDesktopSize(int width, int height) {
    desktopWidth = width;
    desktopHeight = height;
}

bool GetDesktopSize(int* width, int* height) {
    int w = desktopWidth.load(), h = desktopHeight.load();
    if (w <= 0 || h <= 0) return false;
    if (width) *width = w;
    if (height) *height = h;
    return true;
}

// Zero or negative rates are stored as 0, meaning unknown.
void SetDisplayRefreshRate(int rate) { refreshRate = rate > 0 ? rate : 0; }

int GetDisplayRefreshRate() { return refreshRate.load(); }

}  // namespace win
