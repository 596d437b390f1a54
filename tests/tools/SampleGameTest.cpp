// The sample game made by tools/make-sample-game: its content, checked file by file.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/EngineIni.h"
#include "core/IniText.h"
#include "core/Paths.h"
#include "core/RefObject.h"
#include "core/Resources.h"
#include "graphics/GlyphFont.h"
#include "graphics/Image.h"
#include "graphics/PixelFormat.h"
#include "packfile/FileSystem.h"
#include "packfile/PackFile.h"
#include "packfile/PackFormat.h"
#include "packfile/StreamLoader.h"
#include "movie/MovieReader.h"
#include "platform/win_files.h"
#include "script/MessageText.h"
#include "script/PictureLayer.h"
#include "script/Subtitle.h"
#include "shell/HitMap.h"
#include "platform/dsound.h"
#include "script/SoundClip.h"
#include "sound/DXSoundBase.h"
#include "sound/MediaSample.h"
#include "sound/OggVorbisSource.h"
#include "script/ScriptEntry.h"
#include "script/ScriptLoader.h"
#include "script/ScriptText.h"
#include "script/VariableTable.h"
#include "engine/SceneRoute.h"
#include "screens/ScreenFiles.h"
#include "tests/engine/SceneRouteFixture.h"
#include "tests/sound/SoundTestSupport.h"
#include "platform/win_text.h"
#include "platform/win_threads.h"
#include "tools/lib/ScreenTable.h"

