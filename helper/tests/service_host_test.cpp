// The service host on its own: the control handler's answers, the stop signal, the status records
// to the byte, and the reports of whole runs with the service manager's calls replaced.
#include "service/windows/service_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "service/peer/helper_listener.h"
#include "service/windows/service_control_handler.h"
#include "serving_test_support.h"

namespace corvane {
namespace {

using testing::StatusRecorder;

// In this table, only INTERROGATE and STOP answer NO_ERROR. Only STOP, SHUTDOWN and PRESHUTDOWN
// release the context. Every other code, including unnamed values up to 255, answers
// ERROR_CALL_NOT_IMPLEMENTED and leaves the context live.
TEST(ServiceControlHandler, AnswersEveryControlCode) {
  struct Case {
    DWORD control;
    DWORD answer;
    bool releases;
  };
  const Case cases[] = {
      {SERVICE_CONTROL_INTERROGATE, NO_ERROR, false},
      {SERVICE_CONTROL_PAUSE, ERROR_CALL_NOT_IMPLEMENTED, false},
      {SERVICE_CONTROL_CONTINUE, ERROR_CALL_NOT_IMPLEMENTED, false},
      {SERVICE_CONTROL_PARAMCHANGE, ERROR_CALL_NOT_IMPLEMENTED, false},
      {SERVICE_CONTROL_NETBINDADD, ERROR_CALL_NOT_IMPLEMENTED, false},
      {SERVICE_CONTROL_NETBINDDISABLE, ERROR_CALL_NOT_IMPLEMENTED, false},
      {SERVICE_CONTROL_DEVICEEVENT, ERROR_CALL_NOT_IMPLEMENTED, false},
      {SERVICE_CONTROL_POWEREVENT, ERROR_CALL_NOT_IMPLEMENTED, false},
      {SERVICE_CONTROL_SESSIONCHANGE, ERROR_CALL_NOT_IMPLEMENTED, false},
      {SERVICE_CONTROL_TIMECHANGE, ERROR_CALL_NOT_IMPLEMENTED, false},
      {32, ERROR_CALL_NOT_IMPLEMENTED, false},   // trigger event
      {64, ERROR_CALL_NOT_IMPLEMENTED, false},   // undefined
      {200, ERROR_CALL_NOT_IMPLEMENTED, false},  // custom
      {255, ERROR_CALL_NOT_IMPLEMENTED, false},
      {SERVICE_CONTROL_STOP, NO_ERROR, true},
      {SERVICE_CONTROL_SHUTDOWN, ERROR_CALL_NOT_IMPLEMENTED, true},
      {SERVICE_CONTROL_PRESHUTDOWN, ERROR_CALL_NOT_IMPLEMENTED, true},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh channel and context, because a releasing case leaves its context dead
    // and its signal closed.
    ShutdownChannel channel = make_shutdown_signal(false);
    HandlerContext* context = new_handler_context(std::move(channel.sender));
    EXPECT_EQ(service_control_handler(c.control, 0, nullptr, context), c.answer) << c.control;
    EXPECT_EQ(handler_context_is_live(context), !c.releases) << c.control;
    // A released context closes the signal; STOP stores its value first.
    EXPECT_EQ(channel.receiver.closed(), c.releases) << c.control;
    // Only STOP stores true, which makes version 1; SHUTDOWN and PRESHUTDOWN close the signal with
    // the value still false and version 0.
    EXPECT_EQ(channel.receiver.read(), c.control == SERVICE_CONTROL_STOP) << c.control;
    EXPECT_EQ(channel.receiver.version(), c.control == SERVICE_CONTROL_STOP ? 1u : 0u);
    // After the release every later call still answers, and touches nothing.
    EXPECT_EQ(service_control_handler(SERVICE_CONTROL_INTERROGATE, 0, nullptr, context), NO_ERROR);
    EXPECT_EQ(service_control_handler(c.control, 0, nullptr, context), c.answer) << c.control;
    // This runs for every case, released or not, so release_handler_context must accept a context
    // the handler has already released.
    release_handler_context(context);
  }
}

// STOP with the receiver already released still answers NO_ERROR and releases the context, even
// though no value can be stored.
TEST(ServiceControlHandler, StopWithoutReceiverStoresNothingAndReleases) {
  ShutdownChannel channel = make_shutdown_signal(false);
  HandlerContext* context = new_handler_context(std::move(channel.sender));
  channel.receiver.release();
  EXPECT_EQ(service_control_handler(SERVICE_CONTROL_STOP, 0, nullptr, context), NO_ERROR);
  EXPECT_FALSE(handler_context_is_live(context));
}

// poll_change reports whether a change came since the last look and consumes it. When it returns
// false, its callback is kept and run once on the next store or on the closing.
TEST(ShutdownSignal, ChangesStoresAndClosing) {
  {  // a store before the first look is seen at once, once
    ShutdownChannel channel = make_shutdown_signal(false);
    channel.sender.send(true);
    EXPECT_TRUE(channel.receiver.read());
    // This poll consumes the store, so the next one finds no change and leaves its callback
    // waiting.
    EXPECT_TRUE(channel.receiver.poll_change({}));
    int woken = 0;
    EXPECT_FALSE(channel.receiver.poll_change([&] { ++woken; }));
    EXPECT_EQ(channel.receiver.sender_count(), 1u);
    channel.sender.release();  // the closing wakes the waiter
    EXPECT_EQ(woken, 1);
    EXPECT_TRUE(channel.receiver.closed());
    EXPECT_EQ(channel.receiver.sender_count(), 0u);
    EXPECT_TRUE(channel.receiver.poll_change({}));
  }
  {  // closing without a value counts as a change; the value stays false
    ShutdownChannel channel = make_shutdown_signal(false);
    int woken = 0;
    EXPECT_FALSE(channel.receiver.poll_change([&] { ++woken; }));
    channel.sender.release();
    EXPECT_EQ(woken, 1);
    EXPECT_TRUE(channel.receiver.poll_change({}));
    EXPECT_FALSE(channel.receiver.read());
  }
  {  // a store of the same value is a new version all the same, and wakes the waiter
    ShutdownChannel channel = make_shutdown_signal(false);
    int woken = 0;
    EXPECT_FALSE(channel.receiver.poll_change([&] { ++woken; }));
    // Versions count stores, not differences: storing false over false still gives version 1.
    channel.sender.send(false);
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(channel.receiver.version(), 1u);
    EXPECT_TRUE(channel.receiver.poll_change({}));
  }
  {  // with the receiver gone a send stores nothing
    ShutdownChannel channel = make_shutdown_signal(false);
    // The moved-to receiver is the only one, as receiver_count shows, so releasing it leaves the
    // sender with no receiver at all.
    ShutdownReceiver observer = std::move(channel.receiver);
    EXPECT_EQ(observer.receiver_count(), 1u);
    observer.release();
    channel.sender.send(true);  // must neither crash nor store
    EXPECT_TRUE(observer.released());
  }
}

// Each row lists the seven DWORDs of SERVICE_STATUS in order: type, state, controls accepted,
// Win32 exit code, service-specific exit code, checkpoint and wait hint. Pending rows carry
// checkpoint 1 and a 10000 ms hint, and only the running row accepts a control.
TEST(ServiceStatusReport, RecordsToTheByte) {
  struct Case {
    ServiceStatusReport report;
    DWORD fields[7];
  };
  // A service-specific code puts 1066 in the Win32 exit code field and 42 in the next field,
  // replacing the code that stopped_report(0) set.
  ServiceStatusReport specific = stopped_report(0);
  specific.exit_code = ServiceExitCode::specific(42);
  const Case cases[] = {
      {start_pending_report(), {0x10, 2, 0, 0, 0, 1, 10000}},
      {running_report(), {0x10, 4, 1, 0, 0, 0, 0}},
      {stop_pending_report(), {0x10, 3, 0, 0, 0, 1, 10000}},
      {stopped_report(1), {0x10, 1, 0, 1, 0, 0, 0}},
      {stopped_report(0), {0x10, 1, 0, 0, 0, 0, 0}},
      {specific, {0x10, 1, 0, 1066, 42, 0, 0}},
  };
  // The 28-byte memcmp holds only if the struct is exactly seven DWORDs with no padding.
  static_assert(sizeof(SERVICE_STATUS) == 28);
  for (const auto& c : cases) {
    const SERVICE_STATUS status = to_service_status(c.report);
    unsigned char expected[28];
    std::memcpy(expected, c.fields, 28);  // seven little-endian 32-bit fields
    EXPECT_EQ(std::memcmp(&status, expected, 28), 0) << status.dwCurrentState;
  }
  ServiceStatusReport with_nanos = stop_pending_report();
  with_nanos.wait_hint_seconds = std::chrono::seconds(2);
  // The hint is in milliseconds: 2 s gives 2000 and 345,999,999 ns adds 345, with the fraction
  // dropped rather than rounded up to 346, so 2345.
  with_nanos.wait_hint_nanos = 345'999'999;
  EXPECT_EQ(to_service_status(with_nanos).dwWaitHint, 2345u);
}

// The service manager's registration, replaced.
HandlerContext* g_context = nullptr;
// Set per case to make the fake registration fail with ERROR_SERVICE_DOES_NOT_EXIST.
bool g_register_fails = false;
SERVICE_STATUS_HANDLE WINAPI fake_register(LPCWSTR name, LPHANDLER_FUNCTION_EX, LPVOID context) {
  EXPECT_STREQ(name, L"CorvaneHelperService");
  // The context is recorded before a possible failure, so the test can check that a failed
  // registration still left it released.
  g_context = static_cast<HandlerContext*>(context);
  if (g_register_fails) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  // Any non-null handle marks success; the status calls go to StatusRecorder, not to the service
  // manager.
  return reinterpret_cast<SERVICE_STATUS_HANDLE>(7);
}

struct HostRun {
  std::uint16_t listen_port = 0;
  // This is where the server publishes its port: read_port finds it while the host runs and not
  // after a run ends, whether that run failed or not.
  RuntimeKeyLocation key = testing::test_runtime_key(L"host");
};

ServiceHostCalls host_calls(const HostRun& run) {
  ServiceHostCalls calls;
  calls.register_handler = &fake_register;
  calls.set_status = &StatusRecorder::set_status;
  calls.workers = 2;
  // The lambda captures run by value, so the returned calls do not depend on the caller's HostRun
  // staying alive. It runs the real server with the host's owner and trigger, but TestIncoming
  // with loopback_peer takes the place of the owner check.
  calls.run = [run](std::string owner, ShutdownTrigger trigger, ServiceStatusHandle status,
                    AsyncRuntime& runtime) {
    HelperServerSetup setup;
    setup.connection_executor = runtime.worker_executor();
    setup.handler = &testing::test_handler;
    setup.make_incoming = [](testing::tcp::acceptor l, std::string,
                             testing::asio::any_io_executor e) {
      return std::make_unique<testing::TestIncoming>(std::move(l), e, &testing::loopback_peer);
    };
    setup.listen_port = run.listen_port;
    setup.runtime_key = run.key;
    return run_helper_server(std::move(owner), std::move(trigger), status, std::move(setup));
  };
  return calls;
}

// Reduces the recorded statuses to state and exit-code pairs, under the recorder's lock because
// the host reports from its own thread in the threaded tests.
std::vector<std::pair<DWORD, DWORD>> states_and_exit_codes() {
  auto& r = StatusRecorder::get();
  std::lock_guard guard(r.lock);
  std::vector<std::pair<DWORD, DWORD>> out;
  for (const auto& s : r.reports) out.emplace_back(s.dwCurrentState, s.dwWin32ExitCode);
  return out;
}

using Reports = std::vector<std::pair<DWORD, DWORD>>;

TEST(ServiceHost, FailuresBeforeRunning) {
  // A listener that cannot bind: another socket holds the port.
  auto holder = open_helper_listener(0);
  ASSERT_TRUE(holder) << holder.error().message();
  const std::uint16_t taken = bound_port(holder->get()).value();

  struct Case {
    const char* name;
    std::optional<std::string> owner;
    bool register_fails;
    std::optional<DWORD> failing_state;
    std::uint16_t port;
    std::string message;
    Reports reports;
  };
  // Traced: with no owner, the run fails before registering, so nothing is reported, and a failing
  // registration reports nothing either. A failing first report is still recorded, but no STOPPED
  // follows it. A bind failure or a failing RUNNING report ends in STOPPED with exit code 1.
  const Case cases[] = {
      {"no owner", std::nullopt, false, {}, 0, "the helper service has no owner", {}},
      {"registration", "S-1-5-18", true, {}, 0, "register helper service control handler", {}},
      {"report 1",
       "S-1-5-18",
       false,
       SERVICE_START_PENDING,
       0,
       "report helper service startup",
       {{SERVICE_START_PENDING, 0}}},
      {"bind",
       "S-1-5-18",
       false,
       {},
       taken,
       "run helper service",
       {{SERVICE_START_PENDING, 0}, {SERVICE_STOPPED, 1}}},
      {"report 2",
       "S-1-5-18",
       false,
       SERVICE_RUNNING,
       0,
       "run helper service",
       {{SERVICE_START_PENDING, 0}, {SERVICE_RUNNING, 0}, {SERVICE_STOPPED, 1}}},
  };
  for (const auto& c : cases) {
    // The recorder, the fake's flag and g_context outlive a case, so each case resets them first.
    StatusRecorder::get().reset();
    StatusRecorder::get().fail_state = c.failing_state;
    g_register_fails = c.register_fails;
    g_context = nullptr;
    HostRun run;
    run.listen_port = c.port;
    const Status outcome = run_service_host(c.owner, host_calls(run));
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error().message(), c.message) << c.name;
    EXPECT_EQ(states_and_exit_codes(), c.reports) << c.name;
    // The key never stays behind a failed run.
    EXPECT_FALSE(testing::read_port(run.key)) << c.name;
    // Only when registration fails: the host must have released the context it handed to the fake.
    if (c.register_fails) {
      EXPECT_FALSE(handler_context_is_live(g_context));
    }
  }
  // Restores the shared fakes for the tests that follow.
  g_register_fails = false;
  StatusRecorder::get().reset();
}

TEST(ServiceHost, StopWhileRunningEndsStoppedWithExitCodeZero) {
  StatusRecorder::get().reset();
  HostRun run;
  std::optional<Status> outcome;
  // run_service_host blocks until the service stops, so it runs on its own thread, and outcome is
  // read only after the join.
  std::thread service([&] { outcome = run_service_host("S-1-5-18", host_calls(run)); });
  // Once RUNNING has been reported, registration has happened, so g_context is set and the port
  // has been published.
  ASSERT_TRUE(testing::eventually([] { return StatusRecorder::get().saw(SERVICE_RUNNING); }));
  EXPECT_TRUE(testing::read_port(run.key));
  // Calling the handler directly stands in for the service manager sending STOP. The run then
  // reports STOP_PENDING and STOPPED with exit code 0, removes the port and leaves the context
  // released.
  EXPECT_EQ(service_control_handler(SERVICE_CONTROL_STOP, 0, nullptr, g_context), NO_ERROR);
  service.join();
  ASSERT_TRUE(outcome && *outcome);
  const Reports expected = {{SERVICE_START_PENDING, 0},
                            {SERVICE_RUNNING, 0},
                            {SERVICE_STOP_PENDING, 0},
                            {SERVICE_STOPPED, 0}};
  EXPECT_EQ(states_and_exit_codes(), expected);
  EXPECT_FALSE(testing::read_port(run.key));
  EXPECT_FALSE(handler_context_is_live(g_context));
}

TEST(ServiceHost, ShutdownHandedToTheHandlerStopsTheRunToo) {
  StatusRecorder::get().reset();
  HostRun run;
  std::optional<Status> outcome;
  std::thread service([&] { outcome = run_service_host("S-1-5-18", host_calls(run)); });
  ASSERT_TRUE(testing::eventually([] { return StatusRecorder::get().saw(SERVICE_RUNNING); }));
  // SHUTDOWN answers ERROR_CALL_NOT_IMPLEMENTED yet releases the context, closing the signal
  // without a value. The host treats that closing as a stop and ends with the same four reports as
  // after STOP.
  EXPECT_EQ(service_control_handler(SERVICE_CONTROL_SHUTDOWN, 0, nullptr, g_context),
            static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  service.join();
  ASSERT_TRUE(outcome && *outcome);
  const Reports expected = {{SERVICE_START_PENDING, 0},
                            {SERVICE_RUNNING, 0},
                            {SERVICE_STOP_PENDING, 0},
                            {SERVICE_STOPPED, 0}};
  EXPECT_EQ(states_and_exit_codes(), expected);
}

}  // namespace
}  // namespace corvane
