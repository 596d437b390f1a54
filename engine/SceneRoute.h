#pragma once
// The route through the story's 127 scene scripts: which scene follows the
// current one, which one came before it, and the chapter it belongs to.
//
// All route state lives in the engine's system flags, so it is saved and
// restored with them: "SCENE" (the index the route stands on, 0 to 126, or 200
// for the notice), "ROOT" (0 while the route runs, -1 once it has ended),
// "BS0100" + code (where a scene with several predecessors was last entered
// from), the route flags "SP104" to "SP115" and the story flags "197" and
// "198". Every value read back is only compared or range-checked, never used
// as an index unchecked, so a saved state of any content is safe.
//
// Engine thread only; the tables themselves are constant.
#include <string>
#include <string_view>

class VariableTable;

// What the route reads of the engine; the engine implements it.
class SceneRouteContext {
public:
    virtual ~SceneRouteContext() = default;
    // The engine's system flags, where the route keeps its state.
    virtual VariableTable& SystemFlags() = 0;
    // The engine state; 1 is play. Route map files, route flags and the flag
    // set on the way through scene 86 are written only in play.
    virtual int GetEngineState() = 0;
    // The choice result of the main handle's script: 0 or 1 the chosen item,
    // -1 no item chosen, -2 no choice decided.
    virtual int GetChoiceAnswer() = 0;
    // Writes the route map file of a branching point anew. Its result does not
    // change the route.
    virtual bool WriteRouteFile(int point) = 0;
};

constexpr int kSceneRouteCount = 127;
constexpr int kSceneRouteNotice = 200;
constexpr int kEngineStatePlay = 1;

// The scene name of a route index ("01-00/01-00-A16"), "Notice_0228" for 200,
// and the empty string for every other index.
std::u16string SceneRouteName(int index);

// One step forward from "SCENE": out is the next scene's name, or empty when
// the route ends. Returns whether "ROOT" is still 0.
bool SceneRouteStep(SceneRouteContext& context, std::u16string& out);
// One step back from "SCENE": out is the previous scene's name, or empty when
// there is none ("SCENE" then stays). Returns whether "ROOT" is 0.
bool SceneRouteStepBack(SceneRouteContext& context, std::u16string& out);
// The next scene while the route runs; empty when it has ended, before or
// after the step.
std::u16string SceneRouteNext(SceneRouteContext& context);
// The previous scene while the route runs; empty otherwise.
std::u16string SceneRoutePrevious(SceneRouteContext& context);
// Positions the route on a table scene by its exact name ("ROOT" := 0). A name
// not in the table changes nothing and gives false.
bool SceneRouteFind(SceneRouteContext& context, std::u16string_view name);
// reset non-zero: the route starts again at index 0 (name unused); else
// SceneRouteFind(name).
void SceneRouteSeek(SceneRouteContext& context, std::u16string_view name, int reset);
// 1 while "ROOT" is 0, else 0.
int SceneRouteIsActive(SceneRouteContext& context);
// The chapter, 0 to 18, of the scene "SCENE" stands on; 0 outside the table.
int SceneRouteChapter(SceneRouteContext& context);
