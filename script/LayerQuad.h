#pragma once
// Placing and drawing the quad of a drawing layer (picture, movie, fade).
// Scene pictures, movies and fades are laid out for 800 x 452 pixels of which
// rows 1 to 450 are shown on the 800 x 450 canvas.
//
// Threads: the thread that renders.

class Layer;
class Quad;
class Texture;

constexpr float kLayerCanvasWidth = 800.0f;
constexpr float kLayerCanvasHeight = 450.0f;
constexpr int kLayerLayoutHeight = 452;

// On a 16:9 full screen the quad fills the graphics base's content area
// (1280 x 720, say), whatever the layer's own size and the script's
// transform; otherwise it takes the layer's transformed corners.
void PlaceLayerQuad(Layer& layer, Quad& quad);
// Maps the layer's source rectangle onto the texture, binds it with the
// layer's blend states, draws and unbinds.
void DrawLayerTexture(Layer& layer, Quad& quad, Texture& texture);
