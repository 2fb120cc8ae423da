// The Grafana dashboard and the Prometheus alert rules of the package, against
// a real Prometheus that scrapes two monitors, each on a line of its own with
// an adapter at address 5 (as two hosts, or two lines of one host, would be):
// every query of the dashboard and of its variables finds data, with the
// variables filled in as Grafana fills them, and keeps the two lines apart;
// the rules name only series that the monitors serve, in the job they look
// for; and promtool's lint has nothing to say about a scrape.
//
// promtool checks the rules' logic itself (alerts_test.yml), and jq the
// dashboard's form (tests/monitor/CMakeLists.txt).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "MonitorServers.h"
#include "devsim/Simulator.h"

namespace tq4::monitor {
namespace {

namespace fs = std::filesystem;
using test::Child;
using test::HttpGet;
using test::WaitUntil;

// The values of the JSON string fields named `field` in `json`, unescaped.
std::vector<std::string> JsonStrings(const std::string& json, const std::string& field) {
  std::vector<std::string> out;
  const std::regex re("\"" + field + R"re(": "((?:[^"\\]|\\.)*)")re");
  for (std::sregex_iterator it(json.begin(), json.end(), re), end; it != end; ++it) {
    out.push_back(std::regex_replace((*it)[1].str(), std::regex(R"(\\(["\\]))"), "$1"));
  }
  return out;
}

using Variables = std::map<std::string, std::string>;

// `query` as Grafana sends it with these variables chosen ($name, regex values).
std::string Filled(std::string query, const Variables& vars) {
  for (const auto& [name, value] : vars) {
    query = std::regex_replace(query, std::regex("\\$" + name + "\\b"), value);
  }
  return query;
}

// The values of `label` over the series of an instant query's samples.
std::set<std::string> LabelValues(const std::vector<std::pair<std::string, std::string>>& samples,
                                  const std::string& label) {
  std::set<std::string> out;
  const std::regex re("\"" + label + "\":\"([^\"]*)\"");
  for (const auto& sample : samples) {
    std::smatch m;
    out.insert(std::regex_search(sample.first, m, re) ? m[1].str() : "");
  }
  return out;
}

class MonitoringFiles : public MonitorServers {
 protected:
  // The values Prometheus knows for `label` among the series `selector` picks.
  std::set<std::string> VariableValues(const std::string& selector, const std::string& label) {
    const auto r = HttpGet(
        promPort_, "/api/v1/label/" + label + "/values?match[]=" + test::UrlEncode(selector));
    std::set<std::string> out;
    const std::string start = "\"data\":[";
    const std::size_t data = r.body.find(start);
    if (r.status != 200 || data == std::string::npos) {
      return out;
    }
    const std::size_t from = data + start.size();
    const std::string list = r.body.substr(from, r.body.find(']', from) - from);
    static const std::regex kValue(R"re("([^"]*)")re");
    for (std::sregex_iterator it(list.begin(), list.end(), kValue), end; it != end; ++it) {
      out.insert((*it)[1].str());
    }
    return out;
  }
};

TEST_F(MonitoringFiles, EveryDashboardQueryFindsDataAndKeepsTheLinesApart) {
  const std::string dashboard =
      test::ReadText(fs::path(TQ4_SOURCE_DIR) / "packaging/monitoring/tq4-monitor-dashboard.json");
  const std::vector<std::string> exprs = JsonStrings(dashboard, "expr");
  ASSERT_GE(exprs.size(), 9U);

  // Line A: adapters 5 and 7. Line B, another monitor: an adapter at 5 too.
  devsim::Options simA;
  simA.link = link_;
  simA.address = 5;
  simA.serial = 0x1234;
  simA.counterRate = 1000;
  simA.others.push_back({7, 0x2222, 0xC000, 0});
  StartSim(simA);
  devsim::Options simB = simA;
  simB.link = (dir_ / "tty2").string();
  simB.serial = 0x4321;
  simB.others.clear();
  devsim::Simulator lineB(simB);
  lineB.Start();

  const int portA = test::FreePort();
  const int portB = test::FreePort();
  StartMonitor(
      "[LINK]\nComPort=" + link_ +
          "\nBaudRate=19200\n[Calculation]\nExpr1=X1*2\nExpr2=X2\n"
          "[Monitor]\nChannel1=Power;kW;power;measurement\n",
      {"--adapters", "5,7", "--interval", "0.2", "--listen", "127.0.0.1:" + std::to_string(portA)});
  std::ofstream(dir_ / "line2.ini")
      << "[LINK]\nComPort=" << simB.link << "\nBaudRate=19200\n[Calculation]\nExpr1=X1/10\n"
      << "[Monitor]\nChannel1=Flow;m³/h;volume_flow_rate;\n";
  Child monitorB({TQ4_MONITOR_EXE, "--config", (dir_ / "line2.ini").string(), "--adapters", "5",
                  "--interval", "0.2", "--listen", "127.0.0.1:" + std::to_string(portB)},
                 dir_ / "monitor2.log");
  ASSERT_TRUE(WaitUntil(
      [&] {
        return HttpGet(portA, "/metrics").status == 200 && HttpGet(portB, "/metrics").status == 200;
      },
      kServerStart))
      << monitor_->Output() << monitorB.Output();
  StartPrometheus({portA, portB});
  const std::string instA = "127.0.0.1:" + std::to_string(portA);
  const std::string instB = "127.0.0.1:" + std::to_string(portB);
  const Variables all = {{"instance", ".*"},
                         {"port", ".*"},
                         {"adapter", "5|7"},
                         {"channel", "1|8"},
                         {"__rate_interval", "15s"}};

  // The variables: with every host chosen they offer both hosts and lines;
  // with one host chosen, only its line.
  static const std::regex kLabelValues(R"(^label_values\((.*), ([a-z_]+)\)$)");
  const std::map<std::string, std::set<std::string>> expected = {
      {"instance", {instA, instB}},
      {"port", {link_, simB.link}},
      {"address", {"5", "7"}},
      {"channel", {"1", "2", "3", "4", "5", "6", "7", "8"}}};
  int variables = 0;
  for (const std::string& definition : JsonStrings(dashboard, "definition")) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(definition, m, kLabelValues)) << definition;
    const std::string selector = m[1].str();
    const std::string label = m[2].str();
    ASSERT_EQ(expected.count(label), 1U) << definition;
    EXPECT_TRUE(WaitUntil(
        [&] { return VariableValues(Filled(selector, all), label) == expected.at(label); },
        kSettle))
        << definition;
    ++variables;
  }
  EXPECT_EQ(variables, 4);
  EXPECT_TRUE(WaitUntil(
      [&] {
        return VariableValues(R"(tq4_up{instance=~")" + instB + R"("})", "port") ==
               std::set<std::string>{simB.link};
      },
      kSettle));

