#pragma once
// Whole engine runs in tests: a clock that runs faster than real time, and
// the main thread's bounded poll.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "core/EngineIni.h"
#include "core/SettingsFile.h"
#include "engine/FILMEngine.h"

// A pack settings reader (SetPackSettingsReader) that serves the engine
// settings file with the scene scripts in "Script/", as the sample game has
// them.
inline bool ReadScriptFolderSettings(const char16_t* path, unsigned char* buffer, int capacity, int* size) {
    constexpr std::string_view kText = "[ScriptFolder]=\"Script/\"\r\n";
    if (std::u16string_view(path) != u"Ini/FILMEngine.ini") return false;
    *size = static_cast<int>(std::min<std::size_t>(kText.size(), static_cast<std::size_t>(capacity)));
    std::memcpy(buffer, kText.data(), static_cast<std::size_t>(*size));
    return true;
}

// Before the engine attaches: the built-in settings that name that file, and
// the reader that serves it. False without the built-in settings.
inline bool ServeScriptFolderSettings() {
    if (!LoadEngineIni()) return false;
    SetPackSettingsReader(&ReadScriptFolderSettings);
    return true;
}

// Real time times a factor; frozen, neither the counter nor the milliseconds
// move (sleeps still take their real share).
class FastClockSource : public ClockSource {
public:
    explicit FastClockSource(int scale) : scale_(scale) {}
    std::int64_t Counter() override {
        std::lock_guard<std::mutex> hold(lock_);
        return NowLocked();
    }
    std::int64_t Frequency() override { return 1000000000; }
    std::uint32_t Milliseconds() override { return static_cast<std::uint32_t>(Counter() / 1000000); }
    void Sleep(std::uint32_t milliseconds) override {
        std::this_thread::sleep_for(std::chrono::microseconds(milliseconds * 1000 / scale_));
    }
    void Freeze(bool frozen) {
        std::lock_guard<std::mutex> hold(lock_);
        base_ = NowLocked();
        realBase_ = Real();
        frozen_ = frozen;
    }
    // Frozen: the time moves on by nanoseconds at once.
    void Advance(std::int64_t nanoseconds) {
        std::lock_guard<std::mutex> hold(lock_);
        if (frozen_) base_ += nanoseconds;
    }

private:
    static std::int64_t Real() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    std::int64_t NowLocked() { return frozen_ ? base_ : base_ + (Real() - realBase_) * scale_; }

    const int scale_;
    std::mutex lock_;
    std::int64_t base_ = 1000000000;
    std::int64_t realBase_ = Real();
    bool frozen_ = false;
};

// Polls as the main thread does (IsRunning) until done, for at most `limit`.
inline bool PollEngineUntil(FILMEngine& engine, const std::function<bool()>& done,
                            std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        engine.IsRunning();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// With the clock frozen: moves it on one engine frame at a time until done,
// each step once the engine has reached the frame before (`reached` gives the
// last frame it handled), so a slow machine cannot let the clock run past a
// point the test needs. In a jump it moves on at every poll (the jump's fade
// runs on the clock); a clock re-based while the engine readied a scene
// takes another step after a while without a new frame. Each step waits for
// the engine thread's frame, so hundreds of them under ThreadSanitizer on a
// busy machine outlast a plain wait: the whole walk has 60 s.
inline bool StepFrozenClockUntil(FILMEngine& engine, FastClockSource& source,
                                 const std::function<std::uint32_t()>& reached, const std::function<bool()>& done) {
    std::uint32_t due = reached();
    int idlePolls = 0;
    auto step = [&] {
        if (done()) return true;
        const std::uint32_t now = reached();
        if (now >= due || engine.GetEngineState() == ScriptEngine::kStateJump || ++idlePolls >= 50) {
            source.Advance(1000000000 / EngineClock::FrameRate());
            due = now + 1;
            idlePolls = 0;
        }
        return false;
    };
    return PollEngineUntil(engine, step, std::chrono::seconds(60));
}
