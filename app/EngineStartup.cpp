/*
 * Brings the engine services up in a fixed order and takes them down again. File-scope flags
 * record each step that succeeded, so a failed or partial start can be undone. StartServices runs
 * the file system, the settings, the message handlers, a render listener reference, the main
 * module, PCM conversion and the release thread in turn, and stops at the first failure.
 * EngineShutdown releases only what those flags show was acquired, and clears each flag so a
 * second call finds nothing to do.
 */
#include "app/EngineStartup.h"

#include "core/Config.h"
#include "core/ReleaseThread.h"
#include "core/Resources.h"
#include "screens/ExeModule.h"
#include "graphics/DXGraphicBase.h"
#include "packfile/FileSystem.h"
#include "shell/HotKeyInput.h"
#include "shell/MainModule.h"
#include "shell/MainWindow.h"
#include "shell/MouseInput.h"
#include "shell/PadInput.h"
#include "sound/PcmConversion.h"

namespace {

// Started in this order and stopped in this order. The pad must follow the
// hot keys: it installs itself as their fallback, which their start clears.
MessageHandler* const kHandlers[] = {
    &HotKeyInput::Instance(),
    &PadInput::Instance(),
    &MouseInput::Instance(),
    &GraphicBaseHandler::Instance(),
};

MainModule& TheMainModule() { return ExeModule::Instance(); }

// Main thread. What has been brought up, by a whole start or a part of one.
bool engineStarted = false;
bool fileSystemStarted = false;
bool exeListenerHeld = false;
int handlersInUse = 0;
bool releaseThreadStarted = false;

bool StartServices() {
    ResetCipherCodeCache();
    InitFileSystem();
    fileSystemStarted = true;
    if (!Config::Load()) return false;
    for (MessageHandler* handler : kHandlers) {
        handler->Use();
        ++handlersInUse;
    }
    ExeModule::Instance().RenderListener::AddRef();
    exeListenerHeld = true;
    MainModule& module = TheMainModule();
    SetMainModule(&module);
    // A failed Init is undone here and the module is unset, so EngineShutdown has no module step
    // to undo.
    if (!module.Init()) {
        module.Shutdown();
        SetMainModule(nullptr);
        return false;
    }
    SelectPcmConversion();
    if (!ReleaseThread::Get().Start()) return false;
    releaseThreadStarted = true;
    return true;
}

}  // namespace

bool EngineStartup() {
    if (!engineStarted) {
        if (!StartServices()) return false;
        // Set only after every step succeeded, so after a failure the next call reruns
        // StartServices from its first step.
        engineStarted = true;
    }
    MessageWaitMode = 0;
    win::PostMessage(MainWindowHandle, PumpWakeMessage, 0, 0);
    return true;
}

void EngineShutdown() {
    if (engineStarted) Config::Save();
    if (fileSystemStarted) {
        StopStreamLoader();
        ReleasePackFiles();
        fileSystemStarted = false;
    }
    if (releaseThreadStarted) {
        ReleaseThread::Get().Stop();
        releaseThreadStarted = false;
    }
    for (int i = 0; i < handlersInUse; ++i) kHandlers[i]->Unuse();
    handlersInUse = 0;
    if (exeListenerHeld) {
        ExeModule::Instance().RenderListener::Release();
        exeListenerHeld = false;
    }
    engineStarted = false;
}
