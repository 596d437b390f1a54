#pragma once
// The child layers of one scene script, by name, and the script's private
// draw list, rebuilt every frame from the layers that are live.
//
// Names order by UTF-16 code units, except that picture names ("BGS" and a
// number) order by their number, so a newer picture always draws over an
// older one that is still alive ("BGS2" before "BGS10"). "BC" (the movie)
// comes first and "Z" (the colour fade) last, as the plain order gives.
//
// Layers that start later may have their textures made ahead of their first
// frame, a few a frame; those layers stand in a second list, never drawn, that
// passes a device loss and reset on to them as the draw list does.
//
// Threads: engine thread only (the scene script's passes and its frame); the
// two lists have locks of their own, so a device reset may go through them.
#include <cstdint>
#include <map>
#include <string>

#include "core/RefObject.h"
#include "graphics/RenderRegistry.h"

class Layer;

// "BGS" followed by the number.
std::u16string PictureLayerName(int number);

class LayerTable {
public:
    // Orders picture names by their number, everything else by code units.
    struct NameOrder {
        bool operator()(const std::u16string& a, const std::u16string& b) const;
    };
    using Map = std::map<std::u16string, RefPtr<Layer>, NameOrder>;

    LayerTable();
    // Hands every layer to the release thread.
    ~LayerTable();
    LayerTable(const LayerTable&) = delete;
    LayerTable& operator=(const LayerTable&) = delete;

    // No reference is added.
    Layer* Find(const std::u16string& name) const;
    // The table keeps a reference. A name in use keeps its older layer and
    // the new one is dropped; true in both cases.
    bool Insert(const std::u16string& name, Layer* layer);
    // Empties the draw list, then hands every layer to the release thread.
    void Clear();
    // At most one layer a frame leaves: the first ended one in name order.
    void RemoveFirstEnded(std::uint32_t t, int pictureCounter);
    // Moves the lip-sync of a picture that ends to the newest picture.
    void HandOverLipSync(Layer* ended, const std::u16string& name, int pictureCounter);
    int BuildDrawList(std::uint32_t t);
    // Makes the textures of at most `budget` layers ahead, in name order;
    // returns how many it made. Caller holds the render mutex.
    int MakeTexturesAhead(int budget);
    void StepTweens(std::uint32_t t, bool userPaused);
    void SetTransformAll(float x, float y, float scale);
    void UpdateAll(std::uint32_t t);
    int PauseAll(std::uint32_t t);
    int ResumeAll(std::uint32_t t);
    int SetSpeedAll(float factor);
    int SeekAll(std::int64_t frame);
    void SetCurrentFrameAll(std::uint32_t t);

    RenderRegistry& GetDrawList() { return *drawList_; }
    // The layers whose textures were made ahead (device loss and reset only).
    RenderRegistry& GetAheadList() { return *aheadList_; }
    const Map& GetLayers() const { return layers_; }

private:
    // Takes the layer out of both lists, so that nothing draws it once the
    // release thread may destroy it, and hands the table's reference to that
    // thread (released here when the thread does not run).
    void Retire(RefPtr<Layer> layer);

    Map layers_;
    RefPtr<RenderRegistry> drawList_;
    RefPtr<RenderRegistry> aheadList_;
};
