/*
 * Keeps a scene's layers in a map ordered by NameOrder and, each frame, turns the live ones into
 * the draw list. RemoveFirstEnded takes out one ended layer per call, first handing its lip-sync
 * voice to the newest picture. Every removal goes through Retire, which takes the layer out of
 * both render lists before its last reference goes to the release thread. The All methods pass one
 * call on to each layer in name order.
 */
#include "script/LayerTable.h"

#include <cstdio>

#include "core/ReleaseThread.h"
#include "script/Layer.h"
#include "script/SoundClip.h"

namespace {

constexpr char16_t kPicturePrefix[] = u"BGS";
constexpr std::size_t kPicturePrefixLength = 3;

// The number of a picture name ("BGS" and decimal digits only), or -1.
long long PictureNumber(const std::u16string& name) {
    // Accepts 1 to 9 digits after the prefix, so the number stays below 10^9; "BGS" alone, a
    // longer name or another prefix gives -1.
    if (name.size() <= kPicturePrefixLength || name.size() > kPicturePrefixLength + 9 ||
        name.compare(0, kPicturePrefixLength, kPicturePrefix) != 0)
        return -1;
    long long number = 0;
    for (std::size_t i = kPicturePrefixLength; i < name.size(); ++i) {
        if (name[i] < u'0' || name[i] > u'9') return -1;
        number = number * 10 + (name[i] - u'0');
    }
    return number;
}

}  // namespace

std::u16string PictureLayerName(int number) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", number);
    std::u16string name = kPicturePrefix;
    for (const char* c = digits; *c; ++c) name += static_cast<char16_t>(*c);
    return name;
}

bool LayerTable::NameOrder::operator()(const std::u16string& a, const std::u16string& b) const {
    const long long numberA = PictureNumber(a), numberB = PictureNumber(b);
    // Two picture names with the same number ("BGS2" and "BGS02") fall through to code units, so
    // distinct names never compare equal.
    if (numberA >= 0 && numberB >= 0 && numberA != numberB) return numberA < numberB;
    return a < b;
}

LayerTable::LayerTable() : drawList_(new RenderRegistry), aheadList_(new RenderRegistry) {}

LayerTable::~LayerTable() { Clear(); }

Layer* LayerTable::Find(const std::u16string& name) const {
    auto it = layers_.find(name);
    return it == layers_.end() ? nullptr : it->second.Get();
}

bool LayerTable::Insert(const std::u16string& name, Layer* layer) {
    // When emplace refuses because the name is taken, the new layer loses held's reference at
    // return; a null layer is never stored.
    RefPtr<Layer> held(layer);
    if (layer) layers_.emplace(name, held);
    return true;
}

void LayerTable::Retire(RefPtr<Layer> layer) {
    drawList_->Remove(layer.Get());
    aheadList_->Remove(layer.Get());
    Layer* last = layer.Detach();
    // When the release thread takes no post, the last reference is released here on the engine
    // thread.
    if (!ReleaseThread::Get().PostRelease(last)) last->Release();
}

void LayerTable::Clear() {
    drawList_->Clear();
    aheadList_->Clear();
    Map layers;
    // Swapped out first, so layers_ is already empty while each layer is retired.
    layers.swap(layers_);
    for (auto& entry : layers) Retire(std::move(entry.second));
}

void LayerTable::RemoveFirstEnded(std::uint32_t t, int pictureCounter) {
    for (auto it = layers_.begin(); it != layers_.end(); ++it) {
        if (!it->second->IsEndedAt(t)) continue;
        // The hand-over runs while the ended layer is still in the map; erase invalidates the
        // iterator, so the loop returns right after.
        HandOverLipSync(it->second.Get(), it->first, pictureCounter);
        RefPtr<Layer> layer = std::move(it->second);
        layers_.erase(it);
        Retire(std::move(layer));
        return;
    }
}

void LayerTable::HandOverLipSync(Layer* ended, const std::u16string& name, int pictureCounter) {
    VoiceClip* voice = ended->GetVoice();
    if (!voice) return;
    const std::u16string newest = PictureLayerName(pictureCounter);
    Layer* target = Find(newest);
    // With no newest picture, or with the newest being the one that ends, the voice is not handed
    // on.
    if (!target || target == ended) return;
    const std::u16string character = ended->GetCharacterName();
    target->SetCharacter(character);
    target->AttachVoice(voice, character, ended->GetVoiceStart());
    voice->SetTargetName(newest);
}

int LayerTable::BuildDrawList(std::uint32_t t) {
    drawList_->Clear();
    for (auto& entry : layers_) {
        Layer* layer = entry.second.Get();
        // IsStarted may raise a stream's read priority and IsEndedAt latches the end, so building
        // the list also moves those states on.
        if (layer->IsStarted(t) && !layer->IsEndedAt(t)) drawList_->Add(layer, layer->GetPriority());
    }
    return 1;
}

int LayerTable::MakeTexturesAhead(int budget) {
    int made = 0;
    for (auto& entry : layers_) {
        // A budget of 0 or less makes none; layers that have nothing to make now do not count
        // against it.
        if (made >= budget) break;
        Layer* layer = entry.second.Get();
        if (!layer->MakeTextureAhead()) continue;
        // Once in the list, also when its texture is made again after a reset.
        aheadList_->Remove(layer);
        aheadList_->Add(layer, 0);
        ++made;
    }
    return made;
}

void LayerTable::StepTweens(std::uint32_t t, bool userPaused) {
    for (auto& entry : layers_) entry.second->StepTween(t, userPaused);
}

void LayerTable::SetTransformAll(float x, float y, float scale) {
    for (auto& entry : layers_) entry.second->SetTransform(x, y, scale);
}

void LayerTable::UpdateAll(std::uint32_t t) {
    for (auto& entry : layers_) entry.second->Update(t);
}

int LayerTable::PauseAll(std::uint32_t t) {
    for (auto& entry : layers_) entry.second->Pause(t);
    return 1;
}

int LayerTable::ResumeAll(std::uint32_t t) {
    for (auto& entry : layers_) entry.second->Resume(t);
    return 1;
}

int LayerTable::SetSpeedAll(float factor) {
    for (auto& entry : layers_) entry.second->SetSpeed(factor);
    return 1;
}

int LayerTable::SeekAll(std::int64_t frame) {
    for (auto& entry : layers_) entry.second->Seek(frame);
    return 1;
}

void LayerTable::SetCurrentFrameAll(std::uint32_t t) {
    for (auto& entry : layers_) entry.second->SetCurrentFrame(t);
}
