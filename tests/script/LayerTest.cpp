/*
 * Checks LayerTable and Layer: when a layer is drawn and removed, draw order by name, one removal
 * per call, duplicate names, fade and move tweens, colour and corner maths, and a voice passing
 * from an ended picture to the newest one. ProbeLayer pushes its name into a vector on Render and
 * counts its own destruction, so order and ownership can be checked without drawing anything. The
 * last test uses a real device from the GraphicBase fixture and reads back the render states each
 * blend mode sets.
 */
#include "script/Layer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/LayerTable.h"
#include "script/SoundClip.h"
#include "tests/graphics/GraphicBaseFixture.h"

namespace {

// A layer that counts its destruction and records what the table asks of it.
class ProbeLayer : public Layer {
public:
    // destroyed may be null; otherwise its count rises by one when this layer is deleted.
    ProbeLayer(std::uint32_t start, std::uint32_t end, int* destroyed = nullptr)
        : Layer(start, 1.0f, end), destroyed_(destroyed) {}
    ~ProbeLayer() override {
        if (destroyed_) ++*destroyed_;
    }
    bool Render() override {
        if (log) log->push_back(name);
        return true;
    }
    void AttachVoice(VoiceClip* voice, const std::u16string& character, std::uint32_t start) override {
        voice_ = voice;
        characterName_ = character;
        voiceStart_ = start;
    }
    // Kept apart from characterName_ so a test can tell a SetCharacter call from the name
    // AttachVoice stored.
    void SetCharacter(const std::u16string& character) override { characterSet = character; }
    std::u16string GetCharacterName() override { return characterName_; }

    std::u16string name;
    std::u16string characterSet;
    std::vector<std::u16string>* log = nullptr;

private:
    int* destroyed_;
};

// The top byte of the ARGB colour, e.g. 0x80FFFFFF gives 128.
std::uint32_t Alpha(const Layer& layer) { return layer.GetColor() >> 24; }

}  // namespace

TEST(LayerTable, ALayerIsDrawnFromItsStartUntilItsEndAndThenLeaves) {
    LayerTable table;
    int destroyed = 0;
    std::vector<std::u16string> drawn;
    auto* layer = new ProbeLayer(100, 200, &destroyed);
    layer->name = u"BGS1";
    layer->log = &drawn;
    table.Insert(u"BGS1", layer);
    // A layer spanning 100..200 is drawn from its start up to but not including its end: 99 no,
    // 100 and 199 yes, 200 no.
    for (std::uint32_t t : {99u, 100u, 199u, 200u}) {
        drawn.clear();
        table.BuildDrawList(t);
        table.GetDrawList().Render();
        EXPECT_EQ(drawn.size(), (t >= 100 && t < 200) ? 1u : 0u) << "frame " << t;
    }
    // Ended layers stay ended when the clock goes back.
    table.BuildDrawList(150);
    drawn.clear();
    table.GetDrawList().Render();
    EXPECT_TRUE(drawn.empty());
    // Insert took ownership of the raw pointer, so removing the ended layer deletes it.
    table.RemoveFirstEnded(200, 1);
    EXPECT_EQ(table.Find(u"BGS1"), nullptr);
    EXPECT_EQ(destroyed, 1);
}

TEST(LayerTable, NamesDrawMovieFirstPicturesByNumberAndTheFadeLast) {
    LayerTable table;
    std::vector<std::u16string> drawn;
    // Equal priorities leave the order to the names; BGS numbers compare as numbers, so BGS9 comes
    // before BGS10 although plain string order would put "BGS10" first.
    for (const char16_t* name : {u"Z", u"BGS10", u"BGS2", u"BC", u"BGS9"}) {
        auto* layer = new ProbeLayer(0, 100);
        layer->name = name;
        layer->log = &drawn;
        layer->SetPriority(1000);
        table.Insert(name, layer);
    }
    table.BuildDrawList(0);
    table.GetDrawList().Render();
    EXPECT_EQ(drawn, (std::vector<std::u16string>{u"BC", u"BGS2", u"BGS9", u"BGS10", u"Z"}));
}

TEST(LayerTable, OneLayerLeavesPerFrameInNameOrderAndOutOfTheDrawList) {
    LayerTable table;
    int destroyed = 0;
    // The RefPtr keeps BGS1 alive past its removal, so destroyed ends up counting only BGS2.
    RefPtr<ProbeLayer> kept(new ProbeLayer(0, 10, &destroyed));
    table.Insert(u"BGS1", kept.Get());
    table.Insert(u"BGS2", new ProbeLayer(0, 10, &destroyed));
    table.BuildDrawList(9);
    // Both layers have ended at 10, yet one call removes only BGS1, the first by name.
    table.RemoveFirstEnded(10, 2);
    EXPECT_EQ(table.Find(u"BGS1"), nullptr);
    EXPECT_NE(table.Find(u"BGS2"), nullptr);
    // Only the test's own reference is left: the draw list let go too.
    EXPECT_EQ(kept->GetUseCount(), 1);
    table.RemoveFirstEnded(10, 2);
    EXPECT_EQ(table.Find(u"BGS2"), nullptr);
    EXPECT_EQ(destroyed, 1);
}

