#include "platform/wmf.h"

#include <cerrno>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace wmf {

bool operator==(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

namespace {

constexpr AVRational kTime100ns{1, 10000000};
constexpr int kIoBufferSize = 64 * 1024;
// Larger frames are refused: six queued frames must stay a modest allocation.
constexpr int kMaxFrameSide = 4096;
// Tries of a keyframe seek, each starting further back, before reading from the start.
constexpr int kMaxSeekTries = 8;
// Frame buffers get this much slack past their length for vector stores.
constexpr DWORD kBufferSlack = 64;
constexpr DWORD kBufferAlign = 64;

constexpr DWORD MakeFourCC(char a, char b, char c, char d) {
    return static_cast<DWORD>(static_cast<unsigned char>(a)) |
           (static_cast<DWORD>(static_cast<unsigned char>(b)) << 8) |
           (static_cast<DWORD>(static_cast<unsigned char>(c)) << 16) |
           (static_cast<DWORD>(static_cast<unsigned char>(d)) << 24);
}
constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_BITFIELDS = 3;

struct OutputFormat {
    const GUID* subtype;
    AVPixelFormat pixelFormat;
    WORD bitCount;
    DWORD compression;
    bool bottomUp;
    bool packedYuv;  // two pixels share their chroma: even widths only
};

// In the order the output enumerates them; the first is the default.
const OutputFormat kOutputFormats[] = {
    {&MEDIASUBTYPE_RGB32, AV_PIX_FMT_BGRA, 32, BI_RGB, true, false},
    {&MEDIASUBTYPE_RGB565, AV_PIX_FMT_RGB565LE, 16, BI_BITFIELDS, true, false},
    {&MEDIASUBTYPE_YUY2, AV_PIX_FMT_YUYV422, 16, MakeFourCC('Y', 'U', 'Y', '2'), false, true},
    {&MEDIASUBTYPE_UYVY, AV_PIX_FMT_UYVY422, 16, MakeFourCC('U', 'Y', 'V', 'Y'), false, true},
};

// Spare frame buffers a pool keeps: enough for the player's queue, the frame
// on show and the one being decoded.
constexpr std::size_t kSpareBuffers = 8;

// Frame buffers of one length, reused: a sample's buffer comes back here when
// its last holder lets go, so decoding a frame allocates nothing once the
// player's queue is full. Shared by the reader and every sample it delivered,
// so it lives until the last of them is gone.
class FramePool : public std::enable_shared_from_this<FramePool> {
public:
    std::shared_ptr<NSSBuffer> Take(DWORD length) {
        std::unique_ptr<NSSBuffer> buffer;
        std::vector<std::unique_ptr<NSSBuffer>> stale;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (length != length_) {
                stale.swap(spare_);
                length_ = length;
            } else if (!spare_.empty()) {
                buffer = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        if (!buffer) buffer = std::make_unique<NSSBuffer>(length);
        // The deleter runs on whichever thread drops the last reference.
        return std::shared_ptr<NSSBuffer>(buffer.release(),
                                          [pool = shared_from_this()](NSSBuffer* b) { pool->Return(b); });
    }

private:
    void Return(NSSBuffer* returned) {
        std::unique_ptr<NSSBuffer> buffer(returned);
        DWORD length = 0;
        buffer->GetLength(&length);
        std::lock_guard<std::mutex> lock(mutex_);
        if (length == length_ && spare_.size() < kSpareBuffers) spare_.push_back(std::move(buffer));
    }

    // Owner: the pool; lock: mutex_. Taken from on the reader's thread,
    // returned to from the threads that held the samples.
    std::mutex mutex_;
    std::vector<std::unique_ptr<NSSBuffer>> spare_;
    DWORD length_ = 0;
};

}  // namespace

NSSBuffer::NSSBuffer(DWORD length)
    : storage_(new BYTE[static_cast<std::size_t>(length) + kBufferSlack + kBufferAlign]), length_(length) {
    auto address = reinterpret_cast<std::uintptr_t>(storage_.get());
    data_ = storage_.get() + ((kBufferAlign - address % kBufferAlign) % kBufferAlign);
}

HRESULT NSSBuffer::GetBufferAndLength(BYTE** buffer, DWORD* length) {
    if (!buffer || !length) return win::E_POINTER;
    *buffer = data_;
    *length = length_;
    return win::S_OK;
}

HRESULT NSSBuffer::GetBuffer(BYTE** buffer) {
    if (!buffer) return win::E_POINTER;
    *buffer = data_;
    return win::S_OK;
}

HRESULT NSSBuffer::GetLength(DWORD* length) {
    if (!length) return win::E_POINTER;
    *length = length_;
    return win::S_OK;
}

HRESULT StreamConfig::GetStreamNumber(WORD* number) const {
    if (!number) return win::E_POINTER;
    *number = streamNumber;
    return win::S_OK;
}

HRESULT StreamConfig::GetStreamType(GUID* type) const {
    if (!type) return win::E_POINTER;
    *type = streamType;
    return win::S_OK;
}

HRESULT OutputMediaProps::GetMediaType(WM_MEDIA_TYPE* type) const {
    if (!type) return win::E_POINTER;
    *type = type_;
    return win::S_OK;
}

struct SyncReader::Impl {
    ~Impl() { Close(); }

    IStream* stream = nullptr;
    QWORD streamSize = 0;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* sws = nullptr;
    // Dropped at Close: its spare buffers go once the last sample is released.
    std::shared_ptr<FramePool> buffers;
    AVPacket* packet = nullptr;
    // result: the frame being delivered; pending: decoded ahead and not yet
    // delivered; candidate: during a seek, the latest frame not after the target.
    AVFrame* result = nullptr;
    AVFrame* pending = nullptr;
    AVFrame* candidate = nullptr;
    bool hasPending = false;

    int streamIndex = -1;
    AVRational timeBase{1, 1000};
    WORD streamNumber = 0;
    int width = 0;
    int height = 0;
    QWORD duration = 0;
    std::int64_t frameTime = 0;  // average, 100-ns; 0 when unknown
    std::size_t outputFormat = 0;
    bool videoSelected = true;

    bool inputEnded = false;  // demuxer exhausted, decoder told to drain
    bool atEnd = false;       // NS_E_NO_MORE_SAMPLES until the next SetRange
    bool seeking = false;     // the next delivery skips to seekTarget
    QWORD seekTarget = 0;
    QWORD rangeEnd = 0;       // 0: to the end
    std::int64_t lastTime = 0;

    bool IsOpen() const { return codec != nullptr; }

    static int ReadPacket(void* opaque, uint8_t* buffer, int size) {
        auto* self = static_cast<Impl*>(opaque);
        ULONG got = 0;
        if (size <= 0) return 0;
        if (win::FAILED(self->stream->Read(buffer, static_cast<ULONG>(size), &got))) return AVERROR(EIO);
        if (got == 0) return AVERROR_EOF;
        return got > static_cast<ULONG>(size) ? size : static_cast<int>(got);
    }

    static int64_t SeekPacket(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<Impl*>(opaque);
        whence &= ~AVSEEK_FORCE;
        if (whence == AVSEEK_SIZE) return static_cast<int64_t>(self->streamSize);
        DWORD origin = STREAM_SEEK_SET;
        if (whence == SEEK_CUR) origin = STREAM_SEEK_CUR;
        else if (whence == SEEK_END) origin = STREAM_SEEK_END;
        else if (whence != SEEK_SET) return AVERROR(EINVAL);
        QWORD position = 0;
        if (win::FAILED(self->stream->Seek(offset, origin, &position))) return AVERROR(EIO);
        return static_cast<int64_t>(position);
    }

    void CloseDemuxer() {
        avformat_close_input(&format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    // Opens the ASF demuxer at the start of the stream and finds the first
    // video stream; every other stream is skipped unread.
    bool OpenDemuxer() {
        CloseDemuxer();
        QWORD position = 0;
        if (win::FAILED(stream->Seek(0, STREAM_SEEK_SET, &position))) return false;
        auto* ioBuffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
        if (!ioBuffer) return false;
        io = avio_alloc_context(ioBuffer, kIoBufferSize, 0, this, ReadPacket, nullptr, SeekPacket);
        if (!io) {
            av_free(ioBuffer);
            return false;
        }
        format = avformat_alloc_context();
        if (!format) return false;
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        const AVInputFormat* asf = av_find_input_format("asf");
        if (!asf || avformat_open_input(&format, nullptr, asf, nullptr) < 0) {
            format = nullptr;  // freed by the failed open
            return false;
        }
        streamIndex = -1;
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            AVStream* st = format->streams[i];
            if (streamIndex < 0 && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                streamIndex = static_cast<int>(i);
            } else {
                st->discard = AVDISCARD_ALL;
            }
        }
        return streamIndex >= 0;
    }

    bool OpenDecoder() {
        AVStream* st = format->streams[streamIndex];
        const AVCodecParameters* par = st->codecpar;
        if (par->width <= 0 || par->height <= 0 || par->width > kMaxFrameSide || par->height > kMaxFrameSide)
            return false;
        if (st->duration == AV_NOPTS_VALUE || st->duration <= 0 || st->time_base.num <= 0 ||
            st->time_base.den <= 0)
            return false;
        timeBase = st->time_base;
        duration = static_cast<QWORD>(av_rescale_q(st->duration, timeBase, kTime100ns));
        if (duration == 0) return false;
        width = par->width;
        height = par->height;
        streamNumber = static_cast<WORD>(st->id > 0 && st->id < 128 ? st->id : streamIndex + 1);
        AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
        frameTime = rate.num > 0 && rate.den > 0 ? av_rescale_q(1, av_inv_q(rate), kTime100ns) : 0;

        const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
        if (!decoder) return false;
        codec = avcodec_alloc_context3(decoder);
        if (!codec || avcodec_parameters_to_context(codec, par) < 0) return false;
        codec->pkt_timebase = timeBase;
        codec->thread_count = 1;
        if (avcodec_open2(codec, decoder, nullptr) < 0) return false;
        packet = av_packet_alloc();
        result = av_frame_alloc();
        pending = av_frame_alloc();
        candidate = av_frame_alloc();
        return packet && result && pending && candidate;
    }

    // Decodes the next video frame into `frame` and stamps its pts with its
    // time in 100-ns units. False at the end of the input. Every pass reads a
    // packet or drains the decoder, so a broken file ends instead of looping.
    bool Decode(AVFrame* frame) {
        if (!format) return false;
        for (;;) {
            int r = avcodec_receive_frame(codec, frame);
            if (r == 0) {
                if (frame->width <= 0 || frame->height <= 0 || frame->format < 0 ||
                    !sws_isSupportedInput(static_cast<AVPixelFormat>(frame->format))) {
                    av_frame_unref(frame);
                    continue;
                }
                std::int64_t ts = frame->best_effort_timestamp;
                if (ts == AV_NOPTS_VALUE) ts = frame->pts;
                std::int64_t time = ts == AV_NOPTS_VALUE ? lastTime : av_rescale_q(ts, timeBase, kTime100ns);
                if (time < 0) time = 0;
                frame->pts = time;
                lastTime = time;
                return true;
            }
            if (r == AVERROR_EOF || inputEnded) return false;
            // EAGAIN, or a decode error: either way, feed the next packet.
            r = av_read_frame(format, packet);
            if (r < 0) {
                inputEnded = true;
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            if (packet->stream_index == streamIndex) avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
        }
    }

    // The next frame in decode order, the one read ahead first.
    bool NextRaw() {
        if (hasPending) {
            std::swap(result, pending);
            hasPending = false;
            return true;
        }
        return Decode(result);
    }

    // The next frame to deliver, in `result`; after a seek, the frame that
    // covers the target comes first.
    bool NextFrame() {
        if (!seeking) return NextRaw();
        seeking = false;
        bool haveCandidate = false;
        while (NextRaw()) {
            if (static_cast<QWORD>(result->pts) <= seekTarget) {
                std::swap(candidate, result);
                haveCandidate = true;
                continue;
            }
            if (haveCandidate) {
                std::swap(pending, result);
                hasPending = true;
                std::swap(result, candidate);
            }
            return true;
        }
        if (haveCandidate) std::swap(result, candidate);
        return haveCandidate;
    }

    // Back to the first frame: the demuxer is opened afresh, which needs no
    // index and no seek support from the file.
    bool Restart() {
        avcodec_flush_buffers(codec);
        inputEnded = false;
        hasPending = false;
        if (!OpenDemuxer()) return false;
        AVStream* st = format->streams[streamIndex];
        return st->codecpar->codec_id == codec->codec_id && st->codecpar->width == width &&
               st->codecpar->height == height;
    }

    // Positions the reader so that the next frame delivered covers `start`.
    bool SeekTo(QWORD start) {
        hasPending = false;
        seeking = false;
        const std::int64_t target =
            av_rescale_q_rnd(static_cast<std::int64_t>(start), kTime100ns, timeBase, AV_ROUND_DOWN);
        std::int64_t backoff = av_rescale_q(10000000, kTime100ns, timeBase);
        std::int64_t ts = target;
        for (int tries = 0; tries < kMaxSeekTries && ts > 0 && format; ++tries) {
            if (avformat_seek_file(format, streamIndex, INT64_MIN, ts, ts, 0) < 0) break;
            avcodec_flush_buffers(codec);
            inputEnded = false;
            if (Decode(pending)) {
                hasPending = true;
                if (static_cast<QWORD>(pending->pts) <= start) {
                    seeking = true;
                    seekTarget = start;
                    return true;
                }
                hasPending = false;
            }
            // The demuxer landed after the target (or on nothing): start further back.
            ts -= backoff;
            backoff *= 2;
        }
        if (!Restart()) return false;
        seeking = true;
        seekTarget = start;
        return true;
    }

    void Close() {
        sws_freeContext(sws);
        sws = nullptr;
        buffers.reset();
        av_frame_free(&result);
        av_frame_free(&pending);
        av_frame_free(&candidate);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        CloseDemuxer();
        hasPending = seeking = inputEnded = atEnd = false;
        streamIndex = -1;
        outputFormat = 0;
        videoSelected = true;
        rangeEnd = 0;
        lastTime = 0;
        duration = 0;
        if (stream) {
            stream->Release();
            stream = nullptr;
        }
    }

    bool FormatAvailable(std::size_t index) const {
        return index < std::size(kOutputFormats) && (!kOutputFormats[index].packedYuv || width % 2 == 0);
    }

    WM_MEDIA_TYPE MediaType(std::size_t index) const {
        const OutputFormat& f = kOutputFormats[index];
        WM_MEDIA_TYPE type;
        type.majortype = WMMEDIATYPE_Video;
        type.subtype = *f.subtype;
        type.bFixedSizeSamples = 1;
        type.bTemporalCompression = 0;
        type.lSampleSize = static_cast<ULONG>(width) * static_cast<ULONG>(height) * (f.bitCount / 8u);
        type.formattype = FORMAT_VideoInfo;
        VIDEOINFOHEADER& v = type.videoInfo;
        v.rcSource = {0, 0, width, height};
        v.rcTarget = {0, 0, width, height};
        v.AvgTimePerFrame = frameTime;
        v.bmiHeader.biSize = 40;
        v.bmiHeader.biWidth = width;
        v.bmiHeader.biHeight = height;
        v.bmiHeader.biPlanes = 1;
        v.bmiHeader.biBitCount = f.bitCount;
        v.bmiHeader.biCompression = f.compression;
        v.bmiHeader.biSizeImage = type.lSampleSize;
        return type;
    }

    // Converts `frame` into a buffer of the chosen output format, from the pool.
    std::shared_ptr<NSSBuffer> Convert(const AVFrame* frame) {
        const OutputFormat& f = kOutputFormats[outputFormat];
        const int pitch = width * (f.bitCount / 8);
        // Frames keep their size; the fast flag lets swscale use its direct
        // packed-YUV converters, several times quicker than the general path.
        sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                   width, height, f.pixelFormat, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        if (!sws) return nullptr;
        std::shared_ptr<NSSBuffer> buffer;
        try {
            if (!buffers) buffers = std::make_shared<FramePool>();
            buffer = buffers->Take(static_cast<DWORD>(pitch) * static_cast<DWORD>(height));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        BYTE* bits = nullptr;
        buffer->GetBuffer(&bits);
        uint8_t* planes[4] = {f.bottomUp ? bits + static_cast<std::size_t>(height - 1) * pitch : bits, nullptr,
                              nullptr, nullptr};
        int strides[4] = {f.bottomUp ? -pitch : pitch, 0, 0, 0};
        if (sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides) != height)
            return nullptr;
        return buffer;
    }
};

SyncReader::SyncReader() : impl_(new Impl) {}
SyncReader::~SyncReader() = default;

HRESULT SyncReader::OpenStream(IStream* stream) {
    if (!stream) return win::E_POINTER;
    Impl& d = *impl_;
    d.Close();
    stream->AddRef();
    d.stream = stream;
    STATSTG stat;
    bool ok = win::SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME));
    d.streamSize = stat.cbSize;
    ok = ok && d.OpenDemuxer() && d.OpenDecoder() && d.Decode(d.pending);
    if (!ok) {
        d.Close();
        return win::E_FAIL;
    }
    // The first frame proves the file decodes; it is delivered first.
    d.hasPending = true;
    return win::S_OK;
}

HRESULT SyncReader::Close() {
    impl_->Close();
    return win::S_OK;
}

HRESULT SyncReader::GetAttributeByName(WORD* streamNumber, const char16_t* name, WMT_ATTR_DATATYPE* type,
                                       BYTE* value, WORD* length) {
    if (!streamNumber || !name || !type || !length) return win::E_POINTER;
    if (!impl_->IsOpen()) return win::E_FAIL;
    if (*streamNumber != 0 || std::u16string_view(name) != u"Duration") return win::E_INVALIDARG;
    const WORD needed = sizeof(QWORD);
    *type = WMT_TYPE_QWORD;
    if (!value) {
        *length = needed;
        return win::S_OK;
    }
    if (*length < needed) {
        *length = needed;
        return win::E_INVALIDARG;
    }
    std::memcpy(value, &impl_->duration, needed);
    *length = needed;
    return win::S_OK;
}

HRESULT SyncReader::GetStreamCount(DWORD* count) {
    if (!count) return win::E_POINTER;
    if (!impl_->IsOpen()) return win::E_FAIL;
    *count = 1;
    return win::S_OK;
}

HRESULT SyncReader::GetStream(DWORD index, StreamConfig* config) {
    if (!config) return win::E_POINTER;
    if (!impl_->IsOpen() || index != 0) return win::E_INVALIDARG;
    config->streamNumber = impl_->streamNumber;
    config->streamType = WMMEDIATYPE_Video;
    return win::S_OK;
}

HRESULT SyncReader::GetOutputNumberForStream(WORD streamNumber, DWORD* output) {
    if (!output) return win::E_POINTER;
    if (!impl_->IsOpen() || streamNumber != impl_->streamNumber) return win::E_INVALIDARG;
    *output = 0;
    return win::S_OK;
}

HRESULT SyncReader::GetOutputFormatCount(DWORD output, DWORD* count) {
    if (!count) return win::E_POINTER;
    if (!impl_->IsOpen() || output != 0) return win::E_INVALIDARG;
    DWORD n = 0;
    for (std::size_t i = 0; i < std::size(kOutputFormats); ++i) n += impl_->FormatAvailable(i) ? 1 : 0;
    *count = n;
    return win::S_OK;
}

HRESULT SyncReader::GetOutputFormat(DWORD output, DWORD format, std::unique_ptr<OutputMediaProps>* props) {
    if (!props) return win::E_POINTER;
    if (!impl_->IsOpen() || output != 0) return win::E_INVALIDARG;
    for (std::size_t i = 0; i < std::size(kOutputFormats); ++i) {
        if (!impl_->FormatAvailable(i)) continue;
        if (format-- == 0) {
            *props = std::make_unique<OutputMediaProps>(impl_->MediaType(i));
            return win::S_OK;
        }
    }
    return win::E_INVALIDARG;
}

HRESULT SyncReader::SetOutputProps(DWORD output, const OutputMediaProps* props) {
    if (!props) return win::E_POINTER;
    if (!impl_->IsOpen() || output != 0) return win::E_INVALIDARG;
    WM_MEDIA_TYPE type;
    props->GetMediaType(&type);
    for (std::size_t i = 0; i < std::size(kOutputFormats); ++i) {
        const VIDEOINFOHEADER& v = type.videoInfo;
        if (impl_->FormatAvailable(i) && type.subtype == *kOutputFormats[i].subtype &&
            type.formattype == FORMAT_VideoInfo && v.bmiHeader.biWidth == impl_->width &&
            v.bmiHeader.biHeight == impl_->height) {
            impl_->outputFormat = i;
            return win::S_OK;
        }
    }
    return win::E_INVALIDARG;
}

HRESULT SyncReader::SetStreamsSelected(WORD count, const WORD* streamNumbers,
                                       const WMT_STREAM_SELECTION* selections) {
    if (!streamNumbers || !selections) return win::E_POINTER;
    if (!impl_->IsOpen()) return win::E_FAIL;
    for (WORD i = 0; i < count; ++i)
        if (streamNumbers[i] != impl_->streamNumber) return win::E_INVALIDARG;
    for (WORD i = 0; i < count; ++i) impl_->videoSelected = selections[i] != WMT_OFF;
    return win::S_OK;
}

HRESULT SyncReader::SetReadStreamSamples(WORD streamNumber, BOOL compressed) {
    if (!impl_->IsOpen() || streamNumber != impl_->streamNumber) return win::E_INVALIDARG;
    return compressed ? win::E_NOTIMPL : win::S_OK;
}

HRESULT SyncReader::SetRange(QWORD start, std::int64_t duration) {
    Impl& d = *impl_;
    if (!d.IsOpen() || duration < 0) return win::E_INVALIDARG;
    d.atEnd = false;
    d.rangeEnd = duration > 0 ? start + static_cast<QWORD>(duration) : 0;
    if (!d.SeekTo(start)) {
        d.atEnd = true;
        return win::E_FAIL;
    }
    return win::S_OK;
}

HRESULT SyncReader::GetNextSample(WORD streamNumber, std::shared_ptr<NSSBuffer>* sample, QWORD* sampleTime,
                                  QWORD* sampleDuration, DWORD* flags, DWORD* outputNumber,
                                  WORD* sampleStreamNumber) {
    if (!sample || !sampleTime || !sampleDuration || !flags || !outputNumber || !sampleStreamNumber)
        return win::E_POINTER;
    Impl& d = *impl_;
    if (!d.IsOpen()) return win::E_FAIL;
    if (streamNumber != 0 && streamNumber != d.streamNumber) return win::E_INVALIDARG;
    while (!d.atEnd && d.videoSelected && d.NextFrame()) {
        const QWORD time = static_cast<QWORD>(d.result->pts);
        if (d.rangeEnd != 0 && time >= d.rangeEnd) break;
        std::shared_ptr<NSSBuffer> buffer = d.Convert(d.result);
        const bool key = d.result->pict_type == AV_PICTURE_TYPE_I;
        av_frame_unref(d.result);
        if (!buffer) continue;  // a frame that does not convert is skipped
        *sample = std::move(buffer);
        *sampleTime = time;
        *sampleDuration = static_cast<QWORD>(d.frameTime);
        *flags = key ? WM_SF_CLEANPOINT : 0;
        *outputNumber = 0;
        *sampleStreamNumber = d.streamNumber;
        return win::S_OK;
    }
    d.atEnd = true;
    return NS_E_NO_MORE_SAMPLES;
}

HRESULT WMCreateSyncReader(std::unique_ptr<SyncReader>* reader) {
    if (!reader) return win::E_POINTER;
    // Damaged movies are expected data here; the decoder's complaints are not wanted on stderr.
    static const bool quiet = (av_log_set_level(AV_LOG_FATAL), true);
    (void)quiet;
    *reader = std::make_unique<SyncReader>();
    return win::S_OK;
}

}  // namespace wmf
