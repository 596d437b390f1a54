/*
 * Sets up and runs the Direct3D 9 device for the main window, with all state in one function-local
 * GraphicState. DXGraphicBase::Init reads the graphics settings file that the engine ini names and
 * the Config.dat keys, then picks an adapter. It collects the full-screen modes at least as large
 * as the window in the formats the settings file allows, chooses the one closest to a preferred
 * mode, creates the device and places the window. RenderFrame, ResetDevice and the mode setters
 * serialise on renderMutex, while the display type and content size are read under displayLock.
 * When Present reports a lost device, later RenderFrame calls keep retrying ResetDevice until it
 * succeeds, unless resets are suspended.
 */
#include "graphics/DXGraphicBase.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/Config.h"
#include "core/DebugLog.h"
#include "core/EngineIni.h"
#include "core/IniText.h"
#include "core/SettingsFile.h"
#include "core/Sync.h"
#include "graphics/RefreshPacer.h"
#include "graphics/RenderRegistry.h"
#include "packfile/FileSystem.h"
#include "platform/win_text.h"
#include "platform/win_window.h"
#include "shell/HitMap.h"
#include "shell/MainWindow.h"
#include "shell/MouseInput.h"

using namespace d3d;

namespace {

// The refresh rate the preferred full-screen mode asks for. Modes of equal size distance are
// ranked by how far their rate is from it.
constexpr UINT kRefreshRate = 60;
constexpr DWORD kBehaviourFlags = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
// Caps how many [DisplayPixelMode] entries ReadIni scans, whatever [DisplayMode] says.
constexpr int kMaxPixelModeEntries = 64;

// Config.dat: the screen mode, the window's size and display type, the
// full-screen pixel format, and the adapter (only read, so it can be set by
// editing the file).
const ConfigKey kWindowModeKey{u"WindowMode"};
const ConfigKey kWindowWidthKey{u"WindowWidth"};
const ConfigKey kWindowHeightKey{u"WindowHeight"};
const ConfigKey kDisplayTypeKey{u"DisplayType"};
const ConfigKey kFormatKey{u"Format"};
const ConfigKey kDeviceNameKey{u"DX9GDeviceName"};

// The single instance holds all graphics state. The atomic fields are also read without
// renderMutex: status, deviceLost, resetSuspended and refreshRate.
struct GraphicState {
    Direct3D9* d3d = nullptr;
    Device* device = nullptr;
    RenderRegistry* registry = nullptr;
    // Holds a DXGraphicBase status code. Init sets kSettingsError first, so any early return
    // leaves that code unless a later step overwrote it.
    std::atomic<int> status{0};
    // Set only once device creation has succeeded; it makes Init return at once and lets Term run.
    bool created = false;
    // Set by RenderFrame when Present reports a lost device, and cleared only by a successful
    // ResetDevice.
    std::atomic<bool> deviceLost{false};
    // Non-zero stops RenderFrame from resetting a lost device.
    std::atomic<int> resetSuspended{0};
    // Set by ToggleAspect so that the next windowed placement centres the window again instead of
    // using the remembered position.
    bool recentre = false;
    std::u16string failure;  // main thread: Init

    UINT adapter = 0;
    std::vector<D3DADAPTER_IDENTIFIER9> identifiers;
    std::string adapterName;
    HMONITOR monitor = nullptr;
    MONITORINFO monitorInfo;
    D3DCAPS9 caps;

    // Formats named by [DisplayPixelMode], in file order; the first is the fallback back buffer
    // format.
    std::vector<D3DFORMAT> formats;
    // Collected modes split by aspect: height/width of at least 0.75 goes here, and 0.5625 up to
    // 0.75 goes to modes169.
    std::vector<D3DDISPLAYMODE> modes43;
    std::vector<D3DDISPLAYMODE> modes169;
    int iniWidth = 800;  // the window size the settings file gives
    int iniHeight = 600;
    int iniDisplayType = 0;
    // The windowed back buffer size, taken from Config.dat or else from the settings file.
    int windowWidth = 800;
    int windowHeight = 600;
    int windowDisplayType = 0;
    // Read from the settings file and turned off when the desktop format cannot host a windowed
    // device; while false, the screen mode is forced to 1 and SetScreenMode and ToggleAspect
    // change nothing.
    bool windowedUsable = false;
    bool wideUsable = false;
    // The target mode until ChooseFullScreenMode replaces it with the chosen one. Its Format is
    // the back buffer format in both screen modes.
    D3DDISPLAYMODE preferred;
    int fullScreenDisplayType = 0;
    // 0 windowed; after BuildPresentParameters, any other value has become 1.
    int screenMode = 0;
    D3DPRESENT_PARAMETERS present;