namespace {

namespace fs = std::filesystem;

// The source and build trees come from the QM_SOURCE_DIR and QM_BINARY_DIR definitions; the
// maker's script, scene scripts and screens.table lie under kMakerDir.
const fs::path kSourceDir = QM_SOURCE_DIR;
const fs::path kBinaryDir = QM_BINARY_DIR;
const fs::path kMakerDir = kSourceDir / "tools" / "make-sample-game";

// Returns nullopt only when the file cannot be opened, so an empty file still reads as an empty
// string.
std::optional<std::string> ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Tools not built are left out of the stamp rather than failing it.
bool ToolBuilt(const char* name) { return fs::exists(kBinaryDir / "tools" / name); }

// What the maker reads: its sources and the tools it runs. The game is made again
// only when one of them changed.
std::string InputStamp() {
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::recursive_directory_iterator(kMakerDir)) {
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  for (const char* tool : {"make-screens", "make-pack", "make-font"}) {
    if (ToolBuilt(tool)) inputs.push_back(kBinaryDir / "tools" / tool);
  }
  // Sorting makes the stamp independent of the order the directory iteration yields.
  std::sort(inputs.begin(), inputs.end());
  std::ostringstream stamp;
  for (const auto& path : inputs) {
    // One line per input: path, size and write time; a change in any of them changes the stamp and
    // makes the game again.
    stamp << path.string() << ' ' << fs::file_size(path) << ' '
          << fs::last_write_time(path).time_since_epoch().count() << '\n';
  }
  return stamp.str();
}

// Runs the maker with the build tree and the game folder as arguments, both output streams into
// the log; std::system's status is zero on success.
int RunMaker(const fs::path& gameDir, const fs::path& log) {
  std::string command = "bash '" + (kMakerDir / "make-sample-game.sh").string() + "' '" + kBinaryDir.string() +
                        "' '" + gameDir.string() + "' >'" + log.string() + "' 2>&1";
  return std::system(command.c_str());
}

// dir is the game folder, made tells whether a usable game exists, log holds the last make's
// output for failure messages.
struct MadeGame {
  fs::path dir;
  bool made = false;
  std::string log;
};

// The tests run as separate processes; the first one makes the game under a lock and
// the others reuse it.
const MadeGame& Game() {
  // Built once per process by a static initialiser; every test of the process shares the result.
  static const MadeGame game = [] {
    MadeGame result;
    fs::path root = kBinaryDir / "sample-game-test";
    fs::create_directories(root);
    result.dir = root / "game";
    // When the lock file cannot be opened the work goes on unlocked.
    int lock = ::open((root / "lock").c_str(), O_CREAT | O_RDWR, 0644);
    // Blocks while another test process holds the lock, so only one process makes the game and the
    // rest see the finished result.
    if (lock >= 0) ::flock(lock, LOCK_EX);
    std::string stamp = InputStamp();
    // Reuse needs both a stamp equal to the current inputs and an existing game folder.
    if (ReadWhole(root / "stamp").value_or("") == stamp && fs::exists(result.dir)) {
      result.made = true;
    } else {
      // The stamp is removed before making, so a failed or interrupted make never leaves a stamp
      // that matches a half-made game.
      fs::remove(root / "stamp");
      result.made = RunMaker(result.dir, root / "make.log") == 0;
      // The stamp is written only after the maker succeeded.
      if (result.made) std::ofstream(root / "stamp", std::ios::binary) << stamp;
    }
    // The log is read even when the game is reused; it is then the log of the make that produced
    // it.
    result.log = ReadWhole(root / "make.log").value_or("");
    if (lock >= 0) {
      ::flock(lock, LOCK_UN);
      ::close(lock);
    }
    return result;
  }();
  return game;
}

// A fatal assertion that returns from the enclosing function, so it belongs at the top of a test
// body; the failure message carries the maker's log.
#define REQUIRE_GAME() ASSERT_TRUE(Game().made) << "make-sample-game.sh failed:\n" << Game().log

// The value of [key]="value" in a settings text, read by the engine's settings reader.
std::string SettingIn(std::u16string_view text, const std::string& key) {
  std::u16string value;
  // The key is built as [key]=" so that, for key "File", the text is searched for [File]=" and the
  // value up to the closing quote is returned, empty if absent.
  IniText::GetString(&value, text, u"[" + win::Utf8ToWide(key) + u"]=\"", u"");
  return win::WideToUtf8(value);
}

std::string EngineSetting(const std::string& key) {
  // The engine settings are loaded on each call; their load result is not checked here.
  LoadEngineIni();
  return SettingIn(EngineIniText(), key);
}

// The pack names of the built-in engine settings, in their order.
std::vector<std::string> BuiltInPacks() {
  LoadEngineIni();
  std::u16string_view ini = EngineIniText();
  std::vector<std::string> packs;
  // [FileNum] bounds the loop; it also stops early when no further [File] key is found.
  int count = IniText::GetInt(ini, u"[FileNum]=\"", 0);
  for (size_t from = 0; static_cast<int>(packs.size()) < count;) {
    size_t at = ini.find(u"[File]=\"", from);
    if (at == std::u16string_view::npos) break;
    // Passing the text from this occurrence on makes the first [File] key in the searched text
    // this one, not an earlier one.
    packs.push_back(SettingIn(ini.substr(at), "File"));
    // Starting the next search one past this match finds the following [File] key.
    from = at + 1;
  }
  return packs;
}

// The game folder as the engine's pack file system sees it: the program directory is
// the game folder, and the engine's own start-up opens the packs there.
void OpenGamePacks() {
  // Runs once per process; when the game was not made it stays false and later file opens simply
  // fail.
  static const bool started = [] {
    if (!Game().made) return false;
    // Program and data directories are both the absolute game folder in the engine's backslash
    // form, ending in a backslash.
    std::u16string dir = win::FromSystemPath(fs::absolute(Game().dir).string()) + u"\\";
    SetDirectoriesForTest(dir, dir);
    LoadEngineIni();
    // The file system counts as started only when InitFileSystem returns 1.
    return InitFileSystem() == 1;
  }();
  (void)started;
}

// The loader thread ends before the process does, as at the engine's shutdown.
class GamePacksEnvironment : public ::testing::Environment {
 public:
  // The stream loader thread is stopped before the packs it may still read from are released.
  void TearDown() override {
    StopStreamLoader();
    ReleasePackFiles();
  }
};
::testing::Environment* const kGamePacksEnvironment =
    ::testing::AddGlobalTestEnvironment(new GamePacksEnvironment);

// Pictures of scenes, movies and sounds reach the engine as streams; everything else
// is read whole.
bool IsStreamed(const std::string& path) {
  // A suffix test on the game path.
  auto endsWith = [&](const char* suffix) {
    size_t n = std::char_traits<char>::length(suffix);
    return path.size() >= n && path.compare(path.size() - n, n, suffix) == 0;
  };
  // Ogg sounds, WMV movies and every path under Event1/ are streamed; rfind from position 0 is a
  // prefix test.
  return endsWith(".ogg") || endsWith(".wmv") || path.rfind("Event1/", 0) == 0;
}

template <class File>
std::optional<std::string> ReadAllAndRelease(File* file) {
  // A file that failed to open gives nullopt.
  if (!file) return std::nullopt;
  // Reads the whole file in one Read of its reported size; the file is released before the length
  // check, and a short read gives nullopt.
  std::string bytes(static_cast<size_t>(file->GetSize()), '\0');
  uint32_t got = file->Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
  file->Release();
  if (got != bytes.size()) return std::nullopt;
  return bytes;
}

// A game file by its game path ("System/Title/Title.png", UTF-8), opened the way the
// engine opens it: OpenStreamFile for streamed media, OpenFile for the rest.
std::optional<std::string> ReadGameFile(const std::string& path) {
  OpenGamePacks();
  std::u16string wide = win::Utf8ToWide(path);
  // Streamed media go through OpenStreamFile, everything else through OpenFile, as the engine
  // opens them.
  if (IsStreamed(path)) return ReadAllAndRelease(OpenStreamFile(wide, 0));
  return ReadAllAndRelease(OpenFile(wide));
}

// ----- settings ----------------------------------------------------------------------------

std::string GameSetting(const std::string& file, const std::string& key) {
  auto text = ReadGameFile(file);
  std::u16string wide;
  // Empty when the file is missing or its bytes do not convert from the ANSI code page.
  return text && win::AnsiToWide(*text, &wide) ? SettingIn(wide, key) : "";
}

std::string ScriptPath(const std::string& scene) {
  // The script folder is read from the settings file that the engine's FILMEngine key names; with
  // folder F, scene 01-00/01-00-B02 maps to F + "01-00/01-00-B02.txt".
  return GameSetting(EngineSetting("FILMEngine"), "ScriptFolder") + scene + ".txt";
}

// ----- scene scripts -----------------------------------------------------------------------

const std::map<std::string, size_t> kArgumentCounts = {
    {"[PrintText]", 4}, {"[PlayBgm]", 3}, {"[PlayMovie]", 4}, {"[CreateBG]", 4}, {"[PlayVoice]", 5},
    {"[PlaySe]", 4},    {"[BlackFade]", 3}, {"[WhiteFade]", 3}, {"[SetSELECT]", 4}, {"[SkipFRAME]", 1},
    {"[MoveSom]", 3},   {"[Next]", 1},      {"[Exit]", 1}};

// Parses "mm:ss:ff" at 24 frames a second: "01:02:03" gives (1 * 60 + 2) * 24 + 3 = 1491; seconds
// of 60 or more and frames of 24 or more are rejected.
std::optional<int> TimecodeFrames(const std::string& t) {
  // digits reads two characters; the size check earlier in the same condition guarantees eight
  // characters before any call.
  auto digits = [&](size_t at) { return std::isdigit(static_cast<unsigned char>(t[at])) &&
                                        std::isdigit(static_cast<unsigned char>(t[at + 1])); };
  if (t.size() != 8 || t[2] != ':' || t[5] != ':' || !digits(0) || !digits(3) || !digits(6)) return std::nullopt;
  int mm = std::stoi(t.substr(0, 2)), ss = std::stoi(t.substr(3, 2)), ff = std::stoi(t.substr(6, 2));
  if (ss >= 60 || ff >= 24) return std::nullopt;
  return (mm * 60 + ss) * 24 + ff;
}

// Converts ANSI script bytes to UTF-16; whether the conversion succeeded is not checked.
std::u16string Wide(const std::string& ansi) {
  std::u16string wide;
  win::AnsiToWide(ansi, &wide);
  return wide;
}

struct Scene {
  std::string name;
  std::vector<ScriptEntry> entries;
  // Null for a scene without entries.
  const ScriptEntry* Last() const { return entries.empty() ? nullptr : &entries.back(); }
  // The first well-formed [SetSELECT] decides: a third argument of "NULL" means one choice,
  // anything else two; no such entry means none.
  int ChoiceCount() const {
    for (const auto& e : entries) {
      if (e.command == "[SetSELECT]" && e.arguments.size() == 4) return e.arguments[2] == "NULL" ? 1 : 2;
    }
    return 0;
  }
};

// A scene as the engine's script loader reads it: [ScriptFolder] + name + ".txt" from
// the packs, on its loader thread, polled for a bounded time.
std::optional<Scene> LoadScene(const std::string& name) {
  OpenGamePacks();
  SetFrameRate();
  // Fresh, empty flag tables for each load, so scenes loaded one after another see no flags from
  // each other.
  RefPtr<VariableTable> globalFlags(new VariableTable()), systemFlags(new VariableTable());
  ScriptLoader loader;
  loader.SetSources(globalFlags.Get(), systemFlags.Get(),
                    win::Utf8ToWide(GameSetting(EngineSetting("FILMEngine"), "ScriptFolder")));
  if (!loader.Load(win::Utf8ToWide(name).c_str(), 0)) return std::nullopt;
  std::uint32_t start = win::timeGetTime();
  int result = 0;
  while ((result = loader.PollLoad()) == 0 && win::timeGetTime() - start < 10000) win::Sleep(1);
  // Failure and timeout both give nullopt; only 1 means the entries are ready.
  if (result != 1) return std::nullopt;
  return Scene{name, loader.GetEntries()};
}

// The scene scripts of the sample, by scene name, from the maker's sources; the game's
// own bytes of each are read through the packs.
std::vector<std::string> AllScenes() {
  std::vector<std::string> names;
  fs::path root = kMakerDir / "scripts";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().extension() == ".txt") {
      // Names are relative to the scripts folder with forward slashes, and the four characters of
      // ".txt" are cut: "01-00/01-00-A35.txt" becomes "01-00/01-00-A35".
      std::string name = fs::relative(entry.path(), root).generic_string();
      names.push_back(name.substr(0, name.size() - 4));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// ----- files that the game names ---------------------------------------------------------------

std::set<std::string> FilesTheScreensName() {
  std::set<std::string> files;
  // The screen files are collected as UTF-8 so they compare with the other game paths.
  for (const std::u16string& path : ListScreenFiles()) files.insert(win::WideToUtf8(path));
  // The system sounds that the menu bar and the screens' runners play.
  files.insert("SE/Sys/03.ogg");
  files.insert(win::WideToUtf8(u"SE/Sys/感情値UP02.ogg"));
  files.insert(win::WideToUtf8(u"SE/Sys/カーソルキャンセル音.ogg"));
  return files;
}

// Entries with an unknown command or the wrong number of arguments name no file.
std::set<std::string> FilesTheScriptsName(const Scene& scene) {
  std::set<std::string> files;
  std::string newestPicture;
  for (const auto& e : scene.entries) {
    auto count = kArgumentCounts.find(e.command);
    if (count == kArgumentCounts.end() || e.arguments.size() != count->second) continue;
    // The picture most recently created is remembered, because the voice frames below are named
    // after it.
    if (e.command == "[CreateBG]") files.insert(newestPicture = e.arguments[2] + ".png");
    if (e.command == "[PlayMovie]") files.insert(e.arguments[1] + ".wmv");
    if (e.command == "[PlaySe]") files.insert(e.arguments[2] + ".ogg");
    if (e.command == "[PlayBgm]") {
      // One music name stands for its two parts, the intro and the loop.
      files.insert(e.arguments[1] + "_int.ogg");
      files.insert(e.arguments[1] + "_loop.ogg");
    }
    if (e.command == "[PlayVoice]") {
      files.insert(e.arguments[1] + ".ogg");
      // A voice before any [CreateBG] names no mouth frames.
      if (!newestPicture.empty()) {
        // The frames are the picture's name without ".png" plus the character from the fourth
        // argument: picture "Event1/P.png" and character "C" give "Event1/PC.A.png", ".B.png" and
        // ".C.png".
        std::string stem = newestPicture.substr(0, newestPicture.size() - 4) + e.arguments[3];
        for (const char* frame : {".A.png", ".B.png", ".C.png"}) files.insert(stem + frame);
      }
    }
  }
  return files;
}

// Script arguments are ANSI bytes; converting them to UTF-8 lets them join the set of UTF-8 paths.
std::string AnsiPathToUtf8(const std::string& ansi) { return win::WideToUtf8(Wide(ansi)); }

// Every file that the settings, the scripts and the screens name, by game path (UTF-8).
std::set<std::string> NamedFiles() {
  std::set<std::string> named = FilesTheScreensName();
  named.insert("Script/Start.txt");
  // Each of these engine settings names a settings file by its game path.
  for (const char* key : {"DXGraphicBase", "DXSoundBase", "FILMEngine"}) named.insert(EngineSetting(key));
  named.insert(ScriptPath(GameSetting("Script/Start.txt", "StartScript")));
  named.insert(GameSetting("Script/Start.txt", "TitleBGM") + ".ogg");
  named.insert("System/System/FONTDATA.DAT");
  for (const auto& name : AllScenes()) {
    named.insert(ScriptPath(name));
    // Scenes the loader cannot read add only their script path; their files are not collected.
    if (auto scene = LoadScene(name)) {
      for (const auto& file : FilesTheScriptsName(*scene)) named.insert(AnsiPathToUtf8(file));
    }
  }
  return named;
}

// Builds NamedFiles afresh on every call, loading every scene again, and keeps the paths that end
// in suffix.
std::vector<std::string> NamedFilesEndingIn(const std::string& suffix) {
  std::vector<std::string> paths;
  for (const auto& path : NamedFiles()) {
    if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
      paths.push_back(path);
    }
  }
  return paths;
}

TEST(SampleGame, EveryFileThatTheGameNamesOpensThroughThePacks) {
  REQUIRE_GAME();
  OpenGamePacks();
  ASSERT_FALSE(GameSetting("Script/Start.txt", "StartScript").empty());
  auto named = NamedFiles();
  // The lower bound keeps the check from passing on a set that collection left almost empty.
  EXPECT_GT(named.size(), 90u);
  for (const auto& file : named) EXPECT_TRUE(ReadGameFile(file)) << "missing: " << file;
}

// Streamed media lie raw in the packs (the engine cannot stream a compressed entry),
// everything else is compressed; the voices take two volumes and the patch pack
// replaces one scene.
TEST(SampleGame, PackLayoutExercisesThePackFileSystem) {
  REQUIRE_GAME();
  OpenGamePacks();
  std::set<std::string> volumes;
  for (const auto& path : NamedFiles()) {
    std::u16string wide = win::Utf8ToWide(path);
    // Finds which pack volume answers for the path and how the entry is stored there.
    auto locator = LocatePackedFile(wide, -1);
    if (path.rfind("Graphic/", 0) == 0) {
      // Files under Graphic/ must lie in no built-in pack; they are left out of the volume and
      // storage checks.
      EXPECT_FALSE(locator) << path << " lies in no pack of the built-in list";
      continue;
    }
    ASSERT_TRUE(locator) << path << " is not in a pack";
    // Collects the volume path of every located file, for the checks after the loop.
    volumes.insert(win::WideToUtf8(locator->GetVolumePath()));
    if (IsStreamed(path)) {
      EXPECT_TRUE(PACKFILE::IsRawTag(locator->GetStorageTag())) << path << " is streamed but stored compressed";
    } else {
      EXPECT_EQ(locator->GetStorageTag(), PACKFILE::kTagDeflate) << path << " is stored raw";
    }
  }
  auto hasVolume = [&](const std::string& ending) {
    return std::any_of(volumes.begin(), volumes.end(), [&](const std::string& v) {
      return v.size() >= ending.size() && v.compare(v.size() - ending.size(), ending.size(), ending) == 0;
    });
  };
  // Each built-in pack name plus ".GPK" must be the volume of at least one named file.
  for (const auto& pack : BuiltInPacks()) EXPECT_TRUE(hasVolume(pack + ".GPK")) << pack << " answers for no file";
  EXPECT_EQ(BuiltInPacks().size(), 8u);
  EXPECT_TRUE(hasVolume("Voice1.GPK")) << "no voice in volume 0";
  // Matching by suffix keeps the volumes apart: "Voice1.GPK1" does not end in "Voice1.GPK", and
  // "Script.GPK.000" does not end in "Script.GPK".
  EXPECT_TRUE(hasVolume("Voice1.GPK1")) << "no voice in an extra volume";
  EXPECT_TRUE(hasVolume("Script.GPK.000")) << "the patch pack answers for no scene";
  EXPECT_TRUE(hasVolume("Script.GPK")) << "the main script pack answers for no scene";
}

// ----- pictures ------------------------------------------------------------------------------

// A picture decoded by the engine's Image from the file the engine would open.
RefPtr<Image> LoadPicture(const std::string& path) {
  OpenGamePacks();
  RefPtr<Image> image(new Image());
  std::u16string wide = win::Utf8ToWide(path);
  bool ok = false;
  if (IsStreamed(path)) {
    StreamFile* file = OpenStreamFile(wide, 0);
    // The file is released after decoding whether or not the decode succeeded.
    ok = image->LoadPNG(file);
    if (file) file->Release();
  } else {
    InputFile* file = OpenFile(wide);
    ok = image->LoadPNG(file);
    if (file) file->Release();
  }
  // Null when the decode fails or the picture does not come out as A8R8G8B8.
  return ok && image->GetFormat() == static_cast<int32_t>(PixelFormat::A8R8G8B8) ? image : RefPtr<Image>();
}

std::vector<qm::tools::TableScreen> ScreenTable() {
  std::vector<qm::tools::TableScreen> screens;
  std::string error;
  // A parse failure is reported without stopping the test, and whatever was parsed is returned.
  EXPECT_TRUE(qm::tools::ParseScreenTable(ReadWhole(kMakerDir / "screens.table").value_or(""), screens, error))
      << error;
  return screens;
}

TEST(SampleGame, PicturesDecodeWithTheEngineImageAndHaveTheirSizes) {
  REQUIRE_GAME();
  std::map<std::string, std::pair<int, int>> chipNeeds;
  for (const auto& screen : ScreenTable()) {
    if (screen.chip.path.empty()) continue;
    // For each chip picture, the furthest right and bottom edge of its boxes over all screens: a
    // box at x 600 with width 150 needs a width of at least 750.
    auto& need = chipNeeds[screen.chip.path];
    for (const auto& box : screen.chipBoxes) {
      need.first = std::max(need.first, static_cast<int>(box.rect.x + box.rect.w));
      need.second = std::max(need.second, static_cast<int>(box.rect.y + box.rect.h));
    }
  }
  auto pictures = NamedFilesEndingIn(".png");
  // Requiring more than 30 pictures keeps the loop from passing on an almost empty list.
  ASSERT_GT(pictures.size(), 30u);
  for (const auto& path : pictures) {
    RefPtr<Image> image = LoadPicture(path);
    ASSERT_TRUE(image) << path << " does not decode";
    struct { int width, height; } png = {image->GetWidth(), image->GetHeight()};
    // Scene pictures are 800 x 452, chip pictures cover their boxes, the menu bar is 800 x 75,
    // ChapView is 600 x 1960, and every other picture is 800 x 450.
    if (path.rfind("Event1/", 0) == 0) {
      EXPECT_TRUE(png.width == 800 && png.height == 452) << path;
    } else if (chipNeeds.count(path)) {
      EXPECT_TRUE(png.width >= chipNeeds[path].first && png.height >= chipNeeds[path].second) << path;
    } else if (path == "System/MenuBar/MenuBar.png") {
      EXPECT_TRUE(png.width == 800 && png.height == 75) << path;
    } else if (path == "Graphic/ChapView.png") {
      EXPECT_TRUE(png.width == 5 * 120 && png.height == 5 * 4 * 98) << path;
    } else {
      EXPECT_TRUE(png.width == 800 && png.height == 450) << path;
    }
  }
}

// A character's mouth frames, as the engine's picture layer takes them: the layer caches a
// character only when its ".A", ".B" and ".C" frames decode and have their picture's size,
// and finds the mouth as the first opaque run of a frame and the rows below its first
// pixel, so each frame's mouth must be one full rectangle, the same in all three.
TEST(SampleGame, MouthFramesHoldOneRectangleAtTheSamePlace) {
  REQUIRE_GAME();
  OpenGamePacks();
  const auto pictures = NamedFilesEndingIn(".png");
  int characters = 0;
  for (const auto& path : NamedFilesEndingIn(".A.png")) {
    ++characters;
    // The frames are named by their picture's name and the character's.
    const std::string base = path.substr(0, path.size() - 6);
    std::string picture;
    for (const auto& candidate : pictures) {
      const std::string stem = candidate.substr(0, candidate.size() - 4);
      // The longest named picture stem that is a strict prefix wins, so a shorter stem that
      // happens to be a prefix does not claim the frames: stem "Event1/P" and base "Event1/PC"
      // leave character "C".
      if (stem.size() < base.size() && base.compare(0, stem.size(), stem) == 0 && stem.size() > picture.size())
        picture = stem;
    }
    ASSERT_FALSE(picture.empty()) << path << " belongs to no picture";
    const std::u16string character = win::Utf8ToWide(base.substr(picture.size()));
    RefPtr<PictureLayer> layer(new PictureLayer(0, 1.0f, 100));
    ASSERT_TRUE(layer->Load(win::Utf8ToWide(picture)));
    layer->SetCharacter(character);
    // Waits for the layer's load before asking whether it took the character's frames.
    layer->WaitForLoad();
    ASSERT_TRUE(layer->IsLoaded()) << picture;
    EXPECT_TRUE(layer->IsCharacterCached(character)) << path << ": the picture layer refuses the frames";

    std::optional<PictureLayer::MouthRect> first;
    for (const char* frame : {".A.png", ".B.png", ".C.png"}) {
      const std::string name = base + frame;
      RefPtr<Image> png = LoadPicture(name);
      ASSERT_TRUE(png) << name << " does not decode";
      const PictureLayer::MouthRect mouth = PictureLayer::FindMouthRect(*png);
      ASSERT_GT(mouth.width * mouth.height, 0) << name << " has no mouth";
      int opaque = 0;
      for (int y = 0; y < png->GetHeight(); ++y) {
        const uint8_t* row = png->GetBits() + static_cast<ptrdiff_t>(y) * png->GetPitch();
        for (int x = 0; x < png->GetWidth(); ++x) {
          const uint8_t alpha = row[x * 4 + 3];
          if (alpha == 0) continue;
          // Alpha may only be 0 or 255, so the mouth is opaque pixels only.
          EXPECT_EQ(alpha, 255) << name << " at " << x << "," << y;
          ++opaque;
          EXPECT_TRUE(x >= mouth.left && x < mouth.left + mouth.width && y >= mouth.top &&
                      y < mouth.top + mouth.height)
              << name << ": opaque at " << x << "," << y << " outside the mouth the engine finds";
        }
      }
      // Every opaque pixel lies inside the rectangle and their count equals its area, so the
      // rectangle is completely filled.
      EXPECT_EQ(opaque, mouth.width * mouth.height) << name << " is not one rectangle";
      if (!first) first = mouth;
      // All three frames must give the rectangle of the first.
      EXPECT_TRUE(mouth == *first) << name << " holds its mouth elsewhere";
    }
  }
  // The sample holds exactly two characters with mouth frames.
  EXPECT_EQ(characters, 2);
}

// ----- sound and movie -------------------------------------------------------------------------

bool IsMusicPart(const std::string& path) {
  for (const std::string suffix : {"_int.ogg", "_loop.ogg"}) {
    if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return true;
    }
  }
  return false;
}

