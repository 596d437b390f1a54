#pragma once
// Allocations through operator new of at least a 640 x 480 RGB32 frame,
// anywhere in the test program, counted by the program's own operator new.
#include <cstddef>

namespace largeallocations {

constexpr std::size_t kFrameBytes = 640 * 480 * 4;
// False where the thread sanitizer's runtime owns operator new: nothing is
// counted there, and Count stays 0.
bool Counted();
int Count();

}  // namespace largeallocations
