// The X11 window host of the screen-saver lifecycle.
#include "screensaver/x11/x11_screen_saver.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "screensaver/defrag_thread.h"
#include "screensaver/saver_lifecycle.h"
#include "screensaver/x11/linux_system.h"

namespace zorbinax {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMotionThreshold = 4;  // pixels the pointer may drift before it counts as input
constexpr int kGrabAttempts = 40;
constexpr auto kGrabRetry = std::chrono::milliseconds(25);

// Written by the signal handler, read by the event loop.
int signalPipe[2] = {-1, -1};
// Set by the X error handler when the window we draw into is gone.
bool windowGone = false;

void WakeOnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
}

int NoteXError(Display*, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable) windowGone = true;
  return 0;
}

// The screen saver once DefragThread runs; the end of the display still stops and awaits it.
ScreenSaverWindow* runningSaver = nullptr;

// The display went away (the X server ended): nothing is left to draw on, but the engine gets
// its stop request and the bounded wait as at a dismissal.
int EndWithDisplay(Display*) {
  if (runningSaver != nullptr) runningSaver->OnDestroy();
  std::fflush(nullptr);
  std::_Exit(0);
}

void InstallSignalWakeUp() {
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action = {};
  action.sa_handler = WakeOnSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

// The Linux services and the X window; all X calls happen on the window thread.
class X11Host : public LifecycleHost {
 public:
  X11Host(Display* display, Window window) : display_(display), window_(window) {}

  OwnPaths ProgramPaths() override { return paths_.ProgramPaths(); }
  std::string LogPathFor(const OwnPaths& paths) override { return paths_.LogPathFor(paths); }
  uint32_t ProcessSnapshot(std::vector<ProcessEntry>* processes) override {
    return ReadProcessSnapshot("/proc", processes);
  }
  uint32_t CurrentProcessId() override { return static_cast<uint32_t>(getpid()); }
  std::optional<PowerStatus> QueryPower() override {
    return ReadPowerStatus("/sys/class/power_supply");
  }
  void DeleteLogFile(const std::string& path) override { unlink(path.c_str()); }
  void ClientSize(int* width, int* height) override {
    XWindowAttributes attributes;
    if (windowGone || !XGetWindowAttributes(display_, window_, &attributes)) {
      *width = *height = 0;
      return;
    }
    *width = attributes.width;
    *height = attributes.height;
    visual_ = attributes.visual;
  }
  void CopyToWindow(const Surface& surface) override {
    if (windowGone || visual_ == nullptr || surface.Width() == 0 || surface.Height() == 0) return;
    // Our buffer is Cairo's RGB24 layout; Cairo converts it to the window's visual.
    auto* data = reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(surface.Data()));
    cairo_surface_t* image = cairo_image_surface_create_for_data(
        data, CAIRO_FORMAT_RGB24, surface.Width(), surface.Height(), surface.Width() * 4);
    cairo_surface_t* target =
        cairo_xlib_surface_create(display_, window_, visual_, surface.Width(), surface.Height());
    cairo_t* cr = cairo_create(target);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
    cairo_surface_destroy(image);
    XFlush(display_);
  }
  void StartTimer(int periodMs) override { period_ = std::chrono::milliseconds(periodMs); }
  void SleepMs(int milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  TextRenderer* Text() override { return CairoTextRenderer(); }

  // 0 until StartTimer.
  std::chrono::milliseconds Period() const { return period_; }

 private:
  Display* display_;
  Window window_;
  Visual* visual_ = nullptr;
  LinuxOwnPaths paths_;
  std::chrono::milliseconds period_{0};
};

Cursor BlankCursor(Display* display, Window window) {
  const char empty[1] = {0};
  const Pixmap pixmap = XCreateBitmapFromData(display, window, empty, 1, 1);
  XColor black = {};
  const Cursor cursor = XCreatePixmapCursor(display, pixmap, pixmap, &black, &black, 0, 0);
  XFreePixmap(display, pixmap);
  return cursor;
}

Window CreateFullScreenWindow(Display* display) {
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes = {};
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(display, screen);
  attributes.event_mask = KeyPressMask | ButtonPressMask | PointerMotionMask | StructureNotifyMask;
  return XCreateWindow(display, RootWindow(display, screen), 0, 0, DisplayWidth(display, screen),
                       DisplayHeight(display, screen), 0, CopyFromParent, InputOutput,
                       CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
}

// Keyboard and pointer go to the full-screen window; another client may hold them briefly.
void GrabInput(Display* display, Window window, Cursor cursor) {
  bool keyboard = false;
  bool pointer = false;
  for (int attempt = 0; attempt < kGrabAttempts && !(keyboard && pointer); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kGrabRetry);
    keyboard = keyboard || XGrabKeyboard(display, window, True, GrabModeAsync, GrabModeAsync,
                                         CurrentTime) == GrabSuccess;
    pointer = pointer ||
              XGrabPointer(display, window, True, ButtonPressMask | PointerMotionMask,
                           GrabModeAsync, GrabModeAsync, None, cursor, CurrentTime) == GrabSuccess;
  }
}

struct PointerOrigin {
  int x = 0;
  int y = 0;
};

PointerOrigin PointerPosition(Display* display, Window window) {
  Window root, child;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned mask = 0;
  XQueryPointer(display, window, &root, &child, &rootX, &rootY, &x, &y, &mask);
  return {rootX, rootY};
}

// The window the daemon gave us, or the root window.
Window RootTarget(Display* display) {
  const char* variable = std::getenv("XSCREENSAVER_WINDOW");
  const uint64_t given = variable != nullptr ? ParseWindowHandle(variable) : 0;
  return given != 0 ? static_cast<Window>(given) : DefaultRootWindow(display);
}

class EventLoop {
 public:
  EventLoop(Display* display, Window window, bool readsInput, PointerOrigin origin)
      : display_(display), window_(window), readsInput_(readsInput), origin_(origin) {}

  // Runs until input, a signal or the window's end; calls onTick on every timer period.
  template <typename Tick>
  void Run(const X11Host& host, Tick onTick) {
    Clock::time_point nextTick = Clock::now() + host.Period();
    while (!HandlePendingEvents()) {
      const auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now());
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {signalPipe[0], POLLIN, 0}};
      poll(fds, signalPipe[0] >= 0 ? 2 : 1, static_cast<int>(std::max<int64_t>(wait.count(), 0)));
      if (fds[1].revents & POLLIN) return;
      if (Clock::now() < nextTick) continue;
      nextTick += host.Period();
      if (nextTick < Clock::now()) nextTick = Clock::now() + host.Period();
      onTick();
      if (windowGone) return;
    }
  }

 private:
  // True when an event ended the screen saver.
  bool HandlePendingEvents() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == DestroyNotify && event.xdestroywindow.window == window_) return true;
      if (!readsInput_) continue;
      if (event.type == KeyPress || event.type == ButtonPress) return true;
      if (event.type == MotionNotify &&
          (std::abs(event.xmotion.x_root - origin_.x) > kMotionThreshold ||
           std::abs(event.xmotion.y_root - origin_.y) > kMotionThreshold)) {
        return true;
      }
    }
    return windowGone;
  }

  Display* display_;
  Window window_;
  bool readsInput_;
  PointerOrigin origin_;
};

}  // namespace

