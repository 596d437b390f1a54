#pragma once
// The route map: the story's chapters as a page of points. Choosing a point
// that is available sets the engine's start point to the point's number (100
// + 100 x page + point), asks for screen request 7 and closes; the engine then
// reads that point's route file and plays on from there.
//
// Route files "Save/RouteMap%d.DAT" (the point number) hold the scene log in
// its "SLog" form: the route table writes one as the story passes a branching
// point (WriteRouteFile), the engine reads it when it starts at a route point
// (ReadRouteFile).
//
// Threads: as menuBase; the route files are written and read on the engine
// thread.
#include <string>

#include "screens/menuBase.h"

class SceneRouteContext;
class ScriptLog;
class ScriptLogHost;

// What the route map needs of the engine. The engine implements it; tests use
// a fake.
class RouteMapHost {
public:
    virtual ~RouteMapHost() = default;
    // The engine's start point: -1 none, 100 and above a route point.
    virtual void SetStartPoint(int point) = 0;
    // The engine's scene log, what a route file holds.
    virtual ScriptLog& SceneLog() = 0;
    // What a load of the scene log restarts its scene through.
    virtual ScriptLogHost& SceneLogHost() = 0;
    // The route over the system flags ("SP%03d" flags and the chapter).
    virtual SceneRouteContext& Route() = 0;
};

class RouteMap : public menuBase {
public:
    static constexpr int kPreviousPage = 0;
    static constexpr int kNextPage = 1;
    static constexpr int kBackButton = 2;
    static constexpr int kFirstPoint = 3;  // button index of point 0
    static constexpr int kMaxPoints = 25;
    static constexpr int kFirstPointNumber = 100;

    // Which points are available. kRouteFiles: a point whose route file
    // exists. kRouteFlags: a point whose "SP%03d" system flag is set, with the
    // current chapter's point marked. kNoFill: none.
    enum Fill { kNoFill, kRouteFlags, kRouteFiles };

    // Both hosts outlive the screen.
    RouteMap(ScreenHost* host, RouteMapHost* routeHost);

    // The base's device reset and Destroy serve as they are: the click map
    // and every sprite of the page are the base's.
    int Create() override;
    void DrawContents() override;
    int OnCommand(int index) override;

    void SetFill(Fill fill) { fill_ = fill; }
    int GetPage() const { return page_; }
    int GetPointCount() const { return pointCount_; }
    bool IsAvailable(int point) const { return point >= 0 && point < pointCount_ && available_[point]; }
    // The button index of the marked point, 0 when none.
    int GetCurrentPoint() const { return currentPoint_; }

    // The route file of a point number: "Save/RouteMap%d.DAT".
    static std::u16string RouteFileName(int number);
    // Writes the scene log into the point's route file anew (the folder is
    // made when missing); 1 when the whole file was written and stored, else
    // 0 and an older file stays as it was.
    int WriteRouteFile(int number);
    // Loads the point's route file into the scene log, which restores the
    // system flags and restarts the saved scene; 1 on success, else 0.
    int ReadRouteFile(int number);

protected:
    void Navigate(int direction) override;
    bool OnBack() override;

private:
    bool LoadPage();
    bool LayoutPage();
    void ReadRouteFlags();
    void ScanRouteFiles();
    int PointNumber(int point) const { return kFirstPointNumber + 100 * page_ + point; }

    RouteMapHost* routeHost_;
    Fill fill_ = kRouteFiles;
    int page_ = 0;
    int currentPoint_ = 0;
    int pointCount_ = 0;
    bool available_[kMaxPoints] = {};
    bool badgeShown_ = false;
    const ChipRect* pageChips_ = nullptr;
    std::u16string basePath_, chipPath_, mapStem_;
};
