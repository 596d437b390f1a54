#pragma once
// DirectSound 8 as the engine uses it: a software mixer of our own over one
// SDL audio device. Secondary buffers are mixed (resampled linearly to the
// device rate, scaled by their volume) into the device's output; position
// notifications fire from the mixer as the play cursor passes their offsets.
//
// Threads: every call may come from any thread; one mixer lock serialises the
// calls with the audio callback. Lock gives pointers into the buffer's memory,
// which the caller fills without the mixer's lock; the mixer plays silence for
// locked frames until Unlock, which hands the written bytes to the mixer.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/win_threads.h"
#include "platform/win_types.h"

namespace dsound {

using win::DWORD;
using win::HRESULT;
using win::LONG;
using win::WORD;

struct GUID {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {};
    bool operator==(const GUID& o) const;
    bool operator!=(const GUID& o) const { return !(*this == o); }
};
using IID = GUID;

extern const GUID GUID_NULL;
extern const IID IID_IDirectSoundBuffer;
extern const IID IID_IDirectSoundBuffer8;
extern const IID IID_IDirectSoundNotify;

struct WAVEFORMATEX {
    WORD wFormatTag = 0;
    WORD nChannels = 0;
    DWORD nSamplesPerSec = 0;
    DWORD nAvgBytesPerSec = 0;
    WORD nBlockAlign = 0;
    WORD wBitsPerSample = 0;
    WORD cbSize = 0;
};
constexpr WORD WAVE_FORMAT_PCM = 1;

struct DSBUFFERDESC {
    DWORD dwSize = 0;
    DWORD dwFlags = 0;
    DWORD dwBufferBytes = 0;
    DWORD dwReserved = 0;
    const WAVEFORMATEX* lpwfxFormat = nullptr;
    GUID guid3DAlgorithm;
};

struct DSBPOSITIONNOTIFY {
    DWORD dwOffset = 0;
    win::Event* hEventNotify = nullptr;
};

constexpr HRESULT DS_OK = 0;
constexpr HRESULT DSERR_ALLOCATED = static_cast<HRESULT>(0x8878000Au);
constexpr HRESULT DSERR_CONTROLUNAVAIL = static_cast<HRESULT>(0x8878001Eu);
constexpr HRESULT DSERR_INVALIDPARAM = win::E_INVALIDARG;
constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032u);
constexpr HRESULT DSERR_PRIOLEVELNEEDED = static_cast<HRESULT>(0x88780046u);
constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064u);
constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);
constexpr HRESULT DSERR_BUFFERLOST = static_cast<HRESULT>(0x88780096u);
constexpr HRESULT DSERR_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT DSERR_OUTOFMEMORY = win::E_OUTOFMEMORY;

constexpr DWORD DSSCL_NORMAL = 1;
constexpr DWORD DSSCL_PRIORITY = 2;
constexpr DWORD DSSCL_EXCLUSIVE = 3;
constexpr DWORD DSSCL_WRITEPRIMARY = 4;

constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x1;
constexpr DWORD DSBCAPS_STATIC = 0x2;
constexpr DWORD DSBCAPS_LOCHARDWARE = 0x4;
constexpr DWORD DSBCAPS_LOCSOFTWARE = 0x8;
constexpr DWORD DSBCAPS_CTRLFREQUENCY = 0x20;
constexpr DWORD DSBCAPS_CTRLPAN = 0x40;
constexpr DWORD DSBCAPS_CTRLVOLUME = 0x80;
constexpr DWORD DSBCAPS_CTRLPOSITIONNOTIFY = 0x100;
constexpr DWORD DSBCAPS_GLOBALFOCUS = 0x8000;
constexpr DWORD DSBCAPS_GETCURRENTPOSITION2 = 0x10000;

constexpr DWORD DSBPLAY_LOOPING = 0x1;
constexpr DWORD DSBSTATUS_PLAYING = 0x1;
constexpr DWORD DSBSTATUS_BUFFERLOST = 0x2;
constexpr DWORD DSBSTATUS_LOOPING = 0x4;
constexpr DWORD DSBLOCK_FROMWRITECURSOR = 0x1;
constexpr DWORD DSBLOCK_ENTIREBUFFER = 0x2;
constexpr DWORD DSBPN_OFFSETSTOP = 0xFFFFFFFFu;

constexpr LONG DSBVOLUME_MIN = -10000;
constexpr LONG DSBVOLUME_MAX = 0;
constexpr DWORD DSBFREQUENCY_ORIGINAL = 0;
constexpr DWORD DSBFREQUENCY_MIN = 100;
constexpr DWORD DSBFREQUENCY_MAX = 200000;
constexpr DWORD DSBSIZE_MIN = 4;
constexpr DWORD DSBSIZE_MAX = 0x0FFFFFFF;

class Device;

// The interfaces are reference counted like COM objects: a creator's out
// pointer carries one reference; Release at 0 deletes.
class Unknown {
public:
    Unknown(const Unknown&) = delete;
    Unknown& operator=(const Unknown&) = delete;
    DWORD AddRef() { return ++refs_; }
    DWORD Release();

protected:
    Unknown() = default;
    virtual ~Unknown() = default;

private:
    std::atomic<DWORD> refs_{1};
};