  for (const std::string& expr : exprs) {
    // Every host chosen: each host's series apart, named by host and line.
    const std::string q = Filled(expr, all);
    EXPECT_TRUE(WaitUntil(
        [&] {
          const auto samples = Query(q);
          return LabelValues(samples, "instance") == std::set<std::string>{instA, instB} &&
                 LabelValues(samples, "port").count("") == 0;
        },
        kSettle))
        << "the lines are not apart, or there is no data, in " << q;
    // One host chosen: its series only.
    Variables one = all;
    one["instance"] = instB;
    const std::string qb = Filled(expr, one);
    EXPECT_TRUE(WaitUntil(
        [&] { return LabelValues(Query(qb), "instance") == std::set<std::string>{instB}; },
        kSettle))
        << qb;
  }
  // The calculated channels are there by their names and units.
  for (const char* q :
       {R"(tq4_channel_value{serial="1234",channel="1",name="Power",unit="kW"})",
        R"(tq4_channel_value{serial="1234",channel="2",name="Channel 2",unit=""})",
        R"(tq4_channel_value{serial="4321",channel="1",name="Flow",unit="m³/h"})"}) {
    EXPECT_TRUE(WaitUntil([&] { return Query(q).size() == 1; }, kSettle))
        << "not one series for " << q << ": "
        << HttpGet(promPort_, "/api/v1/query?query=" + test::UrlEncode(q)).body;
  }

  // The alert rules name only series that the monitors serve, and the job
  // they look for is the one scraped here.
  const std::string metrics = HttpGet(portA, "/metrics").body;
  const std::string rules =
      test::ReadText(fs::path(TQ4_SOURCE_DIR) / "packaging/monitoring/tq4-monitor-alerts.yml");
  std::set<std::string> named;
  static const std::regex kMetric(R"(\btq4_[a-z_]+\b)");
  for (std::sregex_iterator it(rules.begin(), rules.end(), kMetric), end; it != end; ++it) {
    named.insert(it->str());
  }
  EXPECT_GE(named.size(), 4U);
  for (const std::string& name : named) {
    EXPECT_NE(metrics.find("\n# TYPE " + name + " "), std::string::npos)
        << name << " in the alert rules is not served by tq4-monitor";
  }
  EXPECT_EQ(Query(R"(up{job="tq4-monitor"} == 1)").size(), 2U);

  // promtool's lint finds nothing to say about a scrape that holds every
  // family: adapters that answered, calculated channels, the histogram.
  ASSERT_NE(metrics.find("\ntq4_channel_value{"), std::string::npos) << metrics;
  std::ofstream(dir_ / "scrape.txt") << metrics;
  Child lint({"/bin/sh", "-c", "exec /usr/bin/promtool check metrics < \"$0\"",
              (dir_ / "scrape.txt").string()},
             dir_ / "promtool.log");
  EXPECT_EQ(lint.WaitExit(kServerStart), 0) << lint.Output();
  EXPECT_EQ(lint.Output(), "");
  if (HasFailure()) {
    std::cerr << "--- the second monitor:\n" << monitorB.Output();
  }
}

}  // namespace
}  // namespace tq4::monitor
