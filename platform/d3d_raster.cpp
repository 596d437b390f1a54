/*
 * Rasterizes pre-transformed Direct3D-style primitives in software onto a 32-bit back buffer.
 * ConvertRegion turns a texture's raw bytes into a premultiplied ARGB copy and tracks whether that
 * copy is fully opaque; both drawing paths read only that copy. DrawTriangle scans a triangle
 * pixel by pixel with edge functions, perspective-correct interpolation, one texture stage and
 * fixed-function blending. DrawQuadFast recognises screen-aligned quads whose state maps onto one
 * pixman composite, and returns false for anything else. Large composites are split into row bands
 * that a small shared thread pool runs alongside the calling thread, and both paths snap to the
 * same sub-pixel grid with the top-left rule.
 */
#include "platform/d3d_raster.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/win_threads.h"

namespace d3d {

namespace raster {
namespace {

// Positions snap to 1/256 pixel, so both paths agree on coverage.
constexpr int kSubBits = 8;
// There are 256 sub-units per pixel, so a position of 10.5 snaps to 2688.
constexpr std::int64_t kSub = 1 << kSubBits;
// Beyond this a coordinate cannot touch any back buffer this device makes.
constexpr double kMaxCoordinate = 1 << 20;

// Reads four bytes through memcpy, so the source needs no 4-byte alignment; the byte order is the
// host's.
inline std::uint32_t Load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Rounded division by 255 without a divide: 255*255=65025 becomes 65153, plus 254, shifted gives
// 255; 128*255 gives 128.
inline std::uint32_t Div255(std::uint32_t v) {
    v += 0x80;
    return (v + (v >> 8)) >> 8;
}

// Converts straight ARGB to premultiplied; alpha 255 and alpha 0 short-circuit, so a fully
// transparent texel becomes 0 whatever its colour.
inline std::uint32_t Premultiply(std::uint32_t p) {
    std::uint32_t a = p >> 24;
    if (a == 255) return p;
    if (a == 0) return 0;
    std::uint32_t r = Div255(((p >> 16) & 0xFF) * a);
    std::uint32_t g = Div255(((p >> 8) & 0xFF) * a);
    std::uint32_t b = Div255((p & 0xFF) * a);
    return (a << 24) | (r << 16) | (g << 8) | b;
}

inline std::uint8_t Clamp8(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Video range BT.601, as the movie formats are delivered.
inline std::uint32_t YuvToRgb(int y, int u, int v) {
    // Fixed point with 8 fraction bits: y=235 with u=v=128 gives c=65262, so
    // r=g=b=(65262+128)>>8=255, while y=16 gives 0; results outside 0..255 are clamped.
    int c = (y - 16) * 298;
    int d = u - 128;
    int e = v - 128;
    int r = (c + 409 * e + 128) >> 8;
    int g = (c - 100 * d - 208 * e + 128) >> 8;
    int b = (c + 516 * d + 128) >> 8;
    return 0xFF000000u | (static_cast<std::uint32_t>(Clamp8(r)) << 16) |
           (static_cast<std::uint32_t>(Clamp8(g)) << 8) | Clamp8(b);
}

// True when every alpha byte of the premultiplied copy in rows [top,bottom) and columns
// [left,right) is 255; an empty range returns true.
bool RowsOpaque(const TextureData& t, int top, int bottom, int left, int right) {
    for (int y = top; y < bottom; ++y) {
        const std::uint32_t* row = t.premul.data() + static_cast<std::size_t>(y) * t.width;
        for (int x = left; x < right; ++x)
            if ((row[x] >> 24) != 255) return false;
    }
    return true;
}

}  // namespace

// Converts the raw texels inside rect into t.premul and then updates t.opaque. rect must lie
// inside the texture, raw must hold rawPitch bytes per row, and premul must hold width pixels per
// row.
void ConvertRegion(TextureData& t, const RECT& rect) {
    const int left = rect.left, right = rect.right;
    for (int y = rect.top; y < rect.bottom; ++y) {
        const std::uint8_t* src = t.raw.data() + static_cast<std::size_t>(y) * t.rawPitch;
        std::uint32_t* dst = t.premul.data() + static_cast<std::size_t>(y) * t.width;
        switch (t.format) {
        case D3DFMT_A8R8G8B8:
            for (int x = left; x < right; ++x) dst[x] = Premultiply(Load32(src + 4 * x));
            break;
        case D3DFMT_X8R8G8B8:
            for (int x = left; x < right; ++x) dst[x] = Load32(src + 4 * x) | 0xFF000000u;
            break;
        case D3DFMT_R5G6B5:
            for (int x = left; x < right; ++x) {
                // Little-endian 16-bit word; each field is widened by repeating its top bits, so
                // 31 becomes 255 and 16 becomes 132.
                unsigned p = src[2 * x] | (src[2 * x + 1] << 8);
                unsigned r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
                dst[x] = 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
            }
            break;
        case D3DFMT_YUY2:
        case D3DFMT_UYVY: {
            const bool yuy2 = t.format == D3DFMT_YUY2;
            // Two pixels share one 4-byte group with a single u and v, so the loop starts on an
            // even column and steps by two; the width checks stop an odd-width row at its last
            // pixel.
            for (int x = left & ~1; x < right && x < static_cast<int>(t.width); x += 2) {
                const std::uint8_t* p = src + 2 * x;
                // YUY2 bytes run Y0 U Y1 V, and UYVY bytes run U Y0 V Y1.
                int y0 = yuy2 ? p[0] : p[1], u = yuy2 ? p[1] : p[0];
                int y1 = yuy2 ? p[2] : p[3], v = yuy2 ? p[3] : p[2];
                dst[x] = YuvToRgb(y0, u, v);
                if (x + 1 < static_cast<int>(t.width)) dst[x + 1] = YuvToRgb(y1, u, v);
            }
            break;
        }
        default:
            break;
        }
    }
    // Only A8R8G8B8 carries alpha here; every other format, including those without a conversion
    // case, is marked opaque.
    if (t.format != D3DFMT_A8R8G8B8) {
        t.opaque = true;
        return;
    }
    const bool whole = rect.left == 0 && rect.top == 0 && rect.right == static_cast<LONG>(t.width) &&
                       rect.bottom == static_cast<LONG>(t.height);
    const bool regionOpaque = RowsOpaque(t, rect.top, rect.bottom, rect.left, rect.right);
    // A translucent update clears the flag, and an opaque whole-texture update sets it. An opaque
    // partial update keeps a set flag, but a cleared flag forces a full rescan, because the update
    // may have overwritten the only translucent texels.
    if (!regionOpaque)
        t.opaque = false;
    else if (whole)
        t.opaque = true;
    else if (!t.opaque)
        t.opaque = RowsOpaque(t, 0, static_cast<int>(t.height), 0, static_cast<int>(t.width));
}

namespace {

// Straight, not premultiplied, colour in 0..1; the default is opaque white, which is what a
// missing texture reads as in DrawTriangle.
struct Color {
    float r = 1, g = 1, b = 1, a = 1;
};

inline Color FromArgb(std::uint32_t c) {
    return {((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f, (c >> 24) / 255.0f};
}

// Maps texel index i into 0..n-1. Wrap turns i=-1 with n=4 into 3. Mirror runs forwards then
// backwards over a period of 2n, so i=5 gives 2 and i=-1 gives 0. Every other mode clamps to the
// edge.
inline int Address(int i, int n, DWORD mode) {
    switch (mode) {
    case D3DTADDRESS_WRAP:
        i %= n;
        return i < 0 ? i + n : i;
    case D3DTADDRESS_MIRROR: {
        int period = 2 * n;
        int m = i % period;
        if (m < 0) m += period;
        return m < n ? m : period - 1 - m;
    }
    default:
        return i < 0 ? 0 : (i >= n ? n - 1 : i);
    }
}

// Clamps to about ±2e9 before converting so that huge values cannot overflow int; NaN fails both
// tests and returns the low bound.
inline int FloorToInt(double v) {
    if (!(v > -2e9)) return -2000000000;
    if (!(v < 2e9)) return 2000000000;
    return static_cast<int>(std::floor(v));
}

// Samples the premultiplied copy the way pixman does: texel k spans [k, k+1)
// in texel units, nearest takes floor(s - 1/65536), bilinear uses 7-bit weights.
std::uint32_t Sample(const TextureData& t, const DrawSetup& s, double u, double v, bool minify) {
    const int w = static_cast<int>(t.width), h = static_cast<int>(t.height);
    // Texel positions on pixman's 16.16 grid, so that tiny rounding errors of
    // the interpolation do not move a texel centre to the neighbouring texel.
    const double sx = std::nearbyint(u * w * 65536) / 65536, sy = std::nearbyint(v * h * 65536) / 65536;
    const DWORD filter = minify ? s.minFilter : s.magFilter;
    auto texel = [&](int x, int y) {
        return t.premul[static_cast<std::size_t>(Address(y, h, s.addressV)) * t.width + Address(x, w, s.addressU)];
    };
    // Point sampling: a position exactly on a boundary takes the lower texel, so u=0.5 on a
    // 4-texel row gives sx=2 and texel 1.
    if (filter != D3DTEXF_LINEAR && filter != D3DTEXF_ANISOTROPIC)
        return texel(FloorToInt(sx - 1.0 / 65536), FloorToInt(sy - 1.0 / 65536));
    // Bilinear: shifting by half a texel puts texel centres on integers. bx=1.5 gives x0=1 and a
    // fraction of 0.5, i.e. dx=128 of 256, which weights texels 1 and 2 equally.
    const double bx = sx - 0.5, by = sy - 0.5;
    const int x0 = FloorToInt(bx), y0 = FloorToInt(by);
    // The fraction is cut to 7 bits and doubled, so the weights step by 2/256.
    const int dx = static_cast<int>((bx - std::floor(bx)) * 128) << 1;
    const int dy = static_cast<int>((by - std::floor(by)) * 128) << 1;
    const std::uint32_t tl = texel(x0, y0), tr = texel(x0 + 1, y0), bl = texel(x0, y0 + 1), br = texel(x0 + 1, y0 + 1);
    // The four weights always sum to 65536, so each channel sum fits in 32 bits and a shift by 16
    // brings it back to 0..255.
    const std::uint32_t f00 = (256 - dx) * (256 - dy), f10 = dx * (256 - dy), f01 = (256 - dx) * dy, f11 = dx * dy;
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        std::uint32_t c = ((tl >> shift) & 0xFF) * f00 + ((tr >> shift) & 0xFF) * f10 + ((bl >> shift) & 0xFF) * f01 +
                          ((br >> shift) & 0xFF) * f11;
        out |= (c >> 16) << shift;
    }
    return out;
}

// Resolves one stage argument; specular reads as transparent black, and the modifier bits then
// complement the value or copy its alpha into the colour channels.
inline Color Argument(DWORD arg, const Color& tex, const Color& diffuse, D3DCOLOR factor) {
    Color c;
    switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_TEXTURE: c = tex; break;
    case D3DTA_TFACTOR: c = FromArgb(factor); break;
    case D3DTA_SPECULAR: c = Color{0, 0, 0, 0}; break;
    default: c = diffuse; break;  // diffuse, and current at stage 0
    }
    if (arg & D3DTA_COMPLEMENT) c = {1 - c.r, 1 - c.g, 1 - c.b, 1 - c.a};
    if (arg & D3DTA_ALPHAREPLICATE) c.r = c.g = c.b = c.a;
    return c;
}

// Applies a stage operation per channel; unlisted operations, MODULATE included, multiply, and the
// saturating ones are capped at 1.
inline float Operate(DWORD op, float a, float b) {
    switch (op) {
    case D3DTOP_SELECTARG1: return a;
    case D3DTOP_SELECTARG2: return b;
    case D3DTOP_MODULATE2X: return std::min(1.0f, 2 * a * b);
    case D3DTOP_MODULATE4X: return std::min(1.0f, 4 * a * b);
    case D3DTOP_ADD: return std::min(1.0f, a + b);
    default: return a * b;
    }
}

// Evaluates a single texture stage. With colour disabled, the interpolated diffuse passes through
// unchanged, alpha included; with only alpha disabled, alpha comes from the diffuse.
Color Combine(const DrawSetup& s, const Color& tex, const Color& diffuse) {
    if (s.colorOp == D3DTOP_DISABLE) return diffuse;
    Color c1 = Argument(s.colorArg1, tex, diffuse, s.textureFactor);
    Color c2 = Argument(s.colorArg2, tex, diffuse, s.textureFactor);
    Color out;
    out.r = Operate(s.colorOp, c1.r, c2.r);
    out.g = Operate(s.colorOp, c1.g, c2.g);
    out.b = Operate(s.colorOp, c1.b, c2.b);
    if (s.alphaOp == D3DTOP_DISABLE) {
        out.a = diffuse.a;
    } else {
        Color a1 = Argument(s.alphaArg1, tex, diffuse, s.textureFactor);
        Color a2 = Argument(s.alphaArg2, tex, diffuse, s.textureFactor);
        out.a = Operate(s.alphaOp, a1.a, a2.a);
    }
    return out;
}

// The back buffer has no alpha here: destination alpha reads as 1.
inline float Factor(DWORD f, float src, float srcA, float dst) {
    // Factors use the straight source colour and alpha; since destination alpha is 1, DESTALPHA
    // gives 1 and INVDESTALPHA gives 0.
    switch (f) {
    case D3DBLEND_ZERO: return 0;
    case D3DBLEND_ONE: return 1;
    case D3DBLEND_SRCCOLOR: return src;
    case D3DBLEND_INVSRCCOLOR: return 1 - src;
    case D3DBLEND_SRCALPHA: return srcA;
    case D3DBLEND_INVSRCALPHA: return 1 - srcA;
    case D3DBLEND_DESTALPHA: return 1;
    case D3DBLEND_INVDESTALPHA: return 0;
    case D3DBLEND_DESTCOLOR: return dst;
    case D3DBLEND_INVDESTCOLOR: return 1 - dst;
    case D3DBLEND_SRCALPHASAT: return 0;
    default: return 1;
    }
}

// Combines one channel according to blendOp and clamps the result to 0..1; MIN and MAX compare the
// raw colours and ignore both factors.
inline float BlendChannel(const DrawSetup& s, float src, float srcA, float dst) {
    float fs = src * Factor(s.srcBlend, src, srcA, dst);
    float fd = dst * Factor(s.destBlend, src, srcA, dst);
    float v;
    switch (s.blendOp) {
    case D3DBLENDOP_SUBTRACT: v = fs - fd; break;
    case D3DBLENDOP_REVSUBTRACT: v = fd - fs; break;
    case D3DBLENDOP_MIN: v = std::min(src, dst); break;
    case D3DBLENDOP_MAX: v = std::max(src, dst); break;
    default: v = fs + fd; break;
    }
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

// Rounds 0..1 to a byte: 1.0 gives 255 and 0.5 gives 128.
inline std::uint32_t ToByte(float v) { return static_cast<std::uint32_t>(v * 255.0f + 0.5f); }

// Rejects non-finite positions, rhw or texture coordinates, and positions beyond kMaxCoordinate.
// Snapped coordinates then stay below 2^28, so the edge products in DrawTriangle fit in 64 bits.
inline bool Usable(const Vertex& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.rhw) && std::fabs(v.x) < kMaxCoordinate &&
           std::fabs(v.y) < kMaxCoordinate && std::isfinite(v.u) && std::isfinite(v.v);
}

// Rounds to the nearest 1/256 pixel: 10.5 becomes 2688.
inline std::int64_t Snap(double v) { return static_cast<std::int64_t>(std::llround(v * kSub)); }

// Ceiling division for a positive divisor: -300/256 gives -1 and 300/256 gives 2.
inline std::int64_t CeilDiv(std::int64_t a, std::int64_t b) {  // b > 0
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

// Texels per pixel along the larger axis; above 1 the minifying filter applies.
double TexelRatio(const TextureData* t, const Vertex& a, const Vertex& b, const Vertex& c, double area2) {
    // Solves for the screen gradients by Cramer's rule over two edges, with area2 as the signed
    // doubled area in square pixels, and returns the longer of the x and y gradient vectors. A
    // missing texture or a zero area counts as 1, so the magnifying filter applies.
    if (!t || area2 == 0) return 1;
    // Gradients of u*W and v*H over screen x and y.
    const double w = t->width, h = t->height;
    const double e1x = b.x - a.x, e1y = b.y - a.y, e2x = c.x - a.x, e2y = c.y - a.y;
    const double du1 = (b.u - a.u) * w, du2 = (c.u - a.u) * w, dv1 = (b.v - a.v) * h, dv2 = (c.v - a.v) * h;
    const double dudx = (du1 * e2y - du2 * e1y) / area2, dudy = (du2 * e1x - du1 * e2x) / area2;
    const double dvdx = (dv1 * e2y - dv2 * e1y) / area2, dvdy = (dv2 * e1x - dv1 * e2x) / area2;
    return std::max(std::hypot(dudx, dvdx), std::hypot(dudy, dvdy));
}

}  // namespace

// Snaps and culls the triangle, then finds covered pixels with edge functions and the top-left
// rule. Each covered pixel gets interpolated values with perspective, a texture sample, stage
// combining and blending. Samples are taken at integer positions, and every written pixel gets
// alpha 255.
void DrawTriangle(const Target& target, const DrawSetup& s, const Vertex& va, const Vertex& vb, const Vertex& vc) {
    if (!Usable(va) || !Usable(vb) || !Usable(vc)) return;
    const Vertex* v[3] = {&va, &vb, &vc};
    std::int64_t X[3], Y[3];
    for (int i = 0; i < 3; ++i) {
        X[i] = Snap(v[i]->x);
        Y[i] = Snap(v[i]->y);
    }
    // Twice the signed area in sub-units squared; zero means a degenerate triangle that covers
    // nothing.
    std::int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
    if (area == 0) return;
    // Positive area is clockwise on the screen (y grows downwards).
    if (s.cullMode == D3DCULL_CCW && area < 0) return;
    if (s.cullMode == D3DCULL_CW && area > 0) return;
    // Read before the reorder below, so flat shading always takes va's colour.
    const std::uint32_t flatColor = va.diffuse;
    // Swapping two vertices makes the area positive, so every inside point has non-negative edge
    // values.
    if (area < 0) {
        std::swap(v[1], v[2]);
        std::swap(X[1], X[2]);
        std::swap(Y[1], Y[2]);
        area = -area;
    }
    // Range of integer sample positions inside the snapped bounding box, with maxX and maxY
    // exclusive. X from 1.5 to 3.2 pixels gives columns 2 and 3, and the range is clipped to the
    // target.
    std::int64_t minX = std::max<std::int64_t>(0, CeilDiv(std::min({X[0], X[1], X[2]}), kSub));
    std::int64_t maxX = std::min<std::int64_t>(target.width, std::max({X[0], X[1], X[2]}) / kSub + 1);
    std::int64_t minY = std::max<std::int64_t>(0, CeilDiv(std::min({Y[0], Y[1], Y[2]}), kSub));
    std::int64_t maxY = std::min<std::int64_t>(target.height, std::max({Y[0], Y[1], Y[2]}) / kSub + 1);
    if (minX >= maxX || minY >= maxY) return;

    // Edge k is opposite vertex k and runs from vertex k+1 to k+2.
    std::int64_t ex[3], ey[3];
    bool topLeft[3];
    for (int k = 0; k < 3; ++k) {
        int a = (k + 1) % 3, b = (k + 2) % 3;
        ex[k] = X[b] - X[a];
        ey[k] = Y[b] - Y[a];
        // A sample lying exactly on an edge is drawn only when that edge is top or left, so two
        // triangles sharing an edge never both draw it.
        topLeft[k] = (ey[k] == 0 && ex[k] > 0) || ey[k] < 0;
    }
    // Twice the signed area of the sub-triangle made of the point and edge k. Divided by area, it
    // is vertex k's barycentric weight, so at vertex 0 edge 0 equals area.
    auto edgeAt = [&](int k, std::int64_t px, std::int64_t py) {
        int a = (k + 1) % 3;
        return ex[k] * (py - Y[a]) - ey[k] * (px - X[a]);
    };

    // The gradients use the snapped positions, so they match the coverage computed above.
    const double area2 = static_cast<double>(area) / (kSub * kSub);
    double sx[3], sy[3];
    for (int i = 0; i < 3; ++i) {
        sx[i] = static_cast<double>(X[i]) / kSub;
        sy[i] = static_cast<double>(Y[i]) / kSub;
    }
    Vertex snapped[3];
    for (int i = 0; i < 3; ++i) {
        snapped[i] = *v[i];
        snapped[i].x = sx[i];
        snapped[i].y = sy[i];
    }
    // Minification is decided once for the whole triangle, not per pixel.
    const bool minify = TexelRatio(s.texture, snapped[0], snapped[1], snapped[2], area2) > 1.0;
    Color dc[3];
    for (int i = 0; i < 3; ++i) dc[i] = FromArgb(s.flatShading ? flatColor : v[i]->diffuse);

    for (std::int64_t py = minY; py < maxY; ++py) {
        std::uint32_t* row = target.pixels + py * target.stride;
        // Edge values at the first column; each step right by one pixel subtracts ey*kSub, so the
        // inner loop only adds.
        std::int64_t w0 = edgeAt(0, minX * kSub, py * kSub);
        std::int64_t w1 = edgeAt(1, minX * kSub, py * kSub);
        std::int64_t w2 = edgeAt(2, minX * kSub, py * kSub);
        for (std::int64_t px = minX; px < maxX; ++px, w0 -= ey[0] * kSub, w1 -= ey[1] * kSub, w2 -= ey[2] * kSub) {
            // The pixel is outside when any weight is negative.
            if (w0 < 0 || w1 < 0 || w2 < 0) continue;
            if ((w0 == 0 && !topLeft[0]) || (w1 == 0 && !topLeft[1]) || (w2 == 0 && !topLeft[2])) continue;
            const double l[3] = {static_cast<double>(w0) / area, static_cast<double>(w1) / area,
                                 static_cast<double>(w2) / area};
            double q = 0, u = 0, tv = 0;
            Color d{0, 0, 0, 0};
            for (int i = 0; i < 3; ++i) {
                // Weights scaled by rhw and renormalised by their sum q give perspective-correct
                // u, v and diffuse; with equal rhw this reduces to the plain barycentric blend.
                double wi = l[i] * v[i]->rhw;
                q += wi;
                u += wi * v[i]->u;
                tv += wi * v[i]->v;
                d.r += static_cast<float>(wi) * dc[i].r;
                d.g += static_cast<float>(wi) * dc[i].g;
                d.b += static_cast<float>(wi) * dc[i].b;
                d.a += static_cast<float>(wi) * dc[i].a;
            }
            if (q != 0) {
                u /= q;
                tv /= q;
                float fq = static_cast<float>(q);
                d = {d.r / fq, d.g / fq, d.b / fq, d.a / fq};
            }
            Color tex;
            if (s.texture) {
                std::uint32_t p = Sample(*s.texture, s, u, tv, minify);
                float a = (p >> 24) / 255.0f;
                if (a > 0) {
                    // The texel is premultiplied, so dividing by alpha recovers the straight
                    // colour Combine expects. The result is capped at 1 because rounding can leave
                    // a channel above alpha, and a fully transparent texel reads as transparent
                    // black.
                    tex = {((p >> 16) & 0xFF) / 255.0f / a, ((p >> 8) & 0xFF) / 255.0f / a, (p & 0xFF) / 255.0f / a, a};
                    tex.r = std::min(tex.r, 1.0f);
                    tex.g = std::min(tex.g, 1.0f);
                    tex.b = std::min(tex.b, 1.0f);
                } else {
                    tex = {0, 0, 0, 0};
                }
            }
            Color c = Combine(s, tex, d);
            std::uint32_t& out = row[px];
            if (s.blend) {
                // Only the destination's colour feeds the blend; its alpha byte is ignored, and
                // the written alpha is always 255.
                Color dst = FromArgb(out);
                c.r = BlendChannel(s, c.r, c.a, dst.r);
                c.g = BlendChannel(s, c.g, c.a, dst.g);
                c.b = BlendChannel(s, c.b, c.a, dst.b);
            }
            out = 0xFF000000u | (ToByte(c.r) << 16) | (ToByte(c.g) << 8) | ToByte(c.b);
        }
    }
}

namespace {

// Maps an address mode to a pixman repeat; modes other than wrap and mirror pad with edge texels,
// matching Address.
pixman_repeat_t RepeatFor(DWORD mode) {
    switch (mode) {
    case D3DTADDRESS_WRAP: return PIXMAN_REPEAT_NORMAL;
    case D3DTADDRESS_MIRROR: return PIXMAN_REPEAT_REFLECT;
    default: return PIXMAN_REPEAT_PAD;
    }
}

// Widens each byte to 16 bits by multiplying by 0x101, so 255 becomes 65535; the caller owns the
// returned reference.
pixman_image_t* SolidImage(std::uint32_t premultiplied) {
    pixman_color_t c;
    c.alpha = static_cast<std::uint16_t>((premultiplied >> 24) * 0x101);
    c.red = static_cast<std::uint16_t>(((premultiplied >> 16) & 0xFF) * 0x101);
    c.green = static_cast<std::uint16_t>(((premultiplied >> 8) & 0xFF) * 0x101);
    c.blue = static_cast<std::uint16_t>((premultiplied & 0xFF) * 0x101);
    return pixman_image_create_solid_fill(&c);
}

// Exact comparisons, so an argument carrying COMPLEMENT or ALPHAREPLICATE matches neither test and
// Classify reports Other.
bool IsTextureArg(DWORD arg) { return arg == D3DTA_TEXTURE; }
bool IsDiffuseArg(DWORD arg) { return arg == D3DTA_DIFFUSE || arg == D3DTA_CURRENT; }

// How stage 0 uses the texture T and the (constant) diffuse D, for the cases
// a single composite can express.
enum class Uses { Texture, TextureTimesDiffuse, Diffuse, Other };

// Recognises selecting the texture, selecting the diffuse, or modulating one by the other in
// either order; DrawQuadFast declines anything else.
Uses Classify(DWORD op, DWORD arg1, DWORD arg2) {
    switch (op) {
    case D3DTOP_SELECTARG1:
        return IsTextureArg(arg1) ? Uses::Texture : IsDiffuseArg(arg1) ? Uses::Diffuse : Uses::Other;
    case D3DTOP_SELECTARG2:
        return IsTextureArg(arg2) ? Uses::Texture : IsDiffuseArg(arg2) ? Uses::Diffuse : Uses::Other;
    case D3DTOP_MODULATE:
        if ((IsTextureArg(arg1) && IsDiffuseArg(arg2)) || (IsDiffuseArg(arg1) && IsTextureArg(arg2)))
            return Uses::TextureTimesDiffuse;
        return Uses::Other;
    default:
        return Uses::Other;
    }
}

}  // namespace

namespace {

// One pixman composite, described so that bands of its rows can run on
// several threads. Every band makes its own pixman images over the shared
// pixels: pixman validates images lazily, so they are never shared.
struct Composite {
    pixman_op_t op = PIXMAN_OP_SRC;
    const Target* target = nullptr;
    const TextureData* texture = nullptr;  // else the solid colour
    std::uint32_t solid = 0;
    // Constant alpha applied to a textured source through a solid mask; 255 means no mask.
    std::uint32_t maskAlpha = 255;
    pixman_repeat_t repeat = PIXMAN_REPEAT_PAD;
    pixman_filter_t filter = PIXMAN_FILTER_NEAREST;
    // When set, transform maps destination pixel centres to texel positions and filter samples
    // there; otherwise texels are copied one for one from srcX, srcY.
    bool transformed = false;
    pixman_transform_t transform;
    int srcX = 0, srcY = 0;  // source position of the first row's first pixel
    int left = 0, width = 0;
    // First row of the whole job; CompositeRows shifts srcY by each band's distance from it.
    int top = 0;
};

// The destination image covers only this band's rows and starts at the band's first row, so each
// band writes its own part of the target while the source row moves by the same amount. The
// composite is skipped when a needed image could not be created, and every created image is
// released.
void CompositeRows(const Composite& job, int rowBegin, int rowEnd) {
    if (rowBegin >= rowEnd) return;
    const Target& t = *job.target;
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, t.width, rowEnd - rowBegin,
                                                   t.pixels + static_cast<std::size_t>(rowBegin) * t.stride,
                                                   t.stride * 4);
    pixman_image_t* src;
    if (job.texture) {
        src = pixman_image_create_bits(PIXMAN_a8r8g8b8, static_cast<int>(job.texture->width),
                                       static_cast<int>(job.texture->height),
                                       const_cast<std::uint32_t*>(job.texture->premul.data()),
                                       static_cast<int>(job.texture->width) * 4);
        if (src) {
            pixman_image_set_repeat(src, job.repeat);
            pixman_image_set_filter(src, job.filter, nullptr, 0);
            if (job.transformed) pixman_image_set_transform(src, &job.transform);
        }
    } else {
        src = SolidImage(job.solid);
    }
    pixman_image_t* mask = job.texture && job.maskAlpha != 255 ? SolidImage(job.maskAlpha << 24) : nullptr;
    if (dst && src && (mask || !(job.texture && job.maskAlpha != 255))) {
        pixman_image_composite32(job.op, src, mask, dst, job.srcX, job.srcY + (rowBegin - job.top), 0, 0, job.left,
                                 0, job.width, rowEnd - rowBegin);
    }
    if (mask) pixman_image_unref(mask);
    if (src) pixman_image_unref(src);
    if (dst) pixman_image_unref(dst);
}

// A few worker threads that take bands of a large composite alongside the
// drawing thread; the draw returns only when every band is done.
class BandPool {
public:
    // One pool for the whole process, built on first use.
    static BandPool& Instance() {
        static BandPool pool;
        return pool;
    }
    int Workers() const { return static_cast<int>(threads_.size()); }