    CriticalSection displayLock;  // guards the three below
    int displayType = 0;
    int contentWidth = 0;
    int contentHeight = 0;

    // INT_MAX means no position is remembered, so the windowed placement centres the window.
    int rememberedX = INT_MAX;
    int rememberedY = INT_MAX;
    int screenWidth = 0;
    int screenHeight = 0;
    int maxTextureWidth = 0;
    int maxTextureHeight = 0;
    bool dynamicTextures = false;
    // The desktop refresh rate read at the end of Init; 0 until then.
    std::atomic<int> refreshRate{0};

    Mutex renderMutex;
    // Held only while a frame is drawn, and released on every path out of RenderFrame.
    Surface* renderTarget = nullptr;
    bool frameChanged = true;  // guarded by renderMutex
};

// Function-local static, so it is built on first use.
GraphicState& State() {
    static GraphicState state;
    return state;
}

// Made on first use, so listeners may join before Init.
RenderRegistry* Registry() {
    GraphicState& s = State();
    if (!s.registry) {
        // The registry is created with a reference taken here; Term releases that reference.
        s.registry = new RenderRegistry();
        s.registry->AddRef();
    }
    return s.registry;
}

// Display type 0 for 4:3 or taller, 1 for 16:9 up to 4:3, and 0 for anything wider. For example,
// 800x600 (0.75) gives 0, 1280x720 (0.5625) gives 1, 1280x768 (0.6) gives 1, and 2560x1080 (about
// 0.42) gives 0.
int DisplayTypeForSize(int width, int height) {
    if (width <= 0) return 0;
    double ratio = static_cast<double>(height) / width;
    if (ratio >= 0.75) return 0;
    if (ratio >= 0.5625) return 1;
    return 0;
}

// Case-insensitive only for ASCII letters.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Parses the settings text. The width and height default to the engine ini's values. The pixel
// formats come from up to [DisplayMode] (at most 64) [DisplayPixelMode] entries.
void ReadIni(const std::u16string& text) {
    GraphicState& s = State();
    s.iniWidth = IniText::GetInt(text, u"[DisplayWidthSize]=\"", EngineIniWidth());
    s.iniHeight = IniText::GetInt(text, u"[DisplayHeightSize]=\"", EngineIniHeight());
    s.iniDisplayType = DisplayTypeForSize(s.iniWidth, s.iniHeight);
    s.windowedUsable = IniText::GetBool(text, u"[WindowModeUseable]=\"", 0) != 0;
    s.wideUsable = IniText::GetBool(text, u"[WideModeUseable]=\"", 0) != 0;
    const int count = IniText::GetInt(text, u"[DisplayMode]=\"", 0);
    s.formats.clear();
    const std::u16string_view pattern = u"[DisplayPixelMode]=\"";
    std::size_t from = 0;
    // Each entry is searched for after the previous match. An unrecognised name still uses up one
    // of the counted entries, so "3" with names A8R8G8B8, XYZ, R5G6B5 yields two formats.
    for (int i = 0; i < count && i < kMaxPixelModeEntries; ++i) {
        std::size_t at = win::WideFind(text, pattern, from);
        if (at == std::u16string::npos) break;
        std::u16string name;
        // The value is taken from the text starting at this match, so it belongs to this entry.
        IniText::ExtractValue(&name, std::u16string_view(text).substr(at), pattern);
        from = at + pattern.size();
        if (EqualsNoCase(name, u"A8R8G8B8"))
            s.formats.push_back(D3DFMT_A8R8G8B8);
        else if (EqualsNoCase(name, u"X8R8G8B8"))
            s.formats.push_back(D3DFMT_X8R8G8B8);
        else if (EqualsNoCase(name, u"R5G6B5"))
            s.formats.push_back(D3DFMT_R5G6B5);
    }
}

// Collects the full-screen modes at least as large as the window size.
bool CollectModes() {
    GraphicState& s = State();
    s.modes43.clear();
    s.modes169.clear();
    for (D3DFORMAT format : s.formats) {
        const UINT count = s.d3d->GetAdapterModeCount(s.adapter, format);
        for (UINT i = 0; i < count; ++i) {
            D3DDISPLAYMODE m;
            // One failed enumeration abandons the whole collection; both callers report a settings
            // error.
            if (FAILED(s.d3d->EnumAdapterModes(s.adapter, format, i, &m))) return false;
            // Skips modes narrower or shorter than the window, modes of another format, and
            // zero-width modes, which would divide by zero below.
            if (m.Width < static_cast<UINT>(s.windowWidth) || m.Height < static_cast<UINT>(s.windowHeight) ||
                m.Format != format || m.Width == 0)
                continue;
            // For example, 1280x1024 (0.8) goes to modes43, 1920x1080 (0.5625) goes to modes169
            // only when wide modes are usable, and 2560x1080 is dropped.
            double ratio = static_cast<double>(m.Height) / m.Width;
            if (ratio >= 0.75)
                s.modes43.push_back(m);
            else if (ratio >= 0.5625 && s.wideUsable)
                s.modes169.push_back(m);
        }
    }
    return true;
}

// Scores every collected mode. The primary score is the size distance |dW|+|dH| from preferred;
// the secondary is the refresh difference, plus a large penalty for a different format. With
// preferred 1280x720@60, a 1280x720@60 mode in the same format scores 0/0, while 1366x768 scores
// 86+48=134. Strict comparisons keep the first mode on a full tie, and 4:3 modes are scanned
// first.
bool ChooseFullScreenMode() {
    GraphicState& s = State();
    int bestPrimary = 0x7FFFFFFF;
    std::uint32_t bestSecondary = 0x7FFFFFFF;
    const D3DDISPLAYMODE* best = nullptr;
    int bestType = 0;
    const std::vector<D3DDISPLAYMODE>* lists[2] = {&s.modes43, &s.modes169};
    for (int type = 0; type < 2; ++type) {
        for (const D3DDISPLAYMODE& m : *lists[type]) {
            int primary = std::abs(static_cast<int>(m.Width) - static_cast<int>(s.preferred.Width)) +
                          std::abs(static_cast<int>(m.Height) - static_cast<int>(s.preferred.Height));
            std::uint32_t secondary =
                static_cast<std::uint32_t>(std::abs(static_cast<int>(m.RefreshRate) - static_cast<int>(s.preferred.RefreshRate)));
            // The format penalty dwarfs any refresh difference, but it only decides between modes
            // of equal size distance.
            if (m.Format != s.preferred.Format) secondary += 0x40000000u;
            if (primary < bestPrimary || (primary == bestPrimary && secondary < bestSecondary)) {
                bestPrimary = primary;
                bestSecondary = secondary;
                best = &m;
                bestType = type;
            }
        }
    }
    if (!best) {
        s.status = DXGraphicBase::kSettingsError;
        return false;
    }
    // Copied out of the mode list, so later rebuilding of the lists does not affect it.
    s.preferred = *best;
    s.fullScreenDisplayType = bestType;
    D3DDISPLAYMODE desktop;
    if (FAILED(s.d3d->GetAdapterDisplayMode(s.adapter, &desktop))) {
        s.status = DXGraphicBase::kSettingsError;
        return false;
    }
    // Windowed use needs the chosen format as a back buffer on the current desktop format.
    if (FAILED(s.d3d->CheckDeviceType(s.adapter, D3DDEVTYPE_HAL, desktop.Format, s.preferred.Format, 1)))
        s.windowedUsable = false;
    if (FAILED(s.d3d->CheckDeviceType(s.adapter, D3DDEVTYPE_HAL, s.preferred.Format, s.preferred.Format, 0))) {
        s.status = DXGraphicBase::kSettingsError;
        return false;
    }
    // Written back so the next Init reads the chosen format and window size from Config.dat.
    Config::SetInt(kFormatKey, static_cast<int>(s.preferred.Format));
    Config::SetInt(kWindowWidthKey, s.windowWidth);
    Config::SetInt(kWindowHeightKey, s.windowHeight);
    Config::SetInt(kDisplayTypeKey, s.windowDisplayType);
    // Normalises any full-screen value to 1, and also forces full screen when windowed use is
    // unavailable.
    if (s.screenMode != 0 || !s.windowedUsable) s.screenMode = 1;
    return true;
}

// Loads adapter identifiers and the Config.dat settings, and selects the adapter whose description
// equals DX9GDeviceName, else adapter 0. It then reads caps, collects modes, derives the preferred
// full-screen mode and finally chooses one.
bool EnumerateModes() {
    GraphicState& s = State();
    const UINT adapters = s.d3d->GetAdapterCount();
    if (adapters == 0) {
        s.status = DXGraphicBase::kSettingsError;
        return false;
    }
    s.identifiers.assign(adapters, D3DADAPTER_IDENTIFIER9{});
    for (UINT i = 0; i < adapters; ++i) {
        if (FAILED(s.d3d->GetAdapterIdentifier(i, 0, &s.identifiers[i]))) {
            s.status = DXGraphicBase::kSettingsError;
            return false;
        }
    }
    s.screenMode = Config::GetInt(kWindowModeKey, 0);
    // Cleared so that the first windowed placement after Init centres the window.
    s.rememberedX = s.rememberedY = INT_MAX;
    s.windowWidth = Config::GetInt(kWindowWidthKey, s.iniWidth);
    s.windowHeight = Config::GetInt(kWindowHeightKey, s.iniHeight);
    s.windowDisplayType = Config::GetInt(kDisplayTypeKey, s.iniDisplayType);
    // Any stored display type other than 0 or 1 is recomputed from the size.
    if (s.windowDisplayType != 0 && s.windowDisplayType != 1)
        s.windowDisplayType = DisplayTypeForSize(s.windowWidth, s.windowHeight);

    std::u16string wanted;
    Config::GetString(&wanted, kDeviceNameKey, u"");
    std::string wantedAnsi;
    win::WideToAnsi(wanted, &wantedAnsi);
    s.adapter = 0;
    for (UINT i = 0; i < adapters; ++i) {
        if (wantedAnsi == s.identifiers[i].Description) {
            s.adapter = i;
            break;
        }
    }
    s.adapterName = s.identifiers[s.adapter].Description;

    if (FAILED(s.d3d->GetDeviceCaps(s.adapter, D3DDEVTYPE_HAL, &s.caps))) {
        s.status = DXGraphicBase::kCapsError;
        return false;
    }
    if (!CollectModes()) {
        s.status = DXGraphicBase::kSettingsError;
        return false;
    }
    // A window size from Config.dat that no mode can hold (or no back buffer
    // can have) would fail every start: fall back to the settings file's.
    const bool windowUsable = s.windowWidth > 0 && s.windowHeight > 0 &&
                              s.windowWidth <= static_cast<int>(s.caps.MaxTextureWidth) &&
                              s.windowHeight <= static_cast<int>(s.caps.MaxTextureHeight);
    // Retries only when the settings file's size differs, since recollecting the same size would
    // give the same result.
    if ((s.modes43.empty() || !windowUsable) &&
        (s.windowWidth != s.iniWidth || s.windowHeight != s.iniHeight)) {
        s.windowWidth = s.iniWidth;
        s.windowHeight = s.iniHeight;
        s.windowDisplayType = s.iniDisplayType;
        if (!CollectModes()) {
            s.status = DXGraphicBase::kSettingsError;
            return false;
        }
    }
    if (s.modes43.empty()) {
        s.status = DXGraphicBase::kSettingsError;
        // Records which cause left no mode, so that GetFailure can explain it.
        s.failure = s.formats.empty()
                        ? std::u16string(u"The graphics settings name no display format ([DisplayPixelMode]).")
                        : win::FormatWide(256, u"No 4:3 display mode of at least %d x %d has a display format "
                                               u"the graphics settings name ([DisplayPixelMode]).",
                                          s.windowWidth, s.windowHeight);
        return false;
    }

    s.monitor = s.d3d->GetAdapterMonitor(s.adapter);
    s.preferred = D3DDISPLAYMODE{};
    // A monitor narrower than 16:9, or no monitor info, leaves the size 0, which triggers the
    // fallback below.
    if (GetMonitorInfo(s.monitor, &s.monitorInfo) && s.monitorInfo.rcMonitor.right > 0) {
        double ratio = static_cast<double>(s.monitorInfo.rcMonitor.bottom) / s.monitorInfo.rcMonitor.right;
        if (ratio >= 0.75) {
            s.preferred.Width = 800;
            s.preferred.Height = 600;
        } else if (ratio >= 0.5625) {
            s.preferred.Width = 1280;
            s.preferred.Height = 720;
        }
    }
    s.preferred.RefreshRate = kRefreshRate;
    s.preferred.Format = static_cast<D3DFORMAT>(Config::GetInt(kFormatKey, static_cast<int>(D3DFMT_X8R8G8B8)));
    // Also taken when Config.dat holds format 0. formats cannot be empty here, because modes43 is
    // non-empty only if some format was listed.
    if (s.preferred.Width == 0 || s.preferred.Height == 0 || s.preferred.Format == 0) {
        s.preferred.Width = static_cast<UINT>(s.windowWidth);
        s.preferred.Height = static_cast<UINT>(s.windowHeight);
        s.preferred.Format = s.formats.front();
        s.preferred.RefreshRate = kRefreshRate;
    }
    return ChooseFullScreenMode();
}

// Under displayLock, fills the present parameters for mode and returns the normalised mode (1 or
// 0). Full screen uses the chosen mode; windowed uses the window size with the chosen format, and
// its refresh rate stays 0.
int BuildPresentParameters(int mode) {
    GraphicState& s = State();
    CriticalSectionLock guard(s.displayLock);
    s.present = D3DPRESENT_PARAMETERS{};
    s.present.SwapEffect = D3DSWAPEFFECT_DISCARD;
    int result;
    if (mode != 0) {
        s.present.BackBufferWidth = s.preferred.Width;
        s.present.BackBufferHeight = s.preferred.Height;
        s.present.BackBufferFormat = s.preferred.Format;
        s.present.FullScreen_RefreshRateInHz = s.preferred.RefreshRate;
        s.present.Windowed = 0;
        s.displayType = s.fullScreenDisplayType;
        result = 1;
    } else {
        s.present.BackBufferWidth = static_cast<UINT>(s.windowWidth);
        s.present.BackBufferHeight = static_cast<UINT>(s.windowHeight);
        s.present.BackBufferFormat = s.preferred.Format;
        s.present.Windowed = 1;
        s.displayType = s.windowDisplayType;
        result = 0;
    }
    s.contentWidth = static_cast<int>(s.present.BackBufferWidth);
    // Content height comes from the width and the display type, not from the back buffer height:
    // for example, a 1280-wide type 1 gives 720, and an 800-wide type 0 gives 600.
    s.contentHeight = static_cast<int>(s.contentWidth * (s.displayType == 1 ? 0.5625 : 0.75));
    return result;
}

void RememberWindowPosition() {
    GraphicState& s = State();
    win::RECT r;
    // A failed query keeps the previously remembered position.
    if (win::GetWindowRect(MainWindowHandle, &r)) {
        s.rememberedX = r.left;
        s.rememberedY = r.top;
    }
}

// A window past the right or bottom edge moves back to end there, then a
// negative coordinate becomes 0: a window larger than the screen keeps its
// caption on the screen.
void ClampWindowPosition(int* x, int* y, int outerWidth, int outerHeight) {
    const GraphicState& s = State();
    // For example, on a 1920-wide screen an 816-wide window at x=1500 moves to x=1104, and a
    // 2000-wide window ends at -80 and is then set to 0.
    if (*x + outerWidth > s.screenWidth) *x = s.screenWidth - outerWidth;
    if (*y + outerHeight > s.screenHeight) *y = s.screenHeight - outerHeight;
    if (*x < 0) *x = 0;
    if (*y < 0) *y = 0;
}

// Stores the mode in Config.dat and sizes the outer window so that its client area equals the back
// buffer. Full screen goes topmost at 0,0; windowed goes non-topmost at the remembered or centred
// position, clamped to the screen.
void ApplyWindowMode(int mode) {
    GraphicState& s = State();
    Config::SetInt(kWindowModeKey, mode);
    ShowMainWindow(win::SW_RESTORE);
    s.screenWidth = win::GetSystemMetrics(win::SM_CXSCREEN);
    s.screenHeight = win::GetSystemMetrics(win::SM_CYSCREEN);
    const int clientWidth = static_cast<int>(s.present.BackBufferWidth);
    const int clientHeight = static_cast<int>(s.present.BackBufferHeight);
    const bool full = mode == 1;
    SetWindowStyleBits(full ? kFullScreenStyle : kWindowedStyle, 0);
    win::RECT outer;
    // If the frame size cannot be computed, the outer size falls back to the client size.
    if (!GetWindowSizeForClient(&outer, clientWidth, clientHeight, false)) outer = win::RECT{0, 0, clientWidth, clientHeight};
    const int outerWidth = outer.right - outer.left, outerHeight = outer.bottom - outer.top;
    if (full) {
        win::SetWindowPos(MainWindowHandle, win::HWND_TOPMOST, 0, 0, outerWidth, outerHeight,
                          win::SWP_SHOWWINDOW | win::SWP_FRAMECHANGED);
        return;
    }
    if (s.rememberedX == INT_MAX || s.rememberedY == INT_MAX || s.recentre) {
        s.rememberedX = (s.screenWidth - outerWidth) / 2;
        s.rememberedY = (s.screenHeight - outerHeight) / 2;
        s.recentre = false;
    }
    int x = s.rememberedX, y = s.rememberedY;
    ClampWindowPosition(&x, &y, outerWidth, outerHeight);
    win::SetWindowPos(MainWindowHandle, win::HWND_NOTOPMOST, x, y, outerWidth, outerHeight,
                      win::SWP_SHOWWINDOW | win::SWP_FRAMECHANGED);
}

bool CreateDevice() {
    GraphicState& s = State();
    // Normalises screenMode before creation. The window is placed only once the device exists.
    s.screenMode = BuildPresentParameters(s.screenMode);
    if (FAILED(s.d3d->CreateDevice(s.adapter, D3DDEVTYPE_HAL, MainWindowHandle, kBehaviourFlags, &s.present,
                                   &s.device))) {
        s.device = nullptr;
        s.status = DXGraphicBase::kCreateError;
        return false;
    }
    ApplyWindowMode(s.screenMode);
    return true;
}

void ReadTextureCaps() {
    GraphicState& s = State();
    s.maxTextureWidth = static_cast<int>(s.caps.MaxTextureWidth);
    s.maxTextureHeight = static_cast<int>(s.caps.MaxTextureHeight);
    DebugLog("TextureMaxSize : %d x %d\n", s.maxTextureWidth, s.maxTextureHeight);
    s.dynamicTextures = (s.caps.Caps2 & D3DCAPS2_DYNAMICTEXTURES) != 0;
    if (s.dynamicTextures) DebugLog("Useable DynamicTexture\n");
}

// Releases the device before the Direct3D object and nulls both, so a second call releases
// nothing.
void ReleaseDeviceObjects() {
    GraphicState& s = State();
    if (s.device) s.device->Release();
    s.device = nullptr;
    if (s.d3d) s.d3d->Release();
    s.d3d = nullptr;
}

}  // namespace

