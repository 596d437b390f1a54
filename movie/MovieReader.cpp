/*
 * Wraps the synchronous reader. Open creates it, feeds it the stream through an adapter, reads the
 * duration and stream numbers from the header, picks the video output format that matches the
 * requested subtype, and selects which streams are read; any failure releases everything again.
 * After that, GetNextSample hands out one decoded sample at a time, SetRange restarts reading at a
 * position, and Close ends the reader.
 */
#include "movie/MovieReader.h"

#include "packfile/StreamFile.h"

MovieReader::MovieReader() = default;

MovieReader::~MovieReader() { ReleaseReader(); }

// The reader is dropped before the stream adapter it was given.
void MovieReader::ReleaseReader() {
    videoType_.reset();
    audioType_.reset();
    reader_.reset();
    adapter_.Reset();
}

bool MovieReader::SetVideoSubtype(const wmf::GUID& subtype) {
    videoSubtype_ = subtype;
    return true;
}

bool MovieReader::Open(StreamFile* stream) {
    if (win::FAILED(wmf::WMCreateSyncReader(&reader_)) || !reader_) return false;
    if (!OpenStream(stream) || !ReadHeader() || !SetOutputFormats() || !SelectStreams()) {
        ReleaseReader();
        return false;
    }
    return true;
}

bool MovieReader::OpenStream(StreamFile* stream) {
    if (!stream) return false;
    adapter_.Assign(new IStreamAdapter(stream));
    if (win::FAILED(reader_->OpenStream(adapter_.Get()))) return false;
    endOfStream_ = false;
    return true;
}

bool MovieReader::ReadHeader() {
    // Stream number 0 asks for the file-level attribute.
    win::WORD streamZero = 0;
    wmf::WMT_ATTR_DATATYPE type{};
    std::uint64_t duration = 0;
    win::WORD length = sizeof duration;
    // The type must be a QWORD so the 8 bytes read into duration hold one whole value.
    if (win::FAILED(reader_->GetAttributeByName(&streamZero, u"Duration", &type,
                                                reinterpret_cast<win::BYTE*>(&duration), &length)) ||
        type != wmf::WMT_TYPE_QWORD)
        return false;
    duration_ = duration;

    win::DWORD count = 0;
    if (win::FAILED(reader_->GetStreamCount(&count))) return false;
    // Only the first video stream and the first audio stream are kept; 0 marks that none was
    // found.
    videoStream_ = audioStream_ = 0;
    for (win::DWORD i = 0; i < count; ++i) {
        wmf::StreamConfig config;
        win::WORD number = 0;
        wmf::GUID streamType;
        if (win::FAILED(reader_->GetStream(i, &config)) || win::FAILED(config.GetStreamNumber(&number)) ||
            win::FAILED(config.GetStreamType(&streamType)))
            return false;
        if (streamType == wmf::WMMEDIATYPE_Video && videoStream_ == 0) videoStream_ = number;
        if (streamType == wmf::WMMEDIATYPE_Audio && audioStream_ == 0) audioStream_ = number;
    }

    // -1 marks a stream without an output; SetOutputFormats skips the video when it is -1.
    videoOutput_ = audioOutput_ = -1;
    win::DWORD output = 0;
    if (videoStream_ != 0) {
        if (win::FAILED(reader_->GetOutputNumberForStream(videoStream_, &output))) return false;
        videoOutput_ = static_cast<int>(output);
    }
    if (audioStream_ != 0) {
        if (win::FAILED(reader_->GetOutputNumberForStream(audioStream_, &output))) return false;
        audioOutput_ = static_cast<int>(output);
    }
    return true;
}

bool MovieReader::SetOutputFormats() {
    // A missing match is not an error here; GetVideoInfo then returns false, and the player treats
    // the movie as failed.
    if (videoSubtype_ != wmf::GUID_NULL && videoOutput_ >= 0) {
        auto found = FindOutputFormat(static_cast<win::DWORD>(videoOutput_), videoSubtype_, wmf::FORMAT_VideoInfo);
        if (found) videoType_ = std::move(found);
    }
    return true;
}

std::unique_ptr<wmf::WM_MEDIA_TYPE> MovieReader::FindOutputFormat(win::DWORD output, const wmf::GUID& subtype,
                                                                  const wmf::GUID& formatType) {
    win::DWORD count = 0;
    if (win::FAILED(reader_->GetOutputFormatCount(output, &count))) return nullptr;
    // Takes the first format in order whose subtype and format type both match, and sets it as the
    // output's properties; any failing call ends the search with null.
    for (win::DWORD i = 0; i < count; ++i) {
        std::unique_ptr<wmf::OutputMediaProps> props;
        auto type = std::make_unique<wmf::WM_MEDIA_TYPE>();
        if (win::FAILED(reader_->GetOutputFormat(output, i, &props)) || win::FAILED(props->GetMediaType(type.get())))
            return nullptr;
        if (type->subtype == subtype && type->formattype == formatType) {
            if (win::FAILED(reader_->SetOutputProps(output, props.get()))) return nullptr;
            return type;
        }
    }
    return nullptr;
}

bool MovieReader::SelectStreams() {
    struct Choice {
        win::WORD stream;
        const wmf::GUID& subtype;
    } choices[] = {{videoStream_, videoSubtype_}, {audioStream_, audioSubtype_}};
    for (const Choice& c : choices) {
        if (c.stream == 0) continue;
        // A stream whose subtype equals GUID_NULL is deselected, and all other found streams are
        // turned on.
        const wmf::WMT_STREAM_SELECTION selection = c.subtype != wmf::GUID_NULL ? wmf::WMT_ON : wmf::WMT_OFF;
        if (win::FAILED(reader_->SetStreamsSelected(1, &c.stream, &selection)) ||
            win::FAILED(reader_->SetReadStreamSamples(c.stream, 0)))
            return false;
    }
    return true;
}

bool MovieReader::GetDuration(std::uint64_t* duration) {
    *duration = duration_;
    return true;
}

bool MovieReader::GetVideoInfo(const wmf::VIDEOINFOHEADER** info) {
    if (!videoType_) return false;
    *info = &videoType_->videoInfo;
    return true;
}

bool MovieReader::GetNextSample(win::WORD streamNumber, RefPtr<MovieSample>* sample) {
    if (!reader_) return false;
    RefPtr<MovieSample> s(new MovieSample);
    // The reader fills the fresh sample in place; on failure the caller's pointer is left
    // untouched.
    const win::HRESULT hr = reader_->GetNextSample(streamNumber, &s->buffer_, &s->time_, &s->duration_, &s->flags_,
                                                   &s->outputNumber_, &s->streamNumber_);
    // End of stream is recorded before the failure is returned, so IsEndOfStream tells the end
    // apart from other errors.
    if (hr == wmf::NS_E_NO_MORE_SAMPLES) endOfStream_ = true;
    if (win::FAILED(hr)) return false;
    *sample = std::move(s);
    return true;
}

bool MovieReader::SetRange(std::uint64_t start) {
    // The end argument 0 keeps reading to the end of the movie.
    return reader_ && win::SUCCEEDED(reader_->SetRange(start, 0));
}

bool MovieReader::Close() {
    return reader_ && win::SUCCEEDED(reader_->Close());
}
