/*
 * Loads a pack picture into a kept Image plus a device Texture, and sets the device states the
 * screens draw with. LoadScreenPicture builds both into locals and publishes them only after every
 * step has passed, so a failure leaves the caller's pair untouched. BeginScreenDraw sets the stage
 * and blend states and binds a first texture. BindScreenTexture switches the stage-0 texture
 * between draws, and EndScreenDraw unbinds it. The device calls return quietly when there is no
 * device.
 */
#include "screens/ScreenPicture.h"

#include "core/DebugLog.h"
#include "graphics/DXGraphicBase.h"
#include "graphics/Image.h"
#include "graphics/SpriteStates.h"
#include "graphics/Texture.h"
#include "packfile/FileSystem.h"

bool LoadScreenPicture(const char16_t* path, const char* owner, RefPtr<Image>* picture, RefPtr<Texture>* texture) {
    RefPtr<InputFile> file;
    file.Attach(OpenFile(path));
    if (!file) {
        DebugLog(u"ファイル「%s」を開けません。\n", path);
        return false;
    }
    RefPtr<Image> newPicture(new Image());
    const bool decoded = newPicture->LoadPNG(file.Get());
    // The file is released as soon as decoding ends, before the texture is made.
    file.Reset();
    // A picture of zero width or height is refused even when the decoder reported success.
    if (!decoded || newPicture->GetWidth() <= 0 || newPicture->GetHeight() <= 0) {
        DebugLog(u"ファイル「%s」を開けません。\n", path);
        return false;
    }
    RefPtr<Texture> newTexture(new Texture());
    if (!newTexture->CreateFromImage(newPicture.Get()) || newTexture->GetWidth() <= 0 ||
        newTexture->GetHeight() <= 0) {
        // A texture failure is logged with the owner's name rather than the path.
        DebugLog("%s : テクスチャの確保に失敗しました。\n", owner);
        return false;
    }
    *picture = newPicture;
    *texture = newTexture;
    return true;
}

void BindScreenTexture(Texture* texture) {
    d3d::Device* device = DXGraphicBase::GetDevice();
    if (!device) return;
    d3d::Texture* deviceTexture = texture ? texture->GetD3DTexture() : nullptr;
    device->SetTexture(0, deviceTexture);
    if (deviceTexture) deviceTexture->Release();
}

void BeginScreenDraw(Texture* texture) {
    // The state block goes first, so the stage and blend states set after it override whatever it
    // sets. It is applied even when there is no device.
    ApplySpriteStateBlock();
    d3d::Device* device = DXGraphicBase::GetDevice();
    if (!device) return;
    device->SetTextureStageState(0, d3d::D3DTSS_COLOROP, d3d::D3DTOP_MODULATE);
    device->SetTextureStageState(0, d3d::D3DTSS_ALPHAOP, d3d::D3DTOP_MODULATE);
    device->SetTextureStageState(1, d3d::D3DTSS_COLOROP, d3d::D3DTOP_DISABLE);
    device->SetTextureStageState(1, d3d::D3DTSS_ALPHAOP, d3d::D3DTOP_DISABLE);
    device->SetRenderState(d3d::D3DRS_SRCBLEND, d3d::D3DBLEND_SRCALPHA);
    device->SetRenderState(d3d::D3DRS_DESTBLEND, d3d::D3DBLEND_INVSRCALPHA);
    device->SetRenderState(d3d::D3DRS_BLENDOPALPHA, d3d::D3DBLENDOP_ADD);
    // The texture is bound last, after the states it is combined with.
    BindScreenTexture(texture);
}

void EndScreenDraw() { BindScreenTexture(nullptr); }
