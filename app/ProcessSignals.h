#pragma once
// The process's signals, taken as terminal programs take them.
//
// SIGINT (Ctrl+C), SIGTERM and SIGHUP (the terminal closed) ask for the end:
// the first one is handed to `endRequest` on a watcher thread of its own.
// Those that come within a second of it are part of the same request. One
// that comes later ends the process at once by its default action, as the
// way out while the first cannot be taken (the main thread waits on a
// thread that hangs). A signal the parent set to be ignored stays ignored.
//
// SIGPIPE is ignored: a write to a pipe whose reader is gone (standard error
// of a closed pager) fails with EPIPE instead of ending the process.

using EndRequest = void (*)();

// Once per process, before anything else the program does: a signal that
// comes earlier ends it by the default action. Later calls do nothing.
void TakeProcessSignals(EndRequest endRequest);
