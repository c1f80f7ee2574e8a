#include "service/hub/logs_route.h"

#include "service/hub/log_buffer.h"
#include "service/hub/replies.h"

namespace corvane {

HttpReply logs_reply() {
  // The log changes with every request: a cached copy would be wrong at once.
  return add_reply_header(text_reply(read_log_text()), "cache-control", "no-store");
}

}  // namespace corvane
