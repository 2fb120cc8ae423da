// Where the windows go: a kept place that is still on a screen stays, one
// off every screen goes to the primary screen; dialogs open over the main
// window and on its screen; the bottom bar's log panel stretches; the place
// goes through the settings file's own section.
#include "ui/WindowPlace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/rcfile.h"

namespace tq4 {

// How a failed comparison shows a place.
void PrintTo(const TPlace& p, std::ostream* out) {
  *out << p.Left << "," << p.Top << " " << p.Width << "x" << p.Height;
}

namespace {

namespace fs = std::filesystem;

// A primary 1920 x 1040 work area and a second 1280 x 1024 screen to its
// left.
const std::vector<TPlace> kTwoScreens = {{0, 0, 1920, 1040}, {-1280, 0, 1280, 1024}};

TEST(PlaceOnScreens, KeepsWhatCanBeTakenHoldOfAndMovesTheRestToThePrimary) {
  struct Case {
    const char* name;
    TPlace kept;
    TPlace expected;
  };
  const Case cases[] = {
      {"on the primary", {100, 80, 646, 400}, {100, 80, 646, 400}},
      {"on the second screen", {-900, 300, 646, 400}, {-900, 300, 646, 400}},
      {"mostly off the right edge", {1880, 80, 646, 400}, {1880, 80, 646, 400}},
      {"title bar above every screen", {100, -390, 646, 400}, {637, 320, 646, 400}},
      {"a screen that is gone", {2500, 100, 646, 400}, {637, 320, 646, 400}},
      {"far away and too large", {-9000, -9000, 4000, 3000}, {0, 0, 1920, 1040}},
      {"a sliver on the right edge", {1900, 80, 646, 400}, {637, 320, 646, 400}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlaceOnScreens(c.kept, kTwoScreens), c.expected) << c.name;
  }
  // A toolkit that cannot tell its screens: as kept.
  EXPECT_EQ(PlaceOnScreens({-9000, 0, 100, 100}, {}), (TPlace{-9000, 0, 100, 100}));
}

TEST(FitOnScreens, AFormPartlyOffTheScreenGoesToTheMiddleOfThePrimary) {
  const std::vector<TPlace> small = {{0, 0, 1024, 768}};
  // Wholly on the screen: where the form puts it.
  EXPECT_EQ(FitOnScreens({300, 149, 646, 390}, small), (TPlace{300, 149, 646, 390}));
  // The form's place with its right edge past the screen's: the middle.
  EXPECT_EQ(FitOnScreens({427, 149, 646, 390}, small), (TPlace{189, 189, 646, 390}));
  // At 1.5 times the size: in the middle, not pushed into a corner.
  EXPECT_EQ(FitOnScreens({427, 149, 969, 585}, small), (TPlace{27, 91, 969, 585}));
  // Larger than the screen: the whole screen.
  EXPECT_EQ(FitOnScreens({427, 149, 1200, 900}, small), (TPlace{0, 0, 1024, 768}));
  EXPECT_EQ(FitOnScreens({-900, 10, 646, 390}, kTwoScreens), (TPlace{-900, 10, 646, 390}));
}

TEST(DialogPlaceOver, CentresOnTheOwnerWithinTheOwnersScreen) {
  struct Case {
    const char* name;
    TPlace owner;
    int width, height;
    TPlace expected;
  };
  const Case cases[] = {
      {"centred", {100, 100, 646, 400}, 262, 160, {292, 220, 262, 160}},
      {"owner on the second screen", {-1200, 100, 646, 400}, 262, 160, {-1008, 220, 262, 160}},
      {"owner at the primary's left edge: kept on the primary",
       {-100, 100, 300, 400},
       262,
       160,
       {0, 220, 262, 160}},
      {"owner past the bottom", {100, 1000, 646, 400}, 262, 160, {292, 880, 262, 160}},
      {"larger than the screen", {0, 0, 646, 400}, 3000, 2000, {0, 0, 1920, 1040}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DialogPlaceOver(c.owner, c.width, c.height, kTwoScreens), c.expected) << c.name;
  }
}

TEST(BottomBarPlaceFor, TheLogPanelStretchesAndTheRestStays) {
  struct Case {
    const char* name;
    int barWidth;
    TPlace expected;
  };
  const Case cases[] = {
      {"Panel10", kMainClientWidth, {306, 4, 337, 33}},
      {"Panel10", kMainClientWidth + 200, {306, 4, 537, 33}},
      {"EditLogFileName", kMainClientWidth + 200, {44, 4, 405, 21}},
      {"chbLogFile", kMainClientWidth + 200, {458, 6, 76, 17}},
      {"Panel11", kMainClientWidth + 200, {154, 4, 150, 33}},
      {"Panel10", 309, {306, 4, 337, 33}},
      {"chbLogFile", 309, {258, 6, 76, 17}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BottomBarPlaceFor(c.name, c.barWidth), c.expected) << c.name << " " << c.barWidth;
  }
  // The designed width shows the whole log panel.
  const TPlace panel = BottomBarPlace("Panel10");
  EXPECT_LE(panel.Left + panel.Width, kMainClientWidth);
  EXPECT_EQ(MainClientWidthFor(420), kMainClientWidth);
  EXPECT_EQ(MainClientWidthFor(700), 700);
}

class WindowPlaceFileTest : public testing::Test {
 protected:
  void SetUp() override {
    AppConfig = TAppConfig{};
    dir_ = fs::temp_directory_path() /
           ("tq4_ui_place_" +
            std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    SettingsPath = (dir_ / "tq4_cfg.ini").string();
  }
  void TearDown() override {
    AppConfig = TAppConfig{};
    fs::remove_all(dir_);
  }
  std::string File() const {
    std::ifstream in(SettingsPath, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  fs::path dir_;
};

TEST_F(WindowPlaceFileTest, ThePlaceGoesThroughASectionOfItsOwn) {
  std::ofstream(SettingsPath, std::ios::binary) << "[LINK]\r\nComPort=COM3\r\n";
  LoadSettings();
  EXPECT_FALSE(KeptWindowPlace());
  SaveSettings();
  // No place kept: no section written.
  EXPECT_EQ(File().find("[Window]"), std::string::npos);

  KeepWindowPlace({{-900, 30, 700, 450}, true});
  SaveSettings();
  EXPECT_NE(File().find("[Window]\r\nLeft=-900\r\nTop=30\r\nWidth=700\r\nHeight=450\r\n"
                        "Maximized=1\r\n"),
            std::string::npos)
      << File();
  AppConfig = TAppConfig{};
  LoadSettings();
  ASSERT_TRUE(KeptWindowPlace());
  EXPECT_EQ(*KeptWindowPlace(), (TWindowPlace{{-900, 30, 700, 450}, true}));
  EXPECT_EQ(AppConfig.ComPort, "COM3");
}

TEST_F(WindowPlaceFileTest, APlaceWithoutAllItsNumbersOrTooSmallIsNone) {
  for (const char* text :
       {"[Window]\nLeft=1\nTop=2\nWidth=300\n", "[Window]\nLeft=1\nTop=2\nWidth=wide\nHeight=200\n",
        "[Window]\nLeft=1\nTop=2\nWidth=10\nHeight=200\n"}) {
    AppConfig = TAppConfig{};
    std::ofstream(SettingsPath, std::ios::binary) << text;
    LoadSettings();
    EXPECT_FALSE(KeptWindowPlace()) << text;
  }
}

}  // namespace
}  // namespace tq4
