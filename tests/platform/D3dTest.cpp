/*
 * Tests a software Direct3D 9 device through its public calls: adapter modes, device creation, the
 * two drawing paths, reset, state blocks, device loss, lock rules, presentation to a frame sink
 * and the skipping of repeated frames. The DeviceTest fixture creates a 64x48 windowed device on a
 * 1280x1024 desktop. Its helpers upload textures, set the sprite states, draw one screen-space
 * quad inside its own scene and read the back buffer back. DrawPaths runs each test once with the
 * fast paths allowed and once with the general rasteriser only, and several tests draw the same
 * picture on both paths and compare the pixels within a per-channel tolerance. Frames given to
 * win::SetFrameSink land in file-scope globals that later assertions read.
 */
#include "platform/d3d.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/win_present.h"

using namespace d3d;

namespace {

// Pre-transformed vertex: screen position with reciprocal w, packed diffuse colour, one texture
// coordinate pair. The field order must match the bit order of kFvf, because DrawPrimitiveUP reads
// raw structs with sizeof(Vtx) as the stride.
struct Vtx {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
};
constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Fixture giving every TEST_F a fresh device whose back buffer size comes from params_. width_
// links Pixels and At.
class DeviceTest : public ::testing::Test {
protected:
    // The desktop size is set before the Direct3D object is created, because adapter modes follow
    // it. If an ASSERT fails here the test stops, but TearDown still runs, and its null checks
    // cover a device that was never created.
    void SetUp() override {
        win::SetDesktopSize(1280, 1024);
        d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d_, nullptr);
        ASSERT_EQ(D3D_OK, d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                             &params_, &device_));
    }
    // Releases the device before the object that created it, mirroring the creation order.
    void TearDown() override {
        if (device_) device_->Release();
        if (d3d_) d3d_->Release();
    }

    // Windowed X8R8G8B8 parameters with the discard swap effect, used both for the fixture's
    // device and for the Reset calls in the tests.
    static D3DPRESENT_PARAMETERS Windowed(UINT w, UINT h) {
        D3DPRESENT_PARAMETERS p;
        p.BackBufferWidth = w;
        p.BackBufferHeight = h;
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
        p.SwapEffect = D3DSWAPEFFECT_DISCARD;
        p.Windowed = 1;
        return p;
    }

    // Creates a one-level dynamic default-pool texture and fills it from argb, row by row. argb
    // must hold at least w*h values. The caller owns the texture and must Release it, because a
    // live default-pool texture makes Reset fail. EXPECT failures are reported but do not stop the
    // helper.
    Texture* MakeTexture(int w, int h, D3DFORMAT format, const std::vector<std::uint32_t>& argb) {
        Texture* t = nullptr;
        EXPECT_EQ(D3D_OK, device_->CreateTexture(w, h, 1, D3DUSAGE_DYNAMIC, format, D3DPOOL_DEFAULT, &t, nullptr));
        D3DLOCKED_RECT lr;
        EXPECT_EQ(D3D_OK, t->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD));
        // The texture's rows are Pitch bytes apart, which may exceed 4*w, while the vector's rows
        // are w values apart. For w=13, row 2 starts 26 values into argb and copies 52 bytes.
        for (int y = 0; y < h; ++y)
            std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch, argb.data() + y * w, 4 * w);
        EXPECT_EQ(D3D_OK, t->UnlockRect(0));
        return t;
    }

    // The states every 2D drawer of the engine sets.
    void SpriteStates() {
        // With SRCALPHA/INVSRCALPHA, the source alpha weights the new colour against the back
        // buffer: result = src*a + dst*(1-a).
        device_->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        // Linear filtering with clamp addressing keeps edge texels from mixing with the opposite
        // edge when a sprite is scaled. BilinearScalingInterpolatesAndClampsAtEdges checks this.
        device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        device_->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
        // MODULATE multiplies the texel by the diffuse colour in both colour and alpha, so a
        // diffuse alpha below FF fades the whole sprite.
        device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    }

    // Draws one axis-aligned quad as a four-vertex strip: top-left, top-right, bottom-left,
    // bottom-right. The two triangles are (0,1,2) and (1,2,3). With x0<x1 and y0<y1 both wind
    // clockwise on screen and survive the default culling; passing x0>x1 mirrors them. Each call
    // is a complete scene. An ASSERT failure here returns only from this helper, not from the
    // calling test.
    void Quad(float x0, float y0, float x1, float y1, D3DCOLOR c, float u0 = 0, float v0 = 0, float u1 = 1,
              float v1 = 1) {
        Vtx q[4] = {{x0, y0, 1, 1, c, u0, v0}, {x1, y0, 1, 1, c, u1, v0}, {x0, y1, 1, 1, c, u0, v1},
                    {x1, y1, 1, 1, c, u1, v1}};
        device_->SetFVF(kFvf);
        ASSERT_EQ(D3D_OK, device_->BeginScene());
        ASSERT_EQ(D3D_OK, device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(Vtx)));
        ASSERT_EQ(D3D_OK, device_->EndScene());
    }

    // Reads the whole back buffer and records its width for At. The height is dropped, so At must
    // only use rows inside the buffer.
    std::vector<std::uint32_t> Pixels() {
        std::vector<std::uint32_t> p;
        int w, h;
        EXPECT_TRUE(device_->ReadBackBuffer(&p, &w, &h));
        width_ = w;
        return p;
    }
    // Row-major lookup that depends on an earlier Pixels call having set width_. In the 64-wide
    // buffer, (5,9) is index 9*64+5 = 581.
    std::uint32_t At(const std::vector<std::uint32_t>& p, int x, int y) { return p[y * width_ + x]; }

    Direct3D9* d3d_ = nullptr;
    Device* device_ = nullptr;
    // Initialised before SetUp runs, so CreateDevice in SetUp already sees a 64x48 request.
    D3DPRESENT_PARAMETERS params_ = Windowed(64, 48);
    // Zero until Pixels first runs.
    int width_ = 0;
};

