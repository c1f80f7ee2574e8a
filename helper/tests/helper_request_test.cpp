// The request pipeline of the loopback API, driven with in-memory requests: each case is a request
// in and the exact reply out.
#include "service/hub/helper_request.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cctype>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>  // before the coroutine headers of Asio under GCC 12
#include <vector>

#include "common/os_error.h"
#include "service/hub/core_executable.h"
#include "service/hub/log_buffer.h"
#include "service/hub/ping.h"
#include "service/hub/replies.h"
#include "service/hub/request_refusal.h"

namespace corvane {
namespace {

namespace asio = boost::asio;

// Holds a request body in memory. read_all first sets the flag behind was_read, so a case can tell
// whether the pipeline reached the body before refusing. Then it yields either the bytes or an
// Error carrying "connection reset".
class MemoryBody : public RequestBody {
 public:
  MemoryBody(std::string bytes, bool fails, bool* was_read)
      : bytes_(std::move(bytes)), fails_(fails), was_read_(was_read) {}
  // The flag is set before the failure check, so a body whose read fails still counts as read; the
  // "read fails" case expects true.
  asio::awaitable<Result<std::string>> read_all() override {
    *was_read_ = true;
    if (fails_) co_return Error("connection reset");
    co_return bytes_;
  }

 private:
  std::string bytes_;
  bool fails_;
  // Points at the fixture's body_read, which outlives every body built in send.
  bool* was_read_;
};

// One request to feed the pipeline. body_fails is left out of the constructor, so a failing read
// needs a separate assignment, as in the "read fails" case.
struct Request {
  Request(std::string m, std::string t, std::vector<HeaderField> h = {}, std::string b = {})
      : method(std::move(m)), target(std::move(t)), headers(std::move(h)), body(std::move(b)) {}
  std::string method;
  std::string target;
  std::vector<HeaderField> headers;
  std::string body;
  bool body_fails = false;
};

// Each body answers with what it was given, so a case shows the decoded input.
RouteBodies echo_bodies() {
  // Aggregate initialisation in member order. FailedBodyTasks reaches the same three members by
  // name as ping, start and stop.
  return RouteBodies{
      [](PingParams p) { return text_reply("ping " + p.coreSha256); },
      [](StartParams p) { return text_reply("start " + p.address + " " + p.sessionId); },
      [](StopParams p) { return text_reply("stop " + p.sessionId); },
  };
}

// Each send runs handle_helper_request to completion on a fresh io_context and returns the reply.
// The pool lives as long as the test, so task numbers keep rising across sends.
class HelperRequest : public ::testing::Test {
 public:
  // Bodies default to the echo set, so a 200 reply spells out what the pipeline decoded from the
  // target or the body.
  HttpReply send(const Request& r, RouteBodies bodies = echo_bodies()) {
    HttpRequest request;
    request.method = r.method;
    request.target = r.target;
    request.headers = r.headers;
    // Reset before every send, so body_read reflects only this request.
    body_read = false;
    request.body = std::make_unique<MemoryBody>(r.body, r.body_fails, &body_read);
    // A new context per request: run() returns once the spawned coroutine has finished, and
    // nothing is left over for the next send.
    asio::io_context context;
    auto reply = asio::co_spawn(
        context,
        handle_helper_request(std::move(request), pool,
                              std::make_shared<const RouteBodies>(std::move(bodies))),
        asio::use_future);
    context.run();
    // get() returns the reply, or rethrows whatever escaped the coroutine, which would fail the
    // test.
    return reply.get();
  }

