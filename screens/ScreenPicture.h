#pragma once
// What the screens and the sheets share: a picture read from the packs into a
// kept image and a device texture, and the render states they draw with.
// Threads: the thread that renders (device work).
#include "core/RefObject.h"

class Image;
class Texture;

// Opens path with OpenFile, decodes the PNG and makes a texture from it. On
// success the new picture and texture replace *picture and *texture; on any
// failure (missing file, bad PNG, empty picture, no texture) they are left
// as they were, the failure goes to the debug trace with owner's name, and
// the result is false.
bool LoadScreenPicture(const char16_t* path, const char* owner, RefPtr<Image>* picture, RefPtr<Texture>* texture);

// Applies the sprite state block, then stage 0 colour and alpha modulate
// (texture x diffuse) with texture bound (none for null), stage 1 disabled,
// and source-alpha blending with the add operation.
void BeginScreenDraw(Texture* texture);
// Binds texture (or none) to stage 0.
void BindScreenTexture(Texture* texture);
// Unbinds stage 0.
void EndScreenDraw();