// Fills w*h pixels from a fixed-seed recurrence, so every call with the same size gives the same
// texels. The colour takes bits 8 to 31 of the state. The alpha is either forced to FF or taken
// from the state's low byte, which gives translucent texels of varying alpha.
std::vector<std::uint32_t> Pattern(int w, int h, bool opaque) {
    std::vector<std::uint32_t> p(w * h);
    unsigned seed = 12345;
    for (auto& v : p) {
        seed = seed * 1103515245u + 12345u;
        v = (seed >> 8) & 0xFFFFFFu;
        v |= opaque ? 0xFF000000u : ((seed & 0xFF) << 24);
    }
    return p;
}

// Compares only the three low bytes (blue, green, red in ARGB) and ignores alpha. Each channel may
// differ by at most tolerance, so 0xFF808080 and 0x00817F80 are near at tolerance 1.
bool Near(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int s = 0; s < 24; s += 8)
        if (std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)) > tolerance) return false;
    return true;
}

}  // namespace

// Builds its own Direct3D object instead of the fixture, so it can check modes and device creation
// against the set 1280x1024 desktop.
TEST(D3dAdapter, ModesFollowTheDesktopAndHaveNoAlphaFormat) {
    win::SetDesktopSize(1280, 1024);
    Direct3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    // Any SDK version other than D3D_SDK_VERSION is shown to fail here with a null object for 31.
    EXPECT_EQ(nullptr, Direct3DCreate9(31));
    EXPECT_EQ(1u, d3d->GetAdapterCount());
    D3DADAPTER_IDENTIFIER9 id;
    EXPECT_EQ(D3D_OK, d3d->GetAdapterIdentifier(0, 0, &id));
    EXPECT_GT(std::strlen(id.Description), 0u);
    // The alpha format has no display modes at all; the modes are listed under X8R8G8B8.
    EXPECT_EQ(0u, d3d->GetAdapterModeCount(0, D3DFMT_A8R8G8B8));
    UINT count = d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8);
    ASSERT_GT(count, 3u);
    bool has800 = false, has720 = false;
    // Every listed mode must fit the desktop and carry the asked format, and the list must include
    // both 800x600 and 1280x720.
    for (UINT i = 0; i < count; ++i) {
        D3DDISPLAYMODE m;
        ASSERT_EQ(D3D_OK, d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, i, &m));
        EXPECT_LE(m.Width, 1280u);
        EXPECT_LE(m.Height, 1024u);
        EXPECT_EQ(D3DFMT_X8R8G8B8, m.Format);
        has800 |= m.Width == 800 && m.Height == 600;
        has720 |= m.Width == 1280 && m.Height == 720;
    }
    EXPECT_TRUE(has800 && has720);
    D3DDISPLAYMODE desk;
    ASSERT_EQ(D3D_OK, d3d->GetAdapterDisplayMode(0, &desk));
    EXPECT_EQ(1280u, desk.Width);
    // The display's refresh rate, 60 while it is not known.
    const int rate = win::GetDisplayRefreshRate();
    // With the rate set to 75, both the desktop mode and the first enumerated mode report 75. With
    // 0 (not known), both fall back to 60.
    for (int known : {75, 0}) {
        win::SetDisplayRefreshRate(known);
        ASSERT_EQ(D3D_OK, d3d->GetAdapterDisplayMode(0, &desk));
        EXPECT_EQ(known ? 75u : 60u, desk.RefreshRate);
        D3DDISPLAYMODE first;
        ASSERT_EQ(D3D_OK, d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 0, &first));
        EXPECT_EQ(desk.RefreshRate, first.RefreshRate);
    }
    // Puts back the rate read at the start, so later tests see the desktop as it was.
    win::SetDisplayRefreshRate(rate);
    MONITORINFO mi;
    ASSERT_TRUE(GetMonitorInfo(d3d->GetAdapterMonitor(0), &mi));
    // The adapter's monitor rectangle follows the desktop height set above.
    EXPECT_EQ(1024, mi.rcMonitor.bottom);

    // The HAL accepts X8R8G8B8 and R5G6B5 when the display and back buffer formats match. It
    // refuses an alpha display format and mismatched pairs.
    EXPECT_EQ(D3D_OK, d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, 0));
    EXPECT_EQ(D3D_OK, d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, D3DFMT_R5G6B5, 0));
    EXPECT_NE(D3D_OK, d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, 0));
    EXPECT_NE(D3D_OK, d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, 0));
    // Dynamic YUY2 textures are offered on an X8R8G8B8 display, which
    // LockRectanglesAreExclusiveAndChecked depends on.
    EXPECT_EQ(D3D_OK, d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DYNAMIC, D3DRTYPE_TEXTURE,
                                             D3DFMT_YUY2));
    D3DCAPS9 caps;
    ASSERT_EQ(D3D_OK, d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps));
    EXPECT_TRUE(caps.Caps2 & D3DCAPS2_DYNAMICTEXTURES);
    // The reported maximum texture width equals kMaxTextureSize, the same limit creation enforces
    // in LockRectanglesAreExclusiveAndChecked.
    EXPECT_EQ(kMaxTextureSize, caps.MaxTextureWidth);

    // A full-screen back buffer must be one of the modes.
    D3DPRESENT_PARAMETERS p;
    p.BackBufferWidth = 1000;
    p.BackBufferHeight = 700;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    Device* device = nullptr;
    // 1000x700 is refused with D3DERR_INVALIDCALL; the same call with 1024x768 below succeeds.
    EXPECT_EQ(D3DERR_INVALIDCALL, d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x20, &p, &device));
    p.BackBufferWidth = 1024;
    p.BackBufferHeight = 768;
    ASSERT_EQ(D3D_OK, d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x20, &p, &device));
    device->Release();
    d3d->Release();
}

// The same pixels must come out of the pixman paths and the general rasteriser.
class DrawPaths : public DeviceTest, public ::testing::WithParamInterface<bool> {
protected:
    // The base SetUp must run first so device_ exists. A parameter of false leaves the fast paths
    // allowed; true forces the general rasteriser for every draw.
    void SetUp() override {
        DeviceTest::SetUp();
        device_->SetGeneralRasteriserOnly(GetParam());
    }
};