// Every Ogg file but the parts of scene music decodes from its pack stream with the
// engine's Vorbis decoder, in the primary buffer's format, from its start to its end.
TEST(SampleGame, OggFilesDecodeWithTheEngineVorbisSource) {
  REQUIRE_GAME();
  OpenGamePacks();
  auto files = NamedFilesEndingIn(".ogg");
  ASSERT_GT(files.size(), 15u);
  for (const auto& path : files) {
    // Music parts are checked by playing them through a StreamClip in their own test.
    if (IsMusicPart(path)) continue;
    SCOPED_TRACE(path);
    StreamFile* stream = OpenStreamFile(win::Utf8ToWide(path), 0);
    ASSERT_NE(stream, nullptr);
    RefPtr<OggVorbisSource> source(new OggVorbisSource());
    ASSERT_TRUE(source->Open(stream));
    stream->Release();
    // One pass, so GetNextSample ends at the end of the stream instead of looping.
    source->SetLoopCount(1);
    ASSERT_TRUE(source->WaitPrepared());
    const dsound::WAVEFORMATEX* format = nullptr;
    ASSERT_TRUE(source->GetFormat(&format));
    EXPECT_EQ(format->nChannels, 2);
    EXPECT_EQ(format->nSamplesPerSec, 44100u);
    EXPECT_EQ(format->wBitsPerSample, 16);
    std::int64_t duration = 0;
    EXPECT_TRUE(source->GetDuration(&duration));
    EXPECT_GT(duration, 0);
    std::int64_t bytes = 0;
    RefPtr<MediaSample> sample;
    while (source->GetNextSample(&sample)) {
      std::int32_t length = 0;
      sample->GetLength(&length);
      bytes += length;
    }
    EXPECT_TRUE(source->IsEnd());
    // Four bytes per stereo 16-bit frame at 44100 Hz: 176400 bytes make one second.
    double seconds = static_cast<double>(bytes) / (44100.0 * 4);
    EXPECT_GT(seconds, 0.05);
    // Duration counts 24ths of a second, so the decoded seconds times 24 must lie within two units
    // of it.
    EXPECT_NEAR(seconds * 24, static_cast<double>(duration), 2.0) << "decoded length differs from the stream's";
  }
}