// Returns at once if a device exists. Otherwise it reads and parses the settings file, ensures the
// registry exists, creates Direct3D, then enumerates modes and creates the device. A failure after
// Direct3D creation releases what was made.
bool DXGraphicBase::Init() {
    GraphicState& s = State();
    if (s.created) {
        s.status = kOk;
        return true;
    }
    s.status = kSettingsError;
    s.failure.clear();
    std::u16string path;
    IniText::GetString(&path, EngineIniText(), u"[DXGraphicBase]=\"", u"Ini/DX9Graphic.ini");
    // The settings file is read into a fixed buffer of kSettingsFileMaxSize bytes.
    unsigned char buffer[kSettingsFileMaxSize];
    int size = 0;
    if (!ReadSettingsFile(path.c_str(), buffer, &size)) {
        s.failure = WithFileExplanation(u"The graphics settings file \"" + path + u"\" cannot be opened", path);
        return false;
    }
    std::u16string text;
    if (!win::AnsiToWide(std::string_view(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(size)), &text)) {
        s.failure = u"The graphics settings file \"" + path + u"\" is not text.";
        return false;
    }
    ReadIni(text);
    Registry();
    s.d3d = Direct3DCreate9(D3D_SDK_VERSION);
    // This return leaves failure empty and status as kSettingsError.
    if (!s.d3d) return false;
    if (!EnumerateModes() || !CreateDevice()) {
        ReleaseDeviceObjects();
        return false;
    }
    s.created = true;
    ReadTextureCaps();
    D3DDISPLAYMODE desktop;
    // If the query fails, refreshRate keeps its earlier value and GetRefreshRate falls back to its
    // default.
    if (SUCCEEDED(s.d3d->GetAdapterDisplayMode(s.adapter, &desktop))) s.refreshRate = static_cast<int>(desktop.RefreshRate);
    s.status = kOk;
    return true;
}