    // Publishes the job and bumps the generation to wake the workers, then works bands on the
    // calling thread as well, returning once pending_ reaches zero. job must outlive the call, and
    // only one Run may be active; RunComposite ensures this through poolUse.
    void Run(const Composite& job, int bands, int rowBegin, int rowEnd) {
        std::unique_lock<std::mutex> lock(mutex_);
        job_ = &job;
        bands_ = bands;
        rowBegin_ = rowBegin;
        rowEnd_ = rowEnd;
        next_ = 0;
        pending_ = bands;
        ++generation_;
        wake_.notify_all();
        lock.unlock();
        Work();
        lock.lock();
        done_.wait(lock, [this] { return pending_ == 0; });
        job_ = nullptr;
    }

private:
    // Sizes the pool from the CPUs this process may run on, falling back to hardware_concurrency.
    // A count of 0 or 1 gives no workers and eight give three, leaving one CPU for the caller.
    BandPool() {
        unsigned cores = std::thread::hardware_concurrency();
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
        unsigned workers = cores > 1 ? std::min(cores - 1, 3u) : 0;
        for (unsigned i = 0; i < workers; ++i) {
            threads_.emplace_back([this] {
                win::SetCurrentThreadName("qm-raster");
                Loop();
            });
        }
    }
    // Sets stop_ under the lock so that a waiting worker sees it, then joins each thread.
    ~BandPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    // Takes bands until none is left.
    void Work() {
        // Each band is claimed under the lock and composited without it. Bands split the rows
        // proportionally, so 1000 rows in 16 bands give band 0 rows 0 to 61 and band 1 rows 62 to
        // 124; whoever finishes the last band notifies done_.
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!job_ || next_ >= bands_) return;
            const int band = next_++;
            const Composite* job = job_;
            const int total = rowEnd_ - rowBegin_;
            const int begin = rowBegin_ + total * band / bands_;
            const int end = rowBegin_ + total * (band + 1) / bands_;
            lock.unlock();
            CompositeRows(*job, begin, end);
            lock.lock();
            if (--pending_ == 0) done_.notify_all();
        }
    }