// One pass of a music part as the engine's decoder gives it.
std::vector<std::int16_t> DecodeMusicPart(const std::string& path) {
  std::vector<std::int16_t> out;
  StreamFile* stream = OpenStreamFile(win::Utf8ToWide(path), 0);
  // An unopened stream or source gives an empty result.
  if (!stream) return out;
  RefPtr<OggVorbisSource> source(new OggVorbisSource());
  const bool opened = source->Open(stream);
  stream->Release();
  if (!opened) return out;
  source->SetLoopCount(1);
  RefPtr<MediaSample> sample;
  while (source->GetNextSample(&sample)) {
    const std::uint8_t* bytes = nullptr;
    std::int32_t length = 0;
    sample->GetBuffer(&bytes);
    sample->GetLength(&length);
    const auto* first = reinterpret_cast<const std::int16_t*>(bytes);
    // length counts bytes; length / 2 interleaved 16-bit samples are appended.
    out.insert(out.end(), first, first + length / 2);
  }
  return out;
}

// Scene music plays as the engine plays it: a StreamClip opened with the "_loop" and
// "_int" names, on the game's sound settings, mixed by hand. The intro sounds first and
// the loop follows it without a gap; the loop comes round again after its end.
TEST(SampleGame, SceneMusicPlaysItsIntroThenItsLoopThroughAStreamClip) {
  REQUIRE_GAME();
  OpenGamePacks();
  auto loops = NamedFilesEndingIn("_loop.ogg");
  ASSERT_EQ(loops.size(), 2u);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // Manual mixing is switched on only around Init, the same steps SoundBaseFixture::StartSoundBase
  // takes, so the device is mixed by hand through MixFromFirstSound.
  dsound::SetManualMixing(true);
  ASSERT_TRUE(DXSoundBase::Init());
  dsound::SetManualMixing(false);
  for (const auto& loopPath : loops) {
    SCOPED_TRACE(loopPath);
    const std::string stem = loopPath.substr(0, loopPath.size() - std::strlen("_loop.ogg"));
    const auto intro = DecodeMusicPart(stem + "_int.ogg");
    const auto loop = DecodeMusicPart(loopPath);
    ASSERT_FALSE(intro.empty());
    ASSERT_FALSE(loop.empty());
    // The intro, the loop, and the loop's first half second again.
    std::vector<std::int16_t> expected(intro);
    expected.insert(expected.end(), loop.begin(), loop.end());
    // 44100 interleaved samples are 22050 stereo frames.
    expected.insert(expected.end(), loop.begin(), loop.begin() + std::min<std::size_t>(loop.size(), 44100));

    StreamClip clip(0, 100000);
    ASSERT_TRUE(clip.Open(win::Utf8ToWide(stem + "_loop"), win::Utf8ToWide(stem + "_int"), true));
    // The exact comparison below requires volume 0 to leave the samples unscaled.
    clip.SetVolume(0);
    ASSERT_TRUE(clip.PlayAt(0));
    // The first sounding sample, rounded down to an even index, is the left channel of the first
    // sounding frame, the frame boundary MixFromFirstSound also starts on: a first nonzero sample
    // at 7 gives 6.
    const std::size_t from = static_cast<std::size_t>(std::find_if(expected.begin(), expected.end(),
                                                                   [](std::int16_t x) { return x != 0; }) -
                                                      expected.begin()) & ~std::size_t{1};
    ASSERT_LT(from, intro.size()) << "the intro is silent";
    // Samples divided by two give the frames to mix.
    const std::vector<std::int16_t> out = soundtest::MixFromFirstSound((expected.size() - from) / 2);
    clip.Stop();
    ASSERT_GE(out.size(), expected.size() - from) << "the music never played to its end";
    // The assertion above makes out at least as long as the compared range, as this three-iterator
    // mismatch needs.
    const auto mismatch = std::mismatch(expected.begin() + static_cast<std::ptrdiff_t>(from), expected.end(),
                                        out.begin());
    EXPECT_EQ(mismatch.first, expected.end())
        << "differs at sample " << (mismatch.first - expected.begin()) << " of " << expected.size()
        << " (intro " << intro.size() << ")";
  }
  // Init and Term are paired within this test, so no sound base is left running after it.
  DXSoundBase::Term();
}

