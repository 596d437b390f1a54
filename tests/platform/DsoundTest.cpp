/*
 * Tests the dsound layer, mostly through a device that mixes only when the test asks. SetUp turns
 * manual mixing on just around DirectSoundCreate8. Each test then makes buffers with Make, writes
 * them with Fill or Lock and Unlock, advances time by a set number of output frames with Mix, and
 * reads the play cursor with Cursor. Cursors and lock offsets are in bytes: a 16-bit mono frame is
 * 2 bytes and a stereo one is 4, so scripts that count frames double them. The last test instead
 * runs a real device through SDL's dummy driver, whose audio callback mixes on its own thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/dsound.h"

namespace {

using namespace dsound;

// Later tests show what these flags enable: without DSBCAPS_CTRLPOSITIONNOTIFY a buffer refuses
// the notify interface, and without DSBCAPS_CTRLFREQUENCY SetFrequency returns
// DSERR_CONTROLUNAVAIL.
constexpr DWORD kStreamFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS |
                               DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLVOLUME |
                               DSBCAPS_CTRLFREQUENCY | DSBCAPS_LOCSOFTWARE;

// Block align is two bytes per channel, so stereo at 44100 gives nBlockAlign 4 and nAvgBytesPerSec
// 176400.
WAVEFORMATEX Pcm16(WORD channels, DWORD rate) {
    WAVEFORMATEX f;
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = static_cast<WORD>(channels * 2);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// A device mixed by hand at 44.1 kHz stereo.
class ManualDevice : public ::testing::Test {
protected:
    // The mixing mode is switched off again once creation returns, so only this device is
    // hand-mixed. The priority level is what lets the primary buffer's SetFormat succeed.
    void SetUp() override {
        SetManualMixing(true);
        ASSERT_EQ(DirectSoundCreate8(nullptr, &ds_, nullptr), DS_OK);
        SetManualMixing(false);
        ASSERT_EQ(ds_->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
    }
    void TearDown() override {
        if (ds_) ds_->Release();
    }

    // A dwSize of 36 is the size the creation test accepts along with 20. On failure this only
    // records a non-fatal expectation and returns null.
    Buffer* Make(WORD channels, DWORD rate, DWORD bytes, DWORD flags = kStreamFlags) {
        const WAVEFORMATEX f = Pcm16(channels, rate);
        DSBUFFERDESC desc;
        desc.dwSize = 36;
        desc.dwFlags = flags;
        desc.dwBufferBytes = bytes;
        desc.lpwfxFormat = &f;
        Buffer* b = nullptr;
        EXPECT_EQ(ds_->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
        return b;
    }

    // DSBLOCK_ENTIREBUFFER ignores the offset and size, so n1 is the whole buffer and every 16-bit
    // sample gets the value.
    void Fill(Buffer* b, std::int16_t value) {
        void* p1 = nullptr;
        DWORD n1 = 0;
        ASSERT_EQ(b->Lock(0, 0, &p1, &n1, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
        auto* s = static_cast<std::int16_t*>(p1);
        for (DWORD i = 0; i < n1 / 2; ++i) s[i] = value;
        EXPECT_EQ(b->Unlock(p1, n1, nullptr, 0), DS_OK);
    }

    // The output is stereo and interleaved, so frames output frames take frames * 2 samples, and
    // out[2 * i] is the left channel of frame i.
    std::vector<std::int16_t> Mix(DWORD frames) {
        std::vector<std::int16_t> out(frames * 2);
        EXPECT_EQ(ds_->MixFrames(out.data(), frames), DS_OK);
        return out;
    }

    // Returns only the play cursor, in bytes.
    DWORD Cursor(Buffer* b) {
        DWORD play = 0;
        EXPECT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
        return play;
    }

    DirectSound* ds_ = nullptr;
};

// Cursor and notification rules, one script per case. The buffer is 100
// frames of mono at the device rate, notified at frames 0, 50 and on stop.
enum class Op { Play, PlayOnce, Stop, Mix, SetPos, Mute };
// arg is a frame count for Mix and a frame position for SetPos. fired lists the events that must
// read as set after this step and no others, so each event reads as set only in the step where it
// fired.
struct Step {
    Op op;
    DWORD arg;
    DWORD cursorFrames;  // after the step
    const char* fired;   // which of "0", "H" (half), "S" (stop) fired during the step
};
struct CursorCase {
    const char* name;
    std::vector<Step> steps;
};

// Offsets fire when the frame at them is mixed, not when the cursor reaches them. In the first
// script the cursor sits at 50 without "H" and only mixing frame 50 (cursor 51) fires it. In the
// looping script, mixing 250 frames from cursor 1 ends at (1 + 250) mod 100 = 51 and passes
// offsets 0 and 50, giving "0H".
TEST_F(ManualDevice, CursorAndNotificationRules) {
    const std::vector<CursorCase> cases = {
        {"offset 0 fires when play starts there, half when reached",
         {{Op::Play, 0, 0, ""}, {Op::Mix, 1, 1, "0"}, {Op::Mix, 48, 49, ""}, {Op::Mix, 1, 50, ""},
          {Op::Mix, 1, 51, "H"}}},
        {"looping wraps and fires 0 again; one mix across both fires both",
         {{Op::Play, 0, 0, ""}, {Op::Mix, 60, 60, "0H"}, {Op::Mix, 40, 0, ""}, {Op::Mix, 1, 1, "0"},
          {Op::Mix, 250, 51, "0H"}}},
        {"stop keeps the cursor and nothing fires after it but the stop offset",
         {{Op::Play, 0, 0, ""}, {Op::Mix, 30, 30, "0"}, {Op::Stop, 0, 30, "S"}, {Op::Mix, 50, 30, ""},
          {Op::Stop, 0, 30, ""}, {Op::Play, 0, 30, ""}, {Op::Mix, 21, 51, "H"}}},
        {"play while playing changes nothing",
         {{Op::Play, 0, 0, ""}, {Op::Mix, 10, 10, "0"}, {Op::Play, 0, 10, ""}, {Op::Mix, 10, 20, ""}}},
        {"set position moves the cursor; an offset at the new cursor fires",
         {{Op::SetPos, 50, 50, ""}, {Op::Play, 0, 50, ""}, {Op::Mix, 1, 51, "H"},
          {Op::SetPos, 10, 10, ""}, {Op::Mix, 10, 20, ""}}},
        {"a silent buffer moves and notifies",
         {{Op::Mute, 0, 0, ""}, {Op::Play, 0, 0, ""}, {Op::Mix, 51, 51, "0H"}, {Op::Mix, 49, 0, ""},
          {Op::Mix, 1, 1, "0"}}},
        {"a one-shot play ends at the buffer's end and signals the stop offset",
         {{Op::PlayOnce, 0, 0, ""}, {Op::Mix, 70, 70, "0H"}, {Op::Mix, 50, 0, "S"},
          {Op::Mix, 50, 0, ""}}},
    };
    for (const CursorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // 200 bytes of mono at the device rate is 100 frames, and each mixed frame moves the
        // cursor one frame, or 2 bytes.
        Buffer* b = Make(1, 44100, 200);
        Fill(b, 1000);
        Notify* notify = nullptr;
        ASSERT_EQ(b->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)), DS_OK);
        win::Event zero(false), half(false), stop(false);
        // Offsets are in bytes, so 100 is frame 50, the half. DSBPN_OFFSETSTOP fires on Stop or at
        // the end of a one-shot play.
        const DSBPOSITIONNOTIFY pos[3] = {{0, &zero}, {100, &half}, {DSBPN_OFFSETSTOP, &stop}};
        ASSERT_EQ(notify->SetNotificationPositions(3, pos), DS_OK);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            SCOPED_TRACE(i);
            switch (s.op) {
                case Op::Play: EXPECT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK); break;
                case Op::PlayOnce: EXPECT_EQ(b->Play(0, 0, 0), DS_OK); break;
                case Op::Stop: EXPECT_EQ(b->Stop(), DS_OK); break;
                case Op::Mix: Mix(s.arg); break;
                // The script holds frames; the buffer takes bytes.
                case Op::SetPos: EXPECT_EQ(b->SetCurrentPosition(s.arg * 2), DS_OK); break;
                case Op::Mute: EXPECT_EQ(b->SetVolume(DSBVOLUME_MIN), DS_OK); break;
            }
            EXPECT_EQ(Cursor(b), s.cursorFrames * 2);
            const std::string fired = s.fired;
            EXPECT_EQ(zero.IsSet(), fired.find('0') != std::string::npos);
            EXPECT_EQ(half.IsSet(), fired.find('H') != std::string::npos);
            EXPECT_EQ(stop.IsSet(), fired.find('S') != std::string::npos);
        }
        // Each case gets a new buffer and new events, so nothing fired in one script is seen in
        // the next.
        b->Stop();
        notify->Release();
        b->Release();
    }
}

TEST_F(ManualDevice, StatusAndNotificationSetupRules) {
    Buffer* b = Make(2, 44100, 400);
    // 99 is preset so the check proves GetStatus writes 0 for a buffer that has never played.
    DWORD status = 99;
    EXPECT_EQ(b->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, 0u);
    Notify* notify = nullptr;
    ASSERT_EQ(b->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)), DS_OK);
    win::Event e(false);
    // An offset equal to the buffer's 400 bytes is past its last byte and is refused.
    const DSBPOSITIONNOTIFY outside{400, &e};
    EXPECT_EQ(notify->SetNotificationPositions(1, &outside), DSERR_INVALIDPARAM);
    b->Play(0, 0, DSBPLAY_LOOPING);
    EXPECT_EQ(b->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
    const DSBPOSITIONNOTIFY inside{0, &e};
    EXPECT_EQ(notify->SetNotificationPositions(1, &inside), DSERR_INVALIDCALL);  // only while stopped
    b->Stop();
    EXPECT_EQ(notify->SetNotificationPositions(1, &inside), DS_OK);
    // Releasing the notify interface detaches its events: the buffer may play on.
    notify->Release();
    // Mixing 200 stereo frames plays this 100-frame buffer twice over, passing offset 0. The event
    // stays unset because the notify interface has been released.
    b->Play(0, 0, DSBPLAY_LOOPING);
    Mix(200);
    EXPECT_FALSE(e.IsSet());
    b->Release();

    // Only DSBCAPS_CTRLVOLUME is set, so this buffer has neither the notify interface nor
    // frequency control.
    Buffer* plain = Make(2, 44100, 400, DSBCAPS_CTRLVOLUME);
    void* out = nullptr;
    EXPECT_EQ(plain->QueryInterface(IID_IDirectSoundNotify, &out), DSERR_NOINTERFACE);
    EXPECT_EQ(plain->SetFrequency(22050), DSERR_CONTROLUNAVAIL);
    // Asking for the buffer interface returns the same object with one more reference, hence the
    // two Releases below.
    EXPECT_EQ(plain->QueryInterface(IID_IDirectSoundBuffer8, &out), DS_OK);
    EXPECT_EQ(out, plain);
    plain->Release();
    plain->Release();
}

// The hand-mixing hook's view of a streaming owner: a passed notification
// makes a refill due until the owner's next Unlock; only playing buffers
// count, and the playing ones are counted.
TEST_F(ManualDevice, ARefillIsDueFromAPassedNotificationUntilTheNextUnlock) {
    // 100 mono frames with offsets at frame 0 and frame 50.
    Buffer* b = Make(1, 44100, 200);
    Fill(b, 1000);
    Notify* notify = nullptr;
    ASSERT_EQ(b->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)), DS_OK);
    win::Event zero(false), half(false);
    const DSBPOSITIONNOTIFY pos[2] = {{0, &zero}, {100, &half}};
    ASSERT_EQ(notify->SetNotificationPositions(2, pos), DS_OK);
    EXPECT_FALSE(IsManualRefillDue());
    EXPECT_EQ(CountManualPlayingBuffers(), 0);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_EQ(CountManualPlayingBuffers(), 1);
    EXPECT_FALSE(IsManualRefillDue());
    Mix(1);  // passes offset 0
    EXPECT_TRUE(IsManualRefillDue());
    void* p1 = nullptr;
    DWORD n1 = 0;
    // Bytes 100 to 199 are frames 50 to 99, the half not being played. The refill stays due until
    // the Unlock.
    ASSERT_EQ(b->Lock(100, 100, &p1, &n1, nullptr, nullptr, 0), DS_OK);
    EXPECT_TRUE(IsManualRefillDue());  // locked, not yet written
    ASSERT_EQ(b->Unlock(p1, n1, nullptr, 0), DS_OK);
    EXPECT_FALSE(IsManualRefillDue());
    // The cursor goes from 1 to 41, short of frame 50.
    Mix(40);  // no notification passed
    EXPECT_FALSE(IsManualRefillDue());
    Mix(20);  // passes the half
    EXPECT_TRUE(IsManualRefillDue());
    b->Stop();  // a stopped buffer is owed nothing while it stands
    EXPECT_FALSE(IsManualRefillDue());
    EXPECT_EQ(CountManualPlayingBuffers(), 0);
    notify->Release();
    b->Release();
}

// 400 bytes of stereo is 100 frames, so valid offsets run from 0 to 399.
TEST_F(ManualDevice, LockGivesOneOrTwoPieces) {
    Buffer* b = Make(2, 44100, 400);
    void *p1, *p2;
    DWORD n1, n2;
    ASSERT_EQ(b->Lock(100, 200, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(n1, 200u);
    EXPECT_EQ(p2, nullptr);
    EXPECT_EQ(n2, 0u);
    EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
    // 200 bytes from offset 300 wraps: 100 bytes up to the end, then 100 from the start. p1 lying
    // 300 bytes past p2 shows that p2 is the buffer's start.
    ASSERT_EQ(b->Lock(300, 200, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(n1, 100u);
    EXPECT_EQ(n2, 100u);
    EXPECT_EQ(static_cast<std::uint8_t*>(p1) - static_cast<std::uint8_t*>(p2), 300);
    EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
    // A lock that wraps needs somewhere to return the second piece.
    EXPECT_EQ(b->Lock(300, 200, &p1, &n1, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->Lock(400, 4, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->Lock(0, 404, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
    b->Release();
}

// Frames between Lock and Unlock belong to the writer: the mixer plays
// silence there, at the device rate and when resampling, also where a lock
// wraps past the buffer's end.
TEST_F(ManualDevice, LockedFramesAreSilentUntilUnlocked) {
    // Worked cases for mono 100-frame buffers. Offset 80, 40 bytes is frames 40 to 59. Offset 180
    // is frames 90 to 99 and 0 to 9, hence from > to. At 88200 each output frame i reads buffer
    // frames 2i and 2i + 1, and the lock covers frames 41 to 60, so output 20 (frames 40 and 41)
    // through output 30 (frame 60) are silent.
    const struct {
        DWORD frequency;  // 0: the device rate, mixed frame by frame
        DWORD offset, bytes;
        DWORD from, to;  // output frames that must be silent (from > to: wrapped)
    } cases[] = {
        {0, 80, 40, 40, 59},
        {0, 180, 40, 90, 9},
        {88200, 82, 40, 20, 30},  // two buffer frames per output frame; a locked neighbour counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        Buffer* b = Make(1, 44100, 200);
        Fill(b, 1000);
        if (c.frequency) {
            ASSERT_EQ(b->SetFrequency(c.frequency), DS_OK);
        }
        b->Play(0, 0, DSBPLAY_LOOPING);
        void *p1, *p2;
        DWORD n1, n2;
        ASSERT_EQ(b->Lock(c.offset, c.bytes, &p1, &n1, &p2, &n2, 0), DS_OK);
        // 50 output frames at twice the rate, or 100 at the device rate, each play the 100-frame
        // buffer exactly once, which brings the cursor back to 0.
        auto out = Mix(c.frequency ? 50 : 100);
        for (DWORD i = 0; i < out.size() / 2; ++i) {
            const bool silent = c.from <= c.to ? (i >= c.from && i <= c.to) : (i >= c.from || i <= c.to);
            EXPECT_EQ(out[2 * i], silent ? 0 : 1000) << i;
        }
        EXPECT_EQ(Cursor(b), 0u);  // the cursor moved on through the silence
        EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
        EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DSERR_INVALIDPARAM);  // already unlocked
        out = Mix(c.frequency ? 50 : 100);
        for (DWORD i = 0; i < out.size() / 2; ++i) EXPECT_EQ(out[2 * i], 1000) << i;
        b->Release();
    }
}

// A writer filling halves while the mixer plays the buffer: the mixer hears
// each value whole or silence, never a half-written block (ThreadSanitizer
// checks that every fill is ordered before the mixes that read it).
TEST_F(ManualDevice, AWriterAndTheMixerShareABuffer) {
    // A frequency of 0 leaves the buffer at the device rate, and 30000 makes the mixer resample.
    for (const DWORD frequency : {DWORD{0}, DWORD{30000}}) {
        SCOPED_TRACE(frequency);
        // 2048 bytes of stereo is 512 frames. The writer locks bytes 0 to 1023 for even values and
        // 1024 to 2047 for odd ones, so it alternates halves.
        Buffer* b = Make(2, 44100, 4 * 512);
        Fill(b, 1);
        if (frequency) {
            ASSERT_EQ(b->SetFrequency(frequency), DS_OK);
        }
        b->Play(0, 0, DSBPLAY_LOOPING);
        std::atomic<bool> done{false};
        std::thread writer([&] {
            for (std::int16_t value = 2; value < 400; ++value) {
                void *p1, *p2;
                DWORD n1, n2;
                // A failed lock ends the writer early, and done still stops the mixing loop.
                if (b->Lock((value % 2) * 1024, 1024, &p1, &n1, &p2, &n2, 0) != DS_OK) break;
                for (DWORD i = 0; i < n1 / 2; ++i) static_cast<std::int16_t*>(p1)[i] = value;
                b->Unlock(p1, n1, p2, n2);
            }
            done = true;
        });
        bool inRange = true;
        // Every sample must lie from 0 to 399. The writer's values run from 2 to 399 and Fill
        // wrote 1, so anything else would be a torn write or a bad blend.
        while (!done) {
            for (const std::int16_t v : Mix(64)) inRange = inRange && v >= 0 && v < 400;
        }
        writer.join();
        EXPECT_TRUE(inRange);
        b->Release();
    }
}

TEST_F(ManualDevice, VolumeIsHundredthsOfADecibel) {
    struct Case {
        LONG volume;
        LONG primary;
        double expected;
    };
    // Volume is in hundredths of a decibel. -600 is -6 dB, a factor of 10^(-6/20), about 0.501,
    // giving about 5012. -2000 is -20 dB, giving 1000. -10000 gives silence. Buffer and primary
    // volumes add, so -1000 plus -1000 also gives 1000.
    const Case cases[] = {
        {0, 0, 10000.0},
        {-600, 0, 10000.0 * std::pow(10.0, -0.3)},
        {-2000, 0, 1000.0},
        {-10000, 0, 0.0},
        {-1000, -1000, 1000.0},
    };
    Buffer* primary = nullptr;
    DSBUFFERDESC pdesc;
    pdesc.dwSize = 36;
    pdesc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME;
    ASSERT_EQ(ds_->CreateSoundBuffer(&pdesc, &primary, nullptr), DS_OK);
    Buffer* b = Make(1, 44100, 2000);
    Fill(b, 10000);
    b->Play(0, 0, DSBPLAY_LOOPING);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        ASSERT_EQ(b->SetVolume(c.volume), DS_OK);
        ASSERT_EQ(primary->SetVolume(c.primary), DS_OK);
        LONG read = 1;
        EXPECT_EQ(b->GetVolume(&read), DS_OK);
        EXPECT_EQ(read, c.volume);
        const auto out = Mix(64);
        // Sample 10 is the left channel of frame 5, clear of the first frame.
        EXPECT_NEAR(out[10], c.expected, 1.0);
        EXPECT_EQ(out[10], out[11]);  // mono goes to both channels
    }
    // Only 0 down to -10000 is accepted.
    EXPECT_EQ(b->SetVolume(1), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->SetVolume(-10001), DSERR_INVALIDPARAM);
    b->Release();
    primary->Release();
}

TEST_F(ManualDevice, FrequencyResamplesAndRefusesOutOfRange) {
    Buffer* b = Make(1, 22050, 2000);
    // A ramp: sample i holds 10 * i.
    void *p1, *p2;
    DWORD n1, n2;
    ASSERT_EQ(b->Lock(0, 2000, &p1, &n1, &p2, &n2, 0), DS_OK);
    for (DWORD i = 0; i < 1000; ++i) static_cast<std::int16_t*>(p1)[i] = static_cast<std::int16_t>(10 * i);
    b->Unlock(p1, n1, p2, n2);
    b->Play(0, 0, DSBPLAY_LOOPING);
    // The source moves half a frame per output frame, so 100 output frames advance 50 mono frames,
    // or 100 bytes. Output frame 1 falls at source frame 0.5, between 0 and 10, giving 5. Output
    // 40 is source 20, which is 200, and output 41 is source 20.5, which is 205.
    auto out = Mix(100);  // 22.05 kHz at 44.1: half a frame per output frame
    EXPECT_EQ(Cursor(b), 100u);
    EXPECT_EQ(out[2 * 1], 5);  // halfway between 0 and 10
    EXPECT_EQ(out[2 * 40], 200);
    EXPECT_EQ(out[2 * 41], 205);

    const struct {
        DWORD frequency;
        HRESULT result;
    } cases[] = {{99, DSERR_INVALIDPARAM}, {100, DS_OK}, {200000, DS_OK},
                 {200001, DSERR_INVALIDPARAM}, {88200, DS_OK}, {DSBFREQUENCY_ORIGINAL, DS_OK}};
    for (const auto& c : cases) EXPECT_EQ(b->SetFrequency(c.frequency), c.result) << c.frequency;
    DWORD f = 0;
    EXPECT_EQ(b->GetFrequency(&f), DS_OK);
    EXPECT_EQ(f, 22050u);  // original
    b->SetFrequency(88200);
    b->SetCurrentPosition(0);
    // At 88200 each output frame covers two source frames, so 100 output frames advance 200
    // frames, or 400 bytes. Output 10 lands on source frame 20, which holds 200.
    out = Mix(100);  // two source frames per output frame
    EXPECT_EQ(Cursor(b), 400u);
    EXPECT_EQ(out[2 * 10], 200);
    b->Release();
}

TEST_F(ManualDevice, BufferCreationChecksItsDescription) {
    WAVEFORMATEX good = Pcm16(2, 44100);
    WAVEFORMATEX badAlign = good;
    badAlign.nBlockAlign = 3;
    WAVEFORMATEX eightBit = Pcm16(1, 44100);
    eightBit.wBitsPerSample = 8;
    eightBit.nBlockAlign = 1;
    WAVEFORMATEX sixChannels = Pcm16(6, 44100);
    const struct {
        DWORD size;
        DWORD bytes;
        const WAVEFORMATEX* format;
        HRESULT result;
    } cases[] = {
        {36, 1024, &good, DS_OK},          {20, 1024, &good, DS_OK},
        {40, 1024, &good, DSERR_INVALIDPARAM}, {36, 0, &good, DSERR_INVALIDPARAM},
        {36, 2, &good, DSERR_INVALIDPARAM},   {36, 1024, nullptr, DSERR_INVALIDPARAM},
        {36, 1024, &badAlign, DSERR_BADFORMAT}, {36, 1024, &eightBit, DSERR_BADFORMAT},
        {36, 1024, &sixChannels, DSERR_BADFORMAT},
    };
    for (const auto& c : cases) {
        DSBUFFERDESC desc;
        desc.dwSize = c.size;
        desc.dwFlags = kStreamFlags;
        desc.dwBufferBytes = c.bytes;
        desc.lpwfxFormat = c.format;
        Buffer* b = nullptr;
        EXPECT_EQ(ds_->CreateSoundBuffer(&desc, &b, nullptr), c.result) << c.size << " " << c.bytes;
        // The out pointer is set only when creation succeeds.
        EXPECT_EQ(b != nullptr, c.result == DS_OK);
        if (b) b->Release();
    }
}

TEST_F(ManualDevice, PrimaryFormatNeedsPriorityLevelAndSetsTheMixRate) {
    Buffer* primary = nullptr;
    DSBUFFERDESC pdesc;
    pdesc.dwSize = 36;
    pdesc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME;
    ASSERT_EQ(ds_->CreateSoundBuffer(&pdesc, &primary, nullptr), DS_OK);
    // At the normal level the primary buffer's format cannot be changed.
    ASSERT_EQ(ds_->SetCooperativeLevel(nullptr, DSSCL_NORMAL), DS_OK);
    WAVEFORMATEX f = Pcm16(2, 22050);
    EXPECT_EQ(primary->SetFormat(&f), DSERR_PRIOLEVELNEEDED);
    ASSERT_EQ(ds_->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
    EXPECT_EQ(primary->SetFormat(&f), DS_OK);
    WAVEFORMATEX read;
    EXPECT_EQ(primary->GetFormat(&read), DS_OK);
    EXPECT_EQ(read.nSamplesPerSec, 22050u);
    // 22050 frames a second at 4 bytes a stereo frame is 88200.
    EXPECT_EQ(read.nAvgBytesPerSec, 88200u);
    // A 44.1 kHz buffer now moves two frames per mixed frame.
    Buffer* b = Make(2, 44100, 4000);
    b->Play(0, 0, DSBPLAY_LOOPING);
    Mix(100);
    // A 44.1 kHz buffer on a 22.05 kHz mix moves two frames per mixed frame, so 100 mixed frames
    // make 200 frames of 4 bytes, or 800.
    EXPECT_EQ(Cursor(b), 800u);
    b->Release();
    primary->Release();
}

// A real device through SDL's dummy driver: enumeration, creation, and
// releasing buffers while the audio callback mixes them.
TEST(DsoundDevice, DummyDriverPlaysAndBuffersReleaseWhilePlaying) {
    // Set before enumeration and creation so that SDL opens its dummy driver.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::vector<std::string> names;
    std::vector<bool> nullGuid;
    ASSERT_EQ(DirectSoundEnumerate([&](const GUID* g, const std::string& d) {
                  names.push_back(d);
                  nullGuid.push_back(g == nullptr);
                  return true;
              }),
              DS_OK);
    ASSERT_FALSE(names.empty());
    // The first device listed has a null GUID.
    EXPECT_TRUE(nullGuid[0]);
    EXPECT_FALSE(names[0].empty());

    DirectSound* ds = nullptr;
    ASSERT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DS_OK);
    GUID bogus;
    bogus.data1 = 77;
    DirectSound* none = nullptr;
    // An unknown GUID fails with DSERR_NODRIVER and leaves the out pointer null.
    EXPECT_EQ(DirectSoundCreate8(&bogus, &none, nullptr), DSERR_NODRIVER);
    EXPECT_EQ(none, nullptr);

    const WAVEFORMATEX f = Pcm16(2, 44100);
    DSBUFFERDESC desc;
    desc.dwSize = 36;
    desc.dwFlags = kStreamFlags;
    // 4410 stereo frames of 4 bytes is 0.1 s at 44.1 kHz.
    desc.dwBufferBytes = 4410 * 4;
    desc.lpwfxFormat = &f;
    // Wait until the callback has certainly passed offset 0 of a buffer.
    Buffer* b = nullptr;
    ASSERT_EQ(ds->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
    Notify* notify = nullptr;
    ASSERT_EQ(b->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)), DS_OK);
    win::Event zero(false);
    const DSBPOSITIONNOTIFY at0{0, &zero};
    ASSERT_EQ(notify->SetNotificationPositions(1, &at0), DS_OK);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_TRUE(zero.Wait(2000));
    EXPECT_TRUE(zero.Wait(2000));  // looped round (0.1 s buffer)
    b->Stop();
    notify->Release();
    b->Release();

    // In each of 20 rounds, 8 buffers start looping and are released about 2 ms later without
    // Stop, while the device's callback may still be mixing them.
    for (int round = 0; round < 20; ++round) {
        std::vector<Buffer*> playing;
        for (int i = 0; i < 8; ++i) {
            Buffer* p = nullptr;
            ASSERT_EQ(ds->CreateSoundBuffer(&desc, &p, nullptr), DS_OK);
            p->Play(0, 0, DSBPLAY_LOOPING);
            playing.push_back(p);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        for (Buffer* p : playing) p->Release();
    }
    ds->Release();
}

}  // namespace
