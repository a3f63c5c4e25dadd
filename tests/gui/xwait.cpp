// gui-xwait: waits for top-level windows on an X display, for the Xvfb
// tests and the start-up benchmark. A NAME matches a window whose title
// contains it, or equals it when written "=NAME".
//
//   gui-xwait map NAME [SECONDS]   waits until such a window is mapped;
//                                  prints its id; status 1 on time-out
//   gui-xwait none NAME            status 0 when no such window is mapped
//   gui-xwait launch NAME RUNS -- COMMAND...
//                                  starts the command RUNS times; each time
//                                  measures the time from exec until its
//                                  window is mapped and the resident memory
//                                  of the process then, ends it (terminate,
//                                  then kill); prints "<median ms> <median KB>"
//   gui-xwait clear                leaves the clipboard and the primary
//                                  selection without an owner, as on a
//                                  fresh desktop: a paste finds nothing
//   gui-xwait owned [SECONDS]      waits until the clipboard has an owner
//                                  (a copy has reached it); status 1 on
//                                  time-out
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string titleOf(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
    out.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
    if (!out.empty()) return out;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    out = name;
    XFree(name);
  }
  return out;
}

bool matches(const std::string& title, const std::string& pattern) {
  if (!pattern.empty() && pattern[0] == '=') return title == pattern.substr(1);
  return title.find(pattern) != std::string::npos;
}

// A mapped top-level window whose title matches, or 0.
Window findMapped(Display* d, const std::string& pattern) {
  Window root = DefaultRootWindow(d), parent, *kids = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (!XQueryTree(d, root, &root, &parent, &kids, &n)) return 0;
  for (unsigned i = 0; i < n && !found; i++) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable) continue;
    if (matches(titleOf(d, kids[i]), pattern)) found = kids[i];
  }
  if (kids) XFree(kids);
  return found;
}

Window waitMapped(Display* d, const std::string& pattern, Clock::time_point deadline, pid_t alive = 0) {
  for (;;) {
    if (Window w = findMapped(d, pattern)) return w;
    if (Clock::now() > deadline) return 0;
    if (alive && waitpid(alive, nullptr, WNOHANG) == alive) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

long residentKB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

void endChild(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 2000; i++) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

template <class T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int usage() {
  std::fputs(
      "usage: gui-xwait map NAME [SECONDS] | none NAME | launch NAME RUNS -- COMMAND... | clear | owned [SECONDS]\n",
      stderr);
  return 2;
}

// The selections' owner is a window; when it goes, the server leaves the
// selection without one. So a window of ours takes both and goes.
void clearSelections(Display* d) {
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  for (Atom sel : {XInternAtom(d, "CLIPBOARD", False), XA_PRIMARY}) XSetSelectionOwner(d, sel, w, CurrentTime);
  XDestroyWindow(d, w);
  XSync(d, False);
}

int run(Display* d, int argc, char** argv) {
  const std::string cmd = argv[1];
  if (cmd == "clear") {
    clearSelections(d);
    return 0;
  }
  if (cmd == "owned") {
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const auto deadline = Clock::now() + std::chrono::milliseconds(long((argc > 2 ? std::atof(argv[2]) : 60) * 1000));
    while (XGetSelectionOwner(d, clipboard) == None) {
      if (Clock::now() > deadline) return 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  }
  if (argc < 3) return usage();
  const std::string pattern = argv[2];
  if (cmd == "map") {
    double seconds = argc > 3 ? std::atof(argv[3]) : 60;
    Window w = waitMapped(d, pattern, Clock::now() + std::chrono::milliseconds(long(seconds * 1000)));
    if (!w) return 1;
    std::printf("%lu\n", w);
    return 0;
  }
  if (cmd == "none") return findMapped(d, pattern) ? 1 : 0;
  if (cmd == "launch") {
    if (argc < 6 || std::strcmp(argv[4], "--") != 0) return usage();
    const int runs = std::atoi(argv[3]);
    std::vector<double> ms;
    std::vector<long> kb;
    for (int r = 0; r < runs; r++) {
      pid_t pid;
      auto t0 = Clock::now();
      if (posix_spawnp(&pid, argv[5], nullptr, nullptr, argv + 5, environ) != 0) {
        std::perror("gui-xwait: spawn");
        return 2;
      }
      Window w = waitMapped(d, pattern, t0 + std::chrono::seconds(60), pid);
      auto t1 = Clock::now();
      if (!w) {
        std::fprintf(stderr, "gui-xwait: no window %s from %s\n", pattern.c_str(), argv[5]);
        endChild(pid);
        return 1;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      kb.push_back(residentKB(pid));
      endChild(pid);
      // The next run starts on an empty screen.
      while (findMapped(d, pattern)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("%.1f %ld\n", median(ms), median(kb));
    return 0;
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fputs("gui-xwait: cannot open the display\n", stderr);
    return 2;
  }
  // Windows come and go while they are looked at (a program's helper
  // windows at start): asking about one that has just gone is no error
  // here; Xlib's default handler would end the process.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  int rc = run(d, argc, argv);
  XCloseDisplay(d);
  return rc;
}