TEST(LayerTable, ANameInUseKeepsTheOlderLayer) {
    LayerTable table;
    int destroyed = 0;
    auto* older = new ProbeLayer(0, 10, &destroyed);
    EXPECT_TRUE(table.Insert(u"Z", older));
    // The second Insert still reports true, but the table keeps older and deletes the newcomer,
    // which destroyed shows.
    EXPECT_TRUE(table.Insert(u"Z", new ProbeLayer(0, 10, &destroyed)));
    EXPECT_EQ(table.Find(u"Z"), older);
    EXPECT_EQ(destroyed, 1);
}

TEST(LayerTween, FadesRunTheirAlphaLineAndEndAtTheirTarget) {
    struct Case {
        std::uint32_t start, end;
        int direction;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> frameAlpha;
    };
    // Direction 1 runs alpha from 255 down to 0 and direction 0 from 0 up to 255. At the midpoint
    // 255 × 12 / 24 is 127.5, expected as 127 rising and 128 falling; at 123 of 100..124 it is
    // 244.375, expected as 244. Before the start the starting alpha stays, past the end the target
    // holds, and a zero-length span lands on the target at once.
    const Case cases[] = {
        {0, 24, 1, {{0, 255}, {12, 128}, {24, 0}, {40, 0}}},
        {0, 24, 0, {{0, 0}, {12, 127}, {24, 255}}},
        {100, 124, 0, {{99, 0}, {100, 0}, {112, 127}, {123, 244}}},
        {50, 50, 0, {{50, 255}}},
        {50, 50, 1, {{50, 0}}},
    };
    for (const Case& c : cases) {
        for (auto [frame, alpha] : c.frameAlpha) {
            // A fresh layer for each frame means every expectation comes from a single StepTween
            // from the start.
            Layer layer(c.start, 1.0f, c.end);
            layer.StartFade(c.start, c.end, c.direction);
            layer.SetColor(c.direction ? 0xFF000000 : 0x00FFFFFF);
            layer.StepTween(frame, false);
            EXPECT_EQ(Alpha(layer), alpha) << c.start << "-" << c.end << " dir " << c.direction << " at " << frame;
            // Only the alpha byte moves; the colour bits stay black or white.
            EXPECT_EQ(layer.GetColor() & 0xFFFFFF, c.direction ? 0u : 0xFFFFFFu);
        }
    }
    // The clock jumping past the end (x32) lands on the end value and ends the tween.
    Layer layer(0, 1.0f, 24);
    layer.StartFade(0, 24, 1);
    layer.SetColor(0xFF000000);
    layer.StepTween(3, false);
    layer.StepTween(90, false);
    EXPECT_EQ(Alpha(layer), 0u);
    EXPECT_EQ(layer.GetTweenKind(), Layer::kTweenNone);
}

TEST(LayerTween, MovesStepTowardTheirTargetUnlessThePlayerPaused) {
    Layer layer(0, 2.0f, 100);
    layer.SetSize(10, 10);
    layer.SetPosition(0, 0);
    // One step covers a fifth of the way to (40, 20): x goes to 8 and the top edge to 4, so the
    // bottom corner of the 10-high layer sits at 4 + 10 = 14.
    layer.StartMove(0, 10, 40, 20);
    layer.StepTween(0, false);
    EXPECT_FLOAT_EQ(layer.GetBaseCorners()[0].x, 8.0f);
    EXPECT_FLOAT_EQ(layer.GetBaseCorners()[3].y, 14.0f);
    // A step with the paused flag set leaves the position where it was.
    layer.StepTween(1, true);
    EXPECT_FLOAT_EQ(layer.GetBaseCorners()[0].x, 8.0f);
    // A move of no span takes one finite step and ends.
    Layer instant(0, 1.0f, 100);
    instant.SetPosition(1, 1);
    instant.StartMove(5, 5, 30, 7);
    instant.StepTween(5, false);
    EXPECT_FLOAT_EQ(instant.GetBaseCorners()[0].x, 30.0f);
    EXPECT_FLOAT_EQ(instant.GetBaseCorners()[0].y, 7.0f);
    EXPECT_EQ(instant.GetTweenKind(), Layer::kTweenNone);
}

