// Shows the runner window with the system's title bar and then with the hidden one, so that
// title_bar_screenshot.sh can photograph the screen each time.
//
// Usage: panekeep_title_bar_showcase.exe <folder>
// For each look it writes <folder>\<look>.ready holding the window rectangle on screen
// ("left top right bottom") and waits, keeping the window alive, for <folder>\<look>.taken.

#include <windows.h>

#include <cstdio>
#include <string>

#include "window_channel_host.h"

namespace {

using window::testing::Args;
using window::testing::Reply;
using window::testing::WindowChannelHost;

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool Present(HWND runner, const std::wstring& folder, const wchar_t* look) {
  RedrawWindow(runner, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  WindowChannelHost::Pump(500);
  RECT r{};
  GetWindowRect(runner, &r);
  // The script starts as soon as the mark exists: it is written under another name and renamed
  // into place whole, so that it is never seen empty or half written.
  const std::wstring ready = folder + L"\\" + look + L".ready";
  const std::wstring draft = ready + L".tmp";
  FILE* out = _wfopen(draft.c_str(), L"w");
  if (out == nullptr) return false;
  const bool written = std::fprintf(out, "%ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom) > 0;
  if (std::fclose(out) != 0 || !written ||
      !MoveFileExW(draft.c_str(), ready.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return false;
  }
  const std::wstring taken = folder + L"\\" + look + L".taken";
  return WindowChannelHost::PumpUntil([&] { return Exists(taken); }, 120000);
}

// The client area's top row as the screen shows it.
bool TopRowIsBlackOnScreen(HWND runner) {
  RECT client{};
  GetClientRect(runner, &client);
  POINT corners[2] = {{0, 0}, {client.right, 0}};
  MapWindowPoints(runner, nullptr, corners, 2);
  HDC screen = GetDC(nullptr);
  bool black = true;
  for (LONG x = corners[0].x; x < corners[1].x; x += 8) {
    if (GetPixel(screen, x, corners[0].y) != RGB(0, 0, 0)) black = false;
  }
  ReleaseDC(nullptr, screen);
  return black;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: panekeep_title_bar_showcase <folder>\n");
    return 2;
  }
  const std::wstring folder = argv[1];
  // Away from where the other tests put their windows, and above them.
  window::testing::HostOptions options;
  options.x = 880;
  options.y = 360;
  options.width = 640;
  options.height = 420;
  WindowChannelHost host(options);
  HWND runner = host.runner();
  if (host.Call("ensureInitialized").kind != Reply::Kind::kSuccess ||
      host.Call("show", Args({{"inactive", false}})).kind != Reply::Kind::kSuccess ||
      host.Call("setAlwaysOnTop", Args({{"value", true}})).kind != Reply::Kind::kSuccess) {
    return 3;
  }
  // The app's content, in a colour the strip stands out against.
  host.PaintView(RGB(40, 160, 220));
  if (!Present(runner, folder, L"normal")) return 4;
  if (TopRowIsBlackOnScreen(runner)) {
    std::fprintf(stderr, "the system's title bar shows black at the top of the client area\n");
    return 5;
  }
  const Reply hidden =
      host.Call("setTitleBarStyle", Args({{"style", "hidden"}, {"windowButtonVisibility", true}}));
  if (hidden.kind != Reply::Kind::kSuccess) return 6;
  if (!Present(runner, folder, L"hidden")) return 7;
  if (!TopRowIsBlackOnScreen(runner)) {
    std::fprintf(stderr, "the hidden title bar's strip is not black on screen\n");
    return 8;
  }
  return 0;
}
