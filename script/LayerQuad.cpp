/*
 * Places a layer's quad either over the whole content area or on the layer's transformed corners,
 * then draws it with the layer's source rectangle as texture coordinates and its blend states
 * bound only for that draw.
 */
#include "script/LayerQuad.h"

#include "graphics/DXGraphicBase.h"
#include "graphics/Quad.h"
#include "graphics/Texture.h"
#include "script/Layer.h"

void PlaceLayerQuad(Layer& layer, Quad& quad) {
    constexpr float kDepth = 1.0f;
    if (DXGraphicBase::GetScreenMode() == 1 && DXGraphicBase::GetDisplayType() == 1) {
        // The rectangle starts at -0.5, -0.5, the half-pixel shift Direct3D 9 needs for pixel
        // centres to meet texel centres.
        quad.SetRectSize(-0.5f, -0.5f, static_cast<float>(DXGraphicBase::GetContentWidth()),
                         static_cast<float>(DXGraphicBase::GetContentHeight()), kDepth);
        return;
    }
    const Layer::Point* corners = layer.ComputeCorners();
    const float points[4][2] = {{corners[0].x, corners[0].y},
                                {corners[1].x, corners[1].y},
                                {corners[2].x, corners[2].y},
                                {corners[3].x, corners[3].y}};
    quad.SetPoints(points, kDepth);
}

void DrawLayerTexture(Layer& layer, Quad& quad, Texture& texture) {
    const float* source = layer.GetSourceRect();
    quad.SetUV(0, texture.PixelToU(source[0]), texture.PixelToV(source[1]), texture.PixelToU(source[2]),
               texture.PixelToV(source[3]));
    d3d::Texture* deviceTexture = texture.GetD3DTexture();
    layer.ApplyLayerRenderStates(deviceTexture);
    quad.Draw();
    // Unbinding comes before the Release, so the device holds no binding of this texture once this
    // reference is dropped.
    layer.UnbindLayerTextures();
    if (deviceTexture) deviceTexture->Release();
}
