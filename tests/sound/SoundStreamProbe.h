#pragma once
// A source that counts Prepare's readiness questions, to tell when a sound
// stream's thread has caught up. The thread runs its commands in order and
// takes every buffer notification that is set before it takes a command, so
// once a Prepare posted last has asked, the commands before it and the
// notifications of the output mixed so far are done.
#include <atomic>

#include "SoundTestSupport.h"
#include "sound/SoundStream.h"

namespace soundtest {

class ProbedSource : public FakeSource {
public:
    using FakeSource::FakeSource;
    bool IsReady() override {
        ++asked_;
        return true;
    }
    // Posts a Prepare (with a buffer made already it changes nothing) and
    // waits, up to 20 s, until the thread asks.
    bool WaitCaughtUp(SoundStream& stream) {
        const int before = asked_.load();
        stream.Prepare();
        return WaitUntil([&] { return asked_.load() > before; }, 20000);
    }

private:
    std::atomic<int> asked_{0};
};

}  // namespace soundtest
