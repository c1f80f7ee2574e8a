// The decoded inputs of the routes that have a body task: "ping" from its query, "start" and
// "stop" from their JSON bodies. Texts are kept as decoded; their forms are the bodies' to check.
#pragma once

#include <string>

namespace corvane {

struct PingParams {
  std::string coreSha256;
};

struct StartParams {
  std::string address;
  std::string sessionId;
};

struct StopParams {
  std::string sessionId;
};

}  // namespace corvane