// Draws each texel onto exactly one pixel centre, with no filtering error, for both texture
// formats.
TEST_P(DrawPaths, OneToOneQuadReproducesTexelsExactly) {
    const int w = 13, h = 7;
    for (D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}) {
        // The A8R8G8B8 pattern is opaque, so blending returns the texel. The X8R8G8B8 pattern has
        // random alpha bytes, but an X format reads them as opaque. Both should therefore land as
        // texel | FF000000.
        std::vector<std::uint32_t> texels = Pattern(w, h, format == D3DFMT_A8R8G8B8);
        Texture* t = MakeTexture(w, h, format, texels);
        device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1, 0);
        SpriteStates();
        device_->SetTexture(0, t);
        // Pixel centres sit on integer coordinates, so a quad from 4.5 to 4.5+w covers exactly
        // pixels 5 to 5+w-1, and each centre samples the middle of one texel.
        Quad(5 - 0.5f, 9 - 0.5f, 5 + w - 0.5f, 9 + h - 0.5f, 0xFFFFFFFF);
        auto p = Pixels();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(texels[y * w + x] | 0xFF000000u, At(p, 5 + x, 9 + y)) << x << "," << y;
        // One pixel beyond each edge must still show the clear colour, which catches a quad grown
        // by one row or column.
        EXPECT_EQ(0xFF102030u, At(p, 4, 9));
        EXPECT_EQ(0xFF102030u, At(p, 5 + w, 9));
        EXPECT_EQ(0xFF102030u, At(p, 5, 8));
        EXPECT_EQ(0xFF102030u, At(p, 5, 9 + h));
        device_->SetTexture(0, nullptr);
        t->Release();
    }
}

// Each case draws a full-screen quad with diffuse alpha 0x80 over the clear colour. The cases are:
// white without a texture, white over an opaque white texture, and black without a texture.
TEST_P(DrawPaths, HalfAlphaFadeBlendsOverTheBackground) {
    SpriteStates();
    struct Case {
        bool textured;
        D3DCOLOR diffuse;
    } cases[] = {{false, 0x80FFFFFF}, {true, 0x80FFFFFF}, {false, 0x80000000}};
    for (const Case& c : cases) {
        device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF4080C0, 1, 0);
        Texture* t = nullptr;
        // The texels' alpha byte is 00, but X8R8G8B8 makes them opaque, so MODULATE leaves the
        // diffuse alpha of 0x80 unchanged.
        if (c.textured) t = MakeTexture(2, 2, D3DFMT_X8R8G8B8, std::vector<std::uint32_t>(4, 0x00FFFFFF));
        device_->SetTexture(0, t);
        Quad(-0.5f, -0.5f, 63.5f, 47.5f, c.diffuse);
        auto p = Pixels();
        // src is the drawn channel value, 255 for white and 0 for black. The blend weights are
        // a=128/255 and 1-a=127/255, rounded. For white over red 0x40: (255*128 + 64*127 +
        // 127)/255 = 40895/255 = 160, which is 0xA0.
        const int src = (c.diffuse & 0xFF) ? 255 : 0;
        auto blend = [&](int dst) { return (src * 128 + dst * 127 + 127) / 255; };
        std::uint32_t expected = 0xFF000000u | (blend(0x40) << 16) | (blend(0x80) << 8) | blend(0xC0);
        EXPECT_TRUE(Near(expected, At(p, 0, 0), 1)) << std::hex << At(p, 0, 0) << " vs " << expected;
        EXPECT_TRUE(Near(expected, At(p, 63, 47), 1));
        device_->SetTexture(0, nullptr);
        if (t) t->Release();
    }
}

// Stretches a 2x1 black-to-white texture over 4x1 pixels. Each pixel centre x maps to texel
// position (x+0.5)/4*2-0.5, giving 0, 0.25, 0.75 and 1.25, so the blue values are 0, 64, 191 and
// 255. The last value is clamped to the white texel instead of wrapping to black.
TEST_P(DrawPaths, BilinearScalingInterpolatesAndClampsAtEdges) {
    SpriteStates();
    Texture* t = MakeTexture(2, 1, D3DFMT_X8R8G8B8, {0x000000, 0xFFFFFF});
    device_->SetTexture(0, t);
    Quad(-0.5f, -0.5f, 3.5f, 0.5f, 0xFFFFFFFF);
    auto p = Pixels();
    const int expected[4] = {0, 64, 191, 255};
    // Only the low byte (blue) is checked; the texture is grey, so the other channels carry the
    // same ramp.
    for (int x = 0; x < 4; ++x) EXPECT_NEAR(expected[x], static_cast<int>(At(p, x, 0) & 0xFF), 1) << x;
    device_->SetTexture(0, nullptr);
    t->Release();
}

TEST_P(DrawPaths, MissingTextureAndMissingDiffuse) {
    SpriteStates();
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    Quad(-0.5f, -0.5f, 9.5f, 9.5f, 0xFF336699);  // no texture bound: the diffuse passes
    auto p = Pixels();
    EXPECT_EQ(0xFF336699u, At(p, 3, 3));

    // Vertices with a position only. With no diffuse in the format, the drawn colour must come out
    // as opaque white.
    struct Plain {
        float x, y, z, rhw;
    } q[4] = {{9.5f, -0.5f, 1, 1}, {19.5f, -0.5f, 1, 1}, {9.5f, 9.5f, 1, 1}, {19.5f, 9.5f, 1, 1}};
    device_->SetFVF(D3DFVF_XYZRHW);
    device_->BeginScene();
    EXPECT_EQ(D3D_OK, device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(Plain)));
    device_->EndScene();
    p = Pixels();
    EXPECT_EQ(0xFFFFFFFFu, At(p, 12, 3));
}

