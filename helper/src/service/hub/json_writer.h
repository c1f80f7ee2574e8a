// The helper writes its few JSON bodies itself: every byte of them is fixed, so they go straight
// into one growable buffer, member after member, without building a document first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

class JsonWriter {
 public:
  JsonWriter();

  void begin_object();
  void end_object();
  // The name of the next member; a comma goes in front of every member but the first.
  void key(std::string_view name);
  void string(std::string_view value);
  void number(std::int64_t value);
  void boolean(bool value);

  // The compact JSON text written so far.
  std::string take() && { return std::move(out_); }

 private:
  void quoted(std::string_view text);

  std::string out_;
  bool first_member_ = true;
};

}  // namespace corvane
