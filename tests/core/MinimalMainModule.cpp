/*
 * A single static instance serves as the main module for loop tests. Init clears its flags and
 * registers it for WM_CLOSE. Step keeps the loop running and turns on wait mode the first time
 * only. Once the handler has seen WM_CLOSE, Step returns 0.
 */
#include "MinimalMainModule.h"

#include "shell/MainWindow.h"
#include "shell/MessageRegistry.h"

namespace {
MinimalMainModule minimalMainModule;
}

MinimalMainModule& MinimalMainModule::Instance() { return minimalMainModule; }

bool MinimalMainModule::Init() {
    // The instance is static, so each Init clears both flags to start clean.
    closeRequested_ = false;
    waiting_ = false;
    return AddMessageHandler(this, win::WM_CLOSE);
}

int MinimalMainModule::Step() {
    if (closeRequested_) return 0;
    // Nothing to draw: sleep in the pump until a message comes.
    if (!waiting_) {
        waiting_ = true;
        SetMessageWaitMode(1);
    }
    return 1;
}

void MinimalMainModule::Shutdown() {
    RemoveMessageHandler(this, win::WM_CLOSE);
    SetMessageWaitMode(0);
}

win::LRESULT MinimalMainModule::HandleMessage(win::HWND, win::UINT message, win::WPARAM, win::LPARAM) {
    if (message == win::WM_CLOSE) closeRequested_ = true;
    return 0;
}
