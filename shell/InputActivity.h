#pragma once
// The player's input as the main thread takes it (pointer moves, presses, the
// wheel, pad keys), counted, so that a thread with nothing to do but wait for
// input can sleep until some comes.
//
// Threads: Note runs on the main thread as it handles input; Count on any
// thread; WaitAfter on one thread at a time (the engine thread).
#include <atomic>
#include <cstdint>

#include "platform/win_threads.h"

class InputActivity {
public:
    static InputActivity& Instance();

    // One more piece of input was taken (after it was latched or stored).
    void Note();
    std::uint32_t Count() const { return count_.load(); }
    // Returns once the count differs from `seen`, a message is in the calling
    // thread's queue, or `milliseconds` (INFINITE: no limit) have passed.
    void WaitAfter(std::uint32_t seen, win::DWORD milliseconds);

private:
    std::atomic<std::uint32_t> count_{0};
    win::Event noted_{true, false};
};
