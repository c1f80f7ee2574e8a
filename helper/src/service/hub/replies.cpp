/*
 * Builds the replies of the loopback API on two bases, JSON and UTF-8 text. The error body and the
 * stop result are written member by member with JsonWriter, and optional members are added only
 * when present. add_reply_header runs last on a finished reply.
 */
#include "service/hub/replies.h"

#include <algorithm>
#include <utility>

#include "service/hub/json_writer.h"

namespace corvane {

HttpReply json_reply(std::string body, unsigned status) {
  HttpReply reply;
  reply.status = status;
  reply.headers.push_back({"content-type", "application/json"});
  reply.body = std::move(body);
  return reply;
}

HttpReply text_reply(ReplyBody text) {
  HttpReply reply;
  reply.status = 200;
  reply.headers.push_back({"content-type", "text/plain; charset=utf-8"});
  reply.body = std::move(text);
  return reply;
}

HttpReply error_reply(const ErrorBody& body, unsigned status) {
  JsonWriter json;
  json.begin_object();
  json.key("code");
  json.string(body.code);
  json.key("message");
  json.string(body.message);
  // "details" appears only when an operating-system code is known; otherwise the object has just
  // code and message.
  if (body.details) {
    json.key("details");
    json.begin_object();
    json.key("osError");
    json.number(*body.details);
    json.end_object();
  }
  json.end_object();
  return json_reply(std::move(json).take(), status);
}

HttpReply error_reply_with_message(std::string_view code, std::string message, unsigned status) {
  return error_reply(ErrorBody{code, std::move(message), std::nullopt}, status);
}

HttpReply error_reply_with_text(std::string_view code, std::string_view message, unsigned status) {
  return error_reply(ErrorBody{code, std::string(message), std::nullopt}, status);
}

HttpReply stop_reply(const StopResult& result, unsigned status) {
  JsonWriter json;
  json.begin_object();
  json.key("sessionId");
  json.string(result.sessionId);
  json.key("stopped");
  json.boolean(result.stopped);
  // A reason is written only when one is set, so a successful stop carries sessionId and stopped
  // alone.
  if (result.reason) {
    json.key("reason");
    json.string(*result.reason);
  }
  json.end_object();
  return json_reply(std::move(json).take(), status);
}

HttpReply add_reply_header(HttpReply reply, std::string_view name, std::string_view value) {
  // Names are compared without regard to ASCII case, so "Content-Type" also removes "content-type"
  // and the reply keeps one field of that name.
  std::erase_if(reply.headers, [&](const HeaderField& field) {
    return equals_ignoring_ascii_case(field.name, name);
  });
  reply.headers.push_back({std::string(name), std::string(value)});
  return reply;
}

}  // namespace corvane
