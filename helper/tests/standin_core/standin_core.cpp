// A stand-in for "CorvaneCore.exe", for the helper's tests and benchmarks.
//
// The helper starts the core with one argument, the pipe address "\\.\pipe\CorvaneCore_<32 hex>".
// The stand-in takes its behaviour from the file "standin-<32 hex>.script" beside its own
// executable (the test that chose the address wrote it), so that a core started by the LocalSystem
// service, which does not see the test's environment, still does what the test asked. It writes
// what it saw of its launch to "standin-<32 hex>.report" beside itself.
//
// Script lines, run from top to bottom (no script: wait until ended):
//   write <text>         writes the text to standard error; \r \n \t \\ and \xHH are escapes
//   fill <count> <hex>   writes <count> copies of the byte <hex> to standard error
//   sleep <ms>           sleeps
//   close-stderr         closes standard error and goes on
//   probe-handle <value> reports what the handle value (decimal) refers to in this process
//   await <name>         sleeps until the file <name> beside the executable exists
//   spawn <32 hex>       starts a child of its own: the stand-in again, with the address ending in
//                        those digits (so it follows that script and writes that report)
//   spawn-breakaway <32 hex>
//                        the same, asking to leave this process's job; where the job does not
//                        allow that, the child starts in it like any other
//   exit <code>          ends with the exit code (decimal or 0x-prefixed hexadecimal)
//   wait                 sleeps until ended
// The report holds "command_line=", "current_directory=", "pid=", one "handle <v>=" line per
// probe and one "child <32 hex>=" line per child: "in job" or "out of the job" as the core sees it
// (after "breakaway refused, " when the job kept a child that asked to leave), or "failed <os
// error>"; it is rewritten whole (through a temporary file) after each change.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string to_utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::wstring own_directory() {
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

std::string decode_escapes(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    if (c == 'r') {
      out += '\r';
    } else if (c == 'n') {
      out += '\n';
    } else if (c == 't') {
      out += '\t';
    } else if (c == 'x' && i + 2 < text.size()) {
      out += static_cast<char>(std::strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

class Report {
 public:
  explicit Report(std::wstring path) : path_(std::move(path)) {}
  void add(const std::string& line) {
    text_ += line;
    text_ += '\n';
    save();
  }

 private:
  void save() {
    const std::wstring temp = path_ + L".tmp";
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text_.data(), static_cast<DWORD>(text_.size()), &written, nullptr);
    CloseHandle(file);
    // The test polls the report and holds it open while it reads it; replacing it fails then, so
    // the replacement is tried again for a while rather than leaving the report behind.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      if (MoveFileExW(temp.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING)) return;
      Sleep(10);
    }
  }
  std::wstring path_;
  std::string text_;
};

void write_stderr(const std::string& bytes) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    if (!WriteFile(err, bytes.data() + done, chunk, &written, nullptr) || written == 0) return;
    done += written;
  }
}

std::string describe_handle(HANDLE h) {
  DWORD flags = 0;
  if (!GetHandleInformation(h, &flags)) return "invalid";
  std::wstring path(32768, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()),
                                            FILE_NAME_NORMALIZED);
  if (n == 0 || n >= path.size()) return "open";
  path.resize(n);
  return "file " + to_utf8(path);
}

std::vector<std::string> read_lines(const std::wstring& path) {
  std::vector<std::string> lines;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lines;
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(file);
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool file_exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Starts the stand-in again with the address ending in `tag` and says how it went. The child gets
// none of this process's handles, so the helper's standard-error pipe ends with this process.
std::string spawn_child(const std::wstring& directory, const std::string& tag, bool breakaway) {
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  std::wstring command =
      L"\"" + self + L"\" \\\\.\\pipe\\CorvaneCore_" + std::wstring(tag.begin(), tag.end());
  // Whether the child is in a job; nothing when it cannot be started (the error is the last one).
  const auto start = [&](DWORD flags) -> std::optional<bool> {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::wstring line = command;
    if (!CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | flags, nullptr, directory.c_str(), &startup, &info)) {
      return std::nullopt;
    }
    CloseHandle(info.hThread);
    BOOL in_job = FALSE;
    IsProcessInJob(info.hProcess, nullptr, &in_job);
    CloseHandle(info.hProcess);
    return in_job != FALSE;
  };
  const auto describe = [](bool in_job) { return in_job ? "in job" : "out of the job"; };
  if (breakaway) {
    if (const auto left = start(CREATE_BREAKAWAY_FROM_JOB)) return describe(*left);
    // A job that keeps its children refuses with access denied; the child then starts in it.
    if (GetLastError() != ERROR_ACCESS_DENIED) return "failed " + std::to_string(GetLastError());
    if (const auto kept = start(0)) return std::string("breakaway refused, ") + describe(*kept);
  } else if (const auto child = start(0)) {
    return describe(*child);
  }
  return "failed " + std::to_string(GetLastError());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring address = argc > 1 ? argv[1] : L"";
  const std::wstring tag = address.size() >= 32 ? address.substr(address.size() - 32) : L"none";
  const std::wstring base = own_directory() + L"\\standin-" + tag;

  Report report(base + L".report");
  {
    std::wstring cwd(32768, L'\0');
    cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
    report.add("command_line=" + to_utf8(GetCommandLineW()));
    report.add("current_directory=" + to_utf8(cwd));
    report.add("pid=" + std::to_string(GetCurrentProcessId()));
  }

  for (const std::string& line : read_lines(base + L".script")) {
    const auto space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (verb == "write") {
      write_stderr(decode_escapes(arg));
    } else if (verb == "fill") {
      const auto gap = arg.find(' ');
      const std::size_t count = std::strtoull(arg.substr(0, gap).c_str(), nullptr, 10);
      const char byte = static_cast<char>(std::strtoul(arg.substr(gap + 1).c_str(), nullptr, 16));
      write_stderr(std::string(count, byte));
    } else if (verb == "sleep") {
      Sleep(static_cast<DWORD>(std::strtoul(arg.c_str(), nullptr, 10)));
    } else if (verb == "close-stderr") {
      CloseHandle(GetStdHandle(STD_ERROR_HANDLE));
      SetStdHandle(STD_ERROR_HANDLE, nullptr);
    } else if (verb == "probe-handle") {
      const auto value = static_cast<std::uintptr_t>(std::strtoull(arg.c_str(), nullptr, 10));
      report.add("handle " + arg + "=" + describe_handle(reinterpret_cast<HANDLE>(value)));
    } else if (verb == "await") {
      while (!file_exists(own_directory() + L"\\" + std::wstring(arg.begin(), arg.end()))) {
        Sleep(20);
      }
    } else if (verb == "spawn" || verb == "spawn-breakaway") {
      report.add("child " + arg + "=" + spawn_child(own_directory(), arg, verb != "spawn"));
    } else if (verb == "exit") {
      ExitProcess(static_cast<UINT>(std::strtoul(arg.c_str(), nullptr, 0)));
    } else if (verb == "wait") {
      Sleep(INFINITE);
    }
  }
  Sleep(INFINITE);
  return 0;
}
