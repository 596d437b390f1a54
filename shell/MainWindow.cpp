/*
 * Registers one window class and creates one main window centred on the screen, with its client
 * area sized from the engine ini, then titles and shows it. InitMainWindow stores the instance and
 * procedure before the class reads them, and sets up the message-id table before any id can be
 * taken. The style bits the program set are tracked, so window sizing and style swaps use the
 * style currently in force.
 */
#include "shell/MainWindow.h"

#include <string>

#include "core/EngineIni.h"
#include "core/MessageBox.h"
#include "platform/win_text.h"
#include "res/Resources.h"
#include "shell/MessageRegistry.h"

std::u16string StartupErrorText;

namespace {

constexpr const char* kWindowClassName = "TVN_Class_ScriptWindow";
constexpr const char* kWindowName = "TVN_Engine_ScriptWindow";
constexpr int kLargeIconId = 101;
constexpr int kSmallIconId = 102;
constexpr std::size_t kMaxTitleBytes = 2048;
constexpr win::DWORD kDirectX9 = 0x00040009;
constexpr char16_t kDirectXMissingText[] = u"DirectX9以降が必要です。";

// Main thread.
win::HINSTANCE moduleInstance = nullptr;
win::WNDPROC windowProcedure = nullptr;
win::ATOM classAtom = 0;
// Kept so the class name outlives the caller's pointer when CreateWindowEx uses it.
std::string registeredClassName;
win::DWORD styleBits = 0;
win::DWORD exStyleBits = 0;

// Without the resource the icon is left as constructed.
win::HICON LoadIconResource(int id) {
    win::HICON icon;
    res::Resource resource;
    if (res::Find("ICON", id, &resource)) {
        icon.data = resource.data;
        icon.size = resource.size;
    }
    return icon;
}

// The message-box hook passes a show command, which goes to the main window.
void StepAsideForMessageBox(int command) { ShowMainWindow(command); }

}  // namespace

bool InitMainWindow(win::HINSTANCE instance, win::WNDPROC procedure) {
    moduleInstance = instance;
    windowProcedure = procedure;
    InitWindowMessageIds();
    if (!RegisterWindowClass(kWindowClassName)) return false;
    if (!CreateMainWindow(kWindowName)) return false;
    SetWindowTitle(EngineIniName());
    win::ShowWindow(MainWindowHandle, win::SW_SHOW);
    SetMessageBoxWindowHook(StepAsideForMessageBox);
    return true;
}

bool RegisterWindowClass(const char* className) {
    // A second registration is refused while the first class stands.
    if (classAtom != 0) return false;
    win::WNDCLASSEX windowClass;
    windowClass.style = win::CS_VREDRAW | win::CS_HREDRAW | win::CS_OWNDC;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = moduleInstance;
    windowClass.hIcon = LoadIconResource(kLargeIconId);
    windowClass.hIconSm = LoadIconResource(kSmallIconId);
    windowClass.lpszClassName = className;
    classAtom = win::RegisterClassEx(windowClass);
    if (classAtom != 0) registeredClassName = className;
    return classAtom != 0;
}

bool CreateMainWindow(const char* windowName) {
    if (classAtom == 0 || MainWindowHandle.load()) return false;
    styleBits = kWindowedStyle;
    exStyleBits = 0;
    win::RECT outer;
    // When sizing fails (width or height -1, say) the client size stands for the outer size.
    if (!GetWindowSizeForClient(&outer, EngineIniWidth(), EngineIniHeight(), false)) {
        outer.right = EngineIniWidth();
        outer.bottom = EngineIniHeight();
    }
    int width = outer.right - outer.left;
    int height = outer.bottom - outer.top;
    // Centred: an 806-pixel-wide window on a 1920-pixel screen gets x = 557; a window larger than
    // the screen gets a negative x.
    int x = (win::GetSystemMetrics(win::SM_CXSCREEN) - width) / 2;
    int y = (win::GetSystemMetrics(win::SM_CYSCREEN) - height) / 2;
    MainWindowHandle = win::CreateWindowEx(exStyleBits, registeredClassName.c_str(), windowName, styleBits, x, y, width, height,
                                           nullptr, nullptr, moduleInstance, nullptr);
    return MainWindowHandle.load() != nullptr;
}

void SetWindowTitle(const std::u16string& text) {
    std::string title = win::WideToUtf8(text);
    // Steps back over continuation bytes (10xxxxxx) to a lead byte and cuts there, so the title
    // keeps at most kMaxTitleBytes - 1 bytes and no half character.
    if (title.size() >= kMaxTitleBytes) {
        // Cut on a character boundary.
        std::size_t end = kMaxTitleBytes - 1;
        while (end > 0 && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80) --end;
        title.resize(end);
    }
    win::SetWindowText(MainWindowHandle, title.c_str());
}

bool ShowMainWindow(int command) {
    win::HWND window = MainWindowHandle;
    if (!window) return false;
    return win::ShowWindow(window, command);
}

void SetWindowStyleBits(win::DWORD style, win::DWORD exStyle) {
    win::HWND window = MainWindowHandle;
    // Only the previous program bits are cleared: going from windowed 0x90CA0000 plus a system bit
    // S to full-screen gives S | 0x90000000.
    win::DWORD newStyle = (static_cast<win::DWORD>(win::GetWindowLong(window, win::GWL_STYLE)) & ~styleBits) | style;
    win::DWORD newExStyle =
        (static_cast<win::DWORD>(win::GetWindowLong(window, win::GWL_EXSTYLE)) & ~exStyleBits) | exStyle;
    // Stored before the window changes, so later GetWindowSizeForClient calls measure with the new
    // style.
    styleBits = style;
    exStyleBits = exStyle;
    win::SetWindowLong(window, win::GWL_STYLE, static_cast<win::LONG>(newStyle));
    win::SetWindowLong(window, win::GWL_EXSTYLE, static_cast<win::LONG>(newExStyle));
}

bool GetWindowSizeForClient(win::RECT* out, int width, int height, bool hasMenu) {
    if (!out || width == -1 || height == -1) return false;
    win::RECT rect;
    rect.right = width;
    rect.bottom = height;
    if (!win::AdjustWindowRectEx(&rect, styleBits, hasMenu, exStyleBits)) return false;
    *out = win::RECT();
    // Left and top become 0: if AdjustWindowRectEx gives (-3, -26, 803, 603) for 800x600, the
    // result is right 806, bottom 629.
    out->right = rect.right - rect.left;
    out->bottom = rect.bottom - rect.top;
    return true;
}

bool CheckDirectXVersion() {
    win::DWORD version = 0, revision = 0;
    if (win::DirectXSetupGetVersion(&version, &revision) && version >= kDirectX9) return true;
    StartupErrorText = kDirectXMissingText;
    // Why the video system could not start (no display, say).
    const std::string cause = win::GetVideoFailure();
    // When the video system gave a cause, it follows the DirectX text on its own line.
    if (!cause.empty()) StartupErrorText += u"\n" + win::Utf8ToWide(cause);
    return false;
}
