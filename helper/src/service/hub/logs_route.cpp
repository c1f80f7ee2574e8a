#include "service/hub/logs_route.h"

#include "service/hub/log_buffer.h"
#include "service/hub/replies.h"

namespace corvane {

HttpReply logs_reply() {
  // No client keeps the reply: the log goes on changing.
  return add_reply_header(text_reply(read_log_lines()), "cache-control", "no-store");
}

}  // namespace corvane
