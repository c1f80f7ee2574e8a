#ifndef PANEKEEP_TEST_IMPORT_HOOK_H_
#define PANEKEEP_TEST_IMPORT_HOOK_H_

// Points one entry of a loaded module's import table somewhere else, so that a test process can
// record the calls that a library it loaded makes to the system (those that Wine carries out
// without any effect the test could see) and then pass them on.

#include <windows.h>

namespace window::testing {

// Makes `module`'s calls of `function`, imported by name from `library` (any letter case), go to
// `replacement`. Returns what the entry pointed to before, or null when `module` does not import
// that function.
void* ReplaceImport(HMODULE module, const char* library, const char* function, void* replacement);

}  // namespace window::testing

#endif  // PANEKEEP_TEST_IMPORT_HOOK_H_
