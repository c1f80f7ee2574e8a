// Folders, files and the stand-in core for the core supervision tests.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "common/windows_handles.h"

namespace corvane {

// 32 lower-case hexadecimal characters, different in every call of every test process.
inline std::string unique_hex() {
  static std::mt19937_64 random(std::random_device{}() ^ GetCurrentProcessId() ^
                                static_cast<unsigned long long>(GetTickCount64()) << 20);
  char text[40];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(random()),
                static_cast<unsigned long long>(random()));
  return std::string(text, 32);
}

inline void write_file(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

inline std::optional<std::string> read_file(const std::wstring& path) {
  // Shared for deletion too: the stand-in core replaces its report while the test may read it.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(file);
  return text;
}

// Everything until the writer's end closes.
inline std::string read_all_from(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  return text;
}

// The command line the helper gives a core at `path`: the quoted path, one space, the address.
inline std::string core_command_line(const std::wstring& path, const std::string& address) {
  std::string line(1, '"');
  line += to_utf8(path);
  line += "\" ";
  line += address;
  return line;
}

// Where the build put the stand-in core; under Wine the build's paths are on drive Z:.
inline std::wstring standin_core_build_path() {
  std::wstring path = to_wide(CORVANE_STANDIN_CORE);
  if (!path.empty() && path[0] == L'/') path = L"Z:" + path;
  for (auto& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

// A fresh folder of the test's own, removed (as far as possible) at the end.
class TempDir {
 public:
  TempDir() {
    wchar_t base[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, base);
    path_ = std::wstring(base) + L"corvane-core-" + to_wide(unique_hex().substr(0, 12));
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~TempDir() {
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (remove_tree(path_)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::wstring& path() const { return path_; }
  std::wstring file(const std::wstring& name) const { return path_ + L"\\" + name; }

  // Copies the stand-in core in as "CorvaneCore.exe" and returns its path.
  std::wstring install_standin_core() const {
    const std::wstring target = file(L"CorvaneCore.exe");
    CopyFileW(standin_core_build_path().c_str(), target.c_str(), FALSE);
    return target;
  }

 private:
  static bool remove_tree(const std::wstring& dir) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring full = dir + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          remove_tree(full);
        } else {
          DeleteFileW(full.c_str());
        }
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    return RemoveDirectoryW(dir.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  std::wstring path_;
};

// The script that the stand-in core started with the address ending in `tag` follows.
inline void write_script(const TempDir& dir, const std::string& tag, const std::string& script) {
  write_file(dir.file(L"standin-" + to_wide(tag) + L".script"), script);
}

// What that core reported of its launch, "key=value" per line; empty while it has not.
inline std::map<std::string, std::string> read_report(const TempDir& dir, const std::string& tag) {
  std::map<std::string, std::string> report;
  const auto text = read_file(dir.file(L"standin-" + to_wide(tag) + L".report"));
  if (!text) return report;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    const std::string line = text->substr(start, end - start);
    const auto eq = line.find('=');
    if (eq != std::string::npos) report[line.substr(0, eq)] = line.substr(eq + 1);
    start = end + 1;
  }
  return report;
}

// Waits (generously: the machine is shared) until that core has reported.
inline std::map<std::string, std::string> wait_for_report(const TempDir& dir,
                                                          const std::string& tag) {
  for (int i = 0; i < 600; ++i) {
    auto report = read_report(dir, tag);
    if (report.count("pid") != 0) return report;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

// The address of the core started for `tag`.
inline std::string address_for(const std::string& tag) { return "\\\\.\\pipe\\CorvaneCore_" + tag; }

// Polls `done` every 50 ms for up to `seconds`.
template <typename F>
bool eventually(F done, int seconds = 30) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// A core that starts children of its own once its start has been answered, when a process it
// starts is no longer outside its job by design: one child started plainly, one that asks to
// leave the job. Each child is the stand-in again, with a tag of its own.
struct CoreWithChildren {
  std::string tag = unique_hex();
  std::vector<std::string> children = {unique_hex(), unique_hex()};

  // The script for the core started with `tag`.
  std::string script() const {
    return "await answered-" + tag + "\nspawn " + children[0] + "\nspawn-breakaway " + children[1] +
           "\nwait\n";
  }
  // Tells the core that its start has been answered.
  void answered(const TempDir& dir) const { write_file(dir.file(L"answered-" + to_wide(tag)), ""); }
};

// The children of a `CoreWithChildren`, opened once each has reported (within 30 s). Whatever
// the test's outcome, none outlives it: a child left running would keep the test's output open
// and so the test runner waiting.
class ChildrenOfCore {
 public:
  ChildrenOfCore(const TempDir& dir, const CoreWithChildren& core) : dir_(dir), core_(core) {
    for (const auto& child : core.children) {
      const auto report = wait_for_report(dir, child);
      handles_.emplace_back(
          report.count("pid") == 0
              ? nullptr
              : OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE,
                            std::stoul(report.at("pid"))));
    }
  }
  ~ChildrenOfCore() {
    for (const auto& child : handles_) {
      if (child.valid() && TerminateProcess(child.get(), 9))
        WaitForSingleObject(child.get(), 30000);
    }
  }
  ChildrenOfCore(const ChildrenOfCore&) = delete;
  ChildrenOfCore& operator=(const ChildrenOfCore&) = delete;

  // Each child that does not run inside a job, with how the core said it started it; empty when
  // all of them do. (Under Wine, IsProcessInJob needs PROCESS_QUERY_INFORMATION.)
  std::string outside_a_job() const {
    std::string problems;
    for (std::size_t i = 0; i < handles_.size(); ++i) {
      const HANDLE child = handles_[i].get();
      BOOL in_job = FALSE;
      std::string problem;
      if (!handles_[i].valid()) {
        problem = "did not report";
      } else if (WaitForSingleObject(child, 0) != WAIT_TIMEOUT) {
        problem = "has ended";
      } else if (!IsProcessInJob(child, nullptr, &in_job)) {
        problem = "cannot be asked (" + std::to_string(GetLastError()) + ")";
      } else if (!in_job) {
        problem = "is in no job";
      }
      if (!problem.empty())
        problems += "child " + std::to_string(i) + " " + problem + ", " + how_started(i) + "; ";
    }
    return problems;
  }

  // How many children still run `wait_ms` after the call.
  int running_after(DWORD wait_ms) const {
    int running = 0;
    for (const auto& child : handles_) {
      if (child.valid() && WaitForSingleObject(child.get(), wait_ms) != WAIT_OBJECT_0) ++running;
    }
    return running;
  }

 private:
  std::string how_started(std::size_t i) const {
    const auto report = read_report(dir_, core_.tag);
    const auto line = report.find("child " + core_.children[i]);
    return "started " + (line == report.end() ? std::string("(not said)") : line->second);
  }

  const TempDir& dir_;
  const CoreWithChildren& core_;
  std::vector<UniqueHandle> handles_;
};

}  // namespace corvane
