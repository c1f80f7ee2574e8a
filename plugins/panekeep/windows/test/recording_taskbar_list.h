#ifndef PANEKEEP_TEST_RECORDING_TASKBAR_LIST_H_
#define PANEKEEP_TEST_RECORDING_TASKBAR_LIST_H_

// Stands in for the shell's taskbar list inside one test process: registered as the class
// object of CLSID_TaskbarList, so the controller's ordinary CoCreateInstance reaches it, and
// the test can see which tabs were added and removed and whether the object was released.

#include <shobjidl.h>
#include <windows.h>

#include <string>
#include <vector>

namespace window::testing {

struct TaskbarCalls {
  int failures_left = 0;  // creations still to fail
  int created = 0;
  int hr_init = 0;
  long references = 0;                             // of the objects handed out, alive
  std::vector<std::pair<std::string, HWND>> tabs;  // {"add"|"delete", window}
};

// Registers the stand-in for as long as it lives. Needs COM initialised on the thread.
class RecordingTaskbarList {
 public:
  RecordingTaskbarList();
  ~RecordingTaskbarList();
  TaskbarCalls& calls();

 private:
  DWORD cookie_ = 0;
};

}  // namespace window::testing

#endif  // PANEKEEP_TEST_RECORDING_TASKBAR_LIST_H_
