/*
 * Tests the sound base's choice of device by description, its start and stop, the primary format
 * it reads from its settings text, and the primary volume it puts back at Term. Fixture tests
 * start it through StartSoundBase. They make buffers with StreamDesc, then fill and mix them by
 * hand through the manual device, whose first output sample shows the volume applied.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SoundTestSupport.h"

namespace {

using namespace soundtest;

// A looping stream buffer description for the given format; 4 * 44100 is 176400 bytes, or 44100
// frames at a 4-byte block.
dsound::DSBUFFERDESC StreamDesc(const dsound::WAVEFORMATEX* format) {
    dsound::DSBUFFERDESC desc;
    desc.dwSize = 36;
    desc.dwFlags = 0x181A8;
    desc.dwBufferBytes = 4 * 44100;
    desc.lpwfxFormat = format;
    return desc;
}

class DXSoundBaseTest : public SoundBaseFixture {
protected:
    // Runs after the base fixture's own tear-down and sets the manual primary volume back to full,
    // so no test inherits another's level.
    void TearDown() override {
        SoundBaseFixture::TearDown();
        dsound::SetManualPrimaryVolume(dsound::DSBVOLUME_MAX);
    }
};

// FindDevice returns the index of the first exact, case-sensitive match, or -1.
TEST(DXSoundBaseDevice, TheNamedDeviceIsTheFirstWithExactlyThatDescription) {
    const std::vector<std::u16string> devices = {u"Primary Sound Driver", u"", u"Speakers", u"Speakers"};
    const struct {
        const char16_t* wanted;
        int expected;
    } cases[] = {
        {u"Speakers", 2},  // the first of two alike
        {u"Primary Sound Driver", 0},
        {u"speakers", -1},  // letter case counts
        {u"Speakers ", -1},
        {u"", -1},  // empty: always the default device, never the one without a description
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DXSoundBase::FindDevice(devices, c.wanted), c.expected);
    }
    // An empty device list finds nothing.
    EXPECT_EQ(DXSoundBase::FindDevice({}, u"Speakers"), -1);
}

TEST_F(DXSoundBaseTest, TermPutsBackThePrimaryVolumeFoundAtInit) {
    // Volumes are in hundredths of a decibel, so -2000 is -20 dB, a factor of 0.1: the
    // 10000-valued samples mix to 1000.
    dsound::SetManualPrimaryVolume(-2000);  // the system's level when the program starts
    StartSoundBase(true);
    dsound::WAVEFORMATEX pcm = DXSoundBase::GetPrimaryFormat();
    const dsound::DSBUFFERDESC desc = StreamDesc(&pcm);
    dsound::Buffer* buffer = nullptr;
    ASSERT_TRUE(DXSoundBase::CreateBuffer(&desc, &buffer));
    void* p1 = nullptr;
    win::DWORD n1 = 0;
    ASSERT_EQ(buffer->Lock(0, 0, &p1, &n1, nullptr, nullptr, dsound::DSBLOCK_ENTIREBUFFER), dsound::DS_OK);
    std::fill_n(static_cast<std::int16_t*>(p1), n1 / 2, std::int16_t{10000});
    ASSERT_EQ(buffer->Unlock(p1, n1, nullptr, 0), dsound::DS_OK);
    ASSERT_EQ(buffer->Play(0, 0, dsound::DSBPLAY_LOOPING), dsound::DS_OK);
    // Mixes 16 stereo frames of the looping buffer and returns the first sample, the level heard
    // at the current primary volume.
    auto level = [] {
        std::int16_t out[2 * 16] = {};
        EXPECT_EQ(dsound::MixManualDevice(out, 16), dsound::DS_OK);
        return static_cast<int>(out[0]);
    };
    EXPECT_NEAR(level(), 1000, 1);
    dsound::SetManualPrimaryVolume(-600);  // moved while the program runs
    // At -600 (-6 dB, a factor of about 0.501), 10000 mixes to 5012.
    EXPECT_NEAR(level(), 5012, 1);
    // The buffer outlives Term only so that the device can still be heard.
    DXSoundBase::Term();
    // Term restored -2000 (found at Init), not the -600 set later.
    EXPECT_NEAR(level(), 1000, 1);
    buffer->Release();
}

TEST_F(DXSoundBaseTest, ReadsThePrimaryFormatWithDefaultsAndStartsOnce) {
    // Only the rate is given; the rest comes from defaults, and the average rate is 22050 * 4 =
    // 88200 bytes per second.
    StartSoundBase(false, "[SamplePerSec]=\"22050\"\r\n");
    const dsound::WAVEFORMATEX f = DXSoundBase::GetPrimaryFormat();
    EXPECT_EQ(f.wFormatTag, 1);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nSamplesPerSec, 22050u);
    EXPECT_EQ(f.nBlockAlign, 4);
    EXPECT_EQ(f.nAvgBytesPerSec, 88200u);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_FALSE(DXSoundBase::Init());  // already running
    EXPECT_TRUE(DXSoundBase::IsInitialized());

    dsound::WAVEFORMATEX pcm = f;
    const dsound::DSBUFFERDESC desc = StreamDesc(&pcm);
    dsound::Buffer* buffer = nullptr;
    ASSERT_TRUE(DXSoundBase::CreateBuffer(&desc, &buffer));
    buffer->Release();
    DXSoundBase::Term();
    // After Term no buffer can be made.
    EXPECT_FALSE(DXSoundBase::CreateBuffer(&desc, &buffer));
}

TEST_F(DXSoundBaseTest, FailsWithoutItsSettingsFileOrWithAFormatTheDeviceRefuses) {
    // Selects SDL's dummy audio driver, so no sound hardware is needed.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(LoadEngineIni());
    SetPackSettingsReader(nullptr);
    EXPECT_FALSE(DXSoundBase::Init());  // no settings file to read
    dsound::WAVEFORMATEX pcm;
    const dsound::DSBUFFERDESC desc = StreamDesc(&pcm);
    dsound::Buffer* buffer = nullptr;
    EXPECT_FALSE(DXSoundBase::CreateBuffer(&desc, &buffer));

    SoundIniText() = "[BitsPerSample]=\"12\"\r\n";  // no device plays 12-bit samples
    SetPackSettingsReader(&ServeSoundIni);
    EXPECT_FALSE(DXSoundBase::Init());
    EXPECT_FALSE(DXSoundBase::IsInitialized());
    // A failed start holds nothing: a good settings file then starts it.
    SoundIniText() = "[Channels]=\"1\"\r\n[BlockAlign]=\"2\"\r\n";
    EXPECT_TRUE(DXSoundBase::Init());
    EXPECT_EQ(DXSoundBase::GetPrimaryFormat().nChannels, 1);
}

}  // namespace
