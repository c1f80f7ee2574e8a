// Timings of core supervision, printed as "name=milliseconds" lines (bench/core_supervision.sh
// runs it and compares the digest time with sha256sum's):
//   verify_ms  opening and hashing the given file, best of five
//   start_ms   a start request until its reply: old core ended, file verified, core launched,
//              reader started, core confined and recorded (median of five)
//   running_ms a start request until the started core has run its first instructions (median)
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "service/hub/core_supervisor.h"
#include "service/hub/core_verification.h"

using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: core_supervision_bench <file to hash>\n");
    return 2;
  }
  double best = 1e300;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    auto verified = verify_core(argv[1], std::string(64, '0'));
    best = std::min(best, ms_since(start));
    if (verified.ok() || verified.error().message() != "Core executable SHA256 mismatch") {
      std::fprintf(stderr, "unexpected verification outcome\n");
      return 1;
    }
  }
  std::printf("verify_ms=%.1f\n", best);

  TempDir dir;
  const std::wstring core = dir.install_standin_core();
  auto file = open_core_file(core);
  auto digest = sha256_of_file(file->get());
  file = Error("closed");
  std::vector<double> start_times;
  std::vector<double> running_times;
  for (int i = 0; i < 5; ++i) {
    const std::string tag = unique_hex();
    const std::string session = unique_hex();
    write_script(dir, tag, "wait\n");
    const auto start = Clock::now();
    const HttpReply reply = start_core(
        StartParams{"\\\\.\\pipe\\CorvaneCore_" + tag, session},
        [&]() -> Result<std::wstring> { return core; }, *digest);
    start_times.push_back(ms_since(start));
    if (reply.status != 200) {
      std::fprintf(stderr, "start failed: %s\n", reply.body.text().c_str());
      return 1;
    }
    while (read_report(dir, tag).count("pid") == 0) Sleep(1);
    running_times.push_back(ms_since(start));
    handle_stop(StopParams{session});
  }
  std::printf("start_ms=%.1f\nrunning_ms=%.1f\n", median(start_times), median(running_times));
  return 0;
}