  BlockingPool pool;
  bool body_read = false;
};

// Returns the value of the first field whose name matches ignoring ASCII case, or nullopt.
// EXPECT_FALSE on the result therefore checks that a header is absent.
std::optional<std::string> header_of(const HttpReply& reply, std::string_view name) {
  for (const auto& f : reply.headers) {
    if (equals_ignoring_ascii_case(f.name, name)) return f.value;
  }
  return std::nullopt;
}

// Builds the expected JSON with no escaping, so code and message must not contain quotes,
// backslashes or control bytes.
std::string error_json(std::string_view code, std::string_view message) {
  return "{\"code\":\"" + std::string(code) + "\",\"message\":\"" + std::string(message) + "\"}";
}

// The exact bodies of the refusals. RefusalReplies ties each one to its RequestRefusal and status.
const std::string kNotFound = error_json("notFound", "Helper endpoint not found");
const std::string kForbidden =
    error_json("invalidRequest", "browser origins and non-local hosts are not allowed");
const std::string kBadHeader = error_json("invalidRequest", "invalid request header");
const std::string kWrongMethod =
    error_json("invalidRequest", "Helper endpoint does not accept this method");
const std::string kBadQuery = error_json("invalidRequest", "invalid ping query");
const std::string kBadJson = error_json("invalidRequest", "invalid JSON request body");
const std::string kTooLarge = error_json("invalidRequest", "request body exceeds 4096 bytes");
const std::string kNoLength = error_json("invalidRequest", "request body length is required");
// BadContentType and BodyReadFailed both end up with this one body and a 500.
const std::string kUnhandled = error_json("internalError", "unhandled Helper request rejection");

struct Case {
  const char* what;
  Request request;
  unsigned status;
  std::string body;
};

// Sends the cases in order on one fixture and compares only status and body; headers are checked
// by the tests themselves.
void expect_cases(HelperRequest& fixture, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const HttpReply reply = fixture.send(c.request);
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(reply.body.text(), c.body) << c.what;
  }
}

// First in this program: it needs the process's log still empty.
TEST_F(HelperRequest, LogsReturnsTheHeldLinesOldestFirst) {
  // With nothing logged yet, both "/logs/" and "/logs" give 200 and an empty body. Unlike ping,
  // the logs reply carries no protocol header.
  const HttpReply empty = send({"GET", "/logs/"});
  EXPECT_EQ(empty.status, 200u);
  EXPECT_EQ(empty.body.text(), "");
  EXPECT_EQ(header_of(empty, "content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(header_of(empty, "cache-control"), "no-store");
  EXPECT_FALSE(header_of(empty, "x-corvane-helper-protocol"));

  std::string expected;
  for (int i = 0; i <= 100; ++i) {
    push_log_line(i == 50 ? "" : "line " + std::to_string(i));
    if (i >= 2) expected += "\n";
    if (i >= 1 && i != 50) expected += "line " + std::to_string(i);
  }
  const HttpReply full = send({"GET", "/logs"});
  EXPECT_EQ(full.status, 200u);
  EXPECT_EQ(full.body.text(), expected);
  // Reading twice gives the same text, so a read leaves the buffer as it was.
  EXPECT_EQ(send({"GET", "/logs"}).body.text(), expected);  // reading removes nothing
}

// The digest must match exactly: an upper-cased copy, the text with its last character cut, the
// text with a character added and the empty string all get the same 409 JSON.
TEST(Ping, AnyOtherDigestIsAMismatch) {
  const std::string digest(expected_core_sha256());
  std::string upper = digest;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string mismatch = R"({"code":"coreSha256Mismatch","message":"Core SHA256 mismatch"})";
  // wrong is bound by const reference to each element of the initializer list, which lives for the
  // whole loop.
  for (const std::string& wrong : {upper, digest.substr(0, 63), digest + "0", std::string()}) {
    const HttpReply reply = handle_ping(PingParams{wrong});
    EXPECT_EQ(reply.status, 409u) << wrong;
    EXPECT_EQ(reply.body.text(), mismatch) << wrong;
    EXPECT_EQ(header_of(reply, "content-type"), "application/json");
    EXPECT_EQ(header_of(reply, "x-corvane-helper-protocol"), "8");
  }
  // The log is process-wide, so this checks only its last line; that line comes from the
  // rejections above.
  const std::string log = read_log_lines().text();
  EXPECT_TRUE(log.ends_with("Helper ping rejected a Core SHA256 mismatch")) << log;
}

TEST(Ping, ReplyTexts) {
  // The wide path becomes UTF-8. U+00E9 becomes C3 A9, and the lone high surrogate D800 becomes
  // one U+FFFD (EF BF BD) instead of failing.
  const HttpReply path = ping_reply(std::wstring(L"C:\\caf\u00e9\\\xD800helper.exe"));
  EXPECT_EQ(path.status, 200u);
  EXPECT_EQ(path.body.text(), "C:\\caf\xC3\xA9\\\xEF\xBF\xBDhelper.exe");
  EXPECT_EQ(header_of(path, "content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(header_of(path, "x-corvane-helper-protocol"), "8");
  // An OS error gives a 409 whose text is os_error_text of the code, ending in " (os error 2)". It
  // still carries the protocol header.
  const HttpReply failed = ping_reply(Error::os(2));
  EXPECT_EQ(failed.status, 409u);
  EXPECT_EQ(failed.body.text(), os_error_text(2));
  EXPECT_TRUE(failed.body.text().ends_with(" (os error 2)"));
  EXPECT_EQ(header_of(failed, "x-corvane-helper-protocol"), "8");
}

TEST_F(HelperRequest, GuardRunsBeforeAnyRoute) {
  // Targets a path with no route, so any request the guard passes shows up as 404 notFound.
  auto on_unknown = [](std::vector<HeaderField> headers) {
    return Request{"GET", "/unknown", std::move(headers)};
  };
  const std::vector<Case> cases = {
      {"no host, no origin", on_unknown({}), 404, kNotFound},
      {"localhost", on_unknown({{"Host", "localhost"}}), 404, kNotFound},
      {"upper case", on_unknown({{"host", "LOCALHOST"}}), 404, kNotFound},
      {"loopback with port", on_unknown({{"Host", "127.0.0.1:49152"}}), 404, kNotFound},
      {"service name with port", on_unknown({{"Host", "CorvaneHelperService:80"}}), 404, kNotFound},
      {"empty port", on_unknown({{"Host", "localhost:"}}), 404, kNotFound},
      {"port not examined", on_unknown({{"Host", "localhost:abc"}}), 404, kNotFound},
      {"user information", on_unknown({{"Host", "user:pw@localhost:1"}}), 404, kNotFound},
      {"first host field counts", on_unknown({{"Host", "localhost"}, {"Host", "x.org"}}), 404,
       kNotFound},
      {"empty host", on_unknown({{"Host", ""}}), 403, kForbidden},
      {"other machine", on_unknown({{"Host", "example.com"}}), 403, kForbidden},
      {"ipv6 literal", on_unknown({{"Host", "[::1]"}}), 403, kForbidden},
      {"ipv6 literal with port", on_unknown({{"Host", "[::1]:80"}}), 403, kForbidden},
      {"trailing dot", on_unknown({{"Host", "localhost."}}), 403, kForbidden},
      {"short loopback", on_unknown({{"Host", "127.1"}}), 403, kForbidden},
      {"host after last at sign", on_unknown({{"Host", "localhost@evil"}}), 403, kForbidden},
      {"two ports", on_unknown({{"Host", "localhost:1:2"}}), 403, kForbidden},
      {"slash", on_unknown({{"Host", "localhost/"}}), 403, kForbidden},
      {"question mark", on_unknown({{"Host", "localhost?"}}), 403, kForbidden},
      {"percent in host", on_unknown({{"Host", "local%68ost"}}), 403, kForbidden},
      {"ends with at sign", on_unknown({{"Host", "localhost@"}}), 403, kForbidden},
      {"space", on_unknown({{"Host", "local host"}}), 403, kForbidden},
      {"origin", on_unknown({{"Origin", "http://localhost"}}), 403, kForbidden},
      {"origin null", on_unknown({{"origin", "null"}, {"Host", "localhost"}}), 403, kForbidden},
      {"empty origin", on_unknown({{"Origin", ""}}), 403, kForbidden},
      {"origin on a route", Request{"GET", "/ping?coreSha256=a", {{"Origin", "x"}}}, 403,
       kForbidden},
      {"high byte in origin", on_unknown({{"Origin", "caf\xC3\xA9"}}), 400, kBadHeader},
      {"high byte in host", on_unknown({{"Host", "\x80.example"}}), 400, kBadHeader},
      {"control byte in host", on_unknown({{"Host", "local\x01host"}}), 400, kBadHeader},
      {"tab passes the byte check", on_unknown({{"Host", "local\thost"}}), 403, kForbidden},
  };
  expect_cases(*this, cases);
  // Guard refusals ask for the connection to close.
  EXPECT_EQ(header_of(send(on_unknown({{"Origin", "x"}})), "connection"), "close");
}

// Paths are matched exactly and case-sensitively, with no percent decoding, and one trailing slash
// is allowed. Methods are case-sensitive. A known path with another method is 405. An
// absolute-form target routes by its path alone, ignoring the host inside it.
TEST_F(HelperRequest, PathsAndMethods) {
  const std::vector<Case> cases = {
      {"ping", {"GET", "/ping?coreSha256=a"}, 200, "ping a"},
      {"trailing slash", {"GET", "/ping/?coreSha256=a"}, 200, "ping a"},
      {"double leading slash", {"GET", "//ping?coreSha256=a"}, 404, kNotFound},
      {"two trailing slashes", {"GET", "/ping//?coreSha256=a"}, 404, kNotFound},
      {"case", {"GET", "/Ping?coreSha256=a"}, 404, kNotFound},
      {"percent-encoded", {"GET", "/p%69ng?coreSha256=a"}, 404, kNotFound},
      {"longer segment", {"GET", "/pings"}, 404, kNotFound},
      {"root", {"GET", "/"}, 404, kNotFound},
      {"POST on ping", {"POST", "/ping?coreSha256=a"}, 405, kWrongMethod},
      {"GET on start", {"GET", "/start"}, 405, kWrongMethod},
      {"PUT on stop", {"PUT", "/stop"}, 405, kWrongMethod},
      {"HEAD on logs", {"HEAD", "/logs"}, 405, kWrongMethod},
      {"lower-case method", {"get", "/logs"}, 405, kWrongMethod},
      {"absolute form", {"GET", "http://localhost:1/ping?coreSha256=a"}, 200, "ping a"},
      {"absolute form, other host", {"GET", "http://example.com/ping?coreSha256=a"}, 200, "ping a"},
      {"absolute form, no path", {"GET", "http://localhost"}, 404, kNotFound},
      {"absolute form, wrong case", {"GET", "http://localhost/Ping?coreSha256=a"}, 404, kNotFound},
      {"asterisk form", {"OPTIONS", "*"}, 404, kNotFound},
  };
  expect_cases(*this, cases);
  // A 405 carries neither the protocol header nor an Allow header.
  const HttpReply refused = send({"POST", "/ping"});
  EXPECT_FALSE(header_of(refused, "x-corvane-helper-protocol"));
  EXPECT_FALSE(header_of(refused, "allow"));
}

// A query is required, but the bare name "coreSha256" is enough. Pieces split on '&' and empty
// pieces are skipped. Names and values are percent-decoded with '+' as space, and malformed
// escapes such as "%zz" or "%4" stay as written. Exactly one pair, named coreSha256 with exact
// case, is accepted.
TEST_F(HelperRequest, PingQuery) {
  const std::vector<Case> cases = {
      {"no query", {"GET", "/ping"}, 400, kBadQuery},
      {"empty query", {"GET", "/ping?"}, 400, kBadQuery},
      {"name only", {"GET", "/ping?coreSha256"}, 200, "ping "},
      {"empty value", {"GET", "/ping?coreSha256="}, 200, "ping "},
      {"empty pieces skipped", {"GET", "/ping?&coreSha256=a&&"}, 200, "ping a"},
      {"encoded name", {"GET", "/ping?core%53ha256=a"}, 200, "ping a"},
      {"plus and percent", {"GET", "/ping?coreSha256=a+b%2Bc%zz%4"}, 200, "ping a b+c%zz%4"},
      {"first equals splits", {"GET", "/ping?coreSha256=a=b"}, 200, "ping a=b"},
      {"invalid UTF-8 replaced",
       {"GET", "/ping?coreSha256=%FFa%E2%82"},
       200,
       "ping \xEF\xBF\xBD"
       "a\xEF\xBF\xBD"},
      {"valid UTF-8 kept", {"GET", "/ping?coreSha256=%E2%82%AC"}, 200, "ping \xE2\x82\xAC"},
      {"twice", {"GET", "/ping?coreSha256=a&coreSha256=a"}, 400, kBadQuery},
      {"another pair", {"GET", "/ping?coreSha256=a&x=1"}, 400, kBadQuery},
      {"name case", {"GET", "/ping?coresha256=a"}, 400, kBadQuery},
  };
  expect_cases(*this, cases);
  // The bad-query refusal still carries protocol header 8, as the RefusalReplies row says.
  EXPECT_EQ(header_of(send({"GET", "/ping"}), "x-corvane-helper-protocol"), "8");
}

Request start(std::vector<HeaderField> headers, std::string body) {
  return Request{"POST", "/start", std::move(headers), std::move(body)};
}

// 31 bytes long, which is why " 31" in the "blank" case is a real length spoiled only by its
// leading space.
const std::string kStartJson = R"({"address":"a","sessionId":"s"})";
const std::string kStartLength = std::to_string(kStartJson.size());

// Length and Content-Type are judged before the body is read; "read" records whether read_all ran.
// A missing or chunked length is 411, even with a wrong Content-Type. A leading '+' is accepted,
// and repeated fields must agree in value. 2^64 is not a length (411), while 2^64-1 is too large
// (413). A Content-Type other than application/json, in any case and with parameters, is refused
// unread.
TEST_F(HelperRequest, DeclaredLengthAndContentTypeComeBeforeTheBody) {
  struct LengthCase {
    const char* what;
    Request request;
    unsigned status;
    std::string body;
    bool read;
  };
  // 4096 - 31 = 4065 spaces, making the body exactly the 4096-byte limit; JSON's trailing
  // whitespace makes it still valid.
  const std::string big(4096 - kStartJson.size(), ' ');
  const std::vector<LengthCase> cases = {
      {"chunked", start({{"Transfer-Encoding", "chunked"}}, kStartJson), 411, kNoLength, false},
      {"chunked, not JSON",
       start({{"Transfer-Encoding", "chunked"}, {"Content-Type", "text/plain"}}, kStartJson), 411,
       kNoLength, false},
      {"not a number", start({{"Content-Length", "abc"}}, kStartJson), 411, kNoLength, false},
      {"negative", start({{"Content-Length", "-1"}}, kStartJson), 411, kNoLength, false},
      {"blank", start({{"Content-Length", " 31"}}, kStartJson), 411, kNoLength, false},
      {"beyond 64 bits", start({{"Content-Length", "18446744073709551616"}}, kStartJson), 411,
       kNoLength, false},
      {"differing values",
       start({{"Content-Length", kStartLength}, {"content-length", "5000"}}, ""), 411, kNoLength,
       false},
      {"equal values",
       start({{"Content-Length", kStartLength}, {"content-length", "+" + kStartLength}},
             kStartJson),
       200, "start a s", true},
      {"4097", start({{"Content-Length", "4097"}}, ""), 413, kTooLarge, false},
      {"huge", start({{"Content-Length", "18446744073709551615"}}, ""), 413, kTooLarge, false},
      {"4096", start({{"Content-Length", "4096"}}, kStartJson + big), 200, "start a s", true},
      {"zero", start({{"Content-Length", "0"}}, ""), 400, kBadJson, true},
      {"json with charset",
       start(
           {{"Content-Length", kStartLength}, {"Content-Type", "application/json; charset=utf-8"}},
           kStartJson),
       200, "start a s", true},
      {"capitals",
       start({{"Content-Length", kStartLength}, {"Content-Type", "APPLICATION/JSON"}}, kStartJson),
       200, "start a s", true},
      {"text/plain",
       start({{"Content-Length", kStartLength}, {"Content-Type", "text/plain"}}, kStartJson), 500,
       kUnhandled, false},
      {"text/json",
       start({{"Content-Length", kStartLength}, {"Content-Type", "text/json"}}, kStartJson), 500,
       kUnhandled, false},
      {"wildcard", start({{"Content-Length", kStartLength}, {"Content-Type", "*/*"}}, kStartJson),
       500, kUnhandled, false},
      {"not a media type",
       start({{"Content-Length", kStartLength}, {"Content-Type", "json"}}, kStartJson), 500,
       kUnhandled, false},
      {"read fails",
       [] {
         // Built in a lambda because body_fails can only be set after construction.
         Request r = start({{"Content-Length", kStartLength}}, kStartJson);
         r.body_fails = true;
         return r;
       }(),
       500, kUnhandled, true},
  };
  for (const auto& c : cases) {
    const HttpReply reply = send(c.request);
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(reply.body.text(), c.body) << c.what;
    EXPECT_EQ(body_read, c.read) << c.what;
  }
  // A too-large body closes the connection, while a missing length (411) adds no Connection
  // header.
  EXPECT_EQ(header_of(send(start({{"Content-Length", "4097"}}, "")), "connection"), "close");
  EXPECT_FALSE(header_of(send(start({}, "")), "connection"));
}

// A start body is either an object with exactly address and sessionId or an array of those two
// strings in that order; stop takes only sessionId. Escapes are decoded, including in member
// names, and a surrogate pair becomes one 4-byte UTF-8 character. Lone surrogates, raw invalid
// UTF-8, a byte order mark, comments, trailing commas and trailing bytes are refused.
TEST_F(HelperRequest, StartAndStopBodies) {
  auto with_length = [](std::string path, std::string body) {
    return Request{
        "POST", std::move(path), {{"Content-Length", std::to_string(body.size())}}, body};
  };
  const std::vector<Case> cases = {
      {"object", with_length("/start", kStartJson), 200, "start a s"},
      {"other order", with_length("/start", R"({"sessionId":"s","address":"a"})"), 200,
       "start a s"},
      {"array", with_length("/start", R"(["a","s"])"), 200, "start a s"},
      {"whitespace", with_length("/start", " \t\r\n[ \"a\" , \"s\" ] \n"), 200, "start a s"},
      {"escapes", with_length("/start", R"(["\\\\.\\pipe\u0041\ud83d\ude00","\"\n"])"), 200,
       "start \\\\.\\pipeA\xF0\x9F\x98\x80 \"\n"},
      {"escaped member name", with_length("/start", R"({"addr\u0065ss":"a","sessionId":"s"})"), 200,
       "start a s"},
      {"third member", with_length("/start", R"({"address":"a","sessionId":"s","x":"y"})"), 400,
       kBadJson},
      {"repeated member", with_length("/start", R"({"address":"a","address":"a","sessionId":"s"})"),
       400, kBadJson},
      {"missing member", with_length("/start", R"({"address":"a"})"), 400, kBadJson},
      {"member name case", with_length("/start", R"({"Address":"a","sessionId":"s"})"), 400,
       kBadJson},
      {"null value", with_length("/start", R"({"address":null,"sessionId":"s"})"), 400, kBadJson},
      {"number value", with_length("/start", R"({"address":1,"sessionId":"s"})"), 400, kBadJson},
      {"object value", with_length("/start", R"({"address":{},"sessionId":"s"})"), 400, kBadJson},
      {"third element", with_length("/start", R"(["a","s","x"])"), 400, kBadJson},
      {"one element", with_length("/start", R"(["a"])"), 400, kBadJson},
      {"trailing bytes", with_length("/start", kStartJson + "x"), 400, kBadJson},
      {"two values", with_length("/start", kStartJson + kStartJson), 400, kBadJson},
      {"trailing comma", with_length("/start", R"(["a","s",])"), 400, kBadJson},
      {"comment", with_length("/start", R"(["a","s"]/**/)"), 400, kBadJson},
      {"string at top", with_length("/start", R"("a")"), 400, kBadJson},
      {"byte order mark", with_length("/start", "\xEF\xBB\xBF" + kStartJson), 400, kBadJson},
      {"lone surrogate", with_length("/start", R"(["\ud800","s"])"), 400, kBadJson},
      {"invalid UTF-8", with_length("/start", "[\"\xFF\",\"s\"]"), 400, kBadJson},
      {"stop object", with_length("/stop", R"({"sessionId":"s"})"), 200, "stop s"},
      {"stop array", with_length("/stop/", R"(["s"])"), 200, "stop s"},
      {"stop extra member", with_length("/stop", R"({"sessionId":"s","address":"a"})"), 400,
       kBadJson},
      {"stop two elements", with_length("/stop", R"(["s","t"])"), 400, kBadJson},
      {"stop empty object", with_length("/stop", "{}"), 400, kBadJson},
  };
  expect_cases(*this, cases);
}

TEST_F(HelperRequest, FailedBodyTasks) {
  // Swaps all three bodies for throwers. Each lambda copies fault and throws that copy, so any
  // type can be tried.
  auto throwing = [](auto fault) {
    RouteBodies bodies = echo_bodies();
    bodies.ping = [fault](PingParams) -> HttpReply { throw fault; };
    bodies.start = [fault](StartParams) -> HttpReply { throw fault; };
    bodies.stop = [fault](StopParams) -> HttpReply { throw fault; };
    return bodies;
  };
  struct FaultCase {
    const char* what;
    Request request;
    RouteBodies bodies;
    unsigned status;
    // The task number is split out because it depends on how many tasks the pool has run before.
    std::string prefix;  // the task's number follows
    std::string rest;
  };
  const Request start_request = start({{"Content-Length", kStartLength}}, kStartJson);
  const Request stop_request{"POST", "/stop", {{"Content-Length", "6"}}, R"(["s"])"};
  const std::vector<FaultCase> cases = {
      {"start, std::exception", start_request, throwing(std::runtime_error("no \"core\"\n")), 500,
       R"({"code":"internalError","message":"Core start task failed: task )",
       R"( panicked with message \"no \\\"core\\\"\\n\""})"},
      {"start, other fault", start_request, throwing(42), 500,
       R"({"code":"internalError","message":"Core start task failed: task )", R"( panicked"})"},
      {"stop", stop_request, throwing(std::logic_error("x")), 500,
       R"({"code":"internalError","message":"Core stop task failed: task )",
       R"( panicked with message \"x\""})"},
      {"ping",
       {"GET", "/ping?coreSha256=a"},
       throwing(7),
       409,
       "Helper ping task failed: task ",
       " panicked"},
  };
  for (const auto& c : cases) {
    // The send is expected to run its body as the task numbered one above what next_task_id()
    // reports just before it.
    const std::uint64_t task = pool.next_task_id() + 1;
    const HttpReply reply = send(c.request, c.bodies);
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(reply.body.text(), c.prefix + std::to_string(task) + c.rest) << c.what;
    // A failed task does not close the connection.
    EXPECT_FALSE(header_of(reply, "connection")) << c.what;
  }
  // A failed ping body still answers as plain text with protocol header 8, not as JSON.
  const HttpReply ping = send({"GET", "/ping?coreSha256=a"}, throwing(7));
  EXPECT_EQ(header_of(ping, "x-corvane-helper-protocol"), "8");
  EXPECT_EQ(header_of(ping, "content-type"), "text/plain; charset=utf-8");
}

