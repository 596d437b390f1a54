#pragma once
// The source of every clip: an optional intro played once, then a main part
// played once, n times or endlessly. Each part is an OggVorbisSource reading
// its own pack stream; the intro's blocks play in the main part's format.
//
// Threads: no lock of its own. Open, SetLoopCount and WaitPrepared come from
// the clip's caller, everything else from the player's thread; the
// intro-finished flag is written only by GetNextSample.
#include "sound/SoundSource.h"

class IntroLoopSource final : public SoundSource {
public:
    IntroLoopSource() = default;
    ~IntroLoopSource() override;

    // Pack paths with their extension; `intro` may be null. A missing intro
    // is no error; false when the main part cannot be opened.
    bool Open(const char16_t* main, const char16_t* intro);

    bool IsReady() override;
    bool GetFormat(const dsound::WAVEFORMATEX** format) override;
    bool SetLoopCount(int count) override;
    int GetLoopCount() override;
    bool GetLength(std::int64_t* frames) override;
    bool Seek(std::int64_t frames) override;
    bool IsPrepared() override;
    bool WaitPrepared() override;
    bool IsEnd() override;
    bool GetNextSample(RefPtr<MediaSample>* sample) override;
    bool GetDuration(std::int64_t* frames) override;
    bool IsOpened() override;

private:
    static constexpr int kStreamPriority = 7;

    // Opens one part into `stream` and `decoder`; the decoder's Open result.
    static bool OpenPart(const char16_t* path, RefPtr<StreamFile>* stream, RefPtr<SoundDecoder>* decoder);

    RefPtr<SoundDecoder> main_;
    RefPtr<SoundDecoder> intro_;
    RefPtr<StreamFile> mainStream_;
    RefPtr<StreamFile> introStream_;
    bool introFinished_ = true;
};