// Adds a dark grey with ONE/ONE blending over black. A pixel covered twice would read 0x202020, so
// the exact comparison finds both gaps and overlaps.
TEST_P(DrawPaths, TopLeftFillRuleAndCulling) {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    device_->SetTexture(0, nullptr);
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    // Quads on integer coordinates: each pixel is covered exactly once, even
    // where two quads and the two triangles of each meet.
    Quad(2, 2, 6, 5, 0xFF101010);
    // The first quad's centres 2 to 5 are covered; its right edge at 6 is left to this quad, which
    // covers 6 to 8. This gives x in [2,9) and y in [2,5), including along each quad's shared
    // diagonal.
    Quad(6, 2, 9, 5, 0xFF101010);
    auto p = Pixels();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x) {
            bool inside = x >= 2 && x < 9 && y >= 2 && y < 5;
            ASSERT_EQ(inside ? 0xFF101010u : 0xFF000000u, At(p, x, y)) << x << "," << y;
        }
    // Mirrored (counter-clockwise) quads are culled by default.
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    // x0 greater than x1 reverses both triangles to counter-clockwise, which D3DCULL_CCW removes.
    // Blending is still ONE/ONE, so white over black reads white once drawn.
    Quad(9.5f, -0.5f, -0.5f, 9.5f, 0xFFFFFFFF);
    EXPECT_EQ(0xFF000000u, Pixels()[0]);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    Quad(9.5f, -0.5f, -0.5f, 9.5f, 0xFFFFFFFF);
    EXPECT_EQ(0xFFFFFFFFu, Pixels()[0]);
}

// bg and texel are distinct per channel, so a swapped channel or operand in any mode changes the
// expected value.
TEST_P(DrawPaths, LayerBlendModes) {
    // The layers' four blend modes over a known background, with an opaque texel.
    const std::uint32_t bg = 0xFF806040, texel = 0xFF4080C0;
    struct Case {
        DWORD src, dest, opAlpha;
        int (*blend)(int s, int d);
    } cases[] = {
        {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, [](int s, int) { return s; }},
        {D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, [](int s, int d) { return (s * d + 127) / 255; }},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, [](int s, int d) { return std::min(255, s + d); }},
        // The alpha blend op has no effect without separate alpha blending.
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, [](int s, int d) { return std::min(255, s + d); }},
    };
    // One opaque texture shared by all cases; X8R8G8B8 makes its alpha read as FF, so the SRCALPHA
    // case reduces to the texel.
    Texture* t = MakeTexture(4, 4, D3DFMT_X8R8G8B8, std::vector<std::uint32_t>(16, texel));
    for (const Case& c : cases) {
        device_->Clear(0, nullptr, D3DCLEAR_TARGET, bg, 1, 0);
        // SpriteStates restores linear filtering and the modulate stages each time; the blend
        // factors set next then override its SRCBLEND and DESTBLEND.
        SpriteStates();
        device_->SetRenderState(D3DRS_SRCBLEND, c.src);
        device_->SetRenderState(D3DRS_DESTBLEND, c.dest);
        device_->SetRenderState(D3DRS_BLENDOPALPHA, c.opAlpha);
        device_->SetTexture(0, t);
        Quad(-0.5f, -0.5f, 3.5f, 3.5f, 0xFFFFFFFF);
        // Built per channel from the case's formula. For the multiply case the blue channel is
        // (192*64 + 127)/255 = 48. For the add cases the blue channel is 0xC0+0x40, which
        // saturates to 255.
        std::uint32_t expected = 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8)
            expected |= static_cast<std::uint32_t>(c.blend((texel >> shift) & 0xFF, (bg >> shift) & 0xFF)) << shift;
        EXPECT_TRUE(Near(expected, Pixels()[0], 1)) << std::hex << Pixels()[0] << " vs " << expected;
    }
    device_->SetTexture(0, nullptr);
    t->Release();
}

// Each DrawPaths test runs twice: false keeps the fast paths, true uses the general rasteriser
// only.
INSTANTIATE_TEST_SUITE_P(FastAndGeneral, DrawPaths, ::testing::Values(false, true));

// A 10x8 texture drawn at 16x12.8 pixels falls between pixel centres, and its diffuse alpha is
// 0xC0. Any gap between the paths' filtering or fading shows up over the clear colour.
TEST_F(DeviceTest, ScaledAndFadedQuadsMatchBetweenPaths) {
    // A 1.6x bilinear scale of a translucent pattern with a faded diffuse.
    const int w = 10, h = 8;
    Texture* t = MakeTexture(w, h, D3DFMT_A8R8G8B8, Pattern(w, h, false));
    std::vector<std::uint32_t> results[2];
    // Index 0 holds the image with the fast paths allowed; index 1 holds the general rasteriser
    // only.
    for (int general = 0; general < 2; ++general) {
        device_->SetGeneralRasteriserOnly(general == 1);
        device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF2050A0, 1, 0);
        SpriteStates();
        device_->SetTexture(0, t);
        Quad(3.5f, 2.5f, 3.5f + w * 1.6f, 2.5f + h * 1.6f, 0xC0FFFFFF);
        results[general] = Pixels();
    }
    // Every pixel of the 64x48 buffer is compared, including the untouched background, within 2
    // per channel.
    for (std::size_t i = 0; i < results[0].size(); ++i)
        ASSERT_TRUE(Near(results[0][i], results[1][i], 2)) << i << std::hex << " " << results[0][i] << " "
                                                           << results[1][i];
    device_->SetTexture(0, nullptr);
    t->Release();
}

