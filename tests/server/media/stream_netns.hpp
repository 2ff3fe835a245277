// Running a test inside a network namespace of its own, where fixture upstreams can have
// public-looking addresses (the media proxies refuse loopback ones) and nothing leaves the
// machine.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "tests/support/process.hpp"

namespace korvel_test::stream {

// The addresses the namespace gives its loopback; all three are documentation ranges, which the
// proxies treat as public.
inline constexpr const char* upstream_a = "203.0.113.10";
inline constexpr const char* upstream_b = "198.51.100.20";
inline constexpr const char* upstream_c = "192.0.2.30";

struct NamespaceRun {
  bool inside = false;       // this process is the namespaced run: go on with the test
  bool unavailable = false;  // namespaces are not allowed here
  bool skipped = false;      // the namespaced run skipped the test
  bool passed = false;
  std::string output;
};

// Inside the namespace (first call): brings the loopback up with the three addresses. Outside:
// runs the current test again under `unshare -rn` and reports how that went.
inline NamespaceRun rerun_in_namespace() {
  NamespaceRun run;
  if (std::getenv("KORVEL_TEST_IN_NETNS")) {
    static const bool ready = [] {
      bool ok = run_command({"ip", "link", "set", "lo", "up"}).status == 0;
      for (const char* address : {upstream_a, upstream_b, upstream_c})
        ok = ok && run_command({"ip", "addr", "add", std::string(address) + "/32", "dev", "lo"}).status == 0;
      return ok;
    }();
    EXPECT_TRUE(ready) << "the namespace's loopback could not be set up";
    run.inside = true;
    return run;
  }
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = fmt::format("--gtest_filter={}.{}", info->test_suite_name(), info->name());
  auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  ChildProcess child({{"/usr/bin/unshare", "-rn", self, filter}, {{"KORVEL_TEST_IN_NETNS", "1"}, {"NO_PROXY", "*"}}, {}});
  auto status = child.wait(std::chrono::seconds(180));
  run.output = child.out() + child.err();
  if (!status) {
    run.output = "the namespaced run did not end\n" + run.output;
    return run;
  }
  if (*status != 0 && child.err().find("unshare") != std::string::npos) {
    run.unavailable = true;
    return run;
  }
  run.skipped = *status == 0 && child.out().find("[  SKIPPED ] 1 test") != std::string::npos;
  run.passed = *status == 0 && child.out().find("[  PASSED  ] 1 test.") != std::string::npos;
  return run;
}

// At the top of a test that needs public-looking upstreams: the test body runs in a namespaced
// copy of this process; here only its outcome is checked.
#define KORVEL_IN_NETWORK_NAMESPACE()                                                              \
  do {                                                                                             \
    auto korvel_netns = ::korvel_test::stream::rerun_in_namespace();                               \
    if (korvel_netns.inside) break;                                                                \
    if (korvel_netns.unavailable)                                                                  \
      GTEST_SKIP() << "network namespaces are not allowed here (unshare -rn failed): "             \
                   << korvel_netns.output;                                                         \
    if (korvel_netns.skipped) GTEST_SKIP() << korvel_netns.output;                                 \
    EXPECT_TRUE(korvel_netns.passed) << korvel_netns.output;                                       \
    return;                                                                                        \
  } while (0)

}  // namespace korvel_test::stream
