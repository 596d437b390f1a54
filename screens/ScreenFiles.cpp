/*
 * Holds the pack paths of each system screen as file sets, and two functions over them.
 * ListScreenFiles flattens the four sheets and every set into one list with no duplicates, keeping
 * the order in which each path first appears. Within a set it takes the pictures, then the chip,
 * then the map stem joined with each of its suffixes. HitMapVariant builds the single click-map
 * path that one display needs from a stem.
 */
#include "screens/ScreenFiles.h"

#include <set>

namespace {

// The three click-map variants most screens share, joined to the stem in this order;
// "System/Title/Title" gives Title.cmap, Title_Wide.cmap and Title_Wide_Full.cmap.
const std::vector<const char16_t*> kScreenMapSuffixes = {u".cmap", u"_Wide.cmap", u"_Wide_Full.cmap"};

}  // namespace

const ScreenFileSet kTitleFiles = {"Title", {u"System/Title/Title.png"}, u"System/Title/Title_Chip.png",
                                   u"System/Title/Title", kScreenMapSuffixes};
const ScreenFileSet kOptionFiles = {"Option", {u"System/Option/Option.png"}, u"System/Option/Option_Chip.png",
                                    u"System/Option/Option", kScreenMapSuffixes};
const ScreenFileSet kPopupFiles = {"Popup",
                                   {u"System/Exit/Popup_Exit.png", u"System/Exit/Popup_Title.png"},
                                   u"System/Exit/Popup_Chip.png",
                                   u"System/Exit/Popup",
                                   kScreenMapSuffixes};
const ScreenFileSet kSaveLoadFiles = {"SaveLoad",
                                      {u"System/SaveLoad/Save.png", u"System/SaveLoad/Load.png"},
                                      u"System/SaveLoad/SaveLoad_Chip.png",
                                      u"System/SaveLoad/SaveLoad",
                                      kScreenMapSuffixes};
const ScreenFileSet kRouteMapFiles = {"RouteMap", {u"System/RouteMap/RouteMap01.png"},
                                      u"System/RouteMap/RouteMap01_Chip.png", u"System/RouteMap/RouteMap01",
                                      kScreenMapSuffixes};
const ScreenFileSet kReplayFiles = {"Replay", {u"System/Replay/Replay.png"}, u"System/Replay/Replay_Chip.png",
                                    u"System/Replay/Replay", kScreenMapSuffixes};
const ScreenFileSet kBackLogFiles = {"BackLog", {u"System/BackLog/BackLog.png"},
                                     u"System/BackLog/BackLog_Chip.png", u"System/BackLog/BackLog",
                                     kScreenMapSuffixes};
// The menu bar has only two variants, with no "_Wide.cmap". These are the two that
// SystemMenu::SelectHitMap chooses between.
const ScreenFileSet kMenuBarFiles = {"MenuBar", {u"System/MenuBar/MenuBar.png"},
                                     u"System/MenuBar/MenuBar_Chip.png", u"System/MenuBar/MenuBar",
                                     {u".cmap", u"_Wide_Full.cmap"}};
// No pictures and a null chip, so ListScreenFiles adds only the maps. The stem ends in "_", so the
// suffixes give "System/Select/Select_1_Full.cmap" and "System/Select/Select_2_Full.cmap".
const ScreenFileSet kSelectFiles = {"Select", {}, nullptr, u"System/Select/Select_",
                                    {u"1_Full.cmap", u"2_Full.cmap"}};

// The four sheets come first, then the sets in the order listed below.
std::vector<std::u16string> ListScreenFiles() {
    std::vector<std::u16string> files;
    std::set<std::u16string> seen;
    auto add = [&](std::u16string path) {
        // insert reports false for a path already held, so a repeat is dropped and the first
        // position stays.
        if (seen.insert(path).second) files.push_back(std::move(path));
    };
    for (const char16_t* sheet : {kLogoSheet, kTitleSheet, kSystemSheet, kChapterViewPicture}) add(sheet);
    for (const ScreenFileSet* set : {&kTitleFiles, &kOptionFiles, &kPopupFiles, &kSaveLoadFiles, &kRouteMapFiles,
                                     &kReplayFiles, &kBackLogFiles, &kMenuBarFiles, &kSelectFiles}) {
        for (const char16_t* picture : set->pictures) add(picture);
        // A null chip is skipped rather than added.
        if (set->chip) add(set->chip);
        for (const char16_t* suffix : set->mapSuffixes) add(std::u16string(set->mapStem) + suffix);
    }
    return files;
}

std::u16string HitMapVariant(const char16_t* stem, int displayType, int screenMode) {
    // Any displayType other than 1 yields ".cmap" whatever screenMode is. With displayType 1,
    // screenMode 1 gives "_Wide_Full.cmap" and any other screenMode gives "_Wide.cmap".
    const char16_t* suffix = displayType != 1 ? u".cmap" : screenMode == 1 ? u"_Wide_Full.cmap" : u"_Wide.cmap";
    return std::u16string(stem) + suffix;
}
