/*
 * Builds the helper's Error values and prints them: context wraps an error so that its old message
 * becomes the first cause, ahead of the older causes, and report lays the whole chain out as text.
 */
#include "common/error.h"

#include <cstdio>

namespace corvane {

Error Error::nul_byte(const std::string& what) { return Error(what + " contains a nul byte"); }

Error Error::nul_byte_in_element(const std::string& what, std::size_t index) {
  return Error(what + " contains a nul byte in element at " + std::to_string(index) + " index");
}

// The value text is the inner cause, so the report shows "invalid <what> value" first and the
// number below it.
Error Error::invalid_value(const std::string& what, long long value) {
  return Error("invalid unsigned integer for the target type: " + std::to_string(value))
      .context("invalid " + what + " value");
}

Error Error::context(std::string message) const& {
  Error copy = *this;
  return std::move(copy).context(std::move(message));
}

// Order matters here: the old message goes first so the causes run from nearest to deepest, and
// the OS code carries over unchanged.
Error Error::context(std::string message) && {
  Error outer(std::move(message));
  outer.causes_.reserve(causes_.size() + 1);
  outer.causes_.push_back(std::move(message_));
  for (auto& c : causes_) outer.causes_.push_back(std::move(c));
  outer.os_code_ = os_code_;
  return outer;
}

namespace {

// Appends `text`, continuing each further line of it after `indent`.
void append_indented(std::string& out, const std::string& text, const char* indent) {
  for (char ch : text) {
    out.push_back(ch);
    if (ch == '\n') out += indent;
  }
}

}  // namespace

std::string Error::report() const {
  std::string out = "Error: " + message_;
  // One cause is printed without a number; several get a right-aligned index such as "\n    0: ",
  // and the continuation indent matches those 7 columns.
  if (causes_.size() == 1) {
    out += "\n\nCaused by:\n    ";
    append_indented(out, causes_[0], "    ");
  } else if (!causes_.empty()) {
    out += "\n\nCaused by:";
    for (std::size_t i = 0; i < causes_.size(); ++i) {
      char prefix[32];
      std::snprintf(prefix, sizeof prefix, "\n%5zu: ", i);
      out += prefix;
      append_indented(out, causes_[i], "       ");
    }
  }
  out.push_back('\n');
  return out;
}

}  // namespace corvane
