/*
 * Walks a fixed graph of scenes described by the route tables, keeping the current scene index in
 * the system flag SCENE and the route state in ROOT. Stepping forward picks a successor from
 * plain, recording, answer, flag or setter rules, and in play passing a branch also writes its
 * route file and sets its SP flag. Stepping back uses a single predecessor derived once from all
 * forward rules, then recorded or flag-based back rules. Find and Seek place the route on a scene
 * by name, and SceneRouteChapter maps the current scene and the route flags to a chapter number.
 */
#include "engine/SceneRoute.h"

#include <array>
#include <set>

#include "engine/SceneRouteTable.h"
#include "script/VariableTable.h"

using namespace scene_route;

namespace {

constexpr char16_t kNoticeName[] = u"Notice_0228";
constexpr char16_t kScenePrefix[] = u"01-00/01-00-";
constexpr char16_t kSceneVariable[] = u"SCENE";
constexpr char16_t kRootVariable[] = u"ROOT";
// ROOT holds kRouteRuns while the route runs; RouteRuns tests for that value only, so every other
// value reads as stopped.
constexpr int kRouteRuns = 0;
constexpr int kRouteEnded = -1;

bool IsTableScene(int scene) { return scene >= 0 && scene < kSceneRouteCount; }

template <std::size_t N>
bool InRanges(const SceneRange (&ranges)[N], int scene) {
    for (const SceneRange& range : ranges) {
        if (scene >= range.first && scene <= range.last) return true;
    }
    return false;
}

std::u16string Decimal(int value) {
    // to_string prints ASCII digits and a minus sign, and each char is widened to one unit.
    std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// The names and the one-predecessor step back, made once from the tables.
struct DerivedTables {
    std::array<std::u16string, kSceneRouteCount> names;
    std::array<int, kSceneRouteCount> onlyPredecessor;

    // A range's scenes get consecutive codes from firstCode, padded to two digits: firstCode 3
    // gives the range's third scene code 5, named prefix + letter + "05".
    DerivedTables() {
        for (const NameRange& range : kNameRanges) {
            for (int scene = range.first; scene <= range.last; ++scene) {
                std::u16string code = Decimal(range.firstCode + scene - range.first);
                if (code.size() < 2) code.insert(code.begin(), u'0');
                names[static_cast<std::size_t>(scene)] = kScenePrefix + (range.letter + code);
            }
        }

        // A set per scene ignores a duplicate edge from the same scene; at() throws
        // std::out_of_range during construction if a table names a successor off the table.
        std::array<std::set<int>, kSceneRouteCount> predecessors;
        auto lead = [&](int scene, int next) { predecessors.at(static_cast<std::size_t>(next)).insert(scene); };
        for (const Step& step : kPlainSteps) lead(step.scene, step.next);
        for (const Step& step : kRecordingSteps) lead(step.scene, step.next);
        for (const AnswerBranch& row : kAnswerBranches) {
            for (const Successor& next : {row.answer0, row.answer1, row.otherAnswer}) lead(row.scene, next.scene);
        }
        for (const FlagBranch& row : kFlagBranches) {
            lead(row.scene, row.ifSet.scene);
            lead(row.scene, row.ifClear.scene);
        }
        for (const FlagSetter& row : kFlagSetters) lead(row.scene, row.next.scene);

        // Scenes with no predecessor or several keep kNoScene; kExtraBackSteps then overrides
        // them, with step.next taken as the previous scene.
        onlyPredecessor.fill(kNoScene);
        for (std::size_t scene = 0; scene < predecessors.size(); ++scene) {
            if (predecessors[scene].size() == 1) onlyPredecessor[scene] = *predecessors[scene].begin();
        }
        for (const Step& step : kExtraBackSteps) onlyPredecessor.at(static_cast<std::size_t>(step.scene)) = step.next;
    }
};

const DerivedTables& Tables() {
    // A function-local static, built on first use; C++11 makes that initialization thread-safe.
    static const DerivedTables tables;
    return tables;
}

int GetInt(VariableTable& flags, std::u16string_view name) { return flags.Get(name)->GetInt(); }
bool IsSet(VariableTable& flags, std::u16string_view name) { return flags.Get(name)->GetBool() != 0; }
void SetInt(VariableTable& flags, std::u16string_view name, int value) { flags.Get(name)->SetInt(value); }
void SetFlag(VariableTable& flags, std::u16string_view name, bool value) { flags.Get(name)->SetBool(value ? 1 : 0); }

// "BS0100" + the scene's three-character code.
std::u16string RecordName(int scene) {
    const std::u16string& name = Tables().names.at(static_cast<std::size_t>(scene));
    return u"BS0100" + name.substr(name.size() - 3);
}

// Point 12 gives "SP12".
std::u16string RouteFlagName(int point) { return u"SP" + Decimal(point); }

// In play, passing a branching scene renews its route map file and sets its
// route flag.
void PassBranch(SceneRouteContext& context, int point) {
    // Outside play only the successor is chosen; no route file or flag is written.
    if (context.GetEngineState() != kEngineStatePlay) return;
    context.WriteRouteFile(point);
    SetFlag(context.SystemFlags(), RouteFlagName(point), true);
}

// Any answer other than 0 or 1 takes otherAnswer.
const Successor& ByAnswer(const AnswerBranch& row, int answer) {
    if (answer == 0) return row.answer0;
    if (answer == 1) return row.answer1;
    return row.otherAnswer;
}

// The forward successor of a scene on the route (not outside, not the last),
// with the side effects of passing it; kNoScene when no rule names the scene.
Successor Forward(SceneRouteContext& context, int scene) {
    VariableTable& flags = context.SystemFlags();
    for (const Step& step : kPlainSteps) {
        if (step.scene == scene) return {step.next, false};
    }
    for (const Step& step : kRecordingSteps) {
        if (step.scene == scene) return {step.next, true};
    }
    for (const AnswerBranch& row : kAnswerBranches) {
        if (row.scene != scene) continue;
        PassBranch(context, row.point);
        return ByAnswer(row, context.GetChoiceAnswer());
    }
    for (const FlagBranch& row : kFlagBranches) {
        if (row.scene != scene) continue;
        PassBranch(context, row.point);
        return IsSet(flags, row.flag) ? row.ifSet : row.ifClear;
    }
    for (const FlagSetter& row : kFlagSetters) {
        if (row.scene != scene) continue;
        // The flag is set only in play, but the successor is returned in every state.
        if (context.GetEngineState() == kEngineStatePlay) SetFlag(flags, row.flag, true);
        return row.next;
    }
    return {kNoScene, false};
}

// The previous scene of a table scene that is not outside the route, with the
// side effects of stepping back over it; kNoScene when there is none.
int Backward(VariableTable& flags, int scene) {
    // The unique predecessor wins; otherwise a recorded row compares the scene saved by
    // SceneRouteStep with its known list, and on no match clears its flag, if it names one, and
    // returns its fallback.
    int only = Tables().onlyPredecessor[static_cast<std::size_t>(scene)];
    if (only != kNoScene) return only;
    for (const RecordedBack& row : kRecordedBacks) {
        if (row.scene != scene) continue;
        int recorded = GetInt(flags, RecordName(scene));
        for (int known : row.known) {
            // kNoScene entries in the known list never match.
            if (known != kNoScene && known == recorded) return known;
        }
        if (row.clears) SetFlag(flags, row.clears, false);
        return row.otherwise;
    }
    for (const FlagBack& row : kFlagBacks) {
        if (row.scene == scene) return IsSet(flags, row.flag) ? row.ifSet : row.ifClear;
    }
    return kNoScene;
}

bool RouteRuns(VariableTable& flags) { return GetInt(flags, kRootVariable) == kRouteRuns; }

}  // namespace

std::u16string SceneRouteName(int index) {
    if (IsTableScene(index)) return Tables().names[static_cast<std::size_t>(index)];
    if (index == kSceneRouteNotice) return kNoticeName;
    return u"";
}

bool SceneRouteStep(SceneRouteContext& context, std::u16string& out) {
    VariableTable& flags = context.SystemFlags();
    const int scene = GetInt(flags, kSceneVariable);
    out.clear();
    // Stepping from the last scene or from an off-table value ends the route: ROOT becomes
    // kRouteEnded and out stays empty.
    if (!IsTableScene(scene) || scene == kLastScene) {
        SetInt(flags, kRootVariable, kRouteEnded);
    } else if (InRanges(kOutsideScenes, scene)) {
        SetInt(flags, kSceneVariable, kSceneRouteNotice);
        out = kNoticeName;
    } else {
        Successor next = Forward(context, scene);
        if (IsTableScene(next.scene)) {
            // The successor's record variable keeps the scene stepped from, so Backward can return
            // there.
            if (next.record) SetInt(flags, RecordName(next.scene), scene);
            SetInt(flags, kSceneVariable, next.scene);
            out = SceneRouteName(next.scene);
        } else {
            // No rule naming the scene also ends the route.
            SetInt(flags, kRootVariable, kRouteEnded);
        }
    }
    // A route whose ROOT already reads as stopped still moves SCENE here and returns false;
    // SceneRouteNext checks ROOT first.
    return RouteRuns(flags);
}

bool SceneRouteStepBack(SceneRouteContext& context, std::u16string& out) {
    VariableTable& flags = context.SystemFlags();
    const int scene = GetInt(flags, kSceneVariable);
    out.clear();
    // The notice, or any other off-table value, leaves SCENE unchanged.
    if (!IsTableScene(scene) || InRanges(kOutsideScenes, scene)) {
        // The notice names itself; any other value off the table names nothing.
        out = SceneRouteName(scene);
    } else {
        int previous = Backward(flags, scene);
        // With no previous scene, SCENE and ROOT stay as they are and out stays empty.
        if (IsTableScene(previous)) {
            SetInt(flags, kSceneVariable, previous);
            out = SceneRouteName(previous);
        }
    }
    return RouteRuns(flags);
}

std::u16string SceneRouteNext(SceneRouteContext& context) {
    std::u16string name;
    // Empty when the route was already stopped or this step ends it.
    if (!RouteRuns(context.SystemFlags()) || !SceneRouteStep(context, name)) return u"";
    return name;
}

std::u16string SceneRoutePrevious(SceneRouteContext& context) {
    std::u16string name;
    if (!RouteRuns(context.SystemFlags()) || !SceneRouteStepBack(context, name)) return u"";
    return name;
}

// The first table name equal to name wins; an unknown name leaves both flags unchanged and returns
// false.
bool SceneRouteFind(SceneRouteContext& context, std::u16string_view name) {
    const auto& names = Tables().names;
    for (std::size_t scene = 0; scene < names.size(); ++scene) {
        if (names[scene] != name) continue;
        VariableTable& flags = context.SystemFlags();
        SetInt(flags, kRootVariable, kRouteRuns);
        SetInt(flags, kSceneVariable, static_cast<int>(scene));
        return true;
    }
    return false;
}

void SceneRouteSeek(SceneRouteContext& context, std::u16string_view name, int reset) {
    // A zero reset places the route on the named scene; any other value ignores the name and
    // restarts the route at scene 0.
    if (reset == 0) {
        SceneRouteFind(context, name);
        return;
    }
    VariableTable& flags = context.SystemFlags();
    SetInt(flags, kRootVariable, kRouteRuns);
    SetInt(flags, kSceneVariable, 0);
}

int SceneRouteIsActive(SceneRouteContext& context) { return RouteRuns(context.SystemFlags()) ? 1 : 0; }

int SceneRouteChapter(SceneRouteContext& context) {
    VariableTable& flags = context.SystemFlags();
    const int scene = GetInt(flags, kSceneVariable);
    // Off-table values, the notice index included, give chapter 0.
    if (!IsTableScene(scene)) return 0;
    for (const ChapterRow& row : kChapterRows) {
        // The first row whose inclusive range holds the scene decides: its first entry with a
        // non-zero point whose SP flag is set gives the chapter, else otherwise; a scene in no row
        // gets kOtherChapter.
        if (scene < row.scenes.first || scene > row.scenes.last) continue;
        for (const FlagChapter& flag : row.rule.flags) {
            if (flag.point != 0 && IsSet(flags, RouteFlagName(flag.point))) return flag.chapter;
        }
        return row.rule.otherwise;
    }
    return kOtherChapter;
}
