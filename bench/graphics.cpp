// Frame costs of the drawing device, each as a ratio to memcpy of one
// 800 x 600 x 4 frame measured in the same run (counter "x_memcpy").
// Goals: opaque 1:1 quad <= 3, alpha-blended quad <= 6, 1.6x bilinear scale <= 12.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/d3d.h"

using namespace d3d;

namespace {

using Clock = std::chrono::steady_clock;

// The reference: memcpy of one 800 x 600 x 4 frame, timed between the draws
// so that both see the same machine load.
struct FrameCopy {
    // 800 * 600 * 4 = 1,920,000 bytes: one four-byte-per-pixel frame at the back-buffer size of
    // the 1:1 scenes.
    std::vector<unsigned char> from = std::vector<unsigned char>(800 * 600 * 4, 1);
    std::vector<unsigned char> to = std::vector<unsigned char>(800 * 600 * 4, 2);
    // DoNotOptimize and ClobberMemory keep the copy from being dropped or moved out of the timed
    // span.
    double Seconds() {
        auto start = Clock::now();
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

// The field order matches the FVF set in Scene: pre-transformed position with rhw, then diffuse
// colour, then one texture coordinate pair.
struct Vtx {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
};

struct Scene {
    Direct3D9* d3d = nullptr;
    Device* device = nullptr;
    Texture* texture = nullptr;

    // Creates a windowed device and a dynamic texture filled with a pattern. It then sets
    // blending, bilinear clamped sampling and texture-times-diffuse modulation, and begins one
    // scene that every draw shares until the destructor ends it.
    Scene(UINT backWidth, UINT backHeight, UINT texWidth, UINT texHeight, std::uint32_t texel) {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS p;
        p.BackBufferWidth = backWidth;
        p.BackBufferHeight = backHeight;
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
        p.SwapEffect = D3DSWAPEFFECT_DISCARD;
        p.Windowed = 1;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &device);
        device->CreateTexture(texWidth, texHeight, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture,
                              nullptr);
        D3DLOCKED_RECT lr;
        texture->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD);
        for (UINT y = 0; y < texHeight; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(lr.pBits) + y * lr.Pitch);
            // Only the low six bits of each colour byte are flipped, and alpha is kept; e.g. at x
            // = 1, y = 1 the mask is 20, so 0xFF204080 becomes 0xFF204094.
            for (UINT x = 0; x < texWidth; ++x) row[x] = texel ^ ((x * 7 + y * 13) & 0x3F3F3F);
        }
        texture->UnlockRect(0);
        // Blending stays on in every scene; the opaque ones rely on alpha 0xFF in both the texture
        // and the diffuse colour.
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        device->SetTexture(0, texture);
        device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        device->BeginScene();
    }
    ~Scene() {
        device->EndScene();
        device->SetTexture(0, nullptr);
        texture->Release();
        device->Release();
        d3d->Release();
    }

    void Run(benchmark::State& state, float width, float height, D3DCOLOR color) {
        // The -0.5 offset puts texel centres on pixel centres, so on a texture of the quad's own
        // size each texel covers one pixel.
        Vtx q[4] = {{-0.5f, -0.5f, 1, 1, color, 0, 0},
                    {width - 0.5f, -0.5f, 1, 1, color, 1, 0},
                    {-0.5f, height - 0.5f, 1, 1, color, 0, 1},
                    {width - 0.5f, height - 0.5f, 1, 1, color, 1, 1}};
        FrameCopy copy;
        double drawing = 0, copying = 0;
        for (auto _ : state) {
            auto start = Clock::now();
            device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(Vtx));
            drawing += std::chrono::duration<double>(Clock::now() - start).count();
            // The reference copy runs with the benchmark timer paused, so the reported time is the
            // draws alone.
            state.PauseTiming();
            copying += copy.Seconds();
            state.ResumeTiming();
        }
        // E.g. 300 µs of draws against 100 µs of copies gives 3.
        state.counters["x_memcpy"] = copying > 0 ? drawing / copying : 0;
    }
};

void OpaqueOneToOne(benchmark::State& state) {
    Scene scene(800, 600, 800, 600, 0xFF204080);
    scene.Run(state, 800, 600, 0xFFFFFFFF);
}

void AlphaBlended(benchmark::State& state) {
    // Texture alpha 0xC0 modulated by diffuse alpha 0x80 gives about 0x60, so each pixel mixes
    // source and destination.
    Scene scene(800, 600, 800, 600, 0xC0204080);
    scene.Run(state, 800, 600, 0x80FFFFFF);
}

// An 800 x 450 texture stretched over 1280 x 720 is scaled 1.6 times each way through the linear
// filter.
void BilinearScaled(benchmark::State& state) {
    Scene scene(1280, 720, 800, 450, 0xFF204080);
    scene.Run(state, 1280, 720, 0xFFFFFFFF);
}

}  // namespace

BENCHMARK(OpaqueOneToOne)->Unit(benchmark::kMicrosecond);
BENCHMARK(AlphaBlended)->Unit(benchmark::kMicrosecond);
BENCHMARK(BilinearScaled)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
