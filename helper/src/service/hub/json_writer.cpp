#include "service/hub/json_writer.h"

namespace corvane {
namespace {
// Most bodies are an error code and a short message: this covers them without growing.
constexpr std::size_t kInitialRoom = 128;
}  // namespace

JsonWriter::JsonWriter() { out_.reserve(kInitialRoom); }

void JsonWriter::begin_object() {
  out_.push_back('{');
  first_member_ = true;
}

void JsonWriter::end_object() {
  out_.push_back('}');
  first_member_ = false;
}

void JsonWriter::key(std::string_view name) {
  if (!first_member_) out_.push_back(',');
  first_member_ = false;
  quoted(name);
  out_.push_back(':');
}

void JsonWriter::string(std::string_view value) { quoted(value); }

void JsonWriter::number(std::int64_t value) { out_ += std::to_string(value); }

void JsonWriter::boolean(bool value) { out_ += value ? "true" : "false"; }

// Only what JSON requires is escaped; the slash, DEL and UTF-8 text pass unchanged.
void JsonWriter::quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_.push_back('"');
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    switch (byte) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case 0x08:
        out_ += "\\b";
        break;
      case 0x09:
        out_ += "\\t";
        break;
      case 0x0A:
        out_ += "\\n";
        break;
      case 0x0C:
        out_ += "\\f";
        break;
      case 0x0D:
        out_ += "\\r";
        break;
      default:
        if (byte < 0x20) {
          out_ += "\\u00";
          out_.push_back(kHex[byte >> 4]);
          out_.push_back(kHex[byte & 0x0F]);
        } else {
          out_.push_back(ch);
        }
    }
  }
  out_.push_back('"');
}

}  // namespace corvane