// A primary or secondary buffer (IDirectSoundBuffer and IDirectSoundBuffer8).
// Releasing a playing buffer is safe: it leaves the mixer first.
class Buffer : public Unknown {
public:
    // IID_IDirectSoundBuffer(8): the buffer itself; IID_IDirectSoundNotify:
    // its notify interface (secondary buffers with CTRLPOSITIONNOTIFY only).
    HRESULT QueryInterface(const IID& iid, void** out);

    // Starts from the kept cursor; playing again changes nothing but the
    // looping flag. Without DSBPLAY_LOOPING the buffer stops at its end.
    HRESULT Play(DWORD reserved, DWORD priority, DWORD flags);
    // Synchronous: once it returns, the mixer neither advances the cursor nor
    // signals a position. The cursor is kept.
    HRESULT Stop();
    HRESULT Restore() { return DS_OK; }
    HRESULT SetCurrentPosition(DWORD newPosition);
    HRESULT GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor);
    HRESULT GetStatus(DWORD* status);
    // One piece, or two when the range wraps past the end of the buffer.
    // Until Unlock (with the same first pointer) the pieces are the caller's:
    // the mixer does not read them and plays silence where the cursor meets
    // them. Unlock of pointers no Lock gave is DSERR_INVALIDPARAM.
    HRESULT Lock(DWORD offset, DWORD bytes, void** ptr1, DWORD* bytes1, void** ptr2,
                 DWORD* bytes2, DWORD flags);
    HRESULT Unlock(void* ptr1, DWORD bytes1, void* ptr2, DWORD bytes2);
    // Hundredths of a decibel, DSBVOLUME_MIN (silent) to DSBVOLUME_MAX.
    HRESULT SetVolume(LONG volume);
    HRESULT GetVolume(LONG* volume);
    // DSBFREQUENCY_MIN..MAX, or DSBFREQUENCY_ORIGINAL for the format's rate.
    HRESULT SetFrequency(DWORD frequency);
    HRESULT GetFrequency(DWORD* frequency);
    HRESULT GetFormat(WAVEFORMATEX* format);
    // Primary buffer only: the device's output format (needs DSSCL_PRIORITY).
    HRESULT SetFormat(const WAVEFORMATEX* format);

private:
    friend class Device;
    friend class Notify;
    friend class DirectSound;
    Buffer() = default;
    ~Buffer() override;
    struct State;
    State* state_ = nullptr;
    Device* device_ = nullptr;
};

// IDirectSoundNotify of a buffer. The events must outlive this interface:
// releasing its last reference detaches them from the buffer.
class Notify : public Unknown {
public:
    // Only while the buffer is stopped. Offsets below the buffer size, or
    // DSBPN_OFFSETSTOP (signalled by Stop and by the end of a one-shot play).
    HRESULT SetNotificationPositions(DWORD count, const DSBPOSITIONNOTIFY* positions);

private:
    friend class Buffer;
    explicit Notify(Buffer* buffer) : buffer_(buffer) {}
    ~Notify() override;
    Buffer* buffer_;
};

// IDirectSound8.
class DirectSound : public Unknown {
public:
    HRESULT SetCooperativeLevel(win::HWND window, DWORD level);
    HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, Buffer** out, void* outer);

    // Test hook: mixes `frames` frames of the device format (interleaved
    // 16-bit) into `out` by hand. Only for a device made in manual mode.
    HRESULT MixFrames(std::int16_t* out, DWORD frames);

private:
    friend HRESULT DirectSoundCreate8(const GUID*, DirectSound**, void*);
    explicit DirectSound(Device* device) : device_(device) {}
    ~DirectSound() override;
    Device* device_;
};

// Calls back once per output device, the system's default first (with a null
// GUID); a false return stops the enumeration. Descriptions are UTF-8.
using EnumCallback = std::function<bool(const GUID* guid, const std::string& description)>;
HRESULT DirectSoundEnumerate(const EnumCallback& callback);

// Opens the device (null for the default one). DSERR_NODRIVER when no usable
// audio device exists or the GUID names none.
HRESULT DirectSoundCreate8(const GUID* device, DirectSound** out, void* outer);
// What the audio system said about the last call that failed on this thread
// (UTF-8; may be empty).
std::string GetErrorText();

// Test hook: devices created while this is on open no SDL device and advance
// only through DirectSound::MixFrames or MixManualDevice.
void SetManualMixing(bool on);
// Test hook: mixes by hand the last device made in manual mode while it
// lives (for code that keeps its device to itself). DSERR_INVALIDCALL when
// there is none.
HRESULT MixManualDevice(std::int16_t* out, DWORD frames);
// Test hook: whether a playing buffer of the live manual device has passed a
// notification position with no Unlock since, so that its owner still owes
// the refill the notification asked for. Hand mixing that waits for this to
// clear mixes as a device whose owner always keeps up would.
bool IsManualRefillDue();
// Test hook: the secondary buffers of the live manual device that play now.
int CountManualPlayingBuffers();
// Test hook: the primary volume of the system's mixer as manual devices see
// it: devices made in manual mode start with it (GetVolume of their primary
// buffer reports it), and the live manual device takes it at once.
void SetManualPrimaryVolume(LONG volume);

}  // namespace dsound