// The movie opens from its pack stream with the engine's movie reader and delivers
// every frame of its five seconds at 800 x 452.
TEST(SampleGame, MovieDecodesWithTheEngineMovieReader) {
  REQUIRE_GAME();
  OpenGamePacks();
  auto movies = NamedFilesEndingIn(".wmv");
  ASSERT_EQ(movies.size(), 1u);
  StreamFile* stream = OpenStreamFile(win::Utf8ToWide(movies[0]), 524288);
  ASSERT_NE(stream, nullptr);
  RefPtr<MovieReader> reader(new MovieReader());
  // RGB32 gives four bytes per pixel, so each frame must be 800 * 452 * 4 = 1,446,400 bytes.
  ASSERT_TRUE(reader->SetVideoSubtype(wmf::MEDIASUBTYPE_RGB32));
  bool opened = reader->Open(stream);
  stream->Release();
  ASSERT_TRUE(opened);
  const wmf::VIDEOINFOHEADER* info = nullptr;
  ASSERT_TRUE(reader->GetVideoInfo(&info));
  EXPECT_EQ(info->bmiHeader.biWidth, 800);
  // The bitmap height's sign gives the row order, so only its size is checked.
  EXPECT_EQ(std::abs(info->bmiHeader.biHeight), 452);
  std::uint64_t duration = 0;
  ASSERT_TRUE(reader->GetDuration(&duration));
  // Duration is in 100-nanosecond units: 50,000,000 is five seconds.
  EXPECT_NEAR(static_cast<double>(duration) / 1e7, 5.0, 0.2);
  int frames = 0;
  std::uint64_t last = 0;
  RefPtr<MovieSample> sample;
  // At most 1000 frames, so a reader that never ends cannot hang the test.
  while (frames < 1000 && reader->GetNextSample(0, &sample)) {
    win::BYTE* bytes = nullptr;
    win::DWORD length = 0;
    ASSERT_EQ(sample->GetBuffer()->GetBufferAndLength(&bytes, &length), win::S_OK);
    EXPECT_EQ(length, 800u * 452u * 4u);
    if (frames > 0) {
      EXPECT_GT(sample->GetTime(), last);
    }
    last = sample->GetTime();
    ++frames;
  }
  EXPECT_TRUE(reader->IsEndOfStream());
  // Five seconds at 24 frames a second make 120 frames.
  EXPECT_EQ(frames, 5 * 24);
  reader->Close();
}

