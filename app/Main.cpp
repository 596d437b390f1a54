#include <cstddef>
#include <cstdlib>
#include <string>

#include "app/EngineStartup.h"
#include "app/ProcessSignals.h"
#include "core/Cpu.h"
#include "core/EngineIni.h"
#include "core/MessageBox.h"
#include "core/Paths.h"
#include "platform/win_files.h"
#include "platform/win_instance.h"
#include "platform/win_messagebox.h"
#include "platform/win_text.h"
#include "platform/win_threads.h"
#include "platform/win_window.h"
#include "shell/MainModule.h"
#include "shell/MainWindow.h"

namespace {

constexpr const char* kInstanceMutexName = "_TovanScriptEngine_";
constexpr char16_t kStartupCaption[] = u"基本エンジンモジュール";
constexpr char16_t kFolderPathTooLongText[] = u"ゲームフォルダのパスが長すぎます。";
constexpr char16_t kFolderNameUnusableText[] = u"ゲームフォルダの名前が使えません。";
constexpr int kStartFailed = 1;
constexpr std::size_t kMaxCauseChars = 1024;

// Files under a folder whose path is too long could not be opened or saved
// (the settings among them), so the game does not start there; nor in a
// folder whose name holds a "\", which the engine's paths take for a
// separator, so that every path under it would name another folder.
bool CheckGameFolderPath() {
    const std::u16string folder = win::Utf8PathToWide(win::GetModuleSystemDirectory());
    if (folder.find(u'\\') != std::u16string::npos) {
        ShowFailureBox(kStartupCaption, kFolderNameUnusableText,
                       win::FormatWide(kMaxCauseChars, u"The game folder %s holds a \"\\\" in its name.", folder.c_str()));
        return false;
    }
    if (IsExeDirectoryShortEnough()) return true;
    // Counted as the player sees the folder; the engine's own form of it is
    // longer by its drive and its closing "\".
    const int extra = static_cast<int>(GetExeDirectory().size()) - static_cast<int>(folder.size());
    ShowFailureBox(kStartupCaption, kFolderPathTooLongText,
                   win::FormatWide(kMaxCauseChars, u"The game folder %s is %d characters long; at most %d fit.",
                                   folder.c_str(), static_cast<int>(folder.size()),
                                   kMaxPathChars - kLongestDataPathChars - 1 - extra));
    return false;
}

void EngineShutdownAtExit() { EngineShutdown(); }

// A termination signal: a failure box waiting for OK closes as OK would, so
// that the failure ends the program; otherwise the game ends as a confirmed
// quit.
void EndOnSignal() {
    win::EndMessageBoxes();
    win::RequestEndSession();
}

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
    // First of all, so that a termination signal at any moment of the start
    // ends the game as a confirmed quit once its window takes it. Before the
    // single-instance lock: whoever sees the lock held may signal.
    TakeProcessSignals(EndOnSignal);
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
        if (!StepMainLoop()) {
            exitCode = GetMainModule() ? GetMainModule()->GetExitCode() : 0;
            break;
        }
    }
    // The settings are saved while this copy still holds the instance lock.
    EngineShutdown();
    return exitCode;
}

int main() { return WinMain(nullptr, nullptr, nullptr, 0); }
