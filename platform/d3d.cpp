/*
 * Emulates a Direct3D 9 adapter and device in software. Direct3D9 reports one adapter, its modes
 * and caps, and creates a Device. Device keeps render, stage and sampler state in plain arrays,
 * and a state block can record or replay part of it. Clear and DrawPrimitiveUP only record calls
 * into a FrameRecord. RunDrawing rasterises them into the back buffer when Present, a writable
 * texture lock or a back-buffer read needs the pixels. Present skips delivery when a frame that
 * starts with a full clear repeats the previous one exactly. Shared counters of live textures,
 * state blocks and surfaces decide whether Reset is allowed.
 */
#include "platform/d3d.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "platform/d3d_raster.h"
#include "platform/win_present.h"

namespace d3d {

// Live resources that a Reset requires released, counted across the device's
// objects; and the device, while it lives, for its textures to reach.
struct DeviceShared {
    // Raised by a Texture constructor and lowered by its destructor when the pool is default.
    // Reset refuses while this is above zero.
    std::atomic<int> defaultPoolTextures{0};
    // Counts live StateBlocks; Reset refuses while any exist.
    std::atomic<int> stateBlocks{0};
    // Counts live Surfaces. GetRenderTarget makes a new one on every call, so each must be
    // released before Reset can succeed.
    std::atomic<int> renderTargets{0};
    // Set by the Device constructor and cleared by its destructor. Texture::LockRect reads it to
    // run pending draws; it is shared, so a texture that outlives the device finds null here.
    std::atomic<Device*> device{nullptr};
};

// The device's current state. Each array is indexed directly by the state enum value; the setters
// check indices against the kMax bounds first.
struct DeviceState {
    DWORD renderStates[kMaxRenderState];
    DWORD stageStates[kMaxTextureStages][kMaxTextureStageState];
    DWORD samplerStates[kMaxSamplers][kMaxSamplerState];
    Texture* textures[kMaxTextureStages] = {};  // one reference each
    DWORD fvf = 0;

