#pragma once
// The render states every 2D sprite of the program draws with, recorded once
// into a process-wide state block after the device is made or reset, so that
// each drawer applies them in one call.
//
// Threads: the thread that owns the device (the one that renders).

// Alpha blending and vertex colour on; linear filtering and clamped
// addressing on samplers 0-7; stages 0 and 1 disabled, with texture and
// current as their arguments.
void SetSpriteRenderStates();
// Without a device nothing happens; a failed recording leaves no block.
void RecordSpriteStateBlock();
// Applies the block, or sets the states directly when there is none. False
// when applying the block failed.
bool ApplySpriteStateBlock();
void ReleaseSpriteStateBlock();
// For a quad drawn in its own colour only (a fade): no texture on stage 0,
// its colour and alpha operations off, alpha blending over the frame.
void SetUntexturedBlendStates();
