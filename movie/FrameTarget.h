#pragma once
// What a movie frame is copied into: a texture in the game, a plain buffer in tests.
#include <cstdint>

#include "platform/win_types.h"

class FrameTarget {
public:
    virtual ~FrameTarget() = default;
    // Opens the exclusive rectangle *rect for writing, as Texture::Lock does:
    // the rectangle may come back aligned and clipped; out are the first byte,
    // the bytes per row to copy, the rows and the pitch. False when it cannot.
    virtual bool Lock(win::RECT* rect, std::uint8_t** bits, int* rowBytes, int* rows, int* pitch) = 0;
    virtual bool Unlock() = 0;
};
