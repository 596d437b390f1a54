#pragma once
#include "platform/win_types.h"

// A position of 0x7FFFFFFF on either axis stands for "no position".
inline bool IsValidPoint(const win::POINT* point) {
    return point && point->x != 0x7FFFFFFF && point->y != 0x7FFFFFFF;
}
