// tq4-monitor's options: the command line, the [Monitor] section of the
// settings file, the URL and address forms, and the credentials file.
#include "monitor/MonitorOptions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/IniFile.h"

namespace tq4::monitor {
namespace {

using Action = CommandLine::Action;

CommandLine Parse(std::vector<std::string> args) { return ParseCommandLine(args); }

TEST(MonitorOptions, CommandLineValues) {
  const CommandLine c =
      Parse({"--config", "/etc/tq4-monitor/a.ini", "--port", "/dev/ttyUSB0", "--baud", "19200",
             "--adapters", "3,7,0x09,7", "--interval", "0.5", "--timeout=0.25", "--listen",
             "127.0.0.1:9732", "--mqtt", "mqtt://broker.local:1884/site/line1/", "--csv-dir",
             "/var/lib/tq4", "--mqtt-credentials", "/etc/tq4-monitor/a.mqtt"});
  ASSERT_EQ(c.action, Action::Run) << c.error;
  const MonitorOptions& o = c.options;
  EXPECT_EQ(o.config, "/etc/tq4-monitor/a.ini");
  EXPECT_EQ(o.port, "/dev/ttyUSB0");
  EXPECT_EQ(o.baud, 19200);
  ASSERT_TRUE(o.adapters);
  EXPECT_FALSE(o.adapters->scan);
  EXPECT_EQ(o.adapters->addresses, (std::vector<std::uint8_t>{3, 7, 9}));  // each once
  EXPECT_EQ(o.interval, 0.5);
  EXPECT_EQ(o.timeout, 0.25);
  EXPECT_EQ(Parse({"--timeout", "0.001"}).options.timeout, 0.001);  // the shortest
  EXPECT_EQ(o.listen, (ListenAddress{"127.0.0.1", 9732}));
  EXPECT_EQ(o.mqtt, (MqttTarget{"broker.local", 1884, "site/line1"}));
  EXPECT_EQ(o.csvDir, "/var/lib/tq4");
  EXPECT_EQ(o.mqttCredentials, "/etc/tq4-monitor/a.mqtt");

  const CommandLine scan = Parse({"--adapters", "scan", "--interval", "0"});
  ASSERT_EQ(scan.action, Action::Run);
  EXPECT_TRUE(scan.options.adapters->scan);
  EXPECT_EQ(scan.options.interval, 0.0);
  EXPECT_EQ(Parse({"--adapters", "1", "--help"}).action, Action::Help);
  EXPECT_EQ(Parse({"-V"}).action, Action::Version);
  const CommandLine shortForms = Parse({
      "-p/dev/ttyS1",
      "-b",
      "9600",
      "-a",
      "4,5",
      "--",
  });
  ASSERT_EQ(shortForms.action, Action::Run) << shortForms.error;
  EXPECT_EQ(shortForms.options.port, "/dev/ttyS1");
  EXPECT_EQ(shortForms.options.baud, 9600);
  EXPECT_EQ(shortForms.options.adapters->addresses, (std::vector<std::uint8_t>{4, 5}));
  EXPECT_EQ(Parse({}).action, Action::Run);  // whether --adapters is needed depends on the file
}

TEST(MonitorOptions, BadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    const char* errorPart;
  };
  const Case cases[] = {
      {{"--adapters"}, "--adapters needs a value"},
      {{"--adapters", "3,,7"}, "--adapters needs addresses"},
      {{"--adapters", "255"}, "--adapters needs addresses 0..254"},
      {{"--adapters", "-1"}, "--adapters needs addresses"},
      {{"--adapters", "3;7"}, "--adapters needs addresses"},
      {{"--interval", "-1"}, "--interval needs"},
      {{"--interval", "2000000"}, "--interval needs"},
      {{"--interval", "nan"}, "--interval needs"},
      {{"--timeout", "0"}, "--timeout needs"},
      {{"--timeout", "3601"}, "--timeout needs"},
      {{"--timeout", "1e-300"}, "--timeout needs"},
      {{"--timeout", "0.0009"}, "--timeout needs"},
      {{"--baud", "0"}, "--baud needs"},
      {{"--baud", "fast"}, "--baud needs"},
      {{"--port", ""}, "--port needs a port name"},
      {{"--listen", "9732"}, "--listen needs HOST:PORT"},
      {{"--listen", "127.0.0.1:0"}, "--listen needs HOST:PORT"},
      {{"--listen", "127.0.0.1:70000"}, "--listen needs HOST:PORT"},
      {{"--listen", "example.org:9732"}, "--listen needs HOST:PORT"},
      {{"--listen", "::1:9732"}, "--listen needs HOST:PORT"},
      {{"--listen", "[::1]:9732"}, "IPv4"},
      {{"--mqtt", "tcp://h/p"}, "--mqtt needs mqtt://"},
      {{"--mqtt", "mqtts:/h/p"}, "--mqtt needs mqtt://"},
      {{"--adapters", "3,7@0"}, "--adapters needs addresses"},
      {{"--adapters", "3,7@x"}, "--adapters needs addresses"},
      {{"--adapters", "scan,7"}, "--adapters needs addresses"},
      {{"--adapters", "3,scan"}, "--adapters needs addresses"},
      {{"--discovery", "ha/#"}, "--discovery needs a topic prefix"},
      {{"--discovery", "/"}, "--discovery needs a topic prefix"},
      {{"--state-dir", ""}, "--state-dir needs a directory"},
      {{"--no-state", "--state-dir", "/s"}, "--no-state and --state-dir exclude each other"},
      {{"--mqtt-cafile", ""}, "--mqtt-cafile needs a file name"},
      {{"--mqtt", "mqtt://user:secret@h/p"}, "credentials file"},
      {{"--mqtt", "mqtt://h:99999/p"}, "bad port"},
      {{"--mqtt", "mqtt://h/a/+/b"}, "wildcard"},
      {{"--mqtt", "mqtt://h/a/#"}, "wildcard"},
      {{"--mqtt", "mqtt://h/$SYS/tq4"}, "beginning with $"},
      {{"--mqtt", "mqtt://h/$share/g"}, "beginning with $"},
      {{"--mqtt", "mqtt:///p"}, "host"},
      {{"--password", "x"}, "unknown option '--password'"},
      {{"-v"}, "unknown option"},
  };
  for (const Case& c : cases) {
    const CommandLine r = ParseCommandLine(c.args);
    EXPECT_EQ(r.action, Action::Usage) << c.args[0];
    EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << r.error;
    // A refused URL is never repeated: it may hold a password.
    EXPECT_EQ(r.error.find("secret"), std::string::npos) << r.error;
  }
}

TEST(MonitorOptions, AddressForms) {
  struct Case {
    const char* text;
    ListenAddress listen;
  };
  const Case listens[] = {
      {"127.0.0.1:9732", {"127.0.0.1", 9732}},
      {"0.0.0.0:80", {"0.0.0.0", 80}},
      {"localhost:9732", {"127.0.0.1", 9732}},
  };
  for (const Case& c : listens) {
    ListenAddress a;
    std::string error;
    ASSERT_TRUE(ParseListen(c.text, a, error)) << c.text << ": " << error;
    EXPECT_EQ(a, c.listen) << c.text;
  }
  EXPECT_EQ((ListenAddress{"127.0.0.1", 9732}).ServerText(), "127.0.0.1:9732");

  struct Url {
    const char* text;
    MqttTarget target;
  };
  const Url urls[] = {
      {"mqtt://localhost", {"localhost", 1883, "tq4"}},
      {"mqtt://localhost/", {"localhost", 1883, "tq4"}},
      {"mqtt://10.0.0.5:1884/plant", {"10.0.0.5", 1884, "plant"}},
      {"mqtt://[fd00::5]:1884/plant/hall-2//", {"fd00::5", 1884, "plant/hall-2"}},
      {"mqtt://broker-1.example.org/tq4", {"broker-1.example.org", 1883, "tq4"}},
      {"mqtts://broker.example.org/tq4", {"broker.example.org", 8883, "tq4", true}},
      {"mqtts://localhost:18883", {"localhost", 18883, "tq4", true}},
  };
  for (const Url& u : urls) {
    MqttTarget m;
    std::string error;
    ASSERT_TRUE(ParseMqttUrl(u.text, m, error)) << u.text << ": " << error;
    EXPECT_EQ(m, u.target) << u.text;
  }
}

TEST(MonitorOptions, MonitorSectionFillsWhatTheCommandLineLeaves) {
  const IniFile ini(
      "[LINK]\nComPort=/dev/ttyUSB1\n[Monitor]\nAdapters = 5, 6\nTimeout=0.5\n"
      "Listen=0.0.0.0:9100\nMqtt=mqtt://10.1.1.1/hall\nCsvDir=/var/lib/tq4-monitor/hall\n"
      "MqttCredentials=/etc/tq4-monitor/hall.mqtt\n");
  MonitorOptions o = Parse({"--timeout", "2", "--mqtt", "mqtt://other/x"}).options;
  std::string error;
  ASSERT_TRUE(ApplyMonitorSection(ini, o, error)) << error;
  EXPECT_EQ(o.adapters->addresses, (std::vector<std::uint8_t>{5, 6}));
  EXPECT_EQ(o.timeout, 2.0);                            // the command line wins
  EXPECT_EQ(o.mqtt, (MqttTarget{"other", 1883, "x"}));  // the command line wins
  EXPECT_EQ(o.listen, (ListenAddress{"0.0.0.0", 9100}));
  EXPECT_EQ(o.csvDir, "/var/lib/tq4-monitor/hall");
  EXPECT_EQ(o.mqttCredentials, "/etc/tq4-monitor/hall.mqtt");

  MonitorOptions bad;
  ASSERT_FALSE(ApplyMonitorSection(IniFile("[Monitor]\nAdapters=all\n"), bad, error));
  EXPECT_NE(error.find("[Monitor] Adapters"), std::string::npos) << error;
  ASSERT_FALSE(ApplyMonitorSection(IniFile("[monitor]\ntimeout=-1\n"), bad, error));
  EXPECT_NE(error.find("[Monitor] Timeout"), std::string::npos) << error;
}

TEST(MonitorOptions, DefaultTimeoutCoversTheReplyAtLowRates) {
  EXPECT_EQ(DefaultTimeout(19200), 1.0);
  EXPECT_EQ(DefaultTimeout(4800), 1.0);
  // 96 characters of 10 bits at 300 baud: 3.2 s, plus the margin, twice.
  EXPECT_GT(DefaultTimeout(300), 6.4);
  EXPECT_LT(DefaultTimeout(300), 7.0);
}

class CredentialsFile : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("tq4_monitor_cred_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& text, mode_t mode) {
    const std::string path = (dir_ / "cred").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(CredentialsFile, UserAndPasswordAreRead) {
  MqttCredentials c;
  std::string error;
  std::string warning;
  const std::string path = Write("# broker of hall 2\nusername = tq4 \npassword=s3cr=t\n\n", 0600);
  ASSERT_TRUE(ReadCredentialsFile(path, c, error, warning)) << error;
  EXPECT_EQ(c.username, "tq4");
  EXPECT_EQ(c.password, "s3cr=t");
  EXPECT_EQ(warning, "");
}

TEST_F(CredentialsFile, ThePasswordKeepsItsSpacesOnlyTheLineEndGoes) {
  const std::pair<const char*, const char*> cases[] = {
      {"username=tq4\npassword=  two words  \n", "  two words  "},
      {"username=tq4\npassword= tab\t\r\n", " tab\t"},
      {"username=tq4\npassword=last line, no end ", "last line, no end "},
      {"username=tq4\npassword=\n", ""},
  };
  for (const auto& [text, password] : cases) {
    MqttCredentials c;
    std::string error;
    std::string warning;
    ASSERT_TRUE(ReadCredentialsFile(Write(text, 0600), c, error, warning)) << text << error;
    EXPECT_EQ(c.password, password) << text;
  }
}

TEST_F(CredentialsFile, OthersMayReadItWarns) {
  MqttCredentials c;
  std::string error;
  std::string warning;
  ASSERT_TRUE(ReadCredentialsFile(Write("username=tq4\npassword=x\n", 0644), c, error, warning));
  EXPECT_NE(warning.find("chmod 600"), std::string::npos) << warning;
}

TEST_F(CredentialsFile, BadFilesAreRefusedWithoutShowingThePassword) {
  const char* bad[] = {
      "password=hunter2\n",              // no user
      "username=tq4\nhunter2\n",         // a bare line, perhaps the password
      "username=tq4\npasswd=hunter2\n",  // unknown key
  };
  for (const char* text : bad) {
    MqttCredentials c;
    std::string error;
    std::string warning;
    EXPECT_FALSE(ReadCredentialsFile(Write(text, 0600), c, error, warning)) << text;
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
  }
  MqttCredentials c;
  std::string error;
  std::string warning;
  EXPECT_FALSE(ReadCredentialsFile((dir_ / "missing").string(), c, error, warning));
  EXPECT_NE(error.find("cannot read"), std::string::npos);
}

TEST(MonitorOptions, TheDefaultStateFolderFollowsTheBaseDirectoryRules) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* dir;
  };
  const Case cases[] = {
      {"/run/s", "/home/u", "/run/s/tq4-monitor"},
      {nullptr, "/home/u", "/home/u/.local/state/tq4-monitor"},
      {"", "/home/u", "/home/u/.local/state/tq4-monitor"},
      {"rel/s", "/home/u", "/home/u/.local/state/tq4-monitor"},  // relative: ignored
      {nullptr, nullptr, ""},
      {nullptr, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultStateDir(c.xdg, c.home), c.dir)
        << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

}  // namespace
}  // namespace tq4::monitor

