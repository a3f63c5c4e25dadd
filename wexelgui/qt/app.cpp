#include "wexelgui/qt/app.h"
#include "wexelgui/qt/gui_thread.h"
#include "wexelgui/qt/modal.h"

#include <GLFW/glfw3.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace wexel::lumo {

namespace {

// Process-wide state; immortal, so no destructor runs beside live threads.
struct AppState {
  std::mutex mu;
  std::string id;
  QApplication* app = nullptr;
  std::atomic<bool> started{false};
  std::vector<std::function<void()>> startedFns;  // GUI thread
  std::deque<std::function<bool()>> overflow;     // GUI thread
  QTimer* overflowTimer = nullptr;                // GUI thread
  std::thread fontsWarming;                       // GUI thread
};

AppState& state() {
  static AppState* s = new AppState;
  return *s;
}

bool isSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

void drainOverflow() {
  AppState& s = state();
  while (!s.overflow.empty() && s.overflow.front()()) s.overflow.pop_front();
  if (s.overflow.empty() && s.overflowTimer) s.overflowTimer->stop();
}

void runStarted() {
  AppState& s = state();
  std::vector<std::function<void()>> fns;
  fns.swap(s.startedFns);
  for (auto& fn : fns) fn();
}

}  // namespace

void setAppId(std::string id) {
  std::lock_guard lk(state().mu);
  state().id = std::move(id);
}

std::string appId() {
  std::lock_guard lk(state().mu);
  return state().id;
}

std::string noDisplayReason() {
  if (isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) return "";
  return "wexel-gui: no display (set DISPLAY, or QT_QPA_PLATFORM=offscreen to run without one)";
}

std::optional<std::string> sessionBusFallback(const char* busAddress, const char* runtimeDir) {
  if (busAddress && *busAddress) return std::nullopt;
  // libdbus looks here itself before it autolaunches.
  struct stat st;
  if (runtimeDir && *runtimeDir && stat((std::string(runtimeDir) + "/bus").c_str(), &st) == 0 &&
      S_ISSOCK(st.st_mode))
    return std::nullopt;
  return "disabled:";
}

void keepSessionBusFromAutolaunch() {
  if (std::optional<std::string> address =
          sessionBusFallback(std::getenv(kSessionBusVar), std::getenv("XDG_RUNTIME_DIR")))
    setenv(kSessionBusVar, address->c_str(), 1);
}

void prewarmFonts() {
  AppState& s = state();
  if (s.fontsWarming.joinable() || s.started.load()) return;
  // Qt asks fontconfig for its font list the first time a widget lays out
  // text, and fontconfig then reads and parses its whole configuration:
  // the largest single cost of showing the window. Begun here it overlaps
  // the rest of the start-up. fontconfig is already loaded as Qt's own
  // dependency; its initialisation is safe from any thread.
  s.fontsWarming = std::thread([] {
    using FcInitFn = int (*)();
    if (auto init = reinterpret_cast<FcInitFn>(dlsym(RTLD_DEFAULT, "FcInit"))) init();
  });
}

void startApp() {
  AppState& s = state();
  if (s.started.load()) return;
  // Qt keeps references to both for the application's life.
  static int argc = 1;
  static char name[] = "wexel-gui";
  static char* argv[] = {name, nullptr};
  auto* app = new QApplication(argc, argv);
  app->setQuitOnLastWindowClosed(false);
  {
    std::lock_guard lk(s.mu);
    s.app = app;
  }
  openGuiThreadQueue();
  s.started.store(true);
  QTimer::singleShot(0, app, &runStarted);
  // Qt's font database must find fontconfig ready, not build it a second
  // time beside the warming thread.
  if (s.fontsWarming.joinable()) s.fontsWarming.join();
}

int runLoop() {
  AppState& s = state();
  int rc = s.app ? s.app->exec() : 1;
  closeGuiThreadQueue();
  answerModalWaitsAtLoopEnd();
  return rc;
}

void quitApp() {
  postToGuiThread([] { QCoreApplication::exit(0); });
}

void onStarted(std::function<void()> fn) {
  postToGuiThread([fn = std::move(fn)]() mutable { state().startedFns.push_back(std::move(fn)); });
}

void postFromGui(std::function<bool()> attempt) {
  if (!onGuiThread()) {
    postToGuiThread([attempt = std::move(attempt)]() mutable { postFromGui(std::move(attempt)); });
    return;
  }
  AppState& s = state();
  if (s.overflow.empty() && attempt()) return;
  s.overflow.push_back(std::move(attempt));
  if (!s.overflowTimer) {
    s.overflowTimer = new QTimer(s.app);
    s.overflowTimer->setInterval(10);
    QObject::connect(s.overflowTimer, &QTimer::timeout, &drainOverflow);
  }
  if (!s.overflowTimer->isActive()) s.overflowTimer->start();
}

size_t overflowLength() { return state().overflow.size(); }

bool processEventsUntil(const std::function<bool()>& cond, int timeoutMs) {
  if (cond()) return true;
  QEventLoop loop;
  bool met = false;
  QTimer poll;
  poll.setInterval(2);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (cond()) {
      met = true;
      loop.quit();
    }
  });
  QTimer::singleShot(timeoutMs, &loop, [&] { loop.quit(); });
  poll.start();
  loop.exec();
  return met || cond();
}

std::optional<int> primaryMonitorPixelWidth() {
  // GLFW is opened here, on its only use, rather than linked: most starts
  // never ask (the scale is stored or the invitation declined), and a
  // linked library is loaded at every start.
  static void* glfw = dlopen("libglfw.so.3", RTLD_NOW | RTLD_LOCAL);
  if (!glfw) return std::nullopt;
  auto fn = [](const char* name) { return dlsym(glfw, name); };
  auto setErrorCallback = reinterpret_cast<decltype(&glfwSetErrorCallback)>(fn("glfwSetErrorCallback"));
  auto init = reinterpret_cast<decltype(&glfwInit)>(fn("glfwInit"));
  auto primary = reinterpret_cast<decltype(&glfwGetPrimaryMonitor)>(fn("glfwGetPrimaryMonitor"));
  auto videoMode = reinterpret_cast<decltype(&glfwGetVideoMode)>(fn("glfwGetVideoMode"));
  auto terminate = reinterpret_cast<decltype(&glfwTerminate)>(fn("glfwTerminate"));
  if (!setErrorCallback || !init || !primary || !videoMode || !terminate) return std::nullopt;
  // GLFW reports its failures through this callback; without a display they
  // are expected and say nothing the caller needs.
  setErrorCallback([](int, const char*) {});
  if (!init()) return std::nullopt;
  std::optional<int> width;
  if (GLFWmonitor* m = primary())
    if (const GLFWvidmode* mode = videoMode(m)) width = mode->width;
  terminate();
  return width;
}

}  // namespace wexel::lumo