    // Waits for a generation it has not yet seen, so each Run wakes a worker once. A worker
    // arriving after every band is taken finds no work and goes back to waiting.
    void Loop() {
        std::uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
                if (stop_) return;
                seen = generation_;
            }
            Work();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::thread> threads_;
    const Composite* job_ = nullptr;
    int bands_ = 0;
    int rowBegin_ = 0;
    int rowEnd_ = 0;
    // next_ is the next band to hand out, and pending_ counts bands not yet finished.
    int next_ = 0;
    int pending_ = 0;
    // Counts Run calls; workers compare it with the last value they saw.
    std::uint64_t generation_ = 0;
    bool stop_ = false;
};

// Below this many pixels a composite is not worth handing out.
constexpr long long kParallelPixels = 128 * 1024;

// Several devices may draw on different threads; one pool serves one at a time.
std::mutex poolUse;

// Runs on the calling thread alone unless the job reaches kParallelPixels (131072 pixels, e.g. 512
// by 256) and the pool is free. With three workers it makes 16 bands, never more than the row
// count, and when another device holds the pool it composites here instead of waiting.
void RunComposite(Composite& job, int rowBegin, int rowEnd) {
    job.top = rowBegin;
    const long long pixels = static_cast<long long>(job.width) * (rowEnd - rowBegin);
    if (pixels >= kParallelPixels) {
        std::unique_lock<std::mutex> use(poolUse, std::try_to_lock);
        BandPool& pool = BandPool::Instance();
        if (use.owns_lock() && pool.Workers() > 0) {
            const int bands = std::min(4 * (pool.Workers() + 1), rowEnd - rowBegin);
            pool.Run(job, bands, rowBegin, rowEnd);
            return;
        }
    }
    CompositeRows(job, rowBegin, rowEnd);
}

}  // namespace

// Draws a screen-aligned rectangle as one pixman composite when the state allows it. The vertices
// run top-left, top-right, bottom-left, bottom-right, with a single rhw and a single diffuse. It
// returns false, having drawn nothing, for any case it cannot express, and true once the quad is
// handled, including when it is culled or covers nothing.
bool DrawQuadFast(const Target& target, const DrawSetup& s, const Vertex q[4]) {
    for (int i = 0; i < 4; ++i)
        if (!Usable(q[i])) return false;
    if (q[0].y != q[1].y || q[2].y != q[3].y || q[0].x != q[2].x || q[1].x != q[3].x) return false;
    if (!(q[0].x < q[1].x) || !(q[0].y < q[2].y)) return false;
    // Equal rhw means no perspective, so texture coordinates vary linearly on screen and an affine
    // transform can reproduce them.
    if (q[0].rhw != q[1].rhw || q[0].rhw != q[2].rhw || q[0].rhw != q[3].rhw || !(q[0].rhw > 0)) return false;
    const std::uint32_t diffuse = q[0].diffuse;
    if (q[1].diffuse != diffuse || q[2].diffuse != diffuse || q[3].diffuse != diffuse) return false;
    // Clockwise on the screen: culled only by D3DCULL_CW.
    if (s.cullMode == D3DCULL_CW) return true;

    const TextureData* tex = s.texture;
    const std::uint32_t da = diffuse >> 24;
    const bool diffuseWhite = (diffuse & 0x00FFFFFFu) == 0x00FFFFFFu;

    // Resolve the source colour and alpha.
    Uses colorUse = Uses::Diffuse, alphaUse = Uses::Diffuse;
    // With colour disabled, the diffuse supplies both colour and alpha, matching Combine.
    if (s.colorOp != D3DTOP_DISABLE) {
        colorUse = Classify(s.colorOp, s.colorArg1, s.colorArg2);
        alphaUse = s.alphaOp == D3DTOP_DISABLE ? Uses::Diffuse : Classify(s.alphaOp, s.alphaArg1, s.alphaArg2);
    }
    if (colorUse == Uses::Other || alphaUse == Uses::Other) return false;
    bool useTexture = false;
    std::uint32_t maskAlpha = 255;
    std::uint32_t solid = 0;  // premultiplied, when no texture is sampled
    if (tex && colorUse != Uses::Diffuse) {
        // Colour from the texture: only an untinted one is a single composite.
        if (colorUse == Uses::TextureTimesDiffuse && !diffuseWhite) return false;
        // Texture alpha composites the texture as is; texture times diffuse alpha uses the mask to
        // multiply by the diffuse alpha.
        if (alphaUse == Uses::Texture) {
            maskAlpha = 255;
        } else if (alphaUse == Uses::TextureTimesDiffuse) {
            maskAlpha = da;
        } else {  // alpha from the diffuse alone: the same for an opaque texture
            if (!tex->opaque) return false;
            maskAlpha = da;
        }
        useTexture = true;
    } else {
        // Colour comes from the diffuse here, and the source is one solid colour, so a present
        // texture may not feed alpha.
        if (tex && alphaUse != Uses::Diffuse) return false;
        // Without a texture, the texture reads as opaque white.
        std::uint32_t r = (diffuse >> 16) & 0xFF, g = (diffuse >> 8) & 0xFF, b = diffuse & 0xFF;
        if (colorUse == Uses::Texture) r = g = b = 255;
        std::uint32_t a = alphaUse == Uses::Texture ? 255 : da;
        // Premultiplies with Div255, so a diffuse of 0x80FF0000 gives 0x80800000.
        solid = (a << 24) | (Div255(r * a) << 16) | (Div255(g * a) << 8) | Div255(b * a);
    }
    // Premultiplied and straight colour agree only when the source alpha is 255, and several
    // operators below depend on that.
    const bool sourceOpaque = useTexture ? (tex->opaque && maskAlpha == 255) : (solid >> 24) == 255;

    pixman_op_t op;
    // Without blending, the straight colour should be written, but pixman SRC writes the
    // premultiplied one, so only an opaque source qualifies.
    if (!s.blend || (s.srcBlend == D3DBLEND_ONE && s.destBlend == D3DBLEND_ZERO && s.blendOp == D3DBLENDOP_ADD)) {
        if (!sourceOpaque) return false;
        op = PIXMAN_OP_SRC;
    } else if (s.blendOp != D3DBLENDOP_ADD) {
        return false;
    } else if (s.srcBlend == D3DBLEND_SRCALPHA && s.destBlend == D3DBLEND_INVSRCALPHA) {
        op = sourceOpaque ? PIXMAN_OP_SRC : PIXMAN_OP_OVER;
    } else if (s.srcBlend == D3DBLEND_ZERO && s.destBlend == D3DBLEND_ONE) {
        return true;
    } else if (s.srcBlend == D3DBLEND_ONE && s.destBlend == D3DBLEND_ONE && sourceOpaque) {
        op = PIXMAN_OP_ADD;
    } else if (s.srcBlend == D3DBLEND_DESTCOLOR && s.destBlend == D3DBLEND_ZERO && sourceOpaque) {
        op = PIXMAN_OP_MULTIPLY;
    } else {
        return false;
    }

    // Coverage by the top-left rule on snapped positions.
    const std::int64_t X0 = Snap(q[0].x), X1 = Snap(q[1].x), Y0 = Snap(q[0].y), Y1 = Snap(q[2].y);
    const std::int64_t c0 = std::max<std::int64_t>(0, CeilDiv(X0, kSub));
    const std::int64_t c1 = std::min<std::int64_t>(target.width, CeilDiv(X1, kSub));
    const std::int64_t r0 = std::max<std::int64_t>(0, CeilDiv(Y0, kSub));
    const std::int64_t r1 = std::min<std::int64_t>(target.height, CeilDiv(Y1, kSub));
    if (c0 >= c1 || r0 >= r1) return true;

    Composite job;
    job.op = op;
    job.target = &target;
    job.left = static_cast<int>(c0);
    job.width = static_cast<int>(c1 - c0);
    if (useTexture) {
        const double x0 = static_cast<double>(X0) / kSub, x1 = static_cast<double>(X1) / kSub;
        const double y0 = static_cast<double>(Y0) / kSub, y1 = static_cast<double>(Y1) / kSub;
        const double w = tex->width, h = tex->height;
        // One scale per axis: u must follow x alone and v y alone.
        if (q[0].u != q[2].u || q[1].u != q[3].u || q[0].v != q[1].v || q[2].v != q[3].v) return false;
        // Texels per pixel on each axis; both must be positive, so flipped mappings are declined.
        const double sx = (q[1].u - q[0].u) * w / (x1 - x0);
        const double sy = (q[2].v - q[0].v) * h / (y1 - y0);
        if (!(sx > 0) || !(sy > 0) || !std::isfinite(sx) || !std::isfinite(sy)) return false;
        // A pixman image has only one repeat mode, so both axes must agree.
        if (s.addressU != s.addressV) return false;
        const bool minify = std::max(sx, sy) > 1.0;
        const DWORD filter = minify ? s.minFilter : s.magFilter;
        const bool linear = filter == D3DTEXF_LINEAR || filter == D3DTEXF_ANISOTROPIC;
        // Source position (texel units, centres at +0.5) of the first covered pixel.
        const double fx = q[0].u * w + (static_cast<double>(c0) - x0) * sx;
        const double fy = q[0].v * h + (static_cast<double>(r0) - y0) * sy;
        // At unit scale the composite is a plain offset copy. Nearest uses Sample's boundary rule,
        // so x0=-0.5 with u=0 gives fx=0.5 and srcX=0. Bilinear counts as a copy only when fx
        // lands on a texel centre, where the neighbours get no weight.
        const bool unitScale = std::fabs(sx - 1) < 1e-9 && std::fabs(sy - 1) < 1e-9;
        bool copy = false;
        if (unitScale && std::fabs(fx) < 1e8 && std::fabs(fy) < 1e8) {
            if (!linear) {
                job.srcX = FloorToInt(fx - 1.0 / 65536);
                job.srcY = FloorToInt(fy - 1.0 / 65536);
                copy = true;
            } else if (std::fabs((fx - 0.5) - std::round(fx - 0.5)) < 1e-6 &&
                       std::fabs((fy - 0.5) - std::round(fy - 0.5)) < 1e-6) {
                job.srcX = static_cast<int>(std::round(fx - 0.5));
                job.srcY = static_cast<int>(std::round(fy - 0.5));
                copy = true;
            }
        }
        job.texture = tex;
        job.repeat = RepeatFor(s.addressU);
        if (!copy) {
            // Maps the pixman centre (px + 0.5) to q[0].u*w + (px - x0)*sx.
            const double tx = q[0].u * w - (x0 + 0.5) * sx;
            const double ty = q[0].v * h - (y0 + 0.5) * sy;
            // Keeps the matrix entries within pixman's 16.16 fixed-point range.
            if (std::fabs(tx) > 30000 || std::fabs(ty) > 30000 || sx > 30000 || sy > 30000) return false;
            pixman_transform_init_identity(&job.transform);
            job.transform.matrix[0][0] = pixman_double_to_fixed(sx);
            job.transform.matrix[0][2] = pixman_double_to_fixed(tx);
            job.transform.matrix[1][1] = pixman_double_to_fixed(sy);
            job.transform.matrix[1][2] = pixman_double_to_fixed(ty);
            job.transformed = true;
            job.filter = linear ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST;
            // With a transform, the source position is the destination pixel itself and the matrix
            // does the mapping.
            job.srcX = static_cast<int>(c0);
            job.srcY = static_cast<int>(r0);
        }
        job.maskAlpha = maskAlpha;
    } else {
        job.solid = solid;
    }
    // Rows r0 to r1 go to RunComposite, which may split them across the band pool.
    RunComposite(job, static_cast<int>(r0), static_cast<int>(r1));
    return true;
}

}  // namespace raster
}  // namespace d3d