TEST_F(DeviceTest, SkewedTextureCoordinatesMatchBetweenPaths) {
    // An axis-aligned rectangle whose texture coordinates are sheared or
    // turned: the picture follows every vertex, on either path.
    const int w = 8, h = 8;
    // Point filtering makes each path pick whole texels, so a wrong texture mapping shows as a
    // different texel, not a small blend error.
    Texture* t = MakeTexture(w, h, D3DFMT_X8R8G8B8, Pattern(w, h, true));
    struct Uv {
        float u[4], v[4];
    };
    // In the first two cases the bottom-right corner equals top-right plus bottom-left minus
    // top-left, so one affine map fits the whole quad. In the third case, u would need to be 1.5
    // at bottom-right but is 1, so each triangle has its own mapping.
    const Uv cases[] = {
        {{0, 1, 0, 1}, {0, 0.5f, 1, 1.5f}},  // v sheared along x
        {{0, 1, 0.5f, 1.5f}, {0, 0, 1, 1}},  // u sheared along y
        {{0, 0.5f, 1, 1}, {0, 1, 0.5f, 1}},  // not even affine: two triangles
    };
    for (const Uv& c : cases) {
        std::vector<std::uint32_t> results[2];
        for (int general = 0; general < 2; ++general) {
            device_->SetGeneralRasteriserOnly(general == 1);
            device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF2050A0, 1, 0);
            SpriteStates();
            device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
            device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
            device_->SetTexture(0, t);
            // A 16x16 pixel rectangle, each texel magnified twice. Coordinates past 1, such as
            // v=1.5, fall to the clamp addressing set by SpriteStates.
            const float x0 = 3.5f, y0 = 2.5f, x1 = x0 + 2 * w, y1 = y0 + 2 * h;
            Vtx q[4] = {{x0, y0, 1, 1, 0xFFFFFFFF, c.u[0], c.v[0]}, {x1, y0, 1, 1, 0xFFFFFFFF, c.u[1], c.v[1]},
                        {x0, y1, 1, 1, 0xFFFFFFFF, c.u[2], c.v[2]}, {x1, y1, 1, 1, 0xFFFFFFFF, c.u[3], c.v[3]}};
            device_->SetFVF(kFvf);
            ASSERT_EQ(D3D_OK, device_->BeginScene());
            ASSERT_EQ(D3D_OK, device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(Vtx)));
            ASSERT_EQ(D3D_OK, device_->EndScene());
            results[general] = Pixels();
        }
        for (std::size_t i = 0; i < results[0].size(); ++i)
            ASSERT_TRUE(Near(results[0][i], results[1][i], 2))
                << &c - cases << ": " << i << std::hex << " " << results[0][i] << " " << results[1][i];
    }
    device_->SetTexture(0, nullptr);
    t->Release();
}

// Uses its own 640x480 device because the fixture's 64x48 buffer is too small to split into bands.
TEST(D3dLargeDraws, BandsOfLargeCompositesMatchTheGeneralRasteriser) {
    // Large enough for the fast path to split its rows between threads.
    win::SetDesktopSize(1280, 1024);
    Direct3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS p;
    p.BackBufferWidth = 640;
    p.BackBufferHeight = 480;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.Windowed = 1;
    Device* device = nullptr;
    ASSERT_EQ(D3D_OK, d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &device));
    const int w = 400, h = 300;
    std::vector<std::uint32_t> texels = Pattern(w, h, false);
    Texture* t = nullptr;
    // Managed pool and lock flags 0, unlike MakeTexture, so a non-dynamic texture goes through the
    // same comparison.
    ASSERT_EQ(D3D_OK, device->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr));
    D3DLOCKED_RECT lr;
    ASSERT_EQ(D3D_OK, t->LockRect(0, &lr, nullptr, 0));
    for (int y = 0; y < h; ++y)
        std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch, texels.data() + y * w, 4 * w);
    t->UnlockRect(0);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    // The states are set once, outside the loop; only the rasteriser choice and the clear change
    // between the two draws.
    device->SetTexture(0, t);
    device->SetFVF(kFvf);
    std::vector<std::uint32_t> results[2];
    for (int general = 0; general < 2; ++general) {
        device->SetGeneralRasteriserOnly(general == 1);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1, 0);
        // A 400x300 texture stretched over the whole 640x480 buffer, 1.6 times in each direction,
        // with diffuse alpha 0xE0, so every pixel is filtered and blended.
        Vtx q[4] = {{-0.5f, -0.5f, 1, 1, 0xE0FFFFFF, 0, 0},
                    {639.5f, -0.5f, 1, 1, 0xE0FFFFFF, 1, 0},
                    {-0.5f, 479.5f, 1, 1, 0xE0FFFFFF, 0, 1},
                    {639.5f, 479.5f, 1, 1, 0xE0FFFFFF, 1, 1}};
        device->BeginScene();
        ASSERT_EQ(D3D_OK, device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(Vtx)));
        device->EndScene();
        int bw, bh;
        device->ReadBackBuffer(&results[general], &bw, &bh);
    }
    // Counts differing pixels instead of asserting each one, so a failure reports how many pixels
    // differ across the 307200 compared.
    int differing = 0;
    for (std::size_t i = 0; i < results[0].size(); ++i)
        if (!Near(results[0][i], results[1][i], 2)) ++differing;
    EXPECT_EQ(0, differing);
    device->SetTexture(0, nullptr);
    t->Release();
    device->Release();
    d3d->Release();
}

// Reset is refused while a default-pool texture or a render target surface is still referenced.
// Once both are released it succeeds, resizes the back buffer and puts the states back to their
// defaults.
TEST_F(DeviceTest, ResetRestoresDefaultsAndNeedsDefaultPoolReleased) {
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    Texture* t = nullptr;
    ASSERT_EQ(D3D_OK, device_->CreateTexture(4, 4, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr));
    D3DPRESENT_PARAMETERS p = Windowed(32, 16);
    EXPECT_EQ(D3DERR_INVALIDCALL, device_->Reset(&p));
    t->Release();
    Surface* rt = nullptr;
    ASSERT_EQ(D3D_OK, device_->GetRenderTarget(0, &rt));
    // GetRenderTarget hands out a reference to the back buffer surface, which blocks Reset just as
    // the texture did.
    EXPECT_EQ(D3DERR_INVALIDCALL, device_->Reset(&p));
    rt->Release();
    ASSERT_EQ(D3D_OK, device_->Reset(&p));
    DWORD v;
    // The changed alpha blend, stage 0 colour op and magnification filter all return to their
    // defaults. The untouched states asked about below also read their defaults: stage 1 disabled,
    // wrap addressing and counter-clockwise culling.
    device_->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
    EXPECT_EQ(0u, v);
    device_->GetTextureStageState(0, D3DTSS_COLOROP, &v);
    EXPECT_EQ(D3DTOP_MODULATE, v);
    device_->GetTextureStageState(0, D3DTSS_ALPHAOP, &v);
    EXPECT_EQ(D3DTOP_SELECTARG1, v);
    device_->GetTextureStageState(1, D3DTSS_COLOROP, &v);
    EXPECT_EQ(D3DTOP_DISABLE, v);
    device_->GetSamplerState(0, D3DSAMP_MAGFILTER, &v);
    EXPECT_EQ(D3DTEXF_POINT, v);
    device_->GetSamplerState(0, D3DSAMP_ADDRESSU, &v);
    EXPECT_EQ(D3DTADDRESS_WRAP, v);
    device_->GetRenderState(D3DRS_CULLMODE, &v);
    EXPECT_EQ(D3DCULL_CCW, v);
    std::vector<std::uint32_t> px;
    int w, h;
    device_->ReadBackBuffer(&px, &w, &h);
    EXPECT_EQ(32, w);
    EXPECT_EQ(16, h);
    // Managed textures survive a reset.
    ASSERT_EQ(D3D_OK, device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr));
    EXPECT_EQ(D3D_OK, device_->Reset(&p));
    t->Release();
}

