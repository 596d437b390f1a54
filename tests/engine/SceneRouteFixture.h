#pragma once
// A scene route over a system flag table of its own, for tests: the engine
// state and the choice answer are plain fields, and the route map files that
// the route asks for are listed instead of written.
#include <string_view>
#include <vector>

#include "core/RefObject.h"
#include "engine/SceneRoute.h"
#include "script/VariableTable.h"

class TestSceneRoute : public SceneRouteContext {
public:
    VariableTable& SystemFlags() override { return *flags; }
    int GetEngineState() override { return engineState; }
    int GetChoiceAnswer() override { return answer; }
    bool WriteRouteFile(int point) override {
        routeFiles.push_back(point);
        return true;
    }

    int Int(std::u16string_view name) { return flags->Get(name)->GetInt(); }
    bool IsSet(std::u16string_view name) { return flags->Get(name)->GetBool() != 0; }
    void SetInt(std::u16string_view name, int value) { flags->Get(name)->SetInt(value); }
    void SetFlag(std::u16string_view name, bool value) { flags->Get(name)->SetBool(value ? 1 : 0); }
    // Stands the route on a scene, as a restored snapshot would.
    void StandOn(int scene) { SetInt(u"SCENE", scene); }

    RefPtr<VariableTable> flags{new VariableTable};
    int engineState = kEngineStatePlay;
    int answer = -2;
    std::vector<int> routeFiles;
};
