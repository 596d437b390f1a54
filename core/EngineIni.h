#pragma once
// The engine settings text built into the program (resource INI/104) and the
// values the shell reads from it. Loaded once at start-up on the main thread;
// afterwards only read, from any thread.
#include <string>

// False when the resource is missing or does not convert; a later call after
// success returns true at once.
bool LoadEngineIni();

// Empty (and 800, 600) until LoadEngineIni succeeded.
const std::u16string& EngineIniText();
int EngineIniWidth();
int EngineIniHeight();
const std::u16string& EngineIniName();
