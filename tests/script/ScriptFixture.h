#pragma once
// A scene script played the way the engine plays it: written as a loose file
// under "Script/", loaded through a handle, then driven frame by frame with
// the dispatch pass a preroll ahead, the message window update and the
// trigger pass, the script's draw list rendered and what changed in the
// script logged beside what its layers, clips and window were asked to do.
#include <gtest/gtest.h>

#include <string>

#include "script/BaseLayer.h"
#include "script/ScriptHandle.h"
#include "script/ScriptText.h"
#include "tests/packfile/PackFixture.h"
#include "tests/script/FakeScriptEngine.h"

namespace scripttest {

constexpr unsigned kLoadWaitMs = 10000;

class ScriptFixture : public PackFixture {
protected:
    void SetUp() override {
        PackFixture::SetUp();
        SetFrameRate();
    }

    // Writes text as Script/<name>.txt.
    void WriteScript(const std::string& name, const std::string& text) { dir_.Write("Script/" + name + ".txt", text); }

    // Loads text through the handle with its timeline at origin, waits
    // until it is ready and starts a new log.
    void Load(const std::string& text, std::uint32_t origin) {
        WriteScript("Scene", text);
        handle_.Create(origin, u"Scene", -1);
        ASSERT_TRUE(handle_.WaitReady(kLoadWaitMs));
        engine_.log.Take();
    }

    BaseLayer& Script() { return *handle_.GetScript(); }

    // One engine frame, as the engine runs it.
    void Frame(std::uint32_t frame) {
        engine_.log.now = frame;
        handle_.Dispatch(frame + kPrerollFrames);
        handle_.UpdateMessageWindow(frame);
        handle_.Update(frame);
        Script().PreRender();
        if (Script().GetTopPictureKey() != topKey_) {
            topKey_ = Script().GetTopPictureKey();
            engine_.log.Add("top " + Utf8(topKey_));
        }
        if (handle_.GetNextScriptName() != nextName_) {
            nextName_ = handle_.GetNextScriptName();
            engine_.log.Add("next " + Utf8(nextName_));
        }
    }
    void Frames(std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t frame = first; frame <= last; ++frame) Frame(frame);
    }

    FakeScriptEngine engine_;
    ScriptHandle handle_{&engine_};
    std::u16string topKey_;
    std::u16string nextName_;
};

}  // namespace scripttest
