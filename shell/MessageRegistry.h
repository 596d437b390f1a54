#pragma once
// The process-wide registry of the main window's messages: per message one
// exclusive handler, whose result the window procedure returns, and any
// number of listeners, which only observe and run first. Register and remove
// on the main thread; dispatch happens there, inside the window procedure.
//
// Private ids 0x8100 to 0x84FF serve as private window messages or as timer
// ids on the main window.
#include <initializer_list>

#include "platform/win_types.h"
#include "shell/MessageSink.h"

constexpr win::UINT kFirstPrivateMessageId = 0x8100;
constexpr int kPrivateMessageIdCount = 1024;

// False (nothing changes) when the message already has a handler.
bool AddMessageHandler(MessageSink* sink, win::UINT message);
// Every id is tried; true when all succeeded.
bool AddMessageHandlers(MessageSink* sink, std::initializer_list<win::UINT> messages);
// False unless sink is the message's handler.
bool RemoveMessageHandler(MessageSink* sink, win::UINT message);
bool RemoveMessageHandlers(MessageSink* sink, std::initializer_list<win::UINT> messages);
// False when sink already listens to the message.
bool AddMessageListener(MessageSink* sink, win::UINT message);
bool RemoveMessageListener(MessageSink* sink, win::UINT message);

// Calls every listener of the message in the order they were added; true when
// there was one. A listener may add or remove entries while it runs.
bool BroadcastToListeners(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
// Calls the message's handler and stores its result; false when it has none.
bool DispatchToHandler(win::LRESULT* result, win::HWND window, win::UINT message, win::WPARAM wParam,
                       win::LPARAM lParam);

// (Re)creates the id table with every id free.
void InitWindowMessageIds();
// The lowest free id; false when all are taken or there is no table.
bool AllocWindowMessageId(win::UINT* id);
bool FreeWindowMessageId(win::UINT id);
