#include <gtest/gtest.h>

#include "SoundTestSupport.h"

namespace {

using namespace soundtest;

dsound::DSBUFFERDESC StreamDesc(const dsound::WAVEFORMATEX* format) {
    dsound::DSBUFFERDESC desc;
    desc.dwSize = 36;
    desc.dwFlags = 0x181A8;
    desc.dwBufferBytes = 4 * 44100;
    desc.lpwfxFormat = format;
    return desc;
}

class DXSoundBaseTest : public SoundBaseFixture {};

TEST_F(DXSoundBaseTest, ReadsThePrimaryFormatWithDefaultsAndStartsOnce) {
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
    EXPECT_FALSE(DXSoundBase::CreateBuffer(&desc, &buffer));
}

TEST_F(DXSoundBaseTest, FailsWithoutItsSettingsFileOrWithAFormatTheDeviceRefuses) {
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