// ----- scripts -------------------------------------------------------------------------------

// Each script line is blank, a comment, or one command line in the exact grammar:
// [Command]="argument, argument" with ", " between arguments and nothing but an
// optional comment after the closing quote. The engine's own reading of the file
// must give the same entries, so no line is skipped.
TEST(SampleGame, ScriptsParseWithTheEngineAndPassStrictGrammarCheck) {
  REQUIRE_GAME();
  SetFrameRate();
  auto scenes = AllScenes();
  ASSERT_GE(scenes.size(), 9u);
  std::set<std::string> used;
  // The message window in the 800 x 450 layout, with ruby, drawing no glyphs.
  struct : SubtitleHost {
    SubtitleInput GetInput() override { return {}; }
    bool IsAutoMode() override { return false; }
    bool IsRubyEnabled() override { return true; }
    bool GetTextView() override { return true; }
    GlyphFont* GetGlyphFont() override { return nullptr; }
  } host;
  Subtitle window(&host);
  // The window is reference-counted; this AddRef is paired with the Release at the end of the
  // test.
  window.AddRef();
  for (const auto& name : scenes) {
    SCOPED_TRACE(name);
    auto read = ReadGameFile(ScriptPath(name));
    ASSERT_TRUE(read);
    std::string bytes = *read;
    // Each script must stay under 64 KiB.
    EXPECT_LT(bytes.size(), 65536u);
    std::string back;  // bad bytes would come back changed
    ASSERT_TRUE(win::WideToAnsi(Wide(bytes), &back) && back == bytes) << "not CP932 text";
    std::vector<ScriptEntry> strict;
    std::istringstream lines(bytes);
    std::string line;
    while (std::getline(lines, line)) {
      // Blank lines and lines starting with # are comments and yield no entry.
      if (line.empty() || line[0] == '#') continue;
      size_t eq = line.find("=\"");
      size_t close = eq == std::string::npos ? eq : line.find('"', eq + 2);
      // eq - 1 is at least 0 here, because the line starts with [ and eq must then lie past it.
      ASSERT_TRUE(line[0] == '[' && eq != std::string::npos && line[eq - 1] == ']' && close != std::string::npos)
          << "not a command line: " << line;
      // After the closing quote only blanks, optionally followed by a # comment, may follow.
      std::string rest = line.substr(close + 1);
      EXPECT_TRUE(rest.find_first_not_of(' ') == std::string::npos || rest[rest.find_first_not_of(' ')] == '#')
          << "text after the command: " << line;
      ScriptEntry entry{line.substr(0, eq), {}};
      std::string args = line.substr(eq + 2, close - eq - 2);
      // Arguments are split at each comma, and the two characters ", " are skipped: "a, b" gives
      // "a" and "b".
      for (size_t at = 0;;) {
        size_t comma = args.find(',', at);
        entry.arguments.push_back(args.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) break;
        EXPECT_EQ(args[comma + 1], ' ') << "no blank after a comma: " << line;
        at = comma + 2;
      }
      for (const auto& arg : entry.arguments) {
        // Blanks at an argument's edges show a doubled blank or a missing one.
        EXPECT_TRUE(arg.empty() || (arg.front() != ' ' && arg.back() != ' ')) << "blank around an argument: " << line;
      }
      strict.push_back(entry);
    }
    auto loaded = LoadScene(name);
    ASSERT_TRUE(loaded) << "the engine's loader cannot load it";
    const auto& engine = loaded->entries;
    // An equal count shows the engine neither skipped nor added a line.
    ASSERT_EQ(engine.size(), strict.size()) << "the engine skips or adds a line";
    int length = -1, lastStart = 0;
    for (size_t i = 0; i < strict.size(); ++i) {
      const auto& e = strict[i];
      EXPECT_EQ(engine[i].command, e.command);
      EXPECT_EQ(engine[i].arguments, e.arguments) << e.command;
      auto count = kArgumentCounts.find(e.command);
      ASSERT_NE(count, kArgumentCounts.end()) << "unknown command " << e.command;
      ASSERT_EQ(e.arguments.size(), count->second) << e.command;
      used.insert(e.command);
      // The first argument of every command is its start timecode and the last its end timecode.
      auto t0 = TimecodeFrames(e.arguments.front()), t1 = TimecodeFrames(e.arguments.back());
      ASSERT_TRUE(t0 && t1) << e.command << " has a bad timecode";
      // The engine's own timecode conversion must agree with the strict one.
      EXPECT_EQ(TimecodeToFrames(Wide(e.arguments.front())), static_cast<uint32_t>(*t0));
      EXPECT_LE(*t0, *t1) << e.command;
      // Starts may not go backwards, or the entry would hold back the one above it.
      EXPECT_GE(*t0, lastStart) << e.command << " starts before the entry above it and would hold it back";
      lastStart = *t0;
      bool ends = e.command == "[Next]" || e.command == "[Exit]";
      // Exactly one terminator, and it must be the last entry; its start is the scene's length.
      EXPECT_EQ(ends, i + 1 == strict.size()) << "[Next] or [Exit] must be the last entry, once";
      if (ends) length = *t0;
      if (e.command == "[PlaySe]") {
        EXPECT_TRUE(e.arguments[1].size() == 1 && e.arguments[1][0] >= '0' && e.arguments[1][0] <= '7');
      }
      if (e.command == "[MoveSom]") {
        EXPECT_TRUE(e.arguments[1].size() == 1 && e.arguments[1][0] >= '1' && e.arguments[1][0] <= '5');
      }
      if (e.command == "[PlayVoice]") {
        EXPECT_TRUE(e.arguments[2] == "0" || e.arguments[2] == "1");
      }
      if (e.command == "[PlayMovie]") {
        EXPECT_TRUE(e.arguments[2] == "0" || e.arguments[2] == "1");
      }
      if (e.command == "[BlackFade]" || e.command == "[WhiteFade]") {
        EXPECT_TRUE(e.arguments[1] == "IN" || e.arguments[1] == "OUT");
      }
      if (e.command == "[SetSELECT]") {
        for (size_t item : {1u, 2u}) {
          if (item == 2 && e.arguments[2] == "NULL") continue;
          size_t units = Wide(e.arguments[item]).size();
          // At 36 units each, at most eight UTF-16 units fit 320: 8 * 36 = 288, while 9 * 36 =
          // 324.
          EXPECT_TRUE(units > 0 && units * 36 <= 320) << "choice item does not fit its overlay: " << e.arguments[item];
        }
      }
      if (e.command == "[PrintText]") {
        std::u16string text = Wide(e.arguments[2]);
        size_t breaks = 0;
        // Counts the two-character sequence backslash n; one break at most allows two lines.
        for (size_t at = text.find(u"\\n"); at != std::u16string::npos; at = text.find(u"\\n", at + 2)) ++breaks;
        EXPECT_LE(breaks, 1u) << "more than two message lines";
        // Ruby brackets must pair up.
        EXPECT_EQ(std::count(text.begin(), text.end(), u'《'), std::count(text.begin(), text.end(), u'》'));
        MessageText message;
        message.SetMessageText(text);
        window.ClearText();
        const Subtitle::LayoutValues layout = window.GetLayout();
        // Each line goes into the message window as it would be drawn, and its width times the
        // layout scale must fit the window's width.
        for (int line = 0; line < MessageText::kLineCount; ++line) {
          EXPECT_EQ(message.GetRubyFlag(line), message.GetRuby(line).empty() ? 0 : 1);
          if (message.GetLine(line).empty()) continue;
          EXPECT_TRUE(window.AddLine(message.GetLine(line), message.GetRuby(line), message.GetRubyFlag(line) != 0));
          // The line as the message window draws it stays inside the window.
          EXPECT_LE(window.GetLineWidth(line) * layout.scale, static_cast<float>(layout.width))
              << "message line too long: " << e.arguments[2];
          // The ruby line's width is its length times the glyph advance, scaled the same way.
          EXPECT_LE(message.GetRuby(line).size() * Subtitle::kGlyphAdvance * layout.scale,
                    static_cast<float>(layout.width))
              << "ruby line too long: " << e.arguments[2];
        }
      }
    }
    // A scene without [Next] or [Exit] leaves length at -1.
    ASSERT_GE(length, 0) << "no [Next] or [Exit]";
    for (const auto& e : strict) {
      if (e.command == "[PlayBgm]") continue;  // music may play on into the next scene
      // No entry may end after the scene's terminator starts.
      EXPECT_LE(*TimecodeFrames(e.arguments.back()), length) << e.command << " outlasts the scene";
    }
  }
  // Every command of the argument table must appear in some scene.
  EXPECT_EQ(used.size(), kArgumentCounts.size()) << "the sample does not use every command";
  window.Release();
}