void DXGraphicBase::Term() {
    GraphicState& s = State();
    if (!s.created) return;
    // Taken so that Term cannot run while a frame or reset is in progress.
    MutexLock lock(s.renderMutex);
    if (s.screenMode == 0) RememberWindowPosition();
    if (s.registry) s.registry->Release();
    // Nulled so that a later AddRenderListener builds a fresh registry.
    s.registry = nullptr;
    ReleaseDeviceObjects();
    s.created = false;
}

// Only resets flags; it releases no object.
void DXGraphicBase::ClearState() {
    GraphicState& s = State();
    s.status = kOk;
    s.created = false;
    s.deviceLost = false;
    s.recentre = false;
    s.resetSuspended = 0;
}

bool DXGraphicBase::RenderFrame() {
    GraphicState& s = State();
    // While lost, each call waits 100 ms and tries a reset. ResetDevice takes renderMutex again
    // while this lock is held. The call still returns true, so the caller keeps calling.
    if (s.deviceLost) {
        win::Sleep(100);
        MutexLock lock(s.renderMutex);
        s.frameChanged = true;
        if (!s.resetSuspended) ResetDevice(s.screenMode);
        return true;
    }
    MutexLock lock(s.renderMutex);
    s.frameChanged = true;
    if (!s.device || !s.registry) {
        s.status = kFrameError;
        return false;
    }
    // Drops the render target reference taken for this frame before reporting kFrameError.
    auto fail = [&s]() {
        if (s.renderTarget) s.renderTarget->Release();
        s.renderTarget = nullptr;
        s.status = kFrameError;
        return false;
    };
    if (FAILED(s.device->GetRenderTarget(0, &s.renderTarget))) return fail();
    if (!s.registry->PreRender()) return fail();
    // Clears to opaque black before drawing.
    s.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    // If BeginScene fails, Render is skipped but PostRender and Present still run.
    if (SUCCEEDED(s.device->BeginScene())) {
        bool rendered = s.registry->Render();
        s.device->EndScene();
        if (!rendered) return fail();
    }
    if (!s.registry->PostRender()) return fail();
    s.renderTarget->Release();
    s.renderTarget = nullptr;
    if (s.device->Present(nullptr, nullptr, nullptr, nullptr) == D3DERR_DEVICELOST) s.deviceLost = true;
    // A lost device counts as changed, so the next frame is drawn.
    s.frameChanged = s.device->LastPresentWasNew() || s.deviceLost;
    return true;
}

