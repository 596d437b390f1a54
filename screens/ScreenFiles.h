#pragma once
// The files of the system screens and sheets under "System/", in one place:
// each screen's base pictures, chip picture and click-map stem, and the rule
// that picks a click-map variant for the display.
#include <string>
#include <vector>

struct ScreenFileSet {
    const char* name;
    std::vector<const char16_t*> pictures;  // base pictures (one per question or page)
    const char16_t* chip;                   // null when the screen has none
    const char16_t* mapStem;                // null when it has no click maps
    std::vector<const char16_t*> mapSuffixes;
};

// Screens (click maps in three variants).
extern const ScreenFileSet kTitleFiles;
extern const ScreenFileSet kOptionFiles;
extern const ScreenFileSet kPopupFiles;
extern const ScreenFileSet kSaveLoadFiles;
extern const ScreenFileSet kRouteMapFiles;  // page 1
extern const ScreenFileSet kReplayFiles;
extern const ScreenFileSet kBackLogFiles;

// Sheets, the menu bar, the choice overlay and the gallery thumbnails.
inline constexpr char16_t kLogoSheet[] = u"System/System/Logo.png";
inline constexpr char16_t kTitleSheet[] = u"System/Title/TitleBase.png";
inline constexpr char16_t kSystemSheet[] = u"System/System/SysBase.png";
extern const ScreenFileSet kMenuBarFiles;
extern const ScreenFileSet kSelectFiles;
inline constexpr char16_t kChapterViewPicture[] = u"Graphic/ChapView.png";

// Every file above, each once: what a game must hold for its screens.
std::vector<std::u16string> ListScreenFiles();

// The click map of a stem for the display: "_Wide_Full.cmap" for 16:9 full
// screen, "_Wide.cmap" for 16:9 windowed, ".cmap" for 4:3.
std::u16string HitMapVariant(const char16_t* stem, int displayType, int screenMode);
