// "logs": the helper log as text, oldest line first.
#pragma once

#include "service/peer/http_message.h"

namespace corvane {

// 200 with every held line joined by LF, as "text/plain; charset=utf-8", never cached. Reads the
// log under its lock, on the calling thread; it does not block beyond that lock.
HttpReply logs_reply();

}  // namespace corvane
