/*
 * Sets the sprite states directly on the device, or records them into a state block kept in
 * g_block. ApplySpriteStateBlock replays that block and ReleaseSpriteStateBlock frees it. Until a
 * block has been recorded, or after a failed recording, applying falls back to setting each state
 * directly.
 */
#include "graphics/SpriteStates.h"


#include "graphics/DXGraphicBase.h"
#include "platform/d3d.h"

namespace {

constexpr d3d::DWORD kSamplerCount = 8;
constexpr d3d::DWORD kSpriteStageCount = 2;

// Owned by the rendering thread; only one thread renders at a time, under
// the render mutex.
d3d::StateBlock* g_block = nullptr;

}  // namespace

// Does nothing without a device. Every sampler and both stages are set, not only those a sprite
// uses, so these states never carry over from an earlier drawer on any of them.
void SetSpriteRenderStates() {
    d3d::Device* device = DXGraphicBase::GetDevice();
    if (!device) return;
    device->SetRenderState(d3d::D3DRS_ALPHABLENDENABLE, 1);
    device->SetRenderState(d3d::D3DRS_COLORVERTEX, 1);
    for (d3d::DWORD sampler = 0; sampler < kSamplerCount; ++sampler) {
        device->SetSamplerState(sampler, d3d::D3DSAMP_MAGFILTER, d3d::D3DTEXF_LINEAR);
        device->SetSamplerState(sampler, d3d::D3DSAMP_MINFILTER, d3d::D3DTEXF_LINEAR);
        device->SetSamplerState(sampler, d3d::D3DSAMP_ADDRESSU, d3d::D3DTADDRESS_CLAMP);
        device->SetSamplerState(sampler, d3d::D3DSAMP_ADDRESSV, d3d::D3DTADDRESS_CLAMP);
        device->SetSamplerState(sampler, d3d::D3DSAMP_ADDRESSW, d3d::D3DTADDRESS_CLAMP);
    }
    for (d3d::DWORD stage = 0; stage < kSpriteStageCount; ++stage) {
        // The operations start disabled, while their arguments are preset to the texture and the
        // current result.
        device->SetTextureStageState(stage, d3d::D3DTSS_COLOROP, d3d::D3DTOP_DISABLE);
        device->SetTextureStageState(stage, d3d::D3DTSS_COLORARG1, d3d::D3DTA_TEXTURE);
        device->SetTextureStageState(stage, d3d::D3DTSS_COLORARG2, d3d::D3DTA_CURRENT);
        device->SetTextureStageState(stage, d3d::D3DTSS_ALPHAOP, d3d::D3DTOP_DISABLE);
        device->SetTextureStageState(stage, d3d::D3DTSS_ALPHAARG1, d3d::D3DTA_TEXTURE);
        device->SetTextureStageState(stage, d3d::D3DTSS_ALPHAARG2, d3d::D3DTA_CURRENT);
    }
}

void RecordSpriteStateBlock() {
    d3d::Device* device = DXGraphicBase::GetDevice();
    // Between BeginStateBlock and EndStateBlock the device records the states that
    // SetSpriteRenderStates sets.
    if (!device || d3d::FAILED(device->BeginStateBlock())) return;
    SetSpriteRenderStates();
    d3d::StateBlock* block = nullptr;
    // A failed EndStateBlock also drops any earlier block, so applying then sets the states
    // directly rather than replaying old ones.
    if (d3d::FAILED(device->EndStateBlock(&block)) || !block) {
        ReleaseSpriteStateBlock();
        return;
    }
    // The old block is released only once the new one exists.
    ReleaseSpriteStateBlock();
    g_block = block;
}

bool ApplySpriteStateBlock() {
    // Returns the result of Apply. The fallback reports success even without a device, when
    // SetSpriteRenderStates returns early.
    if (g_block) return d3d::SUCCEEDED(g_block->Apply());
    SetSpriteRenderStates();
    return true;
}

void ReleaseSpriteStateBlock() {
    // Clearing the pointer makes a second call harmless.
    if (g_block) g_block->Release();
    g_block = nullptr;
}

void SetUntexturedBlendStates() {
    d3d::Device* device = DXGraphicBase::GetDevice();
    if (!device) return;
    // With no texture and stage 0 off, the vertex colour is what blends: result = src * a + dest *
    // (1 - a), so black at alpha 0.25 leaves the frame at 75%.
    device->SetTexture(0, nullptr);
    device->SetTextureStageState(0, d3d::D3DTSS_COLOROP, d3d::D3DTOP_DISABLE);
    device->SetTextureStageState(0, d3d::D3DTSS_ALPHAOP, d3d::D3DTOP_DISABLE);
    device->SetRenderState(d3d::D3DRS_ALPHABLENDENABLE, 1);
    device->SetRenderState(d3d::D3DRS_SRCBLEND, d3d::D3DBLEND_SRCALPHA);
    device->SetRenderState(d3d::D3DRS_DESTBLEND, d3d::D3DBLEND_INVSRCALPHA);
    device->SetRenderState(d3d::D3DRS_BLENDOP, d3d::D3DBLENDOP_ADD);
}
