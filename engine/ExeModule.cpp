/*
 * Drives the program from the main thread. Init starts sound, then graphics, then attaches the
 * single scene engine and lists the logo for drawing. Step paces and renders frames until WM_CLOSE
 * arrives. Shutdown undoes only what Init reached, in reverse order, using the started flags. The
 * logo goes from a pack file to an Image in LoadLogo, becomes a device texture lazily in
 * PreRender, and is drawn on a quad stretched over the 800 x 450 canvas; lost and reset device
 * events drop and restore that texture.
 */
#include "engine/ExeModule.h"

#include "core/MessageBox.h"
#include "engine/FILMEngine.h"
#include "graphics/DXGraphicBase.h"
#include "graphics/SpriteStates.h"
#include "graphics/Image.h"
#include "graphics/PixelFormat.h"
#include "graphics/Quad.h"
#include "packfile/FileSystem.h"
#include "packfile/InputFile.h"
#include "shell/MessageRegistry.h"
#include "sound/DXSoundBase.h"

namespace {

ExeModule exeModule;

constexpr const char16_t* kCaption = u"ExeModule";
constexpr const char16_t* kSoundError = u"SoundBase初期化エラーです。";
constexpr const char16_t* kGraphicError = u"GraphicBase初期化エラー\nエラー番号「%d」です。";
constexpr const char16_t* kLogoPath = u"System/System/Logo.png";
constexpr int kLogoDrawOrder = 0;
// Integer division gives 41 milliseconds, so the pace is about 24.4 frames a second.
constexpr win::DWORD kFrameMilliseconds = 1000 / 24;

// The sheets are laid out on an 800 x 450 canvas, drawn 1:1 below a 75-pixel
// band in 4:3 and filling a 16:9 back buffer.
void CanvasPlacement(float* offsetY, float* scale) {
    // Example: an 800 x 600 buffer gives scale 1, a 450-pixel canvas and offsetY (600 - 450) / 2 =
    // 75. A 1280 x 720 buffer gives scale 1.6, canvas 720 and offsetY 0. A zero width keeps scale
    // 1.
    const int height = DXGraphicBase::GetContentHeight();
    const int width = DXGraphicBase::GetContentWidth();
    *scale = width > 0 ? static_cast<float>(width) / 800.0f : 1.0f;
    const float canvasHeight = 450.0f * *scale;
    *offsetY = height > canvasHeight ? (static_cast<float>(height) - canvasHeight) / 2.0f : 0.0f;
}

}  // namespace

ExeModule& ExeModule::Instance() { return exeModule; }

bool ExeModule::Init() {
    closeRequested_ = false;
    AddMessageHandler(this, win::WM_CLOSE);
    if (!DXSoundBase::Init()) {
        ShowMessageBox(kSoundError, kCaption, win::MB_OK);
        return false;
    }
    // Each started flag is set only after its Init succeeds, so an early false return leaves
    // Shutdown only the parts that need undoing.
    soundStarted_ = true;
    if (!DXGraphicBase::Init()) {
        ShowMessageBoxF(kCaption, kGraphicError, DXGraphicBase::GetStatus());
        return false;
    }
    graphicsStarted_ = true;
    // The one engine: its first reference attaches it (flag tables, settings,
    // system sounds, the engine clock for movies).
    FILMEngine::Instance().AddRef();
    engineAttached_ = true;
    // A missing or unreadable logo is not an error: Init still succeeds, and nothing is listed for
    // drawing.
    if (LoadLogo()) logoListed_ = DXGraphicBase::AddRenderListener(this, kLogoDrawOrder);
    return true;
}

bool ExeModule::LoadLogo() {
    RefPtr<InputFile> file;
    file.Attach(OpenFile(kLogoPath));
    if (!file) return false;
    RefPtr<Image> image(new Image());
    if (!image->LoadPNG(file.Get())) return false;
    RefPtr<Quad> quad(new Quad());
    if (!quad->Create(1, 1)) return false;
    // The members are set only after every step succeeded, so Render never sees a logo without its
    // quad.
    logo_ = image;
    quad_ = quad;
    return true;
}

