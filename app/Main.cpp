#include <cstddef>
#include <cstdlib>
#include <string>

#include "app/EngineStartup.h"
#include "core/Cpu.h"
#include "core/EngineIni.h"
#include "core/MessageBox.h"
#include "core/Paths.h"
#include "platform/win_files.h"
#include "platform/win_instance.h"
#include "platform/win_text.h"
#include "platform/win_threads.h"
#include "shell/MainWindow.h"

namespace {

constexpr const char* kInstanceMutexName = "_TovanScriptEngine_";
constexpr char16_t kStartupCaption[] = u"基本エンジンモジュール";
constexpr char16_t kFolderPathTooLongText[] = u"ゲームフォルダのパスが長すぎます。";
constexpr int kStartFailed = 1;
constexpr std::size_t kMaxCauseChars = 1024;

// Files under a folder whose path is too long could not be opened or saved
// (the settings among them), so the game does not start there.
bool CheckGameFolderPath() {
    if (IsExeDirectoryShortEnough()) return true;
    const std::string folder = win::ToSystemPath(GetExeDirectory());
    ShowFailureBox(kStartupCaption, kFolderPathTooLongText,
                   win::FormatWide(kMaxCauseChars, u"The game folder %s is %d characters long; at most %d fit.",
                                   win::Utf8ToWide(folder).c_str(), static_cast<int>(GetExeDirectory().size()),
                                   kMaxPathChars - kLongestDataPathChars - 1));
    return false;
}

void EngineShutdownAtExit() { EngineShutdown(); }

// Holds the single-instance lock until WinMain returns.
class InstanceLock {
public:
    explicit InstanceLock(win::NamedMutex* mutex) : mutex_(mutex) {}
    ~InstanceLock() { win::CloseNamedMutex(mutex_); }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    win::NamedMutex* mutex_;
};

}  // namespace

int WinMain(win::HINSTANCE instance, win::HINSTANCE, char*, int) {
    bool alreadyRunning = false;
    InstanceLock instanceLock(win::CreateNamedMutex(kInstanceMutexName, &alreadyRunning));
    if (alreadyRunning) return kStartFailed;
    win::LimitHeapGrowth();
    DetectCpu();
    InitDirectories();
    if (!CheckDirectXVersion()) {
        ShowMessageBox(StartupErrorText.c_str(), kStartupCaption, win::MB_OK);
        return kStartFailed;
    }
    if (!CheckGameFolderPath()) return kStartFailed;
    win::timeBeginPeriod(1);
    if (!LoadEngineIni()) return kStartFailed;
    if (!InitMainWindow(instance, WindowProc)) return kStartFailed;
    if (!EngineStartup()) {
        EngineShutdown();
        return kStartFailed;
    }
    std::atexit(EngineShutdownAtExit);

    win::MSG msg;
    int exitCode = 0;
    for (;;) {
        if (!PumpMessages(MessageWaitMode, &msg)) {
            exitCode = static_cast<int>(msg.wParam);
            break;
        }
        if (!StepMainLoop()) break;
    }
    // The settings are saved while this copy still holds the instance lock.
    EngineShutdown();
    return exitCode;
}

int main() { return WinMain(nullptr, nullptr, nullptr, 0); }
