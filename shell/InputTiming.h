#pragma once
#include "platform/win_types.h"

// Latched input that nobody touches for this long is dropped.
constexpr win::DWORD kInputExpiryMilliseconds = 500;
