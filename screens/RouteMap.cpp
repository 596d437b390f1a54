/*
 * Shows the route map's one page of sixteen points and lets the player start from an available
 * one. Create clears the start point, and LoadPage builds the page's file paths and chip table.
 * LayoutPage then reloads the pictures and chips and fills availability from the system flags or
 * from existing route files, as fill_ picks. A chosen point sets the start point and requests
 * screen 7, while back requests screen 0. The route-file methods pass the scene log to and from a
 * point's file through the host.
 */
#include "screens/RouteMap.h"

#include <cstdio>
#include <string_view>

#include "core/Paths.h"
#include "engine/SceneRoute.h"
#include "script/ScriptLog.h"
#include "script/Variable.h"
#include "script/VariableTable.h"

namespace {

constexpr int kPagePointCount = 16;
// Three buttons, then three chips per point: 3 + 3 x 16 = 51 chips.
constexpr int kPageChipCount = RouteMap::kFirstPoint + 3 * kPagePointCount;

// Page 0: the three buttons, then per point its hover picture (chip index =
// button index), its available picture and its current-point badge, all at
// the point's place.
struct PageChips {
    ChipRect rects[kPageChipCount];
    // Built at compile time. For point i, chip 3 + i uses source row 36 (hover), 19 + i row 67
    // (available) and 35 + i row 98 (badge); point 5 sits at (254, 125).
    constexpr PageChips() : rects() {
        const float x[] = {24, 62, 101, 139, 177, 254, 254, 329, 445, 483, 559, 598, 636, 674, 712, 751};
        const float y[] = {245, 245, 245, 245, 245, 125, 353, 353, 245, 305, 245, 245, 245, 245, 245, 245};
        const float sourceX[] = {1, 32, 63, 94, 125, 156, 187, 218, 249, 280, 311, 342, 373, 404, 435, 466};
        rects[RouteMap::kPreviousPage] = {23, 405, 77, 31, 1, 1};
        rects[RouteMap::kNextPage] = {700, 405, 77, 31, 79, 1};
        rects[RouteMap::kBackButton] = {698, 11, 102, 34, 157, 1};
        for (int i = 0; i < kPagePointCount; ++i) {
            const int hover = RouteMap::kFirstPoint + i;
            rects[hover] = {x[i], y[i], 30, 30, sourceX[i], 36};
            rects[hover + kPagePointCount] = {x[i], y[i], 30, 30, sourceX[i], 67};
            rects[hover + 2 * kPagePointCount] = {x[i], y[i], 30, 30, sourceX[i], 98};
        }
    }
};
constexpr PageChips kPage0;

std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Page 0 with ".png" gives "System/RouteMap/RouteMap01.png"; the empty suffix gives the hit-map
// stem.
std::u16string PageFile(int page, const char* suffix) {
    char name[64];
    std::snprintf(name, sizeof name, "System/RouteMap/RouteMap%02d%s", page + 1, suffix);
    return Widen(name);
}

}  // namespace

RouteMap::RouteMap(ScreenHost* host, RouteMapHost* routeHost) : menuBase(host), routeHost_(routeHost) {}

int RouteMap::Create() {
    // Resets the start point, page and mark on every opening, so an earlier choice does not carry
    // over.
    routeHost_->SetStartPoint(-1);
    page_ = 0;
    currentPoint_ = 0;
    if (!LoadPage()) return 0;
    SetResult(0);
    return 1;
}

void RouteMap::DrawContents() {
    for (int i = 0; i < pointCount_; ++i) {
        const int button = kFirstPoint + i;
        if (available_[i]) DrawChip(button + pointCount_);
        // With 16 points, point 2 (button 5) draws its available chip 21 and badge 37. The hover
        // chip shares the button index and draws only on available points.
        if (badgeShown_ && currentPoint_ == button) DrawChip(button + 2 * pointCount_);
        if (selection_ == button && available_[i]) DrawChip(button);
    }
    if (selection_ == kNextPage || selection_ == kPreviousPage || selection_ == kBackButton) DrawChip(selection_);
}

int RouteMap::OnCommand(int index) {
    // An unavailable point does nothing. An available one sets start point 100 + 100 x page +
    // point, so point 4 on page 0 gives 104.
    if (index >= kFirstPoint && index < kFirstPoint + pointCount_) {
        const int point = index - kFirstPoint;
        if (!available_[point]) return 1;
        routeHost_->SetStartPoint(PointNumber(point));
        host_->SetMenuType(7);
        return 0;
    }
    switch (index) {
    case kNextPage:
        page_ = 0;  // the map has one page
        LoadPage();
        return 1;
    case kPreviousPage:
        page_ = page_ > 0 ? page_ - 1 : 0;
        LoadPage();
        return 1;
    case kBackButton:
        host_->SetMenuType(0);
        return 0;
    default:
        return 1;
    }
}

