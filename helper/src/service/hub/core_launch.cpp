#include "service/hub/core_launch.h"

#include <windows.h>

#include <memory>
#include <vector>

#include "common/text.h"

namespace corvane {
namespace {

bool is_inheritable(HANDLE handle) {
  DWORD flags = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  return GetHandleInformation(handle, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

// The attribute list that limits inheritance to `handles`; deleted with the list.
struct AttributeList {
  std::vector<unsigned char> storage;
  bool initialized = false;
  LPPROC_THREAD_ATTRIBUTE_LIST get() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  }
  ~AttributeList() {
    if (initialized) DeleteProcThreadAttributeList(get());
  }
};

}  // namespace

Result<LaunchedCore> launch_core(const std::wstring& path, const std::wstring& directory,
                                 std::string_view address) {
  // Both ends start out private; only the write end is then made inheritable, for the core.
  HANDLE raw_read = nullptr;
  HANDLE raw_write = nullptr;
  if (!CreatePipe(&raw_read, &raw_write, nullptr, 0)) return Error::os(GetLastError());
  UniqueHandle stderr_read(raw_read);
  UniqueHandle stderr_write(raw_write);
  if (!SetHandleInformation(stderr_write.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return Error::os(GetLastError());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.StartupInfo.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.StartupInfo.hStdError = stderr_write.get();

  // Inheritance is on, but limited to the standard handles that can be inherited at all: the
  // core runs as LocalSystem and must get nothing else the service holds open.
  std::vector<HANDLE> inherited{stderr_write.get()};
  for (HANDLE standard : {startup.StartupInfo.hStdInput, startup.StartupInfo.hStdOutput}) {
    if (!is_inheritable(standard)) continue;
    bool seen = false;
    for (HANDLE h : inherited) seen = seen || h == standard;
    if (!seen) inherited.push_back(standard);
  }
  AttributeList attributes;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  attributes.storage.resize(size);
  if (!InitializeProcThreadAttributeList(attributes.get(), 1, 0, &size)) {
    return Error::os(GetLastError());
  }
  attributes.initialized = true;
  if (!UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                 inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                 nullptr)) {
    return Error::os(GetLastError());
  }
  startup.lpAttributeList = attributes.get();

  // The address holds no blank, tab or quote, so it goes on the command line as it is.
  std::wstring command_line = L"\"" + path + L"\" " + to_wide(address);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                      directory.c_str(), &startup.StartupInfo, &info)) {
    return Error::os(GetLastError());
  }
  LaunchedCore core;
  core.process.reset(info.hProcess);
  core.main_thread.reset(info.hThread);
  // The core holds its own copy now; ours must go, or the pipe would never report its end.
  stderr_write.reset();
  core.stderr_read = std::move(stderr_read);
  core.pid = GetProcessId(core.process.get());
  return core;
}

}  // namespace corvane