TEST_F(DeviceTest, StateBlocksRecordWithoutApplying) {
    // Between BeginStateBlock and EndStateBlock, Set calls are recorded into the block only; the
    // device's own values stay at their defaults until Apply.
    ASSERT_EQ(D3D_OK, device_->BeginStateBlock());
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    device_->SetSamplerState(3, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device_->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    StateBlock* block = nullptr;
    ASSERT_EQ(D3D_OK, device_->EndStateBlock(&block));
    DWORD v;
    device_->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
    EXPECT_EQ(0u, v);
    device_->GetSamplerState(3, D3DSAMP_MINFILTER, &v);
    EXPECT_EQ(D3DTEXF_POINT, v);
    ASSERT_EQ(D3D_OK, block->Apply());
    device_->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
    EXPECT_EQ(1u, v);
    device_->GetSamplerState(3, D3DSAMP_MINFILTER, &v);
    EXPECT_EQ(D3DTEXF_LINEAR, v);
    device_->GetTextureStageState(1, D3DTSS_ALPHAOP, &v);
    EXPECT_EQ(D3DTOP_MODULATE, v);
    // Capture takes the current values of the recorded states only.
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    ASSERT_EQ(D3D_OK, block->Capture());
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    block->Apply();
    device_->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
    EXPECT_EQ(0u, v);
    // A live block prevents a reset, as on the real device.
    D3DPRESENT_PARAMETERS p = Windowed(64, 48);
    EXPECT_EQ(D3DERR_INVALIDCALL, device_->Reset(&p));
    block->Release();
    EXPECT_EQ(D3D_OK, device_->Reset(&p));
    // The block was ended above and no new recording began, so EndStateBlock has nothing to end.
    EXPECT_EQ(D3DERR_INVALIDCALL, device_->EndStateBlock(&block));
}

// After loss, Present and the first TestCooperativeLevel report DEVICELOST. Each later
// TestCooperativeLevel reports DEVICENOTRESET, while Present keeps returning DEVICELOST until
// Reset.
TEST_F(DeviceTest, LostDeviceReportsLostThenNotResetUntilReset) {
    EXPECT_EQ(D3D_OK, device_->TestCooperativeLevel());
    device_->MarkDeviceLost();
    EXPECT_EQ(D3DERR_DEVICELOST, device_->Present(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(D3DERR_DEVICELOST, device_->TestCooperativeLevel());
    EXPECT_EQ(D3DERR_DEVICENOTRESET, device_->TestCooperativeLevel());
    EXPECT_EQ(D3DERR_DEVICELOST, device_->Present(nullptr, nullptr, nullptr, nullptr));
    D3DPRESENT_PARAMETERS p = Windowed(64, 48);
    ASSERT_EQ(D3D_OK, device_->Reset(&p));
    EXPECT_EQ(D3D_OK, device_->TestCooperativeLevel());
    EXPECT_EQ(D3D_OK, device_->Present(nullptr, nullptr, nullptr, nullptr));
}

namespace {
// Written by TestSink on each hand-off and read by the tests after Present.
std::vector<std::uint32_t> sinkPixels;
int sinkWidth = 0, sinkHeight = 0;
// Copies pitch/4 values per row, so sinkPixels keeps the buffer's row stride. The tests below
// index it with 64 values per row.
void TestSink(win::HWND, const std::uint32_t* pixels, int width, int height, int pitch) {
    sinkWidth = width;
    sinkHeight = height;
    sinkPixels.assign(pixels, pixels + (pitch / 4) * height);
}
}  // namespace

TEST_F(DeviceTest, PresentHandsTheFrameToTheSink) {
    win::SetFrameSink(TestSink);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1, 0);
    // RECT right and bottom are exclusive, so {1,1,3,2} makes only pixels (1,1) and (2,1) red.
    RECT r{1, 1, 3, 2};
    device_->Clear(1, &r, D3DCLEAR_TARGET, 0xFFFF0000, 1, 0);
    // A clear that includes the Z buffer is refused, and the call leaves the target as it was.
    EXPECT_EQ(D3DERR_INVALIDCALL, device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1, 0));
    ASSERT_EQ(D3D_OK, device_->BeginScene());
    // Present inside an open scene is refused; it succeeds only after EndScene.
    EXPECT_EQ(D3DERR_INVALIDCALL, device_->Present(nullptr, nullptr, nullptr, nullptr));
    device_->EndScene();
    ASSERT_EQ(D3D_OK, device_->Present(nullptr, nullptr, nullptr, nullptr));
    win::SetFrameSink(nullptr);
    ASSERT_EQ(64, sinkWidth);
    ASSERT_EQ(48, sinkHeight);
    // Index 64+1 is pixel (1,1), inside the red rectangle; 64+3 is pixel (3,1), just outside it.
    EXPECT_EQ(0xFF0000u, sinkPixels[64 + 1] & 0xFFFFFF);
    EXPECT_EQ(0x00FF00u, sinkPixels[64 + 3] & 0xFFFFFF);
    std::vector<std::uint32_t> frame;
    int w, h;
    ASSERT_TRUE(device_->ReadPresentedFrame(&frame, &w, &h));
    // ReadPresentedFrame returns the shown frame with its alpha, so the full 0xFFFF0000 is
    // compared here.
    EXPECT_EQ(0xFFFF0000u, frame[64 + 2]);
    // Drawing outside a scene is refused.
    Vtx q[4] = {};
    device_->SetFVF(kFvf);
    // The scene ended above, so the draw is refused before its vertices are used.
    EXPECT_EQ(D3DERR_INVALIDCALL, device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(Vtx)));
}

