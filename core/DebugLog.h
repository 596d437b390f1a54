#pragma once
// The engine's debug trace. It writes nothing in this build; call sites pass
// narrow or wide printf-style formats.
template <class... Args>
inline void DebugLog(const char*, const Args&...) {}
template <class... Args>
inline void DebugLog(const char16_t*, const Args&...) {}
