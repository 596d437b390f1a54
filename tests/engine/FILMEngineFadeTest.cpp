// The engine's fade quad on the software device: drawn untextured over the
// whole back buffer from its pixel centres, also after a device reset.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/ReleaseThread.h"
#include "engine/FILMEngine.h"
#include "graphics/Quad.h"
#include "graphics/SpriteStates.h"
#include "script/ScriptText.h"
#include "tests/graphics/GraphicBaseFixture.h"
#include "tests/packfile/PackFixture.h"
#include "tests/script/FakeScriptEngine.h"

namespace {

using namespace std::chrono_literals;

// A white picture under everything, so the fade has something to cover.
class WhiteBackground : public RenderListener {
public:
    bool OnResetDevice() override {
        quad_.Assign(new Quad());
        quad_->Create(1, 0);
        quad_->SetRectSize(-0.5f, -0.5f, static_cast<float>(DXGraphicBase::GetContentWidth()),
                           static_cast<float>(DXGraphicBase::GetContentHeight()), 1.0f);
        quad_->SetColor(0xFFFFFFFF);
        return true;
    }
    bool Render() override {
        ApplySpriteStateBlock();
        DXGraphicBase::GetDevice()->SetTexture(0, nullptr);
        DXGraphicBase::GetDevice()->SetTextureStageState(0, d3d::D3DTSS_COLOROP, d3d::D3DTOP_DISABLE);
        if (quad_) quad_->Draw();
        return true;
    }

private:
    RefPtr<Quad> quad_;
};

class FILMEngineFadeTest : public GraphicBaseOn<PackFixture> {
protected:
    void SetUp() override {
        GraphicBaseOn<PackFixture>::SetUp();
        Start();
        SetFrameRate();
        ReleaseThread::Get().Start();
        // No engine settings file: the scripts stand at the top of the packs.
        dir_.Write("Fade.txt", "[CreateBG]=\"00:00:00, 0, Event1/BG/Room, 00:30:00\"\n[Next]=\"00:30:00\"\n");
        background.OnResetDevice();
        DXGraphicBase::AddRenderListener(&background, 5000);
        FILMEngine::Parts parts;
        parts.objects = &objects;
        engine.reset(new FILMEngine(parts));
        engine->AddRef();
    }
    void TearDown() override {
        engine->RequestQuit();
        for (int i = 0; i < 2000 && !engine->WaitThreadEnd(); ++i) std::this_thread::sleep_for(5ms);
        engine->Release();
        engine.reset();
        DXGraphicBase::RemoveRenderListener(&background);
        ReleaseThread::Get().Stop();
        GraphicBaseOn<PackFixture>::TearDown();
    }
    // Every pixel of the presented frame is argb (alpha ignored).
    bool Covered(std::uint32_t rgb) {
        std::vector<std::uint32_t> pixels;
        int width = 0, height = 0;
        if (!DXGraphicBase::GetDevice()->ReadPresentedFrame(&pixels, &width, &height) || pixels.empty()) return false;
        for (std::uint32_t pixel : pixels) {
            if ((pixel & 0xFFFFFFu) != rgb) return false;
        }
        return true;
    }
    bool WaitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 4000; ++i) {
            engine->IsRunning();
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    scripttest::EventLog log;
    scripttest::FakeSceneObjects objects{&log};
    WhiteBackground background;
    std::unique_ptr<FILMEngine> engine;
};

TEST_F(FILMEngineFadeTest, FadeToBlackCoversEveryPixelAlsoAfterAReset) {
    // Frames are read back only while the engine thread draws none.
    ASSERT_TRUE(DXGraphicBase::RenderFrame());
    ASSERT_TRUE(Covered(0xFFFFFF));
    engine->SetStartScript(u"Fade");
    ASSERT_TRUE(engine->Start(-1));
    ASSERT_TRUE(WaitFor([&] { return log.Contains("create picture"); }));
    // A start point was chosen: the picture fades to black and the engine idles.
    engine->SetResult(5);
    ASSERT_TRUE(WaitFor([&] { return engine->GetEngineState() == ScriptEngine::kStateIdle; }));
    EXPECT_TRUE(Covered(0x000000));
    // The main thread resets the device while the engine idles; the next frame
    // is black to the edges again.
    ASSERT_TRUE(DXGraphicBase::ResetDevice(DXGraphicBase::GetScreenMode()));
    ASSERT_TRUE(DXGraphicBase::RenderFrame());
    EXPECT_TRUE(Covered(0x000000));
}

}  // namespace
