/*
 * Starts copies of a peer program as separate processes to check the single-instance lookup in
 * panekeep.dll. Each test copies the peer and its DLLs into a fresh folder and starts a server
 * instance that prints its window handle. It then starts a finder and compares the finder's output
 * lines with that handle and with the activation message name derived from a hash of the
 * lower-cased path. Peer owns each child's output pipe and process handle, and it ends the process
 * if it is still running when the test finishes.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "activation_name.h"

namespace window {
namespace {

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  // Keeps the trailing backslash; with no backslash at all, find_last_of gives npos, plus one
  // wraps to 0, and the result is empty.
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

std::wstring Lower(std::wstring text) {
  // Converts in place with the system's case mapping, so every letter of the path changes, the
  // drive letter included.
  CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

std::wstring Upper(std::wstring text) {
  CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// Copies each wide unit into a char; used only to label failures with the file names.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// A folder of its own holding a runnable copy of the stand-in runner with panekeep.dll.
std::wstring MakeAppFolder(const std::wstring& name) {
  // Process id plus a counter gives each call its own root, both within one run and across test
  // processes running at once.
  static std::atomic<int> counter{0};
  const std::wstring root = ProgramFolder() + L"instances-" +
                            std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter++) + L"\\";
  // Results are ignored, so an existing folder is simply reused; the copies below overwrite
  // earlier files because their last argument is FALSE.
  CreateDirectoryW(root.c_str(), nullptr);
  const std::wstring folder = root + name + L"\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  for (const wchar_t* file :
       {L"panekeep_instance_peer.exe", L"panekeep.dll", L"flutter_windows.dll"}) {
    EXPECT_TRUE(CopyFileW((ProgramFolder() + file).c_str(), (folder + file).c_str(), FALSE))
        << Narrow(file);
  }
  return folder;
}

// One stand-in runner process, its standard output read line by line.
class Peer {
 public:
  Peer(const std::wstring& program, const std::wstring& arguments) {
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE write_end = nullptr;
    // Both pipe handles are created inheritable; only the write end must reach the child, so
    // inheritance is turned off for the read end.
    CreatePipe(&read_end_, &write_end, &inherit, 0);
    SetHandleInformation(read_end_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring command = L"\"" + program + L"\" " + arguments;
    PROCESS_INFORMATION info = {};
    // Handle inheritance is on so that the child receives the write end as its stdout and stderr.
    started_ = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                              nullptr, &startup, &info);
    // Closing the parent's copy leaves the child as the only writer, so the pipe breaks when the
    // child exits.
    CloseHandle(write_end);
    if (started_) {
      process_ = info.hProcess;
      CloseHandle(info.hThread);
    }
  }
  ~Peer() {
    if (process_ != nullptr) {
      // A child still running is ended with exit code 9; one that has already exited is only
      // closed.
      if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 9);
      CloseHandle(process_);
    }
    if (read_end_ != nullptr) CloseHandle(read_end_);
  }

  bool started() const { return started_; }
  DWORD pid() const { return process_ == nullptr ? 0 : GetProcessId(process_); }

  // The next line without its end, or "" after a timeout or at the end of the output.
  std::string ReadLine(std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Lines already buffered are returned first; a trailing carriage return is stripped, so CRLF
      // and LF output read the same.
      const size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      DWORD available = 0;
      // A failed peek, such as on a broken pipe after the child exits, ends reading with "".
      if (!PeekNamedPipe(read_end_, nullptr, 0, nullptr, &available, nullptr)) return "";
      // Data is read only when some is waiting, so ReadFile does not block and the timeout can
      // still apply.
      if (available > 0) {
        char chunk[512];
        DWORD got = 0;
        if (!ReadFile(read_end_, chunk, sizeof(chunk), &got, nullptr)) return "";
        buffer_.append(chunk, got);
        continue;
      }
      // The deadline is checked only when nothing is waiting.
      if (std::chrono::steady_clock::now() > end) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  int Wait() {
    // Waits up to 60 s; a process still running then reports STILL_ACTIVE (259), and with no
    // process both calls fail and 999 is returned.
    WaitForSingleObject(process_, 60000);
    DWORD code = 999;
    GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
  }

 private:
  bool started_ = false;
  HANDLE process_ = nullptr;
  HANDLE read_end_ = nullptr;
  std::string buffer_;
};

constexpr wchar_t kPeer[] = L"panekeep_instance_peer.exe";

// Repeats the derivation under test: lower-case the full path, hash its UTF-16 units and name the
// message from the hash; viewing wchar_t as char16_t relies on both being 16 bits on Windows.
std::string ExpectedMessageName(const std::wstring& program) {
  const std::wstring lower = Lower(program);
  return ActivationMessageName(HashPathUnits(
      std::u16string_view(reinterpret_cast<const char16_t*>(lower.data()), lower.size())));
}

std::string HandleText(const std::string& line, const char* word) {
  const std::string prefix = std::string(word) + " ";
  // Returns what follows "word " when the line starts with it; otherwise it returns the line with
  // a leading '?', so that a wrong line never equals a real handle. For example, "ready 1234" with
  // "ready" gives "1234".
  return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : "?" + line;
}

TEST(SingleInstance, OneExecutableUnderTwoSpellingsFindsAndWakesTheFirst) {
  const std::wstring folder = MakeAppFolder(L"app");
  // Upper-case drive and folders for the first, an upper-case file name for the second.
  const std::wstring first = Upper(folder) + kPeer;
  // Both spellings name the same file, so letter case is the only difference between the two
  // paths.
  const std::wstring second = Lower(folder) + Upper(kPeer);
  Peer server(first, L"serve");
  ASSERT_TRUE(server.started());
  const std::string window = HandleText(server.ReadLine(), "ready");

  Peer finder(second, L"find activate");
  ASSERT_TRUE(finder.started());
  EXPECT_EQ(HandleText(finder.ReadLine(), "found"), window);
  // The first may take the foreground when it answers, so the waking grants that to the found
  // window's process before it posts. Wine has no foreground lock to show it: the finder records
  // the calls panekeep.dll makes.
  EXPECT_EQ(finder.ReadLine(), "foreground allowed for " + std::to_string(server.pid()));
  // The posted name must be the one derived from the first spelling, even though the finder runs
  // under the second.
  EXPECT_EQ(finder.ReadLine(), "posted " + window + " " + ExpectedMessageName(first));
  EXPECT_EQ(finder.Wait(), 0);
  // The message the first one received carries the name both derive from their path.
  EXPECT_EQ(server.ReadLine(), "message " + ExpectedMessageName(first));
  EXPECT_EQ(ExpectedMessageName(first), ExpectedMessageName(second));
  EXPECT_EQ(server.Wait(), 0);
}

TEST(SingleInstance, TheRunnerClassMatchesInAnyLetterCase) {
  const std::wstring program = MakeAppFolder(L"app") + kPeer;
  // Only the handle the finder reports is checked against the server's window.
  Peer server(program, L"serve lower");
  const std::string window = HandleText(server.ReadLine(), "ready");
  Peer finder(program, L"find");
  EXPECT_EQ(HandleText(finder.ReadLine(), "found"), window);
}

TEST(SingleInstance, CopiesInTwoFoldersDoNotFindEachOther) {
  const std::wstring one = MakeAppFolder(L"one") + kPeer;
  const std::wstring two = MakeAppFolder(L"two") + kPeer;
  // Different folders give different full paths, hence different hashes and message names.
  EXPECT_NE(ExpectedMessageName(one), ExpectedMessageName(two));
  Peer server(one, L"serve");
  // A leading '?' would mean the first line was not a ready line.
  ASSERT_NE(HandleText(server.ReadLine(), "ready")[0], '?');
  Peer finder(two, L"find");
  // A handle of 0 means no window was found.
  EXPECT_EQ(finder.ReadLine(), "found 0");
}

TEST(SingleInstance, TheCallersOwnWindowIsNeverFound) {
  const std::wstring program = MakeAppFolder(L"app") + kPeer;
  {
    // With no other instance running, the finder's own window is skipped, so nothing is found.
    Peer alone(program, L"find own");
    EXPECT_EQ(alone.ReadLine(), "found 0");
  }
  // With its own window on top, the other instance's window is still the one found.
  Peer server(program, L"serve");
  // The server runs from the same copy, so its path, and therefore its message name, matches the
  // finder's.
  const std::string window = HandleText(server.ReadLine(), "ready");
  Peer finder(program, L"find own");
  EXPECT_EQ(HandleText(finder.ReadLine(), "found"), window);
}

TEST(SingleInstance, ActivatingNoWindowPostsNothing) {
  HMODULE panekeep = LoadLibraryW((ProgramFolder() + L"panekeep.dll").c_str());
  ASSERT_NE(panekeep, nullptr) << GetLastError();
  // The FARPROC from GetProcAddress is cast through a plain function-pointer type to the
  // one-argument signature.
  auto activate = reinterpret_cast<void (*)(HWND)>(
      reinterpret_cast<void (*)()>(GetProcAddress(panekeep, "PanekeepActivateWindow")));
  ASSERT_NE(activate, nullptr);
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // gives this thread its queue
  activate(nullptr);
  // With the queue in place, an empty queue shows that nothing was posted; on failure, msg.message
  // names what was.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << msg.message;
}

}  // namespace
}  // namespace window