// Number 104 gives "Save/RouteMap104.DAT"; the buffer holds any int-sized number.
std::u16string RouteMap::RouteFileName(int number) {
    char name[48];
    std::snprintf(name, sizeof name, "Save/RouteMap%d.DAT", number);
    return Widen(name);
}

int RouteMap::WriteRouteFile(int number) {
    // Returns 1 or 0 from the scene log's own save or load; the log decides the file's contents.
    return routeHost_->SceneLog().SaveFile(RouteFileName(number)) ? 1 : 0;
}

int RouteMap::ReadRouteFile(int number) {
    return routeHost_->SceneLog().LoadFile(RouteFileName(number), routeHost_->SceneLogHost()) ? 1 : 0;
}

void RouteMap::Navigate(int direction) {
    const int s = selection_;
    const int n = pointCount_;
    const int pastLast = kFirstPoint + n;  // one past the last point: no picture, no command
    static constexpr int kUp = 0, kDown = 1, kLeft = 2;
    // Any selection matching no case below goes to next page.
    int next = kNextPage;
    if (s >= kFirstPoint && s < pastLast) {
        // From a point, left and right walk the points. Left from point 0 goes to next page, and
        // right from the last point reaches pastLast.
        if (direction == kUp) next = kBackButton;
        else if (direction == kDown) next = kNextPage;
        else if (direction == kLeft) next = s == kFirstPoint ? kNextPage : s - 1;
        else next = s + 1;
    } else if (s == kPreviousPage) {
        next = direction == kUp ? kFirstPoint : direction == kDown ? kBackButton : kNextPage;
    } else if (s == kNextPage) {
        // Up from next page lands on pastLast, from which left steps back onto the last point.
        next = direction == kUp ? pastLast : direction == kDown ? kBackButton : kPreviousPage;
    } else if (s == kBackButton) {
        next = direction == kDown ? kFirstPoint : kNextPage;
    } else if (s == pastLast) {
        next = direction == kLeft ? pastLast - 1 : kNextPage;
    }
    selection_ = next;
}

bool RouteMap::OnBack() {
    host_->SetMenuType(0);
    return true;
}

bool RouteMap::LoadPage() {
    basePath_ = PageFile(page_, ".png");
    chipPath_ = PageFile(page_, "_Chip.png");
    mapStem_ = PageFile(page_, "");
    // Paths are set first, but only page 0 goes on; any other page returns false and leaves the
    // previous chip table and availability in place.
    if (page_ != 0) return false;  // only page 0 has points
    pointCount_ = kPagePointCount;
    pageChips_ = kPage0.rects;
    // Only flag mode marks a point. The chapter value is taken as a button index, which LayoutPage
    // checks before showing the badge.
    if (fill_ == kRouteFlags) currentPoint_ = SceneRouteChapter(routeHost_->Route());
    return LayoutPage();
}

bool RouteMap::LayoutPage() {
    // Clears the base's loaded page before loading it again.
    Unload();
    if (!LoadPictures(basePath_.c_str(), chipPath_.c_str())) return false;
    SelectHitMap(mapStem_.c_str());
    if (!MakeChips(pageChips_, kFirstPoint + 3 * pointCount_)) return false;
    // The chapter comes from the saved system flags: only a point's button marks one.
    badgeShown_ = currentPoint_ >= kFirstPoint && currentPoint_ < kFirstPoint + pointCount_;
    // Cleared on every layout, so with kNoFill no point is available.
    for (bool& available : available_) available = false;
    if (fill_ == kRouteFlags) ReadRouteFlags();
    if (fill_ == kRouteFiles) ScanRouteFiles();
    return true;
}

void RouteMap::ReadRouteFlags() {
    VariableTable& flags = routeHost_->Route().SystemFlags();
    for (int i = 0; i < pointCount_; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "SP%03d", PointNumber(i));
        // Point 0 on page 0 reads SP100; per the host's table, a missing flag is created as 0, so
        // the result is used without a null check.
        available_[i] = flags.Get(Widen(name))->GetBool() != 0;
    }
}

void RouteMap::ScanRouteFiles() {
    for (int i = 0; i < pointCount_; ++i) {
        char16_t full[1024];
        const std::u16string name = RouteFileName(PointNumber(i));
        // Needs the full path to fit in 1024 units and the file to exist; the file's contents are
        // not checked.
        available_[i] = MakeFullPath(name.c_str(), full, 1024) && FileExists(full);
    }
}