// Every refusal answers with application/json, plus Connection: close or the protocol header only
// where the row has them.
TEST(RefusalReplies, EveryRow) {
  struct Row {
    RequestRefusal refusal;
    unsigned status;
    std::string body;
    std::optional<std::string> connection;
    std::optional<std::string> protocol;
  };
  const Row rows[] = {
      {RequestRefusal::RouteNotFound, 404, kNotFound, {}, {}},
      {RequestRefusal::ForbiddenClient, 403, kForbidden, "close", {}},
      {RequestRefusal::BadPingQuery, 400, kBadQuery, {}, "8"},
      {RequestRefusal::BadJsonBody, 400, kBadJson, {}, {}},
      {RequestRefusal::BodyTooLarge, 413, kTooLarge, "close", {}},
      {RequestRefusal::LengthMissing, 411, kNoLength, {}, {}},
      {RequestRefusal::BadHeaderValue, 400, kBadHeader, {}, {}},
      {RequestRefusal::WrongMethod, 405, kWrongMethod, {}, {}},
      {RequestRefusal::BadContentType, 500, kUnhandled, {}, {}},
      {RequestRefusal::BodyReadFailed, 500, kUnhandled, {}, {}},
  };
  for (const auto& row : rows) {
    const HttpReply reply = reply_for_refusal(row.refusal);
    EXPECT_EQ(reply.status, row.status) << row.body;
    EXPECT_EQ(reply.body.text(), row.body);
    EXPECT_EQ(header_of(reply, "content-type"), "application/json") << row.body;
    EXPECT_EQ(header_of(reply, "connection"), row.connection) << row.body;
    EXPECT_EQ(header_of(reply, "x-corvane-helper-protocol"), row.protocol) << row.body;
    // The bools count as 0 or 1, so the count proves that no header beyond these is sent.
    EXPECT_EQ(reply.headers.size(), 1u + row.connection.has_value() + row.protocol.has_value());
  }
}