// A YUY2 texture packs two pixels into four bytes. A lock rectangle must start on an even column
// and lie inside the texture, and only one lock may be open at a time.
TEST_F(DeviceTest, LockRectanglesAreExclusiveAndChecked) {
    Texture* t = nullptr;
    ASSERT_EQ(D3D_OK, device_->CreateTexture(10, 4, 1, D3DUSAGE_DYNAMIC, D3DFMT_YUY2, D3DPOOL_DEFAULT, &t, nullptr));
    D3DSURFACE_DESC desc;
    ASSERT_EQ(D3D_OK, t->GetLevelDesc(0, &desc));
    EXPECT_EQ(10u, desc.Width);
    D3DLOCKED_RECT lr;
    // odd starts at column 1. outside reaches column 12 of a 10-wide texture. ok covers columns 2
    // to 5 and rows 1 to 2.
    RECT odd{1, 0, 4, 2}, outside{0, 0, 12, 2}, ok{2, 1, 6, 3};
    EXPECT_EQ(D3DERR_INVALIDCALL, t->LockRect(0, &lr, &odd, 0));
    EXPECT_EQ(D3DERR_INVALIDCALL, t->LockRect(0, &lr, &outside, 0));
    ASSERT_EQ(D3D_OK, t->LockRect(0, &lr, &ok, D3DLOCK_DISCARD));
    // 10 pixels at two bytes each need at least 20 bytes per row.
    EXPECT_GE(lr.Pitch, 20);
    EXPECT_EQ(D3DERR_INVALIDCALL, t->LockRect(0, &lr, nullptr, 0));
    for (int y = 0; y < 2; ++y) {  // white in video range: Y 235, U = V = 128
        auto* row = static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch;
        // Each four-byte group Y0 U Y1 V holds two pixels, so the loop over x by 2 fills four
        // pixels, eight bytes, per row.
        for (int x = 0; x < 4; x += 2) {
            row[2 * x] = 235;
            row[2 * x + 1] = 128;
            row[2 * x + 2] = 235;
            row[2 * x + 3] = 128;
        }
    }
    ASSERT_EQ(D3D_OK, t->UnlockRect(0));
    // The lock is closed already, so a second UnlockRect is refused.
    EXPECT_EQ(D3DERR_INVALIDCALL, t->UnlockRect(0));
    // Odd YUV widths and oversized textures are refused.
    Texture* bad = nullptr;
    EXPECT_EQ(D3DERR_INVALIDCALL,
              device_->CreateTexture(9, 4, 1, D3DUSAGE_DYNAMIC, D3DFMT_UYVY, D3DPOOL_DEFAULT, &bad, nullptr));
    EXPECT_EQ(D3DERR_INVALIDCALL,
              device_->CreateTexture(kMaxTextureSize + 1, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &bad, nullptr));
    // Both failed creations leave the output pointer null.
    EXPECT_EQ(nullptr, bad);

    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    device_->SetTexture(0, t);
    // Draws the 10x4 texture onto 10x4 pixels with the default point filtering. Pixel (3,2) lies
    // in the locked rectangle and must turn white. Pixel (0,0) was not written after the discard
    // lock.
    Quad(-0.5f, -0.5f, 9.5f, 3.5f, 0xFFFFFFFF);
    auto p = Pixels();
    EXPECT_EQ(0xFFFFFFFFu, At(p, 3, 2));
    EXPECT_NE(0xFFFFFFFFu, At(p, 0, 0));
    device_->SetTexture(0, nullptr);
    t->Release();
}

TEST_F(DeviceTest, OfferedDisplayModesReplaceTheBuiltInList) {
    const UINT builtIn = d3d_->GetAdapterModeCount(0, D3DFMT_X8R8G8B8);
    // Its destructor clears the offered list, so the built-in modes come back even when an ASSERT
    // ends the test early.
    struct Restore {
        ~Restore() { SetDisplayModesForTest({}); }
    } restore;
    SetDisplayModesForTest({{1024, 768, 75, D3DFMT_X8R8G8B8},
                            {832, 624, 60, D3DFMT_R5G6B5},
                            {800, 656, 60, D3DFMT_X8R8G8B8}});
    // Per format, in the offered order.
    ASSERT_EQ(2u, d3d_->GetAdapterModeCount(0, D3DFMT_X8R8G8B8));
    D3DDISPLAYMODE m;
    ASSERT_EQ(D3D_OK, d3d_->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 1, &m));
    EXPECT_EQ(800u, m.Width);
    EXPECT_EQ(656u, m.Height);
    EXPECT_EQ(60u, m.RefreshRate);
    EXPECT_EQ(D3DERR_INVALIDCALL, d3d_->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 2, &m));
    EXPECT_EQ(1u, d3d_->GetAdapterModeCount(0, D3DFMT_R5G6B5));

    // Full screen takes only an offered size.
    D3DPRESENT_PARAMETERS p = Windowed(800, 656);
    p.Windowed = 0;
    EXPECT_EQ(D3D_OK, device_->Reset(&p));
    p.BackBufferWidth = 640;
    p.BackBufferHeight = 480;
    EXPECT_EQ(D3DERR_INVALIDCALL, device_->Reset(&p));

    // An empty list brings the built-in modes back, and their count matches the one taken before.
    SetDisplayModesForTest({});
    EXPECT_EQ(builtIn, d3d_->GetAdapterModeCount(0, D3DFMT_X8R8G8B8));
}

namespace {
int framesHandedOn = 0;
// Counts hand-offs and then forwards to TestSink, so sinkPixels still holds the last frame that
// was handed on.
void CountingSink(win::HWND, const std::uint32_t* pixels, int width, int height, int pitch) {
    ++framesHandedOn;
    TestSink(nullptr, pixels, width, height, pitch);
}
}  // namespace