namespace tq4::monitor {
namespace {

TEST(MonitorOptions, AdapterIntervalsAndTheNewFeatureOptions) {
  struct Case {
    const char* text;
    AdapterSelection selection;
  };
  const Case cases[] = {
      {"3,7@60,9", {false, {3, 7, 9}, {{7, 60.0}}}},
      {" 0x1F@0.5 , 2 ", {false, {31, 2}, {{31, 0.5}}}},
      {"scan", {true, {}, {}}},
      {"scan,7@60,8@1.5", {true, {}, {{7, 60.0}, {8, 1.5}}}},
  };
  for (const Case& c : cases) {
    AdapterSelection s;
    std::string error;
    ASSERT_TRUE(ParseAdapters(c.text, s, error)) << c.text << ": " << error;
    EXPECT_EQ(s, c.selection) << c.text;
  }

  const CommandLine r = ParseCommandLine(
      {"--mqtt", "mqtts://localhost/x", "--mqtt-cafile", "/etc/ca.pem", "--mqtt-cert=/c.pem",
       "--mqtt-key", "/k.pem", "--discovery", "homeassistant/", "--state-dir", "/var/lib/x"});
  ASSERT_EQ(r.action, CommandLine::Action::Run) << r.error;
  EXPECT_EQ(r.options.mqttCaFile, "/etc/ca.pem");
  EXPECT_EQ(r.options.mqttCert, "/c.pem");
  EXPECT_EQ(r.options.mqttKey, "/k.pem");
  EXPECT_EQ(r.options.discovery, "homeassistant");
  EXPECT_EQ(r.options.stateDir, "/var/lib/x");

  // The same from [Monitor]; the command line wins.
  MonitorOptions o;
  o.discovery = "cli";
  std::string error;
  ASSERT_TRUE(ApplyMonitorSection(IniFile("[Monitor]\nDiscovery=ha\nStateDir= /s \n"
                                          "MqttCaFile=/ca\nMqttCert=/c\nMqttKey=/k\n"
                                          "Adapters=scan,4@30\n"),
                                  o, error))
      << error;
  EXPECT_EQ(o.discovery, "cli");
  EXPECT_EQ(o.stateDir, "/s");
  EXPECT_EQ(o.mqttCaFile, "/ca");
  EXPECT_EQ(o.mqttCert, "/c");
  EXPECT_EQ(o.mqttKey, "/k");
  EXPECT_EQ(o.adapters, (AdapterSelection{true, {}, {{4, 30.0}}}));
  // --no-state wins over StateDir= too.
  MonitorOptions none = ParseCommandLine({"--no-state"}).options;
  ASSERT_TRUE(none.noState);
  ASSERT_TRUE(ApplyMonitorSection(IniFile("[Monitor]\nStateDir=/s\n"), none, error)) << error;
  EXPECT_FALSE(none.stateDir);
  MonitorOptions bad;
  EXPECT_FALSE(ApplyMonitorSection(IniFile("[Monitor]\nDiscovery=a/+\n"), bad, error));
  EXPECT_NE(error.find("[Monitor] Discovery"), std::string::npos) << error;
}

}  // namespace
}  // namespace tq4::monitor