TEST(SampleGame, PatchPackSceneIsTheOneTheGameReads) {
  REQUIRE_GAME();
  auto scene = ReadGameFile(ScriptPath("01-00/01-00-B02"));
  ASSERT_TRUE(scene);
  // The patch pack's copy has the corrected spelling, so finding it and not the old one shows the
  // game reads the patched scene.
  EXPECT_NE(scene->find("shopping street"), std::string::npos);
  EXPECT_EQ(scene->find("shoping street"), std::string::npos);
}

// ----- the route -----------------------------------------------------------------------------

// The sample's scenes follow the engine's route table from the start script, under
// every answer that each scene's choice allows; the route state is carried along
// each path as the engine carries it in its system flags.
TEST(SampleGame, ChoicesFollowTheRouteTable) {
  REQUIRE_GAME();
  std::string start = GameSetting("Script/Start.txt", "StartScript");
  TestSceneRoute run;
  // Runs the start script's route step on a fresh route state; its resulting SCENE value is
  // checked next.
  SceneRouteSeek(run, win::Utf8ToWide(start), 0);
  ASSERT_EQ(run.Int(u"SCENE"), 83) << start;
  std::set<std::string> visited, ends;
  std::map<std::string, std::set<std::string>> successors;
  std::function<void(const std::string&, VariableTable&, int)> walk = [&](const std::string& name,
                                                                            VariableTable& state, int depth) {
    // ASSERT inside the lambda returns only from the lambda; the failure is still recorded for the
    // test.
    ASSERT_LT(depth, 20) << "the route loops";
    auto scene = LoadScene(name);
    ASSERT_TRUE(scene) << name << " is missing";
    visited.insert(name);
    ASSERT_TRUE(scene->Last());
    if (scene->Last()->command == "[Exit]") {
      ends.insert(name);
      return;
    }
    ASSERT_EQ(scene->Last()->command, "[Next]") << name;
    int choices = scene->ChoiceCount();
    // Two choices are followed under answers 0, 1 and -1, one choice under 0 and -1, and no choice
    // under -2.
    std::vector<int> answers = choices == 2 ? std::vector<int>{0, 1, -1}
                               : choices == 1 ? std::vector<int>{0, -1}
                                              : std::vector<int>{-2};
    for (int answer : answers) {
      TestSceneRoute route;
      // Each branch works on its own clone of the flags, so one answer's changes do not reach its
      // siblings.
      route.flags = state.Clone();
      route.answer = answer;
      std::string next = win::WideToUtf8(SceneRouteNext(route));
      ASSERT_FALSE(next.empty()) << name << " ends the route";
      successors[name].insert(next);
      // The walk goes on with the flags as this branch left them, as the engine carries them into
      // the next scene.
      walk(next, *route.flags, depth + 1);
    }
  };
  walk(start, *run.flags, 0);
  // The first choice scene leads to three scenes, the other to two.
  EXPECT_EQ(successors["01-00/01-00-J03"],
            (std::set<std::string>{"01-00/01-00-J04", "01-00/01-00-J05", "01-00/01-00-J06"}));
  EXPECT_EQ(successors["01-00/01-00-A35"], (std::set<std::string>{"01-00/01-00-A36", "01-00/01-00-A38"}));
  // The route has a single ending.
  EXPECT_EQ(ends, std::set<std::string>{"01-00/01-00-Q00"});
  auto all = AllScenes();
  std::set<std::string> expected(all.begin(), all.end());
  // Notice_0228 is reached by no route, so it is left out of the reachability check but still must
  // end properly.
  expected.erase("Notice_0228");
  EXPECT_EQ(visited, expected) << "a scene script is never reached";
  auto notice = LoadScene("Notice_0228");
  ASSERT_TRUE(notice);
  ASSERT_TRUE(notice->Last());
  EXPECT_TRUE(notice->Last()->command == "[Next]" || notice->Last()->command == "[Exit]");
}

// ----- click maps ----------------------------------------------------------------------------

// A click map loaded by the engine's HitMap from the packs; cells are read through its
// hit test with the back-buffer scale of the map's own size (one cell per pixel).
struct ClickMap {
  RefPtr<HitMap> map;
  int width = 0, height = 0;
  int At(int x, int y) const {
    // SetScale is a static setting; each lookup sets it to the map's own size, so one cell is one
    // pixel.
    HitMap::SetScale(width, height);
    // Looks up the centre of the cell in normalised coordinates: x 10 on a width of 800 gives 10.5
    // / 800.
    std::uint32_t id = map->HitTest((x + 0.5f) / static_cast<float>(width), (y + 0.5f) / static_cast<float>(height));
    // A point in no area gives -1.
    return id == HitMap::kNoArea ? -1 : static_cast<int>(id);
  }
};

std::optional<ClickMap> LoadClickMap(const std::string& path) {
  OpenGamePacks();
  InputFile* file = OpenFile(win::Utf8ToWide(path));
  RefPtr<HitMap> map(new HitMap());
  bool loaded = map->Load(file);
  // The file is released whether or not the map loaded.
  if (file) file->Release();
  if (!loaded) return std::nullopt;
  // Width and height are taken from the loaded map.
  return ClickMap{map, map->GetWidth(), map->GetHeight()};
}