bool DXGraphicBase::LastFrameChanged() {
    GraphicState& s = State();
    MutexLock lock(s.renderMutex);
    return s.frameChanged;
}

// Returns false while the device is still lost, so RenderFrame keeps retrying. Listeners drop
// device resources before Reset and recreate them after it. screenMode is already updated even
// when the reset then fails.
bool DXGraphicBase::ResetDevice(int mode) {
    GraphicState& s = State();
    MutexLock lock(s.renderMutex);
    if (!s.device || !s.registry) return false;
    const bool modeChange = mode != s.screenMode;
    if (s.device->TestCooperativeLevel() == D3DERR_DEVICELOST) return false;
    // Records the window position when leaving windowed mode, so that returning to it restores the
    // position.
    if (s.screenMode == 0 && modeChange) RememberWindowPosition();
    s.screenMode = BuildPresentParameters(mode);
    if (!s.registry->OnLostDevice() || FAILED(s.device->Reset(&s.present)) || !s.registry->OnResetDevice()) {
        s.status = kResetError;
        return false;
    }
    ApplyWindowMode(s.screenMode);
    s.deviceLost = false;
    // After a mode change, the mouse client size and the hit map scale are updated to the new back
    // buffer size.
    if (modeChange) {
        MouseInput::Instance().UpdateClientSize();
        HitMap::SetScale(static_cast<int>(s.present.BackBufferWidth), static_cast<int>(s.present.BackBufferHeight));
    }
    return true;
}