    DeviceState() { SetDefaults(); }
    ~DeviceState() { ReleaseTextures(); }
    // Nulls each slot after releasing it, so SetDefaults and the destructor can both call this
    // without releasing twice.
    void ReleaseTextures() {
        for (Texture*& t : textures) {
            if (t) t->Release();
            t = nullptr;
        }
    }
    void SetDefaults();
};

void DeviceState::SetDefaults() {
    // Releasing the bound textures here means a successful Reset also drops the device's
    // references to them.
    ReleaseTextures();
    fvf = 0;
    std::fill(std::begin(renderStates), std::end(renderStates), 0u);
    DWORD* rs = renderStates;
    rs[D3DRS_FILLMODE] = 3;  // solid
    rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRS_ZWRITEENABLE] = 1;
    rs[D3DRS_LASTPIXEL] = 1;
    rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs[D3DRS_ZFUNC] = 4;       // less or equal
    rs[D3DRS_ALPHAFUNC] = 8;   // always
    rs[D3DRS_STENCILMASK] = 0xFFFFFFFFu;
    rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFFu;
    rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
    rs[D3DRS_LIGHTING] = 1;
    rs[D3DRS_COLORVERTEX] = 1;
    rs[D3DRS_COLORWRITEENABLE] = 0xF;
    rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
    rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
    // Stage 0 modulates texture colour by the current colour and takes alpha from the texture. All
    // later stages are disabled, and each stage reads its own texture coordinate set.
    for (DWORD stage = 0; stage < kMaxTextureStages; ++stage) {
        DWORD* ts = stageStates[stage];
        std::fill(ts, ts + kMaxTextureStageState, 0u);
        ts[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        ts[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        ts[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        ts[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        ts[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        ts[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        ts[D3DTSS_TEXCOORDINDEX] = stage;
        ts[D3DTSS_COLORARG0] = D3DTA_CURRENT;
        ts[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
        ts[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    }
    // Every sampler starts wrapping on all three axes with point filtering.
    for (DWORD sampler = 0; sampler < kMaxSamplers; ++sampler) {
        DWORD* ss = samplerStates[sampler];
        std::fill(ss, ss + kMaxSamplerState, 0u);
        ss[D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
        ss[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
        ss[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        ss[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
        ss[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        ss[D3DSAMP_MAXANISOTROPY] = 1;
    }
}

// What a state block holds: the last value of each state set while recording.
struct RecordedStates {
    // Only states set while recording appear here. A state set twice keeps its last value, and
    // Apply leaves states that are absent untouched.
    std::map<DWORD, DWORD> renderStates;
    std::map<std::pair<DWORD, DWORD>, DWORD> stageStates;
    std::map<std::pair<DWORD, DWORD>, DWORD> samplerStates;
    std::map<DWORD, Texture*> textures;  // one reference each (null allowed)
    bool hasFvf = false;
    DWORD fvf = 0;

    RecordedStates() = default;
    // Copying is deleted because the map owns texture references; a copy would release each one
    // twice.
    RecordedStates(const RecordedStates&) = delete;
    RecordedStates& operator=(const RecordedStates&) = delete;
    ~RecordedStates() {
        for (auto& entry : textures)
            if (entry.second) entry.second->Release();
    }
    // The new texture gains its reference before the old one is released, so recording the same
    // texture again never drops its count to zero. A null texture is stored too, so applying the
    // block unbinds that stage.
    void SetTexture(DWORD stage, Texture* texture) {
        if (texture) texture->AddRef();
        auto it = textures.find(stage);
        if (it != textures.end()) {
            if (it->second) it->second->Release();
            it->second = texture;
        } else {
            textures[stage] = texture;
        }
    }
};

// One drawing call as recorded: a fill of a rectangle of the back buffer, or
// primitives with the state they were drawn with.
struct DrawCall {
    // True for a Clear rectangle, false for primitives; the fields that SameCall compares depend
    // on it.
    bool fill = false;
    RECT rect{};  // fill: clipped to the back buffer
    D3DCOLOR color = 0;
    D3DPRIMITIVETYPE type = 0;
    UINT primitiveCount = 0;
    raster::DrawSetup setup;
    // What the texture held when the call was made (0 for none). Until the
    // call runs, the call holds a reference on it; after, the pointers in
    // setup are stale and only this is compared.
    std::uint64_t content = 0;
    // Holds one reference and one pendingDraws count until FrameRecord::Unhold lets go of both.
    Texture* texture = nullptr;
    std::size_t firstVertex = 0;
    std::size_t vertexCount = 0;
    // A copy of the device's general-rasteriser-only flag at record time; when set, RunDrawing
    // never tries the fast quad path for this call.
    bool generalOnly = false;
};

// The calls recorded since the last present or full clear. All their vertices are pooled in one
// vector, and each call refers to its own slice through firstVertex and vertexCount.
struct FrameRecord {
    std::vector<DrawCall> calls;
    std::vector<raster::Vertex> vertices;
    std::size_t run = 0;     // calls [0, run) are in the back buffer
    bool wholeFill = false;  // the first call fills the whole back buffer
    HWND window = nullptr;   // where the frame went, once presented

    // Lets go of the calls not yet run.
    void Clear() {
        // Calls before run were already unheld by RunDrawing, so only the rest still hold a
        // texture.
        for (std::size_t i = run; i < calls.size(); ++i) Unhold(&calls[i]);
        calls.clear();
        vertices.clear();
        run = 0;
        wholeFill = false;
        window = nullptr;
    }
    // Releasing more than once does no harm: exchange leaves the texture null, so a later call
    // finds nothing to release.
    static void Unhold(DrawCall* call) {
        call->setup.texture = nullptr;
        if (Texture* t = std::exchange(call->texture, nullptr)) {
            t->data_->pendingDraws.fetch_sub(1);
            t->Release();
        }
    }
};

// The back buffer is kept as one 32-bit value per pixel whatever its format. presented holds the
// last delivered frame once Present has swapped it out.
struct BackBuffer {
    int width = 0;
    int height = 0;
    D3DFORMAT format = D3DFMT_X8R8G8B8;
    std::vector<std::uint32_t> pixels;
    std::vector<std::uint32_t> presented;
    int presentedWidth = 0;
    int presentedHeight = 0;

    BackBuffer() = default;
    BackBuffer(const BackBuffer&) = delete;
    BackBuffer& operator=(const BackBuffer&) = delete;
    ~BackBuffer() = default;
};

namespace {

constexpr char kAdapterDescription[] = "Software 2D Display Device";
constexpr char kAdapterDriver[] = "qmsoft2d";
constexpr char kAdapterDeviceName[] = "\\\\.\\DISPLAY1";
constexpr int kDefaultDesktopWidth = 1920;
constexpr int kDefaultDesktopHeight = 1080;
constexpr UINT kRefreshRate = 60;

// A non-null handle that identifies the one monitor. It is only compared, never dereferenced.
MonitorTag* const kPrimaryMonitor = reinterpret_cast<MonitorTag*>(static_cast<std::uintptr_t>(1));

// The display's refresh rate, or the usual one where it cannot be read.
UINT DisplayRefreshRate() {
    const int rate = win::GetDisplayRefreshRate();
    return rate > 0 ? static_cast<UINT>(rate) : kRefreshRate;
}

// Falls back to the default desktop size when the platform cannot report one.
void DesktopSize(int* width, int* height) {
    if (!win::GetDesktopSize(width, height)) {
        *width = kDefaultDesktopWidth;
        *height = kDefaultDesktopHeight;
    }
}

bool IsDisplayFormat(D3DFORMAT f) { return f == D3DFMT_X8R8G8B8 || f == D3DFMT_R5G6B5; }
bool IsBackBufferFormat(D3DFORMAT f) { return f == D3DFMT_X8R8G8B8 || f == D3DFMT_A8R8G8B8 || f == D3DFMT_R5G6B5; }
// The two packed YUV formats are accepted, but CreateTexture and LockRect need even widths and
// edges for them.
bool IsTextureFormat(D3DFORMAT f) {
    return f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8 || f == D3DFMT_R5G6B5 || f == D3DFMT_YUY2 ||
           f == D3DFMT_UYVY;
}
bool IsYuv(D3DFORMAT f) { return f == D3DFMT_YUY2 || f == D3DFMT_UYVY; }

// A name for new texture contents, never given before in this process.
std::uint64_t NewContent() {
    // The first value returned is 1, so 0 stays free to mean no texture in DrawCall::content.
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

// The texture pointer is left out on purpose: texture identity is compared through
// DrawCall::content, since the pointer goes stale after the call runs.
bool SameSetup(const raster::DrawSetup& a, const raster::DrawSetup& b) {
    return a.colorOp == b.colorOp && a.colorArg1 == b.colorArg1 && a.colorArg2 == b.colorArg2 &&
           a.alphaOp == b.alphaOp && a.alphaArg1 == b.alphaArg1 && a.alphaArg2 == b.alphaArg2 &&
           a.textureFactor == b.textureFactor && a.addressU == b.addressU && a.addressV == b.addressV &&
           a.magFilter == b.magFilter && a.minFilter == b.minFilter && a.blend == b.blend &&
           a.srcBlend == b.srcBlend && a.destBlend == b.destBlend && a.blendOp == b.blendOp &&
           a.cullMode == b.cullMode && a.flatShading == b.flatShading;
}

bool SameVertex(const raster::Vertex& a, const raster::Vertex& b) {
    return a.x == b.x && a.y == b.y && a.rhw == b.rhw && a.diffuse == b.diffuse && a.u == b.u && a.v == b.v;
}

// Fills compare only their rectangle and colour. Primitives compare their type, counts, content
// name, flag and setup, then each vertex, taking each one from its own record's vertex pool.
bool SameCall(const FrameRecord& ra, const DrawCall& a, const FrameRecord& rb, const DrawCall& b) {
    if (a.fill != b.fill) return false;
    if (a.fill) {
        return a.rect.left == b.rect.left && a.rect.top == b.rect.top && a.rect.right == b.rect.right &&
               a.rect.bottom == b.rect.bottom && a.color == b.color;
    }
    // Because content is compared, a texture changed by a writable lock between frames makes the
    // calls differ, even though it is the same texture object.
    if (a.type != b.type || a.primitiveCount != b.primitiveCount || a.content != b.content ||
        a.generalOnly != b.generalOnly || a.vertexCount != b.vertexCount || !SameSetup(a.setup, b.setup))
        return false;
    for (std::size_t i = 0; i < a.vertexCount; ++i) {
        if (!SameVertex(ra.vertices[a.firstVertex + i], rb.vertices[b.firstVertex + i])) return false;
    }
    return true;
}

// Whether two recorded frames give the same picture whatever the back buffer
// held before: both start by filling all of it, and the calls match.
bool SamePicture(const FrameRecord& a, const FrameRecord& b) {
    // A frame that does not start with a full fill depends on the earlier pixels, so it can never
    // count as the same picture.
    if (!a.wholeFill || !b.wholeFill || a.calls.size() != b.calls.size()) return false;
    for (std::size_t i = 0; i < a.calls.size(); ++i) {
        if (!SameCall(a, a.calls[i], b, b.calls[i])) return false;
    }
    return true;
}

// The modes a test offers (SetDisplayModesForTest); empty when none.
struct OfferedModes {
    std::mutex lock;
    std::vector<D3DDISPLAYMODE> modes;  // guarded by lock
};

// A function-local static, so the mutex and list are built on first use from any caller.
OfferedModes& Offered() {
    static OfferedModes offered;
    return offered;
}

// SetTexturePixelLimitForTest; 0: none.
std::atomic<std::uint64_t> texturePixelLimit{0};

// Full-screen modes: the common 4:3 and 16:9 sizes up to the desktop, the
// desktop itself, and never less than 640 x 480 and 800 x 600; or the modes
// a test offers, in its order.
std::vector<D3DDISPLAYMODE> ModeList(D3DFORMAT format) {
    // Modes set by a test win: they are filtered by format and returned in their own order,
    // without sorting or the desktop rules.
    std::vector<D3DDISPLAYMODE> modes;
    {
        OfferedModes& offered = Offered();
        std::lock_guard<std::mutex> guard(offered.lock);
        if (!offered.modes.empty()) {
            for (const D3DDISPLAYMODE& m : offered.modes)
                if (m.Format == format) modes.push_back(m);
            return modes;
        }
    }
    // A8R8G8B8 is not a display format, so it gets no modes here; ValidParameters looks it up
    // under X8R8G8B8.
    if (!IsDisplayFormat(format)) return modes;
    static const UINT sizes[][2] = {
        {640, 480},   {800, 600},   {1024, 768},  {1152, 864},  {1280, 960},  {1400, 1050}, {1440, 1080},
        {1600, 1200}, {1920, 1440}, {2048, 1536}, {1280, 720},  {1600, 900},  {1920, 1080}, {2560, 1440},
        {3200, 1800}, {3840, 2160},
    };
    int dw, dh;
    DesktopSize(&dw, &dh);
    // Sizes already in the list are skipped, so a desktop matching a listed size appears once. The
    // refresh rate is read again for each mode added.
    auto add = [&](UINT w, UINT h) {
        for (const D3DDISPLAYMODE& m : modes)
            if (m.Width == w && m.Height == h) return;
        modes.push_back(D3DDISPLAYMODE{w, h, DisplayRefreshRate(), format});
    };
    // Only sizes that fit the desktop on both axes are kept. Example for a 1920x1080 desktop:
    // 1600x1200 is dropped for its height, and ten sizes remain, ending with 1920x1080.
    for (const auto& s : sizes)
        if (s[0] <= static_cast<UINT>(dw) && s[1] <= static_cast<UINT>(dh)) add(s[0], s[1]);
    // These two sizes are added even when the desktop is smaller than both.
    add(640, 480);
    add(800, 600);
    // The desktop size is added only when a back buffer of that size would pass ValidParameters.
    if (dw <= static_cast<int>(kMaxTextureSize) && dh <= static_cast<int>(kMaxTextureSize))
        add(static_cast<UINT>(dw), static_cast<UINT>(dh));
    // Sorted by width, then height. For the 1920x1080 desktop: 640x480, 800x600, 1024x768,
    // 1152x864, 1280x720, 1280x960, 1400x1050, 1440x1080, 1600x900, 1920x1080.
    std::sort(modes.begin(), modes.end(), [](const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
        return a.Width != b.Width ? a.Width < b.Width : a.Height < b.Height;
    });
    return modes;
}

// Checks present parameters the way creation and Reset need them.
bool ValidParameters(const D3DPRESENT_PARAMETERS& p) {
    // The back buffer must be 1 to kMaxTextureSize on each side. It allows at most one back buffer
    // (0 also passes), no multisampling, and a swap effect from discard through copy.
    if (p.BackBufferWidth < 1 || p.BackBufferHeight < 1 || p.BackBufferWidth > kMaxTextureSize ||
        p.BackBufferHeight > kMaxTextureSize)
        return false;
    if (p.BackBufferCount > 1 || p.MultiSampleType != 0) return false;
    if (p.SwapEffect < D3DSWAPEFFECT_DISCARD || p.SwapEffect > D3DSWAPEFFECT_COPY) return false;
    // In a window any supported back-buffer format passes, including UNKNOWN, which creation and
    // Reset later store as X8R8G8B8.
    if (p.Windowed) return p.BackBufferFormat == D3DFMT_UNKNOWN || IsBackBufferFormat(p.BackBufferFormat);
    if (!IsBackBufferFormat(p.BackBufferFormat)) return false;
    // Full screen uses the mode list of the matching display format, with A8R8G8B8 shown as
    // X8R8G8B8. The size must equal one listed mode exactly.
    D3DFORMAT display = p.BackBufferFormat == D3DFMT_A8R8G8B8 ? D3DFMT_X8R8G8B8 : p.BackBufferFormat;
    for (const D3DDISPLAYMODE& m : ModeList(display))
        if (m.Width == p.BackBufferWidth && m.Height == p.BackBufferHeight) return true;
    return false;
}

// Rounds up to a multiple of 16 bytes: 10 pixels at 4 bytes is 40, which becomes 48; 3 pixels at 2
// bytes is 6, which becomes 16.
int AlignPitch(int bytes) { return (bytes + 15) & ~15; }

// Starts from zeroed caps and sets only what this device implements: one texture stage, the listed
// blend factors and texture ops, point and linear filters, and wrap, mirror and clamp addressing.
HRESULT FillCaps(D3DCAPS9* caps) {
    if (!caps) return D3DERR_INVALIDCALL;
    *caps = D3DCAPS9{};
    caps->DeviceType = D3DDEVTYPE_HAL;
    caps->AdapterOrdinal = 0;
    caps->Caps2 = D3DCAPS2_DYNAMICTEXTURES;
    caps->PrimitiveMiscCaps = D3DPMISCCAPS_BLENDOP;
    const DWORD blendCaps = D3DPBLENDCAPS_ZERO | D3DPBLENDCAPS_ONE | D3DPBLENDCAPS_SRCCOLOR |
                            D3DPBLENDCAPS_INVSRCCOLOR | D3DPBLENDCAPS_SRCALPHA | D3DPBLENDCAPS_INVSRCALPHA |
                            D3DPBLENDCAPS_DESTALPHA | D3DPBLENDCAPS_INVDESTALPHA | D3DPBLENDCAPS_DESTCOLOR |
                            D3DPBLENDCAPS_INVDESTCOLOR;
    caps->SrcBlendCaps = blendCaps;
    caps->DestBlendCaps = blendCaps;
    caps->TextureCaps = D3DPTEXTURECAPS_ALPHA;
    caps->TextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                              D3DPTFILTERCAPS_MAGFLINEAR;
    caps->TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP;
    caps->TextureOpCaps = D3DTEXOPCAPS_DISABLE | D3DTEXOPCAPS_SELECTARG1 | D3DTEXOPCAPS_SELECTARG2 |
                          D3DTEXOPCAPS_MODULATE;
    caps->MaxTextureWidth = kMaxTextureSize;
    caps->MaxTextureHeight = kMaxTextureSize;
    caps->MaxTextureBlendStages = 1;
    caps->MaxSimultaneousTextures = 1;
    caps->MaxPrimitiveCount = 0xFFFFF;
    caps->FVFCaps = 8;
    return D3D_OK;
}

}  // namespace

bool GetMonitorInfo(HMONITOR monitor, MONITORINFO* info) {
    // Only the tag from GetAdapterMonitor is known; the work area is reported as the whole
    // desktop.
    if (monitor != kPrimaryMonitor || !info) return false;
    int w, h;
    DesktopSize(&w, &h);
    info->rcMonitor = RECT{0, 0, w, h};
    info->rcWork = info->rcMonitor;
    info->dwFlags = 1;  // primary
    return true;
}

// The YUV formats count 2 bytes per pixel because each pixel pair shares 4 bytes. Unknown formats
// give 0, but CreateTexture accepts only formats that have a size here.
int FormatBytesPerPixel(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: return 4;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_YUY2:
    case D3DFMT_UYVY: return 2;
    default: return 0;
    }
}

// ---- Unknown ----

ULONG Unknown::AddRef() { return ++refs_; }

// The count is read before the delete, so no member is touched after the object is freed.
ULONG Unknown::Release() {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

// ---- Texture ----

Texture::Texture(std::shared_ptr<DeviceShared> shared, std::unique_ptr<TextureData> data)
    : shared_(std::move(shared)), data_(std::move(data)) {
    if (data_->pool == D3DPOOL_DEFAULT) ++shared_->defaultPoolTextures;
}

Texture::~Texture() {
    if (data_->pool == D3DPOOL_DEFAULT) --shared_->defaultPoolTextures;
}

// Only level 0 exists, since CreateTexture accepts at most one level.
HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) const {
    if (level != 0 || !desc) return D3DERR_INVALIDCALL;
    desc->Format = data_->format;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = data_->usage;
    desc->Pool = data_->pool;
    desc->MultiSampleType = 0;
    desc->MultiSampleQuality = 0;
    desc->Width = data_->width;
    desc->Height = data_->height;
    return D3D_OK;
}

// Only one lock may be open at a time. A given rectangle must be non-empty and inside the texture,
// and for YUV its left and right edges must be even, because pixel pairs share bytes.
HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    TextureData& t = *data_;
    if (level != 0 || !locked || t.locked) return D3DERR_INVALIDCALL;
    // Default-pool textures are lockable only when made dynamic.
    if (t.pool == D3DPOOL_DEFAULT && !(t.usage & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
    RECT r{0, 0, static_cast<LONG>(t.width), static_cast<LONG>(t.height)};
    if (rect) {
        if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom ||
            rect->right > static_cast<LONG>(t.width) || rect->bottom > static_cast<LONG>(t.height))
            return D3DERR_INVALIDCALL;
        if (IsYuv(t.format) && ((rect->left & 1) || (rect->right & 1))) return D3DERR_INVALIDCALL;
        r = *rect;
    }
    // Calls recorded to draw this texture see what it holds now.
    if (!(flags & D3DLOCK_READONLY) && t.pendingDraws.load() > 0) {
        // RunDrawing runs every recorded call, not only the ones using this texture, because the
        // calls must run in order.
        if (Device* device = shared_->device.load()) device->RunDrawing();
    }
    t.locked = true;
    t.lockRect = r;
    t.lockFlags = flags;
    // pBits points at the rectangle's top-left byte within the full-pitch rows. Example: pitch 48,
    // 4 bytes per pixel, left 2 and top 1 give offset 48 + 8 = 56.
    locked->Pitch = t.rawPitch;
    locked->pBits = t.raw.data() + static_cast<std::size_t>(r.top) * t.rawPitch +
                    static_cast<std::size_t>(r.left) * t.bytesPerPixel;
    return D3D_OK;
}

HRESULT Texture::UnlockRect(UINT level) {
    TextureData& t = *data_;
    if (level != 0 || !t.locked) return D3DERR_INVALIDCALL;
    if (!(t.lockFlags & D3DLOCK_READONLY)) {
        // Only the locked region is converted from the raw bytes into the form the rasteriser
        // reads.
        raster::ConvertRegion(t, t.lockRect);
        // The new content name makes recorded frames that used the old pixels differ in SameCall,
        // so Present cannot skip them. A read-only lock keeps the old name.
        t.content = NewContent();
    }
    t.locked = false;
    return D3D_OK;
}

// ---- Surface ----

Surface::Surface(std::shared_ptr<DeviceShared> shared, const D3DSURFACE_DESC& desc)
    : shared_(std::move(shared)), desc_(desc) {
    // Counted so that Reset refuses while any surface lives.
    ++shared_->renderTargets;
}

Surface::~Surface() { --shared_->renderTargets; }

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc) const {
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = desc_;
    return D3D_OK;
}

// ---- StateBlock ----

StateBlock::StateBlock(Device* device, std::shared_ptr<DeviceShared> shared, std::unique_ptr<RecordedStates> states)
    : device_(device), shared_(std::move(shared)), states_(std::move(states)) {
    // The block keeps the device alive, so device_ stays usable in Apply, Capture and the
    // destructor.
    device_->AddRef();
    ++shared_->stateBlocks;
}

StateBlock::~StateBlock() {
    // The recorded texture references are released first, while the block still holds the device.
    states_.reset();
    --shared_->stateBlocks;
    device_->Release();
}

HRESULT StateBlock::Apply() {
    // Refused while a state block is being recorded.
    if (device_->recording_) return D3DERR_INVALIDCALL;
    device_->ApplyRecorded(*states_);
    return D3D_OK;
}

HRESULT StateBlock::Capture() {
    if (device_->recording_) return D3DERR_INVALIDCALL;
    device_->CaptureRecorded(states_.get());
    return D3D_OK;
}

// ---- Device ----

Device::Device(HWND window, const D3DPRESENT_PARAMETERS& parameters)
    : shared_(std::make_shared<DeviceShared>()),
      state_(std::make_unique<DeviceState>()),
      drawing_(std::make_unique<FrameRecord>()),
      onShow_(std::make_unique<FrameRecord>()),
      window_(window),
      parameters_(parameters) {
    shared_->device = this;
}

Device::~Device() {
    // Calls not yet run release their textures and pending counts. onShow_ needs no Clear: it only
    // takes a record after RunDrawing has run all of that record's calls.
    drawing_->Clear();
    // Textures that outlive the device then skip the run in LockRect.
    shared_->device = nullptr;
}

void Device::DropFrames() {
    drawing_->Clear();
    onShow_->Clear();
    // After this, the next Present cannot skip its frame as a repeat.
    onShowKnown_ = false;
}

// Rasterises the calls from run onward into the back buffer and advances run, so each call is
// drawn once. Present, writable texture locks and ReadBackBuffer call it.
void Device::RunDrawing() {
    FrameRecord& r = *drawing_;
    if (r.run == r.calls.size()) return;
    BackBuffer& b = *back_;
    raster::Target target;
    target.pixels = b.pixels.data();
    target.width = b.width;
    target.height = b.height;
    target.stride = b.width;
    for (; r.run < r.calls.size(); ++r.run) {
        DrawCall& call = r.calls[r.run];
        if (call.fill) {
            const RECT& f = call.rect;
            // The rectangle was already clipped when it was recorded. The stride passed is the
            // width in 32-bit units, at 32 bits per pixel.
            pixman_fill(b.pixels.data(), b.width, 32, f.left, f.top, f.right - f.left, f.bottom - f.top, call.color);
            continue;
        }
        const raster::Vertex* v = r.vertices.data() + call.firstVertex;
        const raster::DrawSetup& s = call.setup;
        const UINT count = call.primitiveCount;
        // A four-vertex strip is a quad and first tries the fast path. If DrawQuadFast returns
        // false, the call falls through to drawing triangles.
        if (call.type == D3DPT_TRIANGLESTRIP && call.vertexCount == 4 && !call.generalOnly &&
            raster::DrawQuadFast(target, s, v)) {
            FrameRecord::Unhold(&call);
            continue;
        }
        for (UINT i = 0; i < count; ++i) {
            switch (call.type) {
            // Triangle i of a list uses vertices 3i, 3i+1 and 3i+2.
            case D3DPT_TRIANGLELIST: raster::DrawTriangle(target, s, v[3 * i], v[3 * i + 1], v[3 * i + 2]); break;
            case D3DPT_TRIANGLESTRIP:
                // Odd strip triangles swap their first two vertices to keep the winding used for
                // culling. Example: i = 1 draws v2, v1, v3.
                if (i % 2 == 0)
                    raster::DrawTriangle(target, s, v[i], v[i + 1], v[i + 2]);
                else
                    raster::DrawTriangle(target, s, v[i + 1], v[i], v[i + 2]);
                break;
            // Only lists, strips and fans are recorded, so this is a fan: every triangle shares
            // v0.
            default: raster::DrawTriangle(target, s, v[0], v[i + 1], v[i + 2]); break;
            }
        }
        // The texture is let go as soon as its call has drawn.
        FrameRecord::Unhold(&call);
    }
}

// Builds the new buffer first, so a failed allocation leaves the current buffer, frames and
// parameters untouched. Pixels start as opaque black.
HRESULT Device::SetupBackBuffer(const D3DPRESENT_PARAMETERS& p) {
    auto back = std::make_unique<BackBuffer>();
    back->width = static_cast<int>(p.BackBufferWidth);
    back->height = static_cast<int>(p.BackBufferHeight);
    back->format = p.BackBufferFormat == D3DFMT_UNKNOWN ? D3DFMT_X8R8G8B8 : p.BackBufferFormat;
    try {
        back->pixels.assign(static_cast<std::size_t>(back->width) * back->height, 0xFF000000u);
    } catch (const std::bad_alloc&) {
        return win::E_OUTOFMEMORY;
    }
    // Recorded frames targeted the old buffer, so they are dropped before it is replaced.
    DropFrames();
    back_ = std::move(back);
    parameters_ = p;
    if (parameters_.BackBufferFormat == D3DFMT_UNKNOWN) parameters_.BackBufferFormat = D3DFMT_X8R8G8B8;
    // A count of 0 is stored as 1.
    if (parameters_.BackBufferCount == 0) parameters_.BackBufferCount = 1;
    return D3D_OK;
}

// lostState_ is 0 when working. MarkDeviceLost sets it to 1; the first test then reports
// DEVICELOST and moves it to 2, and later tests report NOTRESET until a Reset succeeds.
HRESULT Device::TestCooperativeLevel() {
    int expected = 1;
    if (lostState_.compare_exchange_strong(expected, 2)) return D3DERR_DEVICELOST;
    return expected == 2 ? D3DERR_DEVICENOTRESET : D3D_OK;
}

HRESULT Device::Reset(D3DPRESENT_PARAMETERS* parameters) {
    int expected = 1;
    // A device just marked lost reports DEVICELOST first and moves to 2, as the first
    // TestCooperativeLevel would.
    if (lostState_.compare_exchange_strong(expected, 2)) return D3DERR_DEVICELOST;
    // The back buffer's contents go: calls not yet run let go of their textures.
    DropFrames();
    // Refused while a scene or state-block recording is open, when the parameters are invalid, or
    // while any default-pool texture, state block or render-target surface lives. Each refusal
    // leaves the device waiting for a Reset.
    if (!parameters || inScene_ || recording_ || !ValidParameters(*parameters) ||
        shared_->defaultPoolTextures > 0 || shared_->stateBlocks > 0 || shared_->renderTargets > 0) {
        lostState_ = 2;
        return D3DERR_INVALIDCALL;
    }
    HRESULT hr = SetupBackBuffer(*parameters);
    if (FAILED(hr)) {
        lostState_ = 2;
        return hr;
    }
    // The caller's structure is updated too, so the caller sees X8R8G8B8 in place of UNKNOWN.
    if (parameters->BackBufferFormat == D3DFMT_UNKNOWN) parameters->BackBufferFormat = D3DFMT_X8R8G8B8;
    state_->SetDefaults();
    lostState_ = 0;
    return D3D_OK;
}

HRESULT Device::Present(const RECT*, const RECT*, HWND destWindow, const void*) {
    // Stays false unless a new frame is delivered below, including on every early return.
    lastPresentNew_ = false;
    if (lostState_ != 0) return D3DERR_DEVICELOST;
    if (inScene_) return D3DERR_INVALIDCALL;
    BackBuffer& b = *back_;
    // The window is chosen in this order: the destination given here, the device window from the
    // parameters, then the window given at creation.
    HWND window = destWindow ? destWindow : (parameters_.hDeviceWindow ? parameters_.hDeviceWindow : window_);
    // The last shown frame went to this window, started with a full fill and matches this frame
    // call for call. The picture is the same, so nothing is delivered, and the unrun calls are
    // dropped, releasing their textures.
    if (onShowKnown_ && onShow_->window == window && SamePicture(*drawing_, *onShow_)) {
        drawing_->Clear();
        return D3D_OK;
    }
    RunDrawing();
    // The row pitch is width times 4 bytes, matching the 32-bit pixels.
    win::DeliverFrame(window, b.pixels.data(), b.width, b.height, b.width * 4);
    lastPresentNew_ = true;
    // A discarded back buffer: the presented frame is kept by swapping, and
    // the next frame starts from older pixels, as after a flip.
    if (b.presented.size() != b.pixels.size()) b.presented.assign(b.pixels.size(), 0xFF000000u);
    // The first time, presented is made black before the swap, so the next frame starts from black
    // pixels.
    b.presented.swap(b.pixels);
    b.presentedWidth = b.width;
    b.presentedHeight = b.height;
    // The record just drawn becomes onShow_, which the next Present compares against. The old
    // shown record comes back as drawing_ and is cleared; all its calls have run, so it releases
    // nothing.
    std::swap(drawing_, onShow_);
    onShow_->window = window;
    // Only a frame that begins with a full fill can be matched by a later one.
    onShowKnown_ = onShow_->wholeFill;
    drawing_->Clear();
    return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD index, Surface** surface) {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (index != 0) return D3DERR_NOTFOUND;
    D3DSURFACE_DESC desc;
    desc.Format = back_->format;
    desc.Type = D3DRTYPE_SURFACE;
    desc.Usage = D3DUSAGE_RENDERTARGET;
    desc.Pool = D3DPOOL_DEFAULT;
    desc.Width = static_cast<UINT>(back_->width);
    desc.Height = static_cast<UINT>(back_->height);
    *surface = new Surface(shared_, desc);
    return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS9* caps) const { return FillCaps(caps); }

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              Texture** texture, void* sharedHandle) {
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    // Accepted: at most one level, no usage but dynamic, and only the default, managed or
    // system-memory pool. Dynamic textures may not be managed, and YUV widths must be even.
    if (sharedHandle || width < 1 || height < 1 || width > kMaxTextureSize || height > kMaxTextureSize ||
        levels > 1 || !IsTextureFormat(format) || (usage & ~D3DUSAGE_DYNAMIC) != 0 ||
        (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_MANAGED && pool != D3DPOOL_SYSTEMMEM) ||
        ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) || (IsYuv(format) && (width & 1)))
        return D3DERR_INVALIDCALL;
    const std::uint64_t limit = texturePixelLimit.load();
    // A test limit: textures at or above it fail. With a limit of 65536, 256x256 fails and 256x255
    // succeeds.
    if (limit != 0 && static_cast<std::uint64_t>(width) * height >= limit) return D3DERR_OUTOFVIDEOMEMORY;
    auto data = std::make_unique<TextureData>();
    data->format = format;
    data->width = width;
    data->height = height;
    data->usage = usage;
    data->pool = pool;
    data->bytesPerPixel = FormatBytesPerPixel(format);
    // Example: 101 pixels of A8R8G8B8 give 404 bytes, padded to 416.
    data->rawPitch = AlignPitch(static_cast<int>(width) * data->bytesPerPixel);
    try {
        // raw holds the bytes callers lock and write; premul holds one 32-bit value per pixel for
        // the rasteriser. Both start at zero.
        data->raw.assign(static_cast<std::size_t>(data->rawPitch) * height, 0);
        data->premul.assign(static_cast<std::size_t>(width) * height, 0);
    } catch (const std::bad_alloc&) {
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    // Converting the whole texture once makes premul agree with the zeroed raw bytes before any
    // lock.
    raster::ConvertRegion(*data, RECT{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)});
    data->content = NewContent();
    *texture = new Texture(shared_, std::move(data));
    return D3D_OK;
}

HRESULT Device::Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float, DWORD) {
    // A rectangle count and a rectangle pointer must come together.
    if ((count > 0 && !rects) || (count == 0 && rects)) return D3DERR_INVALIDCALL;
    // There is no depth or stencil buffer to clear.
    if (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) return D3DERR_INVALIDCALL;
    // On a lost device, or without the target flag, this succeeds and records nothing.
    if (lostState_ != 0 || !(flags & D3DCLEAR_TARGET)) return D3D_OK;
    const BackBuffer& b = *back_;
    auto fill = [&](LONG l, LONG t, LONG r, LONG btm) {
        // Rectangles are clipped to the back buffer. Example on 640x480: (-10, 20, 700, 30)
        // becomes (0, 20, 640, 30); an empty result is skipped.
        l = std::max<LONG>(l, 0);
        t = std::max<LONG>(t, 0);
        r = std::min<LONG>(r, b.width);
        btm = std::min<LONG>(btm, b.height);
        if (l >= r || t >= btm) return;
        FrameRecord& record = *drawing_;
        // Filling everything: what was drawn before no longer counts.
        const bool whole = l == 0 && t == 0 && r == b.width && btm == b.height;
        // Earlier calls can no longer show, so they are dropped and release their textures. Clear
        // resets wholeFill, which is why the flag is set only after the push.
        if (whole) record.Clear();
        DrawCall call;
        call.fill = true;
        call.rect = RECT{l, t, r, btm};
        call.color = color;
        record.calls.push_back(call);
        if (whole) record.wholeFill = true;
    };
    if (count == 0) {
        // No rectangles means the whole back buffer, which also starts a new record.
        fill(0, 0, b.width, b.height);
    } else {
        for (DWORD i = 0; i < count; ++i) fill(rects[i].left, rects[i].top, rects[i].right, rects[i].bottom);
    }
    return D3D_OK;
}

HRESULT Device::BeginScene() {
    // Scenes cannot nest; Present and Reset are refused while one is open.
    if (inScene_) return D3DERR_INVALIDCALL;
    inScene_ = true;
    return D3D_OK;
}

HRESULT Device::EndScene() {
    if (!inScene_) return D3DERR_INVALIDCALL;
    inScene_ = false;
    return D3D_OK;
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    if (state >= kMaxRenderState) return D3DERR_INVALIDCALL;
    // While a block is recording, setters change only the block and leave the device state as it
    // was. The getters below always read the device state.
    if (recording_)
        recording_->renderStates[state] = value;
    else
        state_->renderStates[state] = value;
    return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) const {
    if (state >= kMaxRenderState || !value) return D3DERR_INVALIDCALL;
    *value = state_->renderStates[state];
    return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    if (stage >= kMaxTextureStages || type >= kMaxTextureStageState) return D3DERR_INVALIDCALL;
    if (recording_)
        recording_->stageStates[{stage, type}] = value;
    else
        state_->stageStates[stage][type] = value;
    return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) const {
    if (stage >= kMaxTextureStages || type >= kMaxTextureStageState || !value) return D3DERR_INVALIDCALL;
    *value = state_->stageStates[stage][type];
    return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
    if (sampler >= kMaxSamplers || type >= kMaxSamplerState) return D3DERR_INVALIDCALL;
    if (recording_)
        recording_->samplerStates[{sampler, type}] = value;
    else
        state_->samplerStates[sampler][type] = value;
    return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) const {
    if (sampler >= kMaxSamplers || type >= kMaxSamplerState || !value) return D3DERR_INVALIDCALL;
    *value = state_->samplerStates[sampler][type];
    return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, Texture* texture) {
    if (stage >= kMaxTextureStages) return D3DERR_INVALIDCALL;
    if (recording_) {
        recording_->SetTexture(stage, texture);
        return D3D_OK;
    }
    // The new reference is taken before the old one is released, so rebinding the texture already
    // bound never frees it.
    if (texture) texture->AddRef();
    if (state_->textures[stage]) state_->textures[stage]->Release();
    state_->textures[stage] = texture;
    return D3D_OK;
}

HRESULT Device::SetFVF(DWORD fvf) {
    if (recording_) {
        recording_->hasFvf = true;
        recording_->fvf = fvf;
    } else {
        state_->fvf = fvf;
    }
    return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* fvf) const {
    if (!fvf) return D3DERR_INVALIDCALL;
    *fvf = state_->fvf;
    return D3D_OK;
}

HRESULT Device::BeginStateBlock() {
    if (recording_) return D3DERR_INVALIDCALL;
    // From here until EndStateBlock, the setters write only into this record.
    recording_ = std::make_unique<RecordedStates>();
    return D3D_OK;
}

HRESULT Device::EndStateBlock(StateBlock** block) {
    if (!block) return D3DERR_INVALIDCALL;
    *block = nullptr;
    if (!recording_) return D3DERR_INVALIDCALL;
    *block = new StateBlock(this, shared_, std::move(recording_));
    recording_.reset();
    return D3D_OK;
}

void Device::ApplyRecorded(const RecordedStates& s) {
    for (const auto& e : s.renderStates) state_->renderStates[e.first] = e.second;
    for (const auto& e : s.stageStates) state_->stageStates[e.first.first][e.first.second] = e.second;
    for (const auto& e : s.samplerStates) state_->samplerStates[e.first.first][e.first.second] = e.second;
    // Textures go through SetTexture so references are counted. recording_ is null here because
    // Apply refuses during recording.
    for (const auto& e : s.textures) SetTexture(e.first, e.second);
    if (s.hasFvf) state_->fvf = s.fvf;
}

// Updates only the entries the block already has; states never recorded stay out of it.
void Device::CaptureRecorded(RecordedStates* s) const {
    for (auto& e : s->renderStates) e.second = state_->renderStates[e.first];
    for (auto& e : s->stageStates) e.second = state_->stageStates[e.first.first][e.first.second];
    for (auto& e : s->samplerStates) e.second = state_->samplerStates[e.first.first][e.first.second];
    for (auto& e : s->textures) {
        Texture* now = state_->textures[e.first];
        if (now) now->AddRef();
        if (e.second) e.second->Release();
        e.second = now;
    }
    if (s->hasFvf) s->fvf = state_->fvf;
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertexData, UINT stride) {
    // Needs an open scene and vertices with pre-transformed XYZRHW positions, 16 bytes of x, y, z
    // and rhw.
    if (!inScene_ || !vertexData) return D3DERR_INVALIDCALL;
    const DWORD fvf = state_->fvf;
    if ((fvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZRHW) return D3DERR_INVALIDCALL;
    // The vertex layout is worked out from the FVF. Example: XYZRHW, diffuse and one 2-float set
    // put diffuse at 16 and the coordinates at 20, with a size of 28; the stride must be at least
    // 28. A specular colour is skipped.
    UINT offset = 16;
    UINT diffuseOffset = 0;
    if (fvf & D3DFVF_DIFFUSE) {
        diffuseOffset = offset;
        offset += 4;
    }
    if (fvf & D3DFVF_SPECULAR) offset += 4;
    const UINT sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    if (sets > 8) return D3DERR_INVALIDCALL;
    const UINT texOffset = offset;
    UINT set0Floats = 0;
    for (UINT i = 0; i < sets; ++i) {
        // Each set's size code sits in 2 bits at bit 16 + 2i: code 0 means 2 floats, 1 means 3, 2
        // means 4, 3 means 1.
        static const UINT floatsByCode[4] = {2, 3, 4, 1};
        UINT floats = floatsByCode[(fvf >> (16 + 2 * i)) & 3];
        if (i == 0) set0Floats = floats;
        offset += 4 * floats;
    }
    if (stride < offset) return D3DERR_INVALIDCALL;
    UINT vertexCount;
    switch (type) {
    // A list uses 3 vertices per triangle; a strip or fan uses the count plus 2, so a 2-triangle
    // strip reads 4.
    case D3DPT_TRIANGLELIST: vertexCount = primitiveCount * 3; break;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: vertexCount = primitiveCount + 2; break;
    default: return D3DERR_INVALIDCALL;
    }
    // The same limit as MaxPrimitiveCount in the caps.
    if (primitiveCount > 0xFFFFF) return D3DERR_INVALIDCALL;
    // Zero primitives or a lost device succeed without recording anything.
    if (primitiveCount == 0 || lostState_ != 0) return D3D_OK;

    FrameRecord& record = *drawing_;
    DrawCall call;
    call.type = type;
    call.primitiveCount = primitiveCount;
    call.firstVertex = record.vertices.size();
    call.vertexCount = vertexCount;
    call.generalOnly = generalOnly_;
    record.vertices.resize(call.firstVertex + vertexCount);
    raster::Vertex* v = record.vertices.data() + call.firstVertex;
    const auto* bytes = static_cast<const std::uint8_t*>(vertexData);
    for (UINT i = 0; i < vertexCount; ++i) {
        const std::uint8_t* p = bytes + static_cast<std::size_t>(i) * stride;
        float f[4];
        std::memcpy(f, p, 16);
        v[i].x = f[0];
        v[i].y = f[1];
        // z (f[2]) is not kept.
        v[i].rhw = f[3];
        // An offset of 0 means no diffuse colour, since the position always fills bytes 0 to 15.
        if (diffuseOffset) std::memcpy(&v[i].diffuse, p + diffuseOffset, 4);
        if (set0Floats > 0) {
            float uv[2] = {0, 0};
            // Only the first two floats of set 0 are read; a 1-float set leaves v at 0.
            std::memcpy(uv, p + texOffset, 4 * std::min<UINT>(set0Floats, 2));
            v[i].u = uv[0];
            v[i].v = uv[1];
        }
    }

    raster::DrawSetup& s = call.setup;
    const DWORD* rs = state_->renderStates;
    const DWORD* ts = state_->stageStates[0];
    const DWORD* ss = state_->samplerStates[0];
    // Only stage 0's texture, stage states and sampler feed the setup.
    if (Texture* texture = state_->textures[0]) {
        // The call keeps the texture, and what it holds, until it runs.
        texture->AddRef();
        texture->data_->pendingDraws.fetch_add(1);
        call.texture = texture;
        // A snapshot of the contents when the call is made, compared by SameCall in later frames.
        call.content = texture->data_->content;
        s.texture = texture->data_.get();
    }
    s.colorOp = ts[D3DTSS_COLOROP];
    s.colorArg1 = ts[D3DTSS_COLORARG1];
    s.colorArg2 = ts[D3DTSS_COLORARG2];
    s.alphaOp = ts[D3DTSS_ALPHAOP];
    s.alphaArg1 = ts[D3DTSS_ALPHAARG1];
    s.alphaArg2 = ts[D3DTSS_ALPHAARG2];
    s.textureFactor = rs[D3DRS_TEXTUREFACTOR];
    s.addressU = ss[D3DSAMP_ADDRESSU];
    s.addressV = ss[D3DSAMP_ADDRESSV];
    s.magFilter = ss[D3DSAMP_MAGFILTER];
    s.minFilter = ss[D3DSAMP_MINFILTER];
    // The setup is copied from the state as it is now, so state changes after this call do not
    // affect the recorded draw.
    s.blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
    s.srcBlend = rs[D3DRS_SRCBLEND];
    s.destBlend = rs[D3DRS_DESTBLEND];
    s.blendOp = rs[D3DRS_BLENDOP];
    s.cullMode = rs[D3DRS_CULLMODE];
    s.flatShading = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    record.calls.push_back(call);
    return D3D_OK;
}

bool Device::ReadBackBuffer(std::vector<std::uint32_t>* pixels, int* width, int* height) const {
    if (!pixels || !back_) return false;
    // Reading is drawing's end for the calls made so far (a test hook, so the cast).
    const_cast<Device*>(this)->RunDrawing();
    *pixels = back_->pixels;
    // The alpha byte is forced to opaque in the copy; the back buffer itself is unchanged.
    for (std::uint32_t& p : *pixels) p |= 0xFF000000u;
    if (width) *width = back_->width;
    if (height) *height = back_->height;
    return true;
}

bool Device::ReadPresentedFrame(std::vector<std::uint32_t>* pixels, int* width, int* height) const {
    // Fails until a frame has been presented. This reads the delivered frame and runs no pending
    // calls.
    if (!pixels || !back_ || back_->presented.empty()) return false;
    *pixels = back_->presented;
    for (std::uint32_t& p : *pixels) p |= 0xFF000000u;
    if (width) *width = back_->presentedWidth;
    if (height) *height = back_->presentedHeight;
    return true;
}

// Picked up by the next TestCooperativeLevel or Reset.
void Device::MarkDeviceLost() { lostState_ = 1; }

void Device::SetGeneralRasteriserOnly(bool on) { generalOnly_ = on; }

// ---- Direct3D9 ----

Direct3D9* Direct3DCreate9(UINT sdkVersion) {
    // Any other SDK version gets no object; the nothrow new gives null when memory runs out.
    if (sdkVersion != D3D_SDK_VERSION) return nullptr;
    return new (std::nothrow) Direct3D9();
}

void SetDisplayModesForTest(std::vector<D3DDISPLAYMODE> modes) {
    OfferedModes& offered = Offered();
    std::lock_guard<std::mutex> guard(offered.lock);
    offered.modes = std::move(modes);
}

void SetTexturePixelLimitForTest(std::uint64_t pixels) { texturePixelLimit.store(pixels); }

UINT Direct3D9::GetAdapterCount() const { return 1; }

HRESULT Direct3D9::GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* id) const {
    if (adapter != 0 || !id) return D3DERR_INVALIDCALL;
    *id = D3DADAPTER_IDENTIFIER9{};
    // Each copy includes the string's terminator.
    std::memcpy(id->Driver, kAdapterDriver, sizeof kAdapterDriver);
    std::memcpy(id->Description, kAdapterDescription, sizeof kAdapterDescription);
    std::memcpy(id->DeviceName, kAdapterDeviceName, sizeof kAdapterDeviceName);
    return D3D_OK;
}

UINT Direct3D9::GetAdapterModeCount(UINT adapter, D3DFORMAT format) const {
    if (adapter != 0) return 0;
    // The list is built again on every call, so counts and EnumAdapterModes indices follow any
    // change made through SetDisplayModesForTest.
    return static_cast<UINT>(ModeList(format).size());
}

HRESULT Direct3D9::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* displayMode) const {
    if (adapter != 0 || !displayMode) return D3DERR_INVALIDCALL;
    std::vector<D3DDISPLAYMODE> modes = ModeList(format);
    if (mode >= modes.size()) return D3DERR_INVALIDCALL;
    *displayMode = modes[mode];
    return D3D_OK;
}

HRESULT Direct3D9::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* displayMode) const {
    if (adapter != 0 || !displayMode) return D3DERR_INVALIDCALL;
    int w, h;
    DesktopSize(&w, &h);
    *displayMode = D3DDISPLAYMODE{static_cast<UINT>(w), static_cast<UINT>(h), DisplayRefreshRate(), D3DFMT_X8R8G8B8};
    return D3D_OK;
}

HMONITOR Direct3D9::GetAdapterMonitor(UINT adapter) const { return adapter == 0 ? kPrimaryMonitor : nullptr; }

HRESULT Direct3D9::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) const {
    if (adapter != 0 || !caps) return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
    return FillCaps(caps);
}

HRESULT Direct3D9::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat,
                                   D3DFORMAT backBufferFormat, BOOL windowed) const {
    if (adapter != 0) return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
    if (!IsDisplayFormat(displayFormat)) return D3DERR_NOTAVAILABLE;
    // In a window any back-buffer format passes, UNKNOWN included. Full screen needs the display's
    // own format, or A8R8G8B8 on an X8R8G8B8 display.
    if (windowed) return IsBackBufferFormat(backBufferFormat) || backBufferFormat == D3DFMT_UNKNOWN
                             ? D3D_OK
                             : D3DERR_NOTAVAILABLE;
    if (backBufferFormat == displayFormat ||
        (displayFormat == D3DFMT_X8R8G8B8 && backBufferFormat == D3DFMT_A8R8G8B8))
        return D3D_OK;
    return D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D9::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                     D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) const {
    if (adapter != 0) return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL || !IsDisplayFormat(adapterFormat)) return D3DERR_NOTAVAILABLE;
    // Only textures and surfaces are checked, with no usage but dynamic, against the texture
    // format list.
    if (resourceType != D3DRTYPE_TEXTURE && resourceType != D3DRTYPE_SURFACE) return D3DERR_NOTAVAILABLE;
    if (usage & ~D3DUSAGE_DYNAMIC) return D3DERR_NOTAVAILABLE;
    return IsTextureFormat(checkFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D9::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                                D3DPRESENT_PARAMETERS* parameters, Device** device) {
    if (!device) return D3DERR_INVALIDCALL;
    *device = nullptr;
    if (adapter != 0 || !parameters) return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
    const DWORD processing = behaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING |
                                              D3DCREATE_HARDWARE_VERTEXPROCESSING | 0x80 /* mixed */);
    // Exactly one of the three processing flags must be set; none, or two together, is refused.
    if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING && processing != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
        processing != 0x80)
        return D3DERR_INVALIDCALL;
    if (!ValidParameters(*parameters)) return D3DERR_INVALIDCALL;
    Device* created = new (std::nothrow) Device(focusWindow, *parameters);
    if (!created) return win::E_OUTOFMEMORY;
    HRESULT hr = created->SetupBackBuffer(*parameters);
    if (FAILED(hr)) {
        // On failure the new device is released and the error is returned, and *device stays null.
        created->Release();
        return hr;
    }
    // The caller's structure gets the chosen format in place of UNKNOWN, as Reset does.
    if (parameters->BackBufferFormat == D3DFMT_UNKNOWN) parameters->BackBufferFormat = D3DFMT_X8R8G8B8;
    *device = created;
    return D3D_OK;
}

}  // namespace d3d
