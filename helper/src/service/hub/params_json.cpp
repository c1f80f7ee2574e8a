#include "service/hub/params_json.h"

#include <array>
#include <cstddef>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>

namespace corvane {
namespace {

using nlohmann::json;

// Fills N string fields from the events of the parser and stops it at the first event that the
// record does not allow. The parser itself refuses bytes that are not JSON and anything after the
// top-level value.
template <std::size_t N>
class RecordReader : public json::json_sax_t {
 public:
  explicit RecordReader(const std::array<std::string_view, N>& names) : names_(names) {}

  bool complete() const { return state_ == State::Done; }
  std::array<std::string, N>& values() { return values_; }

  bool start_object(std::size_t) override {
    if (state_ != State::Top) return false;
    state_ = State::Object;
    return true;
  }
  bool key(string_t& name) override {
    if (state_ != State::Object) return false;
    for (std::size_t i = 0; i < N; ++i) {
      if (name == names_[i]) {
        if (seen_[i]) return false;  // a member given twice
        seen_[i] = true;
        current_ = i;
        state_ = State::Member;
        return true;
      }
    }
    return false;  // a member the record does not have
  }
  bool end_object() override {
    if (state_ != State::Object) return false;
    for (bool seen : seen_) {
      if (!seen) return false;
    }
    state_ = State::Done;
    return true;
  }
  bool start_array(std::size_t) override {
    if (state_ != State::Top) return false;
    state_ = State::Array;
    return true;
  }
  bool end_array() override {
    if (state_ != State::Array || current_ != N) return false;
    state_ = State::Done;
    return true;
  }
  bool string(string_t& value) override {
    if (state_ == State::Member) {
      values_[current_] = std::move(value);
      state_ = State::Object;
      return true;
    }
    if (state_ == State::Array && current_ < N) {
      values_[current_++] = std::move(value);
      return true;
    }
    return false;
  }

  // Every value that is not a string ends the decoding.
  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t) override { return false; }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool binary(binary_t&) override { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class State { Top, Object, Member, Array, Done };

  const std::array<std::string_view, N>& names_;
  std::array<std::string, N> values_;
  std::array<bool, N> seen_{};
  std::size_t current_ = 0;
  State state_ = State::Top;
};

template <std::size_t N>
std::optional<std::array<std::string, N>> decode_record(
    std::string_view body, const std::array<std::string_view, N>& names) {
  // The parser would skip a byte order mark; JSON on the wire has none.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  RecordReader<N> reader(names);
  try {
    if (!json::sax_parse(body.begin(), body.end(), &reader, json::input_format_t::json, true)) {
      return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!reader.complete()) return std::nullopt;
  return std::move(reader.values());
}

constexpr std::array<std::string_view, 2> kStartFields = {"address", "sessionId"};
constexpr std::array<std::string_view, 1> kStopFields = {"sessionId"};

}  // namespace

std::optional<StartParams> decode_start_params(std::string_view body) {
  auto values = decode_record(body, kStartFields);
  if (!values) return std::nullopt;
  return StartParams{std::move((*values)[0]), std::move((*values)[1])};
}

std::optional<StopParams> decode_stop_params(std::string_view body) {
  auto values = decode_record(body, kStopFields);
  if (!values) return std::nullopt;
  return StopParams{std::move((*values)[0])};
}

}  // namespace corvane