Mutex& DXGraphicBase::GetRenderMutex() { return State().renderMutex; }

bool DXGraphicBase::IsDeviceLost() { return State().deviceLost; }

int DXGraphicBase::IsResetSuspended() { return State().resetSuspended; }

bool DXGraphicBase::SetResetSuspended(int suspended) {
    GraphicState& s = State();
    MutexLock lock(s.renderMutex);
    s.resetSuspended = suspended;
    return true;
}

int DXGraphicBase::GetScreenMode() {
    GraphicState& s = State();
    MutexLock lock(s.renderMutex);
    return s.screenMode;
}

// Returns the mode in force after the attempt, which differs from mode when the reset failed or
// windowed use is unavailable.
int DXGraphicBase::SetScreenMode(int mode) {
    GraphicState& s = State();
    MutexLock lock(s.renderMutex);
    if (!s.windowedUsable) return s.screenMode;
    ResetDevice(mode);
    return s.screenMode;
}

// Switches the window height between w*3/4 and w*9/16 (integer division): 800x600 becomes 800x450,
// and 1280x720 becomes 1280x960. Any other size is left unchanged. It then re-chooses the
// full-screen mode, writing Config.dat, and resets in the current mode with the window centred.
void DXGraphicBase::ToggleAspect() {
    GraphicState& s = State();
    MutexLock lock(s.renderMutex);
    const int w = s.windowWidth, h = s.windowHeight;
    if (h == w * 3 / 4) {
        s.windowHeight = w * 9 / 16;
        s.windowDisplayType = 1;
    } else if (h == w * 9 / 16) {
        s.windowHeight = w * 3 / 4;
        s.windowDisplayType = 0;
    } else {
        return;
    }
    if (!s.windowedUsable) return;
    s.recentre = true;
    ChooseFullScreenMode();
    ResetDevice(s.screenMode);
}

