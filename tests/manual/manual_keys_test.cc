// Every key that a component reads has its line in the manual page of the file it lives in, and
// no page names a key that nothing reads. The keys come from each component's own list, built
// from the tables its reader walks; a reader that reads a key by a literal name off its list is
// caught as well.
//
// A page documents section [S] of its file under a heading (.SH or .SS) whose text holds "[S]",
// up to the next heading; each key is named in bold on the tag line of a .TP paragraph there
// (".B Key", ".BR Key1 \", \" Key2", ".BI Server. name" for the family Server.*).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "addons/dravix/config.h"
#include "addons/orvik/verify_settings.h"
#include "milter/milter_settings.h"
#include "settings/settings.h"
#include "sharing/sharing_settings.h"
#include "smtpd/server_settings.h"
#include "support/setting_key.h"

namespace vorlyn {
namespace {

// Each settings file, its manual page and the sources that read it.
struct SettingsFile {
  std::string file;
  std::string page;
  std::vector<std::string> readers;
};

const std::vector<SettingsFile>& Files() {
  static const std::vector<SettingsFile> files = {
      {"vorlyn.ini", "man/vorlyn.ini.5",
       {"settings/settings.cc", "addons/dravix/config.cc", "addons/orvik/verify_settings.cc",
        "sharing/sharing_settings.cc", "addons/dravix/list_config.cc"}},
      {"smtpd.ini", "man/vorlyn-smtpd.8", {"smtpd/server_settings.cc"}},
      {"milter.ini", "man/vorlyn-milter.8", {"milter/milter_settings.cc"}},
  };
  return files;
}

// Every key the code reads, from the components' lists.
std::vector<support::SettingKey> KeysRead() {
  std::vector<support::SettingKey> keys;
  for (auto list : {settings::OwnSettingKeys(), dravix::DravixSettingKeys(),
                    orvik::VerifySettingKeys(), sharing::SharingSettingKeys(),
                    smtpd::ServerSettingKeys(), milter::MilterSettingKeys()}) {
    keys.insert(keys.end(), list.begin(), list.end());
  }
  return keys;
}

std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(VORLYN_SOURCE_DIR) + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The arguments of a roff request line, with roff's double quotes.
std::vector<std::string> RoffArguments(const std::string& line) {
  std::vector<std::string> args;
  size_t i = line.find(' ');
  while (i != std::string::npos && i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    std::string arg;
    if (line[i] == '"') {
      const size_t close = line.find('"', i + 1);
      arg = line.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
      i = close == std::string::npos ? close : close + 1;
    } else {
      const size_t end = line.find(' ', i);
      arg = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
      i = end;
    }
    args.push_back(arg);
  }
  return args;
}

// Roff's escapes out of a word: "\-" is a dash, font changes go.
std::string Plain(std::string text) {
  text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  return std::regex_replace(text, std::regex(R"(^[ ,;]+|[ ,;]+$)"), "");
}

// The keys a tag line names in bold.
std::vector<std::string> BoldKeys(const std::string& line) {
  static const std::map<std::string, std::string> kStyles = {
      {".B", "B"}, {".BR", "BR"}, {".RB", "RB"}, {".BI", "BI"}, {".IB", "IB"}};
  const std::string macro = line.substr(0, line.find(' '));
  const auto style = kStyles.find(macro);
  std::vector<std::string> keys;
  if (style == kStyles.end()) return keys;
  const std::vector<std::string> args = RoffArguments(line);
  for (size_t i = 0; i < args.size(); ++i) {
    const char font = style->second.size() == 1 ? 'B' : style->second[i % 2];
    if (font != 'B') continue;
    std::string key = Plain(args[i]);
    // ".BI Server. name": the family Server.*.
    if (!key.empty() && key.back() == '.' && i + 1 < args.size()) key += "*";
    if (!key.empty()) keys.push_back(key);
  }
  return keys;
}

// Section name -> the keys its part of the page names on its tag lines.
std::map<std::string, std::set<std::string>> DocumentedKeys(const std::string& page_text) {
  std::map<std::string, std::set<std::string>> documented;
  // "[List:\fIname\fP]" heads the family of sections List:*.
  static const std::regex kSectionInHeading(R"(\[([A-Za-z ]+)(:[a-z]+)?\])");
  std::istringstream lines(page_text);
  std::string line;
  std::string section;  // empty: outside every settings section
  bool tag_line = false;
  while (std::getline(lines, line)) {
    if (line.rfind(".SH", 0) == 0 || line.rfind(".SS", 0) == 0) {
      std::smatch match;
      const std::string heading = Plain(line);
      section = std::regex_search(heading, match, kSectionInHeading)
                    ? match[1].str() + (match[2].matched ? ":*" : "")
                    : "";
      if (!section.empty()) documented[section];
      tag_line = false;
      continue;
    }
    if (tag_line && !section.empty()) {
      for (const std::string& key : BoldKeys(line)) documented[section].insert(key);
    }
    tag_line = line == ".TP";
  }
  return documented;
}

std::string Name(const support::SettingKey& key) {
  return std::string(key.file) + " [" + std::string(key.section) + "] " + std::string(key.key);
}

TEST(ManualKeysTest, ReadsTagLinesOfSettingsSectionsOnly) {
  const std::string page =
      ".SH DESCRIPTION\n.TP\n.B NotAKey\n"
      ".SH SECTION [Verify]\n.TP\n.B Port\nThe port.\n.TP\n.BR CacheAcceptSeconds \", \" "
      "CacheRejectSeconds\nText naming\n.B NotATag\n.TP\n.BI Server. name\nOne server.\n"
      ".SS \"Section [Server]\"\n.TP\n.BR Max\\-Sessions \" (100)\"\n"
      ".SH SECTIONS [List:\\fIname\\fP]\n.TP\n.B Zone\nThe zone.\n"
      ".SH SEE ALSO\n.TP\n.B Outside\n";
  const auto documented = DocumentedKeys(page);
  ASSERT_EQ(documented.size(), 3u);
  EXPECT_EQ(documented.at("Verify"),
            (std::set<std::string>{"Port", "CacheAcceptSeconds", "CacheRejectSeconds", "Server.*"}));
  EXPECT_EQ(documented.at("Server"), (std::set<std::string>{"Max-Sessions"}));
  EXPECT_EQ(documented.at("List:*"), (std::set<std::string>{"Zone"}));
}

TEST(ManualKeysTest, EveryKeyReadHasItsLineInTheManualPage) {
  std::vector<std::string> missing;
  for (const SettingsFile& file : Files()) {
    const std::string text = ReadSource(file.page);
    ASSERT_FALSE(text.empty()) << file.page;
    const auto documented = DocumentedKeys(text);
    for (const support::SettingKey& key : KeysRead()) {
      if (key.file != file.file) continue;
      const auto section = documented.find(std::string(key.section));
      if (section == documented.end() || !section->second.count(std::string(key.key))) {
        missing.push_back(Name(key) + ": no tag line under a heading naming [" +
                          std::string(key.section) + "] in " + file.page);
      }
    }
  }
  EXPECT_TRUE(missing.empty()) << [&] {
    std::string all;
    for (const std::string& m : missing) all += "  " + m + "\n";
    return "keys the code reads that their manual page leaves out:\n" + all;
  }();
}

TEST(ManualKeysTest, EveryKeyOnAManualPageIsRead) {
  std::set<std::string> read;
  for (const support::SettingKey& key : KeysRead()) read.insert(Name(key));
  std::vector<std::string> stale;
  for (const SettingsFile& file : Files()) {
    for (const auto& [section, keys] : DocumentedKeys(ReadSource(file.page))) {
      for (const std::string& key : keys) {
        const std::string name = file.file + " [" + section + "] " + key;
        if (!read.count(name)) stale.push_back(name + " (" + file.page + ")");
      }
    }
  }
  EXPECT_TRUE(stale.empty()) << [&] {
    std::string all;
    for (const std::string& s : stale) all += "  " + s + "\n";
    return "keys the manual pages name that no component reads:\n" + all;
  }();
}

// A key read by a literal name (ReadIniValue(kSection, "Key", ...), read("Key")) must be on its
// component's list, or the two checks above would not see it.
TEST(ManualKeysTest, ReadersReadNoKeyOffTheirLists) {
  static const std::regex kLiteralRead(
      R"re((?:ReadIniValue\(\s*[A-Za-z_"]+\s*,\s*|\bread\(\s*)"([A-Za-z0-9_.]+)")re");
  std::vector<std::string> off_list;
  for (const SettingsFile& file : Files()) {
    std::set<std::string> listed;
    for (const support::SettingKey& key : KeysRead()) {
      if (key.file == file.file) listed.insert(std::string(key.key));
    }
    for (const std::string& reader : file.readers) {
      const std::string source = ReadSource(reader);
      ASSERT_FALSE(source.empty()) << reader;
      for (std::sregex_iterator it(source.begin(), source.end(), kLiteralRead), end; it != end;
           ++it) {
        if (!listed.count((*it)[1].str())) off_list.push_back(reader + ": " + (*it)[1].str());
      }
    }
  }
  EXPECT_TRUE(off_list.empty()) << [&] {
    std::string all;
    for (const std::string& s : off_list) all += "  " + s + "\n";
    return "keys read by name but missing from their component's key list:\n" + all;
  }();
}

}  // namespace
}  // namespace vorlyn
