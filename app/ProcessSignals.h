#pragma once
// The process's signals, taken as terminal programs take them.
//
// SIGINT (Ctrl+C), SIGTERM and SIGHUP (the terminal closed) ask for the end:
// each is handed to `endRequest` on a watcher thread of its own. A signal the
// parent set to be ignored stays ignored.

using EndRequest = void (*)();

// Once per process, before anything else the program does: a signal that
// comes earlier ends it by the default action. Later calls do nothing.
void TakeProcessSignals(EndRequest endRequest);