int RunX11ScreenSaver(const SaverArguments& arguments) {
  InstallSignalWakeUp();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "ZorbinaxScreenSaver: cannot open the X display\n");
    return kNoDisplayExitCode;
  }
  XSetErrorHandler(NoteXError);
  XSetIOErrorHandler(EndWithDisplay);
  const bool fullScreen = arguments.Mode == SaverMode::FullScreen;
  Window window = 0;
  if (fullScreen) {
    window = CreateFullScreenWindow(display);
  } else {
    window = arguments.Mode == SaverMode::Root ? RootTarget(display)
                                               : static_cast<Window>(arguments.Window);
    XSelectInput(display, window, StructureNotifyMask);
  }
  XSync(display, False);
  if (windowGone) return 0;

  X11Host host(display, window);
  // Never destroyed: DefragThread may still be inside the engine when the process ends.
  auto* saver = new ScreenSaverWindow(host, SystemDefragHost());
  if (const std::optional<int> exitCode = saver->OnCreate()) {
    std::fflush(nullptr);
    std::_Exit(*exitCode);
  }
  runningSaver = saver;
  PointerOrigin origin;
  if (fullScreen) {
    const Cursor cursor = BlankCursor(display, window);
    XDefineCursor(display, window, cursor);
    XMapRaised(display, window);
    XSync(display, False);
    GrabInput(display, window, cursor);
    origin = PointerPosition(display, window);
  }
  EventLoop loop(display, window, fullScreen, origin);
  loop.Run(host, [saver] { saver->OnTimer(); });
  // The screen and the input go back to the user first; the wait for DefragThread follows.
  if (fullScreen && !windowGone) XDestroyWindow(display, window);
  XSync(display, False);
  saver->OnDestroy();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace zorbinax