// Read under displayLock, because BuildPresentParameters writes these values together.
int DXGraphicBase::GetDisplayType() {
    GraphicState& s = State();
    CriticalSectionLock guard(s.displayLock);
    return s.displayType;
}

int DXGraphicBase::GetContentWidth() {
    GraphicState& s = State();
    CriticalSectionLock guard(s.displayLock);
    return s.contentWidth;
}

int DXGraphicBase::GetContentHeight() {
    GraphicState& s = State();
    CriticalSectionLock guard(s.displayLock);
    return s.contentHeight;
}

int DXGraphicBase::GetRefreshRate() {
    const int rate = State().refreshRate.load();
    // Falls back to the pacer's default until Init has read a rate, or when the desktop reported
    // 0.
    return rate > 0 ? rate : RefreshPacer::kDefaultRate;
}

Device* DXGraphicBase::GetDevice() { return State().device; }
const D3DCAPS9& DXGraphicBase::GetCaps() { return State().caps; }
D3DFORMAT DXGraphicBase::GetDisplayFormat() { return State().preferred.Format; }
int DXGraphicBase::GetStatus() { return State().status; }
const std::u16string& DXGraphicBase::GetFailure() { return State().failure; }
int DXGraphicBase::GetMaxTextureWidth() { return State().maxTextureWidth; }
int DXGraphicBase::GetMaxTextureHeight() { return State().maxTextureHeight; }
bool DXGraphicBase::IsDynamicTextureUsable() { return State().dynamicTextures; }

bool DXGraphicBase::AddRenderListener(RenderItem* item, int order) {
    // Creates the registry if needed, so listeners can join before Init.
    return Registry()->Add(item, order);
}

bool DXGraphicBase::RemoveRenderListener(RenderItem* item) {
    // Does not create a registry; returns false when none exists.
    RenderRegistry* registry = State().registry;
    return registry && registry->Remove(item);
}

void DXGraphicBase::MinimizeWindow() { ShowMainWindow(win::SW_SHOWMINIMIZED); }
void DXGraphicBase::RestoreWindow() { ShowMainWindow(win::SW_RESTORE); }

GraphicBaseHandler& GraphicBaseHandler::Instance() {
    static GraphicBaseHandler handler;
    return handler;
}

// Returns 1 for every message without handling it.
win::LRESULT GraphicBaseHandler::HandleMessage(win::HWND, win::UINT, win::WPARAM, win::LPARAM) { return 1; }

// Only clears the graphics state; it does not create the device.
void GraphicBaseHandler::Init() { DXGraphicBase::ClearState(); }

void GraphicBaseHandler::Term() { DXGraphicBase::Term(); }
