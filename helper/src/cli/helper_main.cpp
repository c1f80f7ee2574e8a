#include "cli/helper_main.h"

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <type_traits>
#include <variant>

#include "cli/command_line.h"
#include "cli/console_text.h"
#include "cli/helper_command.h"
#include "cli/owner_sid.h"
#include "cli/service_install.h"
#include "common/text.h"
#include "service/windows/service_main.h"

namespace corvane {
namespace {

Status run_service_dispatcher(RunServiceCommand command) {
  OwnerSid::set(std::move(command.owner_sid));
  // The dispatcher table wants a writable name; it stays alive for the whole call.
  std::wstring name = kHelperServiceName;
  if (name.find(L'\0') != std::wstring::npos) return Error::nul_byte("service name");
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), &service_main}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) return Error::winapi(GetLastError());
  return success();
}

Status run_uninstall() {
  auto manager = open_service_manager(SC_MANAGER_CONNECT);
  if (!manager) return std::move(manager).error().context("open Windows service manager");
  return uninstall_service(manager->get());
}

// Later Windows versions only: looked up, so the helper still starts where it is missing.
void name_main_thread() {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  const auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set_description != nullptr) set_description(GetCurrentThread(), L"main");
}

// A console shows bytes in its own code page, so it gets the text as UTF-16. A pipe or a file gets
// the UTF-8 bytes, written as bytes: a text-mode stream would turn each line feed into CR LF.
void write_error_output(const std::string& report) {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  DWORD mode = 0;
  if (GetConsoleMode(err, &mode)) {
    write_console_text(to_wide(report),
                       [err](const wchar_t* text, std::uint32_t count, std::uint32_t* taken) {
                         DWORD done = 0;
                         const BOOL ok = WriteConsoleW(err, text, count, &done, nullptr);
                         *taken = done;
                         return ok != FALSE;
                       });
    return;
  }
  WriteFile(err, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
}

}  // namespace

Status helper_main() {
  const wchar_t* raw = GetCommandLineW();
  const std::wstring_view line = raw != nullptr ? std::wstring_view(raw) : std::wstring_view();
  auto command = parse_helper_command(split_command_line(line));
  if (!command) return std::move(command).error();

  return std::visit(
      [](auto&& chosen) -> Status {
        using T = std::decay_t<decltype(chosen)>;
        if constexpr (std::is_same_v<T, RunServiceCommand>) {
          return run_service_dispatcher(std::move(chosen));
        } else if constexpr (std::is_same_v<T, InstallCommand>) {
          return install_service(chosen.owner_pid);
        } else {
          return run_uninstall();
        }
      },
      std::move(command).value());
}

HelperExit helper_exit(const Status& result) {
  if (result) return {0, {}};
  return {1, result.error().report()};
}

int run_helper_process() {
  name_main_thread();
  const HelperExit exit = helper_exit(helper_main());
  if (!exit.error_output.empty()) {
    write_error_output(exit.error_output);
  }
  return exit.code;
}

}  // namespace corvane
