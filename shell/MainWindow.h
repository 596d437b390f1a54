#pragma once
// The main window, its procedure and the main loop's message pump. All of it
// runs on the main thread except where a declaration says otherwise.
#include <atomic>
#include <string>

#include "platform/win_window.h"

// The main window; null until CreateMainWindow succeeds. Any thread may read it.
extern std::atomic<win::HWND> MainWindowHandle;
// The pump's mode: 0 polls, 1 waits for messages.
extern std::atomic<int> MessageWaitMode;
// Where CheckDirectXVersion leaves its failure text.
extern std::u16string StartupErrorText;

// Wakes a pump that waits; nothing handles it.
constexpr win::UINT PumpWakeMessage = 0x80FF;
constexpr win::DWORD kWindowedStyle = 0x90CA0000u;   // popup, visible, caption, system menu, minimise box
constexpr win::DWORD kFullScreenStyle = 0x90000000u;  // popup, visible

// 0 when WM_QUIT was retrieved, else 1.
int PumpMessages(int waitMode, win::MSG* msg);
// One step of the main module; 0 ends the main loop (after its Shutdown).
int StepMainLoop();
// Any thread (the engine thread switches to waiting for the length of a run).
void SetMessageWaitMode(int mode);
win::LRESULT WindowProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);

bool InitMainWindow(win::HINSTANCE instance, win::WNDPROC procedure);
bool RegisterWindowClass(const char* className);
bool CreateMainWindow(const char* windowName);
void SetWindowTitle(const std::u16string& text);
// False without a main window, else whether it was visible before.
bool ShowMainWindow(int command);
// Swaps the style bits the program set itself; bits the system set stay.
void SetWindowStyleBits(win::DWORD style, win::DWORD exStyle);
bool GetWindowSizeForClient(win::RECT* out, int width, int height, bool hasMenu);
bool CheckDirectXVersion();
