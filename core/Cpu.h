#pragma once
// Processor features that select the PCM conversion. DetectCpu runs once at
// start-up, before other threads exist; the queries only read.
void DetectCpu();
// SSE reported (standard feature bit 25) and its instructions run.
bool IsSseUsable();
bool HasSse();
// Extended feature bit 31.
bool Has3DNow();
