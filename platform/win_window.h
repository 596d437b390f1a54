#pragma once
// The one main window and its messages, backed by SDL2.
//
// The thread that creates the window owns it: it alone calls SDL video, and
// its message queue (win_threads.h) then also waits on SDL events, on messages
// posted to the window and on the next timer. SDL events arrive as window
// messages with Windows numbers and parameters. Other threads may post, send
// notifications and read the client size, the pointer and the key state,
// which the owner thread keeps in caches.
//
// Pointer positions, in messages and from the cursor calls, are in back-buffer
// pixels: the presented frame is shown scaled and letterboxed in the real
// window, and positions are mapped back onto that frame (onto the client size
// until a frame was presented).
//
// The client size of this layer is the size the program asked for (through
// CreateWindowEx, SetWindowPos or MoveWindow), 0 x 0 while minimised: the
// full-screen style shows the window borderless at desktop size, but its
// client area stays the back buffer it was sized for. AdjustWindowRectEx adds
// no frame: the caption, where there is one, is drawn by the desktop outside
// the window's size, so the outer size equals the client size.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win_types.h"

namespace win {

using HINSTANCE = void*;
using ATOM = WORD;
using UINT_PTR = std::uintptr_t;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using SHORT = std::int16_t;

// An icon: a BMP file in memory (a built-in resource); no data = no icon.
struct HICON {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

struct WNDCLASSEX {
    UINT style = 0;
    WNDPROC lpfnWndProc = nullptr;
    HINSTANCE hInstance = nullptr;
    HICON hIcon;
    HICON hIconSm;
    const char* lpszClassName = nullptr;
};

constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_OWNDC = 0x0020;

constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;

// SetWindowPos.
const HWND HWND_TOP = nullptr;
const HWND HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));
const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-2));
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;

// WM_ACTIVATE.
constexpr WPARAM WA_INACTIVE = 0;
constexpr WPARAM WA_ACTIVE = 1;

// Mouse-message key flags (wParam).
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;
constexpr WPARAM MK_XBUTTON1 = 0x0020;
constexpr WPARAM MK_XBUTTON2 = 0x0040;

// Key-message lParam: bit 29 is Alt (the context code), bit 30 the previous
// key state, bit 31 the transition. Bits 25 and 26, reserved on Windows,
// carry Ctrl and Shift as they were when the key was pressed: GetKeyState
// answers from them while the message is handled.
constexpr LPARAM kKeyParamCtrl = LPARAM(1) << 25;
constexpr LPARAM kKeyParamShift = LPARAM(1) << 26;
constexpr LPARAM kKeyParamAlt = LPARAM(1) << 29;
constexpr LPARAM kKeyParamRepeat = LPARAM(1) << 30;
constexpr LPARAM kKeyParamUp = LPARAM(1) << 31;

// Starts the video subsystem (once; the calling thread becomes the video
// thread) and publishes the desktop size (SetDesktopSize). False when there
// is no usable display driver: unless SDL_VIDEODRIVER names one, only a real
// display counts, not a headless driver SDL would fall back to.
bool InitVideo();
// Why the last InitVideo failed (UTF-8), or empty. Any thread.
std::string GetVideoFailure();

// The end of the session (the program's termination signals): WM_ENDSESSION
// with wParam 1 is posted to the window; asked before the window exists, it
// is posted when the window is made. Any thread, but not a signal handler.
void RequestEndSession();

// The DirectX setup library's version query: 4.09 (DirectX 9) when the video
// subsystem can start; false otherwise.
bool DirectXSetupGetVersion(DWORD* version, DWORD* revision);

// One class at a time; 0 when one is registered or the class has no procedure.
ATOM RegisterClassEx(const WNDCLASSEX& windowClass);
bool UnregisterClass(const char* className, HINSTANCE instance);

// One window at a time, on the calling thread; null on failure. The window
// starts hidden unless the style has WS_VISIBLE.
HWND CreateWindowEx(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, void* menu, HINSTANCE instance, void* param);
// Sends WM_DESTROY, then closes the window; its timers and queued messages die with it.
bool DestroyWindow(HWND window);
bool IsWindow(HWND window);

// Returns whether the window was visible before.
bool ShowWindow(HWND window, int command);
bool IsIconic(HWND window);
// The title is UTF-8.
bool SetWindowText(HWND window, const char* text);
int GetWindowText(HWND window, char* text, int capacity);

LONG GetWindowLong(HWND window, int index);
// Returns the previous value; style changes apply the windowed or the
// full-screen look (WS_CAPTION present or not).
LONG SetWindowLong(HWND window, int index, LONG value);
bool AdjustWindowRectEx(RECT* rect, DWORD style, bool hasMenu, DWORD exStyle);
int GetSystemMetrics(int index);
bool SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
bool MoveWindow(HWND window, int x, int y, int width, int height, bool repaint);
bool GetWindowRect(HWND window, RECT* rect);
// Any thread.
bool GetClientRect(HWND window, RECT* rect);

// Any thread. Screen positions are the window's position plus the client
// position. The pointer over the black bars around a full-screen picture is
// at the nearest pixel of the picture; mouse messages carry the exact point.
bool GetCursorPos(POINT* point);
bool ScreenToClient(HWND window, POINT* point);
// The pointer in client (back-buffer) pixels, without a detour through the screen.
bool GetClientCursorPos(HWND window, POINT* point);
// High bit set while the key is down, as of the key message being handled.
SHORT GetKeyState(int virtualKey);
// Windows' display counter: the cursor shows while it is 0 or more. Owner thread.
int ShowCursor(bool show);

LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Any thread; false when the window does not exist.
bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// On the owner thread the procedure runs at once; from another thread the
// caller waits until the owner has handled it (inside its GetMessage or
// PeekMessage).
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Like SendMessage, except that another thread does not wait.
bool SendNotifyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// WM_TIMER (wParam = id) to the window every `milliseconds`, in waits too.
// Returns the id, 0 on failure. Setting an existing id restarts it.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT milliseconds, void* callback);
bool KillTimer(HWND window, UINT_PTR id);
bool TranslateMessage(const MSG* msg);
// Calls the window procedure for a window message; 0 for thread messages.
LRESULT DispatchMessage(const MSG* msg);

// Test hook: the size of the real window area that shows the frames (the
// desktop size in the full-screen style); false when there is no window.
bool GetDisplayedSize(HWND window, int* width, int* height);

}  // namespace win
