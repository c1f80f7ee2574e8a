// The one helper-log line about refused connections, written at the first refusal of the process.
#pragma once

namespace corvane {

// Notes a refused connection: the first call in the life of the process appends the refusal line
// to the helper log, every later call appends nothing. Safe from any thread.
void note_refused_connection();

}  // namespace corvane
