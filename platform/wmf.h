#pragma once
// Movie reading: a synchronous reader of Windows Media (ASF) files, backed by
// FFmpeg. It reads the first video stream only (sound is never decoded) and
// hands out decoded frames in one of four uncompressed formats. Result codes
// and format GUIDs keep their Windows values. Every call on one reader must
// come from one thread.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/win_types.h"

namespace wmf {

using win::BOOL;
using win::BYTE;
using win::DWORD;
using win::HRESULT;
using win::LONG;
using win::WORD;
using QWORD = std::uint64_t;
using ULONG = std::uint32_t;

struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};
};
bool operator==(const GUID& a, const GUID& b);
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

constexpr GUID GUID_NULL{};
constexpr GUID WMMEDIATYPE_Video{0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID WMMEDIATYPE_Audio{0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID FORMAT_VideoInfo{0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
constexpr GUID MEDIASUBTYPE_RGB32{0xE436EB7E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID MEDIASUBTYPE_RGB565{0xE436EB7B, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID MEDIASUBTYPE_YUY2{0x32595559, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID MEDIASUBTYPE_UYVY{0x59565955, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

constexpr HRESULT NS_E_NO_MORE_SAMPLES = static_cast<HRESULT>(0xC00D0BCFu);
// Seek of a stream to a position it refuses.
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);

enum WMT_ATTR_DATATYPE : int {
    WMT_TYPE_DWORD = 0,
    WMT_TYPE_STRING = 1,
    WMT_TYPE_BINARY = 2,
    WMT_TYPE_BOOL = 3,
    WMT_TYPE_QWORD = 4,
    WMT_TYPE_WORD = 5,
    WMT_TYPE_GUID = 6,
};

enum WMT_STREAM_SELECTION : int {
    WMT_OFF = 0,
    WMT_CLEANPOINT_ONLY = 1,
    WMT_ON = 2,
};

// Sample flags.
constexpr DWORD WM_SF_CLEANPOINT = 0x1;

// Stream seek origins, Stat flags and the stream type.
constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;
constexpr DWORD STATFLAG_DEFAULT = 0;
constexpr DWORD STATFLAG_NONAME = 1;
constexpr DWORD STGTY_STREAM = 2;

struct BITMAPINFOHEADER {
    DWORD biSize = 0;
    LONG biWidth = 0;
    LONG biHeight = 0;
    WORD biPlanes = 0;
    WORD biBitCount = 0;
    DWORD biCompression = 0;
    DWORD biSizeImage = 0;
    LONG biXPelsPerMeter = 0;
    LONG biYPelsPerMeter = 0;
    DWORD biClrUsed = 0;
    DWORD biClrImportant = 0;
};

struct VIDEOINFOHEADER {
    win::RECT rcSource;
    win::RECT rcTarget;
    DWORD dwBitRate = 0;
    DWORD dwBitErrorRate = 0;
    std::int64_t AvgTimePerFrame = 0;  // 100-ns units
    BITMAPINFOHEADER bmiHeader;
};

// A media type; its format block (formattype FORMAT_VideoInfo) is held inline.
struct WM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples = 0;
    BOOL bTemporalCompression = 0;
    ULONG lSampleSize = 0;
    GUID formattype;
    VIDEOINFOHEADER videoInfo;
};

struct STATSTG {
    DWORD type = 0;
    QWORD cbSize = 0;
};

// The bytes of a movie, as the reader reads them. Reference counted: the
// reader holds a reference while it is open.
class IStream {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // Reads up to cb bytes; *read (when not null) gets the count, 0 at the end.
    virtual HRESULT Read(void* buffer, ULONG cb, ULONG* read) = 0;
    virtual HRESULT Seek(std::int64_t move, DWORD origin, QWORD* newPosition) = 0;
    // Only statstg->cbSize is read; flag must be STATFLAG_NONAME.
    virtual HRESULT Stat(STATSTG* statstg, DWORD flag) = 0;

protected:
    virtual ~IStream() = default;
};

// One decoded sample. Shared by whoever holds it; the bytes never change while
// it is held. The reader reuses the memory once the last holder lets go.
class NSSBuffer {
public:
    NSSBuffer(DWORD length);
    NSSBuffer(const NSSBuffer&) = delete;
    NSSBuffer& operator=(const NSSBuffer&) = delete;

    HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length);
    HRESULT GetBuffer(BYTE** buffer);
    HRESULT GetLength(DWORD* length);

private:
    std::unique_ptr<BYTE[]> storage_;
    BYTE* data_;
    DWORD length_;
};

// One stream of the file's profile.
struct StreamConfig {
    WORD streamNumber = 0;
    GUID streamType;
    HRESULT GetStreamNumber(WORD* number) const;
    HRESULT GetStreamType(GUID* type) const;
};

// One output format that an output can deliver.
class OutputMediaProps {
public:
    explicit OutputMediaProps(const WM_MEDIA_TYPE& type) : type_(type) {}
    HRESULT GetMediaType(WM_MEDIA_TYPE* type) const;

private:
    WM_MEDIA_TYPE type_;
};

// The synchronous reader. Its profile lists the file's first video stream
// (output 0) and nothing else. Outputs deliver RGB32 (the default) or RGB565
// with bottom-up rows, or YUY2 or UYVY top-down (even widths only), always at
// a tight pitch. Sample times are 100-ns units from the start of play.
class SyncReader {
public:
    SyncReader();
    ~SyncReader();
    SyncReader(const SyncReader&) = delete;
    SyncReader& operator=(const SyncReader&) = delete;

    // Opens an ASF file on the stream (a reference is taken until Close). Fails
    // for anything that is not ASF, has no decodable video stream, a play
    // duration of 0, or no first frame.
    HRESULT OpenStream(IStream* stream);
    HRESULT Close();

    // The header attribute "Duration" of stream 0: the play duration without
    // the preroll, a QWORD in 100-ns units. *length is in and out (bytes).
    HRESULT GetAttributeByName(WORD* streamNumber, const char16_t* name, WMT_ATTR_DATATYPE* type,
                               BYTE* value, WORD* length);
    HRESULT GetStreamCount(DWORD* count);
    HRESULT GetStream(DWORD index, StreamConfig* config);
    HRESULT GetOutputNumberForStream(WORD streamNumber, DWORD* output);
    HRESULT GetOutputFormatCount(DWORD output, DWORD* count);
    HRESULT GetOutputFormat(DWORD output, DWORD format, std::unique_ptr<OutputMediaProps>* props);
    HRESULT SetOutputProps(DWORD output, const OutputMediaProps* props);
    HRESULT SetStreamsSelected(WORD count, const WORD* streamNumbers, const WMT_STREAM_SELECTION* selections);
    // Only decoded samples are delivered: compressed = TRUE is refused.
    HRESULT SetReadStreamSamples(WORD streamNumber, BOOL compressed);

    // The next samples start at the frame on show at `start` (the last frame
    // for a start past the end); duration 0 reads to the end.
    HRESULT SetRange(QWORD start, std::int64_t duration);
    // streamNumber 0 takes any selected stream. At the end it answers
    // NS_E_NO_MORE_SAMPLES, again and again, until the next SetRange.
    HRESULT GetNextSample(WORD streamNumber, std::shared_ptr<NSSBuffer>* sample, QWORD* sampleTime,
                          QWORD* sampleDuration, DWORD* flags, DWORD* outputNumber, WORD* sampleStreamNumber);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Makes a reader (closed).
HRESULT WMCreateSyncReader(std::unique_ptr<SyncReader>* reader);

}  // namespace wmf