TEST(ReplyBodies, JsonIsWrittenByteForByte) {
  const struct {
    HttpReply reply;
    std::string body;
  } cases[] = {
      {error_reply(ErrorBody{kCodeProcessLaunchFailed,
                             "q\" b\\ n\n c\x01 \b\t\f\r\x1f/\x7f caf\xC3\xA9", std::nullopt},
                   500),
       R"({"code":"processLaunchFailed","message":"q\" b\\ n\n c\u0001 \b\t\f\r\u001f/)"
       "\x7f caf\xC3\xA9\"}"},
      {error_reply(ErrorBody{kCodeProcessLaunchFailed, "m", -1}, 500),
       R"({"code":"processLaunchFailed","message":"m","details":{"osError":-1}})"},
      {error_reply(ErrorBody{kCodeProcessLaunchFailed, "m", 2147483647}, 500),
       R"({"code":"processLaunchFailed","message":"m","details":{"osError":2147483647}})"},
      {error_reply_with_message(kCodeCoreStopFailed, "owned", 500),
       R"({"code":"coreStopFailed","message":"owned"})"},
      {stop_reply(StopResult{"ab", true, std::nullopt}, 200),
       R"({"sessionId":"ab","stopped":true})"},
      {stop_reply(StopResult{"ab", false, kReasonSessionMismatch}, 409),
       R"({"sessionId":"ab","stopped":false,"reason":"sessionMismatch"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reply.body.text(), c.body);
    ASSERT_EQ(c.reply.headers.size(), 1u);
    EXPECT_EQ(c.reply.headers[0].name, "content-type");
    EXPECT_EQ(c.reply.headers[0].value, "application/json");
  }
  HttpReply text = text_reply("t");
  EXPECT_EQ(text.status, 200u);
  EXPECT_EQ(header_of(text, "content-type"), "text/plain; charset=utf-8");
  // Adding a header whose name matches an existing one ignoring case replaces its value instead of
  // adding a second field.
  text = add_reply_header(std::move(text), "Content-Type", "x");
  ASSERT_EQ(text.headers.size(), 1u);
  EXPECT_EQ(text.headers[0].value, "x");
}

}  // namespace
}  // namespace corvane