TEST_F(DeviceTest, AFrameLikeTheOneOnShowIsNotDrawnOrHandedOnAgain) {
    win::SetFrameSink(CountingSink);
    framesHandedOn = 0;
    Texture* t = MakeTexture(2, 2, D3DFMT_X8R8G8B8, std::vector<std::uint32_t>(4, 0xFF0000FFu));
    // A frame as the graphics base draws one: a whole clear, then quads.
    auto frame = [&](bool wholeClear, D3DCOLOR diffuse) {
        if (wholeClear) {
            device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0);
        } else {
            RECT r{0, 0, 8, 8};
            device_->Clear(1, &r, D3DCLEAR_TARGET, 0xFF000000u, 1, 0);
        }
        SpriteStates();
        device_->SetTexture(0, t);
        Quad(-0.5f, -0.5f, 31.5f, 47.5f, diffuse);
        device_->SetTexture(0, nullptr);
        return device_->Present(nullptr, nullptr, nullptr, nullptr) == D3D_OK;
    };
    // Locks with discard and unlocks without writing. This still counts as writing the texture, as
    // the step after it shows.
    const auto refill = [&] {
        D3DLOCKED_RECT lr;
        ASSERT_EQ(D3D_OK, t->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD));
        ASSERT_EQ(D3D_OK, t->UnlockRect(0));
    };
    struct Step {
        const char* what;
        bool wholeClear;
        D3DCOLOR diffuse;
        bool textureWritten;
        bool handedOn;
    } steps[] = {
        {"first frame", true, 0xFFFFFFFFu, false, true},
        {"the same again", true, 0xFFFFFFFFu, false, false},
        {"and again", true, 0xFFFFFFFFu, false, false},
        {"another colour", true, 0x80FFFFFFu, false, true},
        {"the texture written, even with the same texels", true, 0x80FFFFFFu, true, true},
        {"the same after it", true, 0x80FFFFFFu, false, false},
        {"no whole clear: the picture depends on older pixels", false, 0x80FFFFFFu, false, true},
        {"still no whole clear", false, 0x80FFFFFFu, false, true},
        {"a whole clear again", true, 0x80FFFFFFu, false, true},
    };
    for (const Step& step : steps) {
        const int before = framesHandedOn;
        if (step.textureWritten) refill();
        ASSERT_TRUE(frame(step.wholeClear, step.diffuse)) << step.what;
        EXPECT_EQ(framesHandedOn - before, step.handedOn ? 1 : 0) << step.what;
        // LastPresentWasNew must agree with the sink count for every step.
        EXPECT_EQ(device_->LastPresentWasNew(), step.handedOn) << step.what;
    }
    // The frame on show stays readable, and matches what the sink got last.
    std::vector<std::uint32_t> shown;
    int w, h;
    ASSERT_TRUE(device_->ReadPresentedFrame(&shown, &w, &h));
    EXPECT_EQ(shown[10 * 64 + 5] & 0xFFFFFFu, sinkPixels[10 * 64 + 5] & 0xFFFFFFu);

    // After a reset the back buffer is new: the first frame goes on.
    t->Release();
    // A fresh texture, drawn with a diffuse unlike the last step's, so this frame is new and
    // handed on: count 1.
    t = MakeTexture(2, 2, D3DFMT_X8R8G8B8, std::vector<std::uint32_t>(4, 0xFF0000FFu));
    framesHandedOn = 0;
    ASSERT_TRUE(frame(true, 0xFFFFFFFFu));
    // The default-pool texture is released before Reset, which would otherwise be refused.
    t->Release();
    t = nullptr;
    D3DPRESENT_PARAMETERS p = Windowed(64, 48);
    ASSERT_EQ(D3D_OK, device_->Reset(&p));
    t = MakeTexture(2, 2, D3DFMT_X8R8G8B8, std::vector<std::uint32_t>(4, 0xFF0000FFu));
    // The same picture as the frame before the reset is still handed on, because the reset back
    // buffer is new, which brings the count to 2.
    ASSERT_TRUE(frame(true, 0xFFFFFFFFu));
    EXPECT_EQ(framesHandedOn, 2);
    t->Release();
    win::SetFrameSink(nullptr);
}

TEST_F(DeviceTest, RecordedDrawingSeesTexturesAsTheyWereWhenDrawn) {
    win::SetFrameSink(CountingSink);
    // 0xFFFF0000 is opaque red in ARGB; the later write makes the texels 0xFF0000FF, opaque blue.
    Texture* t = MakeTexture(2, 2, D3DFMT_X8R8G8B8, std::vector<std::uint32_t>(4, 0xFFFF0000u));
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0);
    SpriteStates();
    device_->SetTexture(0, t);
    Quad(-0.5f, -0.5f, 31.5f, 47.5f, 0xFFFFFFFFu);
    // Written after its first draw, in the same frame: the left half keeps red.
    D3DLOCKED_RECT lr;
    ASSERT_EQ(D3D_OK, t->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD));
    for (int y = 0; y < 2; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch);
        row[0] = row[1] = 0xFF0000FFu;
    }
    ASSERT_EQ(D3D_OK, t->UnlockRect(0));
    // Covers the right half with the blue texels, while the left half drawn earlier must keep the
    // red ones.
    Quad(31.5f, -0.5f, 63.5f, 47.5f, 0xFFFFFFFFu);
    // Let go of by its owner before the frame is shown: the frame still has it.
    device_->SetTexture(0, nullptr);
    t->Release();
    ASSERT_EQ(D3D_OK, device_->Present(nullptr, nullptr, nullptr, nullptr));
    // Pixel (10,20) is in the left half and must be red; pixel (50,20) is in the right half and
    // must be blue.
    EXPECT_EQ(sinkPixels[20 * 64 + 10] & 0xFFFFFFu, 0xFF0000u);
    EXPECT_EQ(sinkPixels[20 * 64 + 50] & 0xFFFFFFu, 0x0000FFu);
    // Nothing holds the default-pool texture any more, so a reset goes through.
    D3DPRESENT_PARAMETERS p = Windowed(64, 48);
    // Reset succeeds, so nothing from the presented frame still holds the released default-pool
    // texture.
    EXPECT_EQ(D3D_OK, device_->Reset(&p));
    win::SetFrameSink(nullptr);
}