int ExeModule::Step() {
    if (closeRequested_) return 0;
    const win::DWORD now = win::timeGetTime();
    // Unsigned subtraction keeps the difference right across a wrap of the millisecond timer.
    const win::DWORD since = now - lastFrameTime_;
    // Example: 30 ms since the last frame gives an 11 ms sleep. The time is read again afterwards,
    // so the next frame counts from the end of the sleep.
    if (since < kFrameMilliseconds) win::Sleep(kFrameMilliseconds - since);
    lastFrameTime_ = win::timeGetTime();
    DXGraphicBase::RenderFrame();
    return 1;
}

void ExeModule::Shutdown() {
    if (logoListed_) {
        DXGraphicBase::RemoveRenderListener(this);
        logoListed_ = false;
    }
    texture_.ReleaseDeviceTexture();
    quad_.Reset();
    logo_.Reset();
    if (engineAttached_) {
        FILMEngine::Instance().RequestQuit();
        while (!FILMEngine::Instance().WaitThreadEnd()) win::Sleep(10);
        FILMEngine::Instance().Release();
        engineAttached_ = false;
    }
    if (graphicsStarted_) {
        DXGraphicBase::Term();
        graphicsStarted_ = false;
    }
    if (soundStarted_) {
        DXSoundBase::Term();
        soundStarted_ = false;
    }
    RemoveMessageHandler(this, win::WM_CLOSE);
}

win::LRESULT ExeModule::HandleMessage(win::HWND, win::UINT message, win::WPARAM, win::LPARAM) {
    // Only a flag is set here; Step returns 0 on its next call.
    if (message == win::WM_CLOSE) closeRequested_ = true;
    return 0;
}

bool ExeModule::OnLostDevice() {
    texture_.ReleaseDeviceTexture();
    return true;
}

bool ExeModule::OnResetDevice() { return texture_.Restore(); }

bool ExeModule::PreRender() {
    // A negative width means there is no device texture. It is made here on the first frame and
    // again after a lost device.
    if (logo_ && texture_.GetWidth() < 0) texture_.CreateFromImage(logo_.Get());
    return true;
}

bool ExeModule::Render() {
    if (!logo_ || !quad_ || texture_.GetWidth() < 0) return true;
    d3d::Device* device = DXGraphicBase::GetDevice();
    if (!device) return true;
    ApplySpriteStateBlock();
    device->SetRenderState(d3d::D3DRS_SRCBLEND, d3d::D3DBLEND_SRCALPHA);
    device->SetRenderState(d3d::D3DRS_DESTBLEND, d3d::D3DBLEND_INVSRCALPHA);
    device->SetTextureStageState(0, d3d::D3DTSS_COLOROP, d3d::D3DTOP_MODULATE);
    device->SetTextureStageState(0, d3d::D3DTSS_ALPHAOP, d3d::D3DTOP_MODULATE);
    d3d::Texture* texture = texture_.GetD3DTexture();
    device->SetTexture(0, texture);
    if (texture) texture->Release();
    float offsetY = 0.0f, scale = 1.0f;
    CanvasPlacement(&offsetY, &scale);
    const float width = static_cast<float>(logo_->GetWidth());
    const float height = static_cast<float>(logo_->GetHeight());
    // The -0.5 lines texel centres up with pixel centres. The quad spans the whole canvas at the
    // current scale, not the logo's own size.
    quad_->SetRectSize(-0.5f, offsetY - 0.5f, 800.0f * scale, 450.0f * scale, 1.0f);
    quad_->SetColor(0xFFFFFFFF);
    // The UV stops at the image's pixel size, so texture area beyond the image is never sampled.
    quad_->SetUV(0, 0, 0, texture_.PixelToU(width), texture_.PixelToV(height));
    quad_->Draw();
    // Unbinds the texture so later listeners do not draw with it.
    device->SetTexture(0, nullptr);
    return true;
}

void ExeModule::OnDetach() { texture_.ReleaseDeviceTexture(); }