TEST(Layer, ColourCornersAndSize) {
    Layer layer(0, 1.0f, 10);
    layer.SetColorARGB(255, 255, 0, 0);
    EXPECT_EQ(layer.GetColor(), 0xFFFF0000u);
    // Each component keeps its low eight bits: 0x1FF gives 0xFF, -1 gives 0xFF, 0x100 gives 0 and
    // 0x7F stays, hence 0xFFFF007F.
    layer.SetColorARGB(0x1FF, -1, 0x100, 0x7F);
    EXPECT_EQ(layer.GetColor(), 0xFFFF007Fu);
    layer.SetSize(800, 452);
    layer.SetPosition(10, 20);
    // Drawn corners are base corners times the third value plus the first on x and the second on
    // y: 10 × 1.6 − 0.5 = 15.5 and 20 × 1.6 + 74.5 = 106.5. Corner 3 is the bottom-right, at (810,
    // 472) before scaling.
    layer.SetTransform(-0.5f, 74.5f, 1.6f);
    const Layer::Point* drawn = layer.ComputeCorners();
    EXPECT_FLOAT_EQ(drawn[0].x, 10 * 1.6f - 0.5f);
    EXPECT_FLOAT_EQ(drawn[0].y, 20 * 1.6f + 74.5f);
    EXPECT_FLOAT_EQ(drawn[3].x, 810 * 1.6f - 0.5f);
    EXPECT_FLOAT_EQ(drawn[3].y, 472 * 1.6f + 74.5f);
    // SetSize keeps the top-left corner.
    layer.SetSize(100, 50);
    EXPECT_FLOAT_EQ(layer.GetBaseCorners()[0].x, 10.0f);
    EXPECT_FLOAT_EQ(layer.GetBaseCorners()[3].x, 110.0f);
    EXPECT_FLOAT_EQ(layer.GetBaseCorners()[3].y, 70.0f);
    // A name that does not open fails and leaves the layer as it was.
    EXPECT_FALSE(layer.Load(u""));
    EXPECT_FALSE(layer.Load(u"NoSuchPack/NoSuchFile.png"));
}

TEST(LayerTable, AnEndedPictureHandsItsVoiceToTheNewestPicture) {
    LayerTable table;
    VoiceClip voice(0, 100, false);
    auto* ended = new ProbeLayer(0, 10);
    auto* newest = new ProbeLayer(5, 100);
    table.Insert(u"BGS2", ended);
    table.Insert(u"BGS3", newest);
    ended->AttachVoice(&voice, u"Hana", 7);
    // BGS2 has ended at frame 10, and its voice, character, start frame 7 and target all move to
    // BGS3, the newest layer still running.
    table.RemoveFirstEnded(10, 3);
    EXPECT_EQ(newest->GetVoice(), &voice);
    EXPECT_EQ(newest->characterSet, u"Hana");
    EXPECT_EQ(newest->GetCharacterName(), u"Hana");
    EXPECT_EQ(newest->GetVoiceStart(), 7u);
    // The voice's target becomes the receiving layer's table name.
    EXPECT_EQ(voice.GetTargetName(), u"BGS3");
}

class LayerStates : public GraphicBase {};

TEST_F(LayerStates, BlendModesSetTheirBlendStates) {
    Start();
    d3d::Device* device = DXGraphicBase::GetDevice();
    struct Case {
        int mode;
        d3d::DWORD source, destination, operation;
    };
    // Mode 0 is ordinary alpha blending, 1 multiplies by the destination colour, 2 adds, and 3
    // subtracts the source from the destination; 7 and -1 get the same states as 0.
    const Case cases[] = {
        {0, d3d::D3DBLEND_SRCALPHA, d3d::D3DBLEND_INVSRCALPHA, d3d::D3DBLENDOP_ADD},
        {1, d3d::D3DBLEND_DESTCOLOR, d3d::D3DBLEND_ZERO, d3d::D3DBLENDOP_ADD},
        {2, d3d::D3DBLEND_ONE, d3d::D3DBLEND_ONE, d3d::D3DBLENDOP_ADD},
        {3, d3d::D3DBLEND_ONE, d3d::D3DBLEND_ONE, d3d::D3DBLENDOP_REVSUBTRACT},
        {7, d3d::D3DBLEND_SRCALPHA, d3d::D3DBLEND_INVSRCALPHA, d3d::D3DBLENDOP_ADD},
        {-1, d3d::D3DBLEND_SRCALPHA, d3d::D3DBLEND_INVSRCALPHA, d3d::D3DBLENDOP_ADD},
    };
    for (const Case& c : cases) {
        Layer layer(0, 1.0f, 10);
        layer.SetBlendMode(c.mode);
        layer.ApplyLayerRenderStates(nullptr);
        d3d::DWORD source = 0, destination = 0, operation = 0, colourOp = 0;
        device->GetRenderState(d3d::D3DRS_SRCBLEND, &source);
        device->GetRenderState(d3d::D3DRS_DESTBLEND, &destination);
        // The blend operation is read from the alpha channel's state, D3DRS_BLENDOPALPHA.
        device->GetRenderState(d3d::D3DRS_BLENDOPALPHA, &operation);
        device->GetTextureStageState(0, d3d::D3DTSS_COLOROP, &colourOp);
        EXPECT_EQ(source, c.source) << "mode " << c.mode;
        EXPECT_EQ(destination, c.destination) << "mode " << c.mode;
        EXPECT_EQ(operation, c.operation) << "mode " << c.mode;
        EXPECT_EQ(colourOp, d3d::D3DTOP_DISABLE) << "no texture leaves stage 0 off";
    }
}
