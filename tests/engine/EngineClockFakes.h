/*
 * A hand-driven tick counter and a recorder of media calls for the clock tests. ManualClockSource
 * keeps one 64-bit counter that moves only through the Advance methods, Set or Sleep; the
 * milliseconds are derived from that counter. RecordingMedia turns each media call into a "verb
 * number" string in `calls`, so a test can compare the exact order of calls and count them by
 * prefix.
 */
#pragma once
// A hand-driven time source and a media recorder for the engine clock.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/EngineClock.h"

// Time moves only when the test says so (or sleeps, which advance it).
class ManualClockSource : public ClockSource {
public:
    // The default of 10,000,000 ticks per second makes one tick 100 ns.
    explicit ManualClockSource(std::int64_t frequency = 10000000) : frequency_(frequency) {}
    std::int64_t Counter() override { return counter_.load(); }
    std::int64_t Frequency() override { return frequency_; }
    std::uint32_t Milliseconds() override {
        // Truncates: 25,000,000 ticks at 10 MHz give 2500 ms.
        return static_cast<std::uint32_t>(counter_.load() * 1000 / frequency_);
    }
    void Sleep(std::uint32_t milliseconds) override { AdvanceMilliseconds(milliseconds); }

    void AdvanceSeconds(double seconds) {
        // Fractions of a tick are dropped: 0.5 s at 10 MHz adds 5,000,000.
        counter_.fetch_add(static_cast<std::int64_t>(seconds * static_cast<double>(frequency_)));
    }
    void AdvanceMilliseconds(std::int64_t milliseconds) { counter_.fetch_add(milliseconds * frequency_ / 1000); }
    void Set(std::int64_t counter) { counter_.store(counter); }

private:
    std::int64_t frequency_;
    std::atomic<std::int64_t> counter_{0};
};

class RecordingMedia : public ClockMedia {
public:
    void PauseMedia(std::uint32_t frame) override { calls.push_back("pause " + std::to_string(frame)); }
    void ResumeMedia(std::uint32_t frame) override { calls.push_back("resume " + std::to_string(frame)); }
    void SetMediaSpeed(float factor) override {
        // The factor is cut to an int, so 0.5 would be recorded as "speed 0".
        calls.push_back("speed " + std::to_string(static_cast<int>(factor)));
    }
    void ResyncMedia(std::uint32_t frame) override { calls.push_back("resync " + std::to_string(frame)); }

    int Count(const std::string& prefix) const {
        int n = 0;
        // Compares only the first prefix.size() characters, so "pause" counts "pause 24".
        for (const auto& call : calls) n += call.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return n;
    }
    std::vector<std::string> calls;
};
