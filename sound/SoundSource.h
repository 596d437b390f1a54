#pragma once
// What the streaming player pulls decoded sound from. Positions and lengths
// are engine frames (1/24 s); block times are 100-ns units.
#include <cstdint>

#include "core/RefObject.h"
#include "platform/dsound.h"
#include "sound/MediaSample.h"

class StreamFile;

class SoundSource : public RefObject {
public:
    // True once the first decoding pass is done (a block decoded, or opening
    // failed). Never blocks.
    virtual bool IsReady() = 0;
    // Waits until ready; the format stays owned by the source. False when the
    // source produced no data.
    virtual bool GetFormat(const dsound::WAVEFORMATEX** format) = 0;
    // 0 endless, 1 once, n times.
    virtual bool SetLoopCount(int count) = 0;
    virtual int GetLoopCount() = 0;
    // Total length; true means endless and writes -1.
    virtual bool GetLength(std::int64_t* frames) = 0;
    // Restarts output at the position; 0 or less is the beginning.
    virtual bool Seek(std::int64_t frames) = 0;
    // Enough blocks are queued after open or seek to start playing.
    virtual bool IsPrepared() = 0;
    virtual bool WaitPrepared() = 0;
    // No further block will come.
    virtual bool IsEnd() = 0;
    // The next block, with one reference for the caller; false at the end.
    virtual bool GetNextSample(RefPtr<MediaSample>* sample) = 0;
    // Length of one pass, whatever the loop count.
    virtual bool GetDuration(std::int64_t* frames) = 0;
    virtual bool IsOpened() = 0;
};

// A source that decodes one stream.
class SoundDecoder : public SoundSource {
public:
    virtual bool Open(StreamFile* stream) = 0;
};
