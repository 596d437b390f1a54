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
    // Posts a Prepare to a stream playing this source, counted: the test's
    // every Prepare goes through here. With a buffer made already it changes
    // nothing.
    void Prepare(SoundStream& stream) {
        ++posted_;
        stream.Prepare();
    }
    // Posts a Prepare and waits, up to 20 s, until the thread has asked for
    // every Prepare posted.
    bool WaitCaughtUp(SoundStream& stream) {
        Prepare(stream);
        return WaitUntil([&] { return asked_.load() >= posted_; }, 20000);
    }

private:
    std::atomic<int> asked_{0};
    int posted_ = 0;  // the test's thread
};

}  // namespace soundtest
