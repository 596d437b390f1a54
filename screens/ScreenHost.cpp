/*
 * Implements the input and clock parts of ScreenHost on the process-wide mouse and pad objects and
 * timeGetTime; SetMenuType is left to the runner.
 */
#include "screens/ScreenHost.h"

#include "platform/win_threads.h"
#include "shell/MouseInput.h"
#include "shell/PadInput.h"

void SystemScreenHost::TakeInput(ScreenInput* input) {
    MouseInput& mouse = MouseInput::Instance();
    PadInput& pad = PadInput::Instance();
    // hasPosition takes GetPosition's result, which fills the position.
    input->hasPosition = mouse.GetPosition(input->position);
    input->leftClick = mouse.TakeButton(0);
    input->rightClick = mouse.TakeButton(1);
    input->wheel = mouse.TakeWheel();
    input->up = pad.TakeDirection(0);
    input->down = pad.TakeDirection(1);
    input->left = pad.TakeDirection(2);
    input->right = pad.TakeDirection(3);
    input->decide = pad.TakeButton(0);
    input->cancel = pad.TakeButton(1);
}

// Only the right-button latch is taken; the others stay for the next TakeInput.
int SystemScreenHost::TakeRightClick() { return MouseInput::Instance().TakeButton(1); }

std::uint32_t SystemScreenHost::GetTime() { return win::timeGetTime(); }
