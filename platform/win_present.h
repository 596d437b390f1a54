#pragma once
// The meeting point of the drawing device and the window: the device hands
// each presented back buffer to a frame sink, which the window layer installs
// to show it; the window layer publishes the desktop size and refresh rate
// for the device's display modes. Kept apart so that either side works (and is tested)
// without the other.
#include <cstdint>

#include "platform/win_types.h"

namespace win {

// Called on the presenting thread; the pixels (X8R8G8B8 / A8R8G8B8, rows of
// pitchBytes) are only valid during the call, so a sink copies what it keeps.
using FrameSink = void (*)(HWND window, const std::uint32_t* pixels, int width, int height, int pitchBytes);

void SetFrameSink(FrameSink sink);
// Passes a frame to the installed sink; false when none is installed.
bool DeliverFrame(HWND window, const std::uint32_t* pixels, int width, int height, int pitchBytes);

// The desktop size of the primary display; false while nobody has set it.
void SetDesktopSize(int width, int height);
bool GetDesktopSize(int* width, int* height);

// The primary display's refreshes a second; 0 while unknown.
void SetDisplayRefreshRate(int rate);
int GetDisplayRefreshRate();

}  // namespace win