TEST(SampleGame, ClickMapsAreWellFormedAndPutButtonsWhereTheChipsAre) {
  REQUIRE_GAME();
  for (const auto& screen : ScreenTable()) {
    for (const auto& variant : screen.maps) {
      SCOPED_TRACE(variant.path);
      auto map = LoadClickMap(variant.path);
      ASSERT_TRUE(map) << "missing or malformed";
      EXPECT_EQ(map->width, variant.width);
      EXPECT_EQ(map->height, variant.height);
      // Id 0 is allowed everywhere, besides the ids of the screen's areas.
      std::set<int> ids = {0};
      for (const auto& area : screen.areas) {
        ids.insert(area.id);
        const auto& r = area.rect;
        // The centre of the area's rectangle, shifted by the variant's vertical offset and scaled:
        // x 100 and width 50 at scale 1.6 give (100 + 25) * 1.6 = 200.
        int x = static_cast<int>((r.x + r.w / 2) * variant.scale);
        int y = static_cast<int>((r.y + r.h / 2 + variant.offsetY) * variant.scale);
        EXPECT_EQ(map->At(x, y), area.id) << "area " << area.id;
      }
      for (int y = 0; y < map->height; ++y) {
        // Any cell outside the allowed ids, including a cell in no area, fails.
        for (int x = 0; x < map->width; ++x) ASSERT_TRUE(ids.count(map->At(x, y))) << "stray area id at " << x << "," << y;
      }
    }
  }
  // Places from the screens' chip tables: (map, canvas x, canvas y, area id).
  struct Spot { const char* map; double x, y; int id; };
  // Points in each map's own pixels, truncated to whole pixels when looked up below.
  const Spot spots[] = {
      {"System/Title/Title.cmap", 45, 339 + 42 + 75, 1},
      {"System/Title/Title_Wide_Full.cmap", 427 * 1.6, 381 * 1.6, 5},
      {"System/Option/Option.cmap", 749, 28 + 75, 17},
      {"System/Option/Option_Wide.cmap", 410, 108, 27},
      {"System/Option/Option_Wide.cmap", 218, 145, 28},
      {"System/Exit/Popup_Wide.cmap", 321, 344, 1},
      {"System/Exit/Popup.cmap", 479, 344 + 75, 2},
      {"System/SaveLoad/SaveLoad_Wide.cmap", 533, 423, 10},
      {"System/SaveLoad/SaveLoad_Wide.cmap", 765, 69, 20},
      {"System/RouteMap/RouteMap01_Wide.cmap", 766, 260, 19},
      {"System/Replay/Replay_Wide.cmap", 572, 260, 23},
      {"System/Replay/Replay_Wide_Full.cmap", 749 * 1.6, 29 * 1.6, 8},
      {"System/BackLog/BackLog.cmap", 651, 420 + 75, 3},
      {"System/MenuBar/MenuBar.cmap", 49, 35, 1},
      {"System/MenuBar/MenuBar.cmap", 589, 57, 14},
      {"System/MenuBar/MenuBar_Wide_Full.cmap", 551 * 1.6, 26 * 1.6, 9},
      {"System/Select/Select_1_Full.cmap", 640, 680, 1},
      {"System/Select/Select_2_Full.cmap", 320, 680, 1},
      {"System/Select/Select_2_Full.cmap", 960, 680, 2},
  };
  for (const Spot& spot : spots) {
    auto map = LoadClickMap(spot.map);
    ASSERT_TRUE(map) << spot.map;
    EXPECT_EQ(map->At(static_cast<int>(spot.x), static_cast<int>(spot.y)), spot.id) << spot.map;
  }
}

// ----- glyph font ------------------------------------------------------------------------------

TEST(SampleGame, FontHasAGlyphForEveryCharacterTheGameShows) {
  REQUIRE_GAME();
  OpenGamePacks();
  RefPtr<GlyphFont> font(new GlyphFont());
  ASSERT_TRUE(font->Load(u"System/System/FONTDATA.DAT"));
  font->SetCellSize(48, 48);
  // Characters shown besides the scripts' text, added to those the scenes print.
  std::u16string shown = u"0123456789年月日火水木金土()第話: ｜：";
  for (const auto& name : AllScenes()) {
    auto scene = LoadScene(name);
    ASSERT_TRUE(scene) << name;
    for (const auto& e : scene->entries) {
      // A name and the message text of [PrintText], and both items of [SetSELECT], are drawn with
      // the font.
      if (e.command == "[PrintText]" && e.arguments.size() == 4) shown += Wide(e.arguments[1]) + Wide(e.arguments[2]);
      if (e.command == "[SetSELECT]" && e.arguments.size() == 4) shown += Wide(e.arguments[1]) + Wide(e.arguments[2]);
    }
  }
  RefPtr<Image> cell(new Image());
  ASSERT_TRUE(cell->Create(48, 48, PixelFormat::A8R8G8B8));
  // Each distinct UTF-16 unit is drawn once.
  std::set<char16_t> units(shown.begin(), shown.end());
  for (char16_t unit : units) {
    // Blanks draw no ink, so they are not checked.
    if (unit == u' ' || unit == u'\u3000') continue;
    // The cell is cleared before each glyph, so ink left by the previous glyph does not count.
    for (int y = 0; y < 48; ++y) std::fill_n(cell->GetBits() + y * cell->GetPitch(), 48 * 4, 0);
    ASSERT_TRUE(font->DrawChar(cell.Get(), 0, 0, unit)) << "no glyph for U+" << std::hex << static_cast<int>(unit);
    bool inked = false;
    for (int y = 0; y < 48 && !inked; ++y) {
      const uint8_t* row = cell->GetBits() + y * cell->GetPitch();
      // The alpha byte is the fourth byte of each pixel.
      for (int x = 0; x < 48 && !inked; ++x) inked = row[x * 4 + 3] != 0;
    }
    EXPECT_TRUE(inked) << "blank glyph for U+" << std::hex << static_cast<int>(unit);
  }
}

// ----- making ----------------------------------------------------------------------------------

TEST(SampleGame, MakingAgainGivesTheSameBytes) {
  REQUIRE_GAME();
  // Two games made side by side now, not one against the kept game: the kept
  // one is made again only when the maker or the project's tools change, not
  // when the programs it runs (espeak-ng, sox, oggenc, ...) do.
  const fs::path base = fs::temp_directory_path() / ("qm-sample-game-" + std::to_string(::getpid()));
  // Two folders beside each other under the temporary directory, named by the process id.
  const fs::path games[2] = {base.string() + "-a", base.string() + "-b"};
  int results[2] = {-1, -1};
  {
    // The two makes run at the same time; each writes only its own result slot, and the join comes
    // before the results are read.
    std::thread second([&] { results[1] = RunMaker(games[1], games[1].string() + ".log"); });
    results[0] = RunMaker(games[0], games[0].string() + ".log");
    second.join();
  }
  std::vector<std::string> files[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(results[i], 0) << ReadWhole(games[i].string() + ".log").value_or("");
    for (const auto& entry : fs::recursive_directory_iterator(games[i])) {
      if (entry.is_regular_file()) files[i].push_back(fs::relative(entry.path(), games[i]).generic_string());
    }
    std::sort(files[i].begin(), files[i].end());
  }
  // Both games must hold the same files.
  EXPECT_EQ(files[0], files[1]);
  for (const auto& path : files[0]) {
    if (path == "quillmere") continue;
    EXPECT_EQ(ReadWhole(games[0] / path), ReadWhole(games[1] / path)) << path << " differs";
  }
  for (const fs::path& game : games) {
    fs::remove_all(game);
    fs::remove(game.string() + ".log");
  }
}

}  // namespace
