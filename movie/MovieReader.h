#pragma once
// Decoded movie frames from a read-ahead stream, through the synchronous
// reader. Every call is made on the movie's decode thread.
#include <cstdint>
#include <memory>

#include "core/RefObject.h"
#include "movie/IStreamAdapter.h"
#include "platform/wmf.h"

class StreamFile;

// One decoded sample as the reader handed it out.
class MovieSample : public RefObject {
public:
    std::uint64_t GetTime() const { return time_; }
    // The sample's bytes, shared with the caller.
    std::shared_ptr<wmf::NSSBuffer> GetBuffer() const { return buffer_; }

private:
    friend class MovieReader;
    std::shared_ptr<wmf::NSSBuffer> buffer_;
    std::uint64_t time_ = 0;      // 100-ns units
    std::uint64_t duration_ = 0;  // 100-ns units
    win::DWORD flags_ = 0;
    win::DWORD outputNumber_ = 0;
    win::WORD streamNumber_ = 0;
};

class MovieReader : public RefObject {
public:
    MovieReader();
    ~MovieReader() override;

    // The uncompressed video format wanted; without one the video is not read.
    bool SetVideoSubtype(const wmf::GUID& subtype);
    // False for a stream that is not a movie the reader can play; everything
    // made on the way is released again.
    bool Open(StreamFile* stream);
    bool GetDuration(std::uint64_t* duration);
    bool IsEndOfStream() const { return endOfStream_; }
    // The chosen video output's format; false when no output had the wanted one.
    // The header stays owned by the reader.
    bool GetVideoInfo(const wmf::VIDEOINFOHEADER** info);
    // streamNumber 0 takes any selected stream.
    bool GetNextSample(win::WORD streamNumber, RefPtr<MovieSample>* sample);
    // Reading goes on from `start` (100-ns units) to the end.
    bool SetRange(std::uint64_t start);
    bool Close();

private:
    bool OpenStream(StreamFile* stream);
    bool ReadHeader();
    bool SetOutputFormats();
    std::unique_ptr<wmf::WM_MEDIA_TYPE> FindOutputFormat(win::DWORD output, const wmf::GUID& subtype,
                                                         const wmf::GUID& formatType);
    bool SelectStreams();
    void ReleaseReader();

    wmf::GUID videoSubtype_;
    wmf::GUID audioSubtype_;  // never set: the movie's sound is not played
    std::uint64_t duration_ = 0;
    int videoOutput_ = -1;
    int audioOutput_ = -1;
    win::WORD videoStream_ = 0;
    win::WORD audioStream_ = 0;
    std::unique_ptr<wmf::WM_MEDIA_TYPE> videoType_;
    std::unique_ptr<wmf::WM_MEDIA_TYPE> audioType_;
    bool endOfStream_ = false;
    RefPtr<IStreamAdapter> adapter_;
    std::unique_ptr<wmf::SyncReader> reader_;
};
