/*
 * Runs the demo setup on real files in a temporary folder and reads the results back, partly
 * through LoadMilterSettings, so that the written text and the settings parser are held to the
 * same format. The cases cover a first run followed by a second one, folders that already hold one
 * of the two deciding files, and a library folder with a file missing.
 */
#include "milter/demo_folder.h"

#include <gtest/gtest.h>

#include "milter/milter_settings.h"
#include "support/ini.h"
#include "tests/testing/work_dir.h"

namespace vorlyn::milter {
namespace {

// A first run: settings that the milter reads as written, the local domain, the plug-in's
// entry, the libraries; a second run keeps what the administrator changed.
TEST(MilterDemoFolderTest, FirstRunMakesAWorkingFolderAndLaterRunsKeepIt) {
  testing::WorkDir dir;
  dir.MakeDir("lib");
  // Short texts do for libraries here: they are copied and compared, not loaded.
  dir.Write("lib/vorlyn.so", "plug-in");
  dir.Write("lib/quorrel.so", "tracker");
  const std::string demo = dir.path() + "/demo";
  ASSERT_TRUE(NeedsDemoFolder(demo));
  std::vector<std::string> created;
  std::string error;
  ASSERT_TRUE(CreateDemoFolder(demo, dir.path() + "/lib", &created, &error)) << error;
  EXPECT_EQ(created, (std::vector<std::string>{"milter.ini", "MERCURY.INI", "daemon.ini",
                                               "vorlyn.so", "quorrel.so"}));
  // The folder now holds both deciding files, though either one would end the first run.
  EXPECT_FALSE(NeedsDemoFolder(demo));

  std::vector<std::string> problems;
  const MilterSettings settings = LoadMilterSettings(demo + "/milter.ini", &problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(settings.listen, "inet:8891@127.0.0.1");
  // The demo's AdminListen=off must read as no address at all, without a reported problem.
  EXPECT_FALSE(settings.admin_listen.has_value());
  EXPECT_EQ(settings.log_file, "vorlyn-milter.log");
  EXPECT_NE(dir.Read("demo/milter.ini").find("; where the mail server connects"),
            std::string::npos);
  EXPECT_NE(dir.Read("demo/MERCURY.INI").find("demo.example: demo.example"), std::string::npos);
  EXPECT_EQ(dir.Read("demo/daemon.ini"), "[Daemons]\nVorlyn=vorlyn.so;1110010\n");
  EXPECT_EQ(dir.Read("demo/vorlyn.so"), "plug-in");

  dir.Write("demo/milter.ini", "[Milter]\nListen=unix:mine.sock\n");
  // Emptied so that the list shows what the second call alone made, which must be nothing.
  created.clear();
  ASSERT_TRUE(CreateDemoFolder(demo, dir.path() + "/lib", &created, &error)) << error;
  EXPECT_TRUE(created.empty());
  EXPECT_EQ(dir.Read("demo/milter.ini"), "[Milter]\nListen=unix:mine.sock\n");
}

// A folder with the milter's settings or the plug-in list is a real one: never filled.
TEST(MilterDemoFolderTest, AFolderWithSettingsOrDaemonsIsNoFirstRun) {
  testing::WorkDir dir;
  for (const char* name : {"milter.ini", "daemon.ini"}) {
    dir.MakeDir(name + std::string(".d"));
    // Gives "milter.ini.d/milter.ini", then "daemon.ini.d/daemon.ini". The files are empty because
    // their existence decides, not their content.
    dir.Write(name + std::string(".d/") + name, "");
    EXPECT_FALSE(NeedsDemoFolder(dir.path() + "/" + name + ".d")) << name;
  }
}

TEST(MilterDemoFolderTest, AMissingLibraryIsAnError) {
  testing::WorkDir dir;
  dir.MakeDir("lib");
  // Only one of the two libraries is there, so the error has to name the other.
  dir.Write("lib/vorlyn.so", "plug-in");
  std::vector<std::string> created;
  std::string error;
  EXPECT_FALSE(CreateDemoFolder(dir.path() + "/demo", dir.path() + "/lib", &created, &error));
  EXPECT_NE(error.find("quorrel.so"), std::string::npos) << error;
}

}  // namespace
}  // namespace vorlyn::milter
