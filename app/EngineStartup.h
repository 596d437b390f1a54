#pragma once
// Start and stop of the engine services, on the main thread.

// Brings the services up in their fixed order; false when one fails (the
// steps that succeeded stay until EngineShutdown). A call after a complete
// start starts nothing again. Either way the pump is set back to polling and
// woken.
bool EngineStartup();
// Saves the settings after a complete start, then stops whatever a whole or a
// partial start brought up, in the fixed order. Does nothing a second time.
void EngineShutdown();
