/*
 * Chains two decoders: the intro is read until its GetNextSample fails, and then the main part.
 * introFinished_ starts true and is cleared only when an intro opens, so the code guarded by it
 * touches intro_ only when an intro is present. Lengths and durations are the sums of both parts,
 * and the state queries need both parts. Seek splits one position between the intro and the main
 * part.
 */
#include "sound/IntroLoopSource.h"

#include "packfile/FileSystem.h"
#include "packfile/StreamFile.h"
#include "sound/OggVorbisSource.h"

// The decoders are released before the streams they read.
IntroLoopSource::~IntroLoopSource() {
    // Decoder threads stop before their streams go.
    intro_.Reset();
    main_.Reset();
    introStream_.Reset();
    mainStream_.Reset();
}

bool IntroLoopSource::OpenPart(const char16_t* path, RefPtr<StreamFile>* stream,
                               RefPtr<SoundDecoder>* decoder) {
    stream->Attach(OpenStreamFile(path, 0));
    if (!*stream) return false;
    // The decoder is made only once the stream has opened. When its Open fails, both remain set.
    decoder->Assign(new OggVorbisSource());
    (*stream)->SetPriority(kStreamPriority);
    return (*decoder)->Open(stream->Get());
}

bool IntroLoopSource::Open(const char16_t* main, const char16_t* intro) {
    // A failed intro leaves introFinished_ true, so playback starts with the main part.
    if (intro && OpenPart(intro, &introStream_, &intro_)) {
        intro_->SetLoopCount(1);
        introFinished_ = false;
    }
    if (!main) return false;
    if (!OpenPart(main, &mainStream_, &main_)) {
        if (!main_) mainStream_.Reset();
        return false;
    }
    return true;
}

bool IntroLoopSource::IsReady() {
    if (!main_) return false;
    return main_->IsReady() && (!intro_ || intro_->IsReady());
}

bool IntroLoopSource::GetFormat(const dsound::WAVEFORMATEX** format) {
    if (!main_) return false;
    return main_->GetFormat(format);
}

bool IntroLoopSource::SetLoopCount(int count) {
    if (!main_) return false;
    // The intro stays at one pass whatever count is given.
    if (intro_) intro_->SetLoopCount(1);
    return main_->SetLoopCount(count);
}

int IntroLoopSource::GetLoopCount() { return main_ ? main_->GetLoopCount() : 0; }

bool IntroLoopSource::GetLength(std::int64_t* frames) {
    if (!main_) return false;
    std::int64_t introLength = 0, mainLength = 0;
    const bool introOk = !intro_ || intro_->GetLength(&introLength);
    const bool mainOk = main_->GetLength(&mainLength);
    *frames = introLength + mainLength;
    return introOk && mainOk;
}

bool IntroLoopSource::Seek(std::int64_t frames) {
    if (!main_) return false;
    bool ok = true;
    // The intro seeks to the whole position. The main part then gets the position less the intro's
    // duration. Example: intro 1000 frames, main 3000, main loop count 0: Seek(7500) gives 6500,
    // and 6500 % 3000 = 500.
    if (!introFinished_) ok = intro_->Seek(frames);
    if (intro_) {
        std::int64_t introLength = 0;
        if (!intro_->GetDuration(&introLength)) introLength = 0;
        frames -= introLength;
    }
    if (main_->GetLoopCount() == 0) {
        std::int64_t length = 0;
        if (!main_->GetDuration(&length)) length = 0;
        if (length > 0) frames %= length;  // keeps the sign: negative still means the start
    }
    return main_->Seek(frames) && ok;
}

bool IntroLoopSource::IsPrepared() {
    if (!main_) return false;
    // introFinished_ is tested first, so intro_ is dereferenced only while an intro is pending.
    return main_->IsPrepared() && (introFinished_ || intro_->IsPrepared());
}

bool IntroLoopSource::WaitPrepared() {
    if (!main_) return false;
    // The intro is waited for before the main part.
    const bool introOk = introFinished_ || intro_->WaitPrepared();
    return main_->WaitPrepared() && introOk;
}

bool IntroLoopSource::IsEnd() {
    if (!main_) return false;
    return main_->IsEnd() && (!intro_ || intro_->IsEnd());
}

bool IntroLoopSource::GetNextSample(RefPtr<MediaSample>* sample) {
    if (!main_) return false;
    if (!introFinished_) {
        // Any false from the intro, end or error, switches to the main part for good.
        if (intro_->GetNextSample(sample)) return true;
        introFinished_ = true;
    }
    return main_->GetNextSample(sample);
}

bool IntroLoopSource::GetDuration(std::int64_t* frames) {
    if (!main_) return false;
    std::int64_t introLength = 0, mainLength = 0;
    const bool introOk = !intro_ || intro_->GetDuration(&introLength);
    const bool mainOk = main_->GetDuration(&mainLength);
    *frames = introLength + mainLength;
    return introOk && mainOk;
}

bool IntroLoopSource::IsOpened() {
    if (!main_) return false;
    return main_->IsOpened() && (!intro_ || intro_->IsOpened());
}
