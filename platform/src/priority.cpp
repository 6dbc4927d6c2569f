// Priority classes and thread priorities on the Linux scheduler.
//
// A class is a base nice value for every thread of the process (Linux keeps nice per thread);
// a thread priority shifts its own thread from that base.  The real-time class and a
// time-critical thread in it run SCHED_FIFO.  A refusal by the system is a failure.
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "qelw32.h"

namespace qelw {
namespace {

const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

constexpr int kNiceMin = -20;
constexpr int kNiceMax = 19;
constexpr int kNiceStep = 2;     // nice steps per thread priority step
constexpr int kFifoBase = 50;    // SCHED_FIFO priority of a normal thread in the real-time class
constexpr int kFifoStep = 5;
constexpr int kFifoTimeCritical = 90;
constexpr int kFifoIdle = 10;

struct ClassNice {
  DWORD cls;
  int nice;
};
constexpr ClassNice kClasses[] = {
    {IDLE_PRIORITY_CLASS, 19},        {BELOW_NORMAL_PRIORITY_CLASS, 10},
    {NORMAL_PRIORITY_CLASS, 0},       {ABOVE_NORMAL_PRIORITY_CLASS, -5},
    {HIGH_PRIORITY_CLASS, -10},       {REALTIME_PRIORITY_CLASS, -20},
};

constexpr int kThreadPriorities[] = {THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST,
                                     THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
                                     THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                                     THREAD_PRIORITY_TIME_CRITICAL};

struct State {
  std::mutex lock;
  DWORD cls = NORMAL_PRIORITY_CLASS;
  std::map<pid_t, int> threadPriority;  // threads that set a priority other than normal
};

State& state() {
  static State* s = new State;
  return *s;
}

pid_t currentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

const ClassNice* findClass(DWORD cls) {
  for (const auto& c : kClasses)
    if (c.cls == cls) return &c;
  return nullptr;
}

DWORD errnoToWin32(int e) {
  return (e == EPERM || e == EACCES) ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE;
}

// Puts thread tid where class cls and thread priority prio place it; 0 or an errno value.
int applyTo(pid_t tid, DWORD cls, int prio) {
  sched_param sp{};
  if (cls == REALTIME_PRIORITY_CLASS) {
    sp.sched_priority = prio == THREAD_PRIORITY_TIME_CRITICAL ? kFifoTimeCritical
                        : prio == THREAD_PRIORITY_IDLE        ? kFifoIdle
                                                              : kFifoBase + prio * kFifoStep;
    return sched_setscheduler(tid, SCHED_FIFO, &sp) == 0 ? 0 : errno;
  }
  int nice = prio == THREAD_PRIORITY_TIME_CRITICAL ? kNiceMin
             : prio == THREAD_PRIORITY_IDLE        ? kNiceMax
                                                   : findClass(cls)->nice - prio * kNiceStep;
  nice = std::clamp(nice, kNiceMin, kNiceMax);
  if (sched_getscheduler(tid) != SCHED_OTHER && sched_setscheduler(tid, SCHED_OTHER, &sp) != 0)
    return errno;
  return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0 ? 0 : errno;
}

int priorityOf(State& s, pid_t tid) {
  auto it = s.threadPriority.find(tid);
  return it == s.threadPriority.end() ? THREAD_PRIORITY_NORMAL : it->second;
}

}  // namespace
}  // namespace qelw

using namespace qelw;

extern "C" {

QELW32_API HANDLE WINAPI GetCurrentProcess(void) { return kCurrentProcess; }

QELW32_API HANDLE WINAPI GetCurrentThread(void) { return kCurrentThread; }

// Applies the class to the calling thread first (its refusal fails the call and changes
// nothing), then to the process's other threads.
QELW32_API BOOL WINAPI SetPriorityClass(HANDLE process, DWORD priorityClass) {
  if (process != kCurrentProcess) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!findClass(priorityClass)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  pid_t self = currentTid();
  if (int e = applyTo(self, priorityClass, priorityOf(s, self))) {
    SetLastError(errnoToWin32(e));
    return FALSE;
  }
  s.cls = priorityClass;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* ent = readdir(d)) {
      pid_t tid = static_cast<pid_t>(std::atoi(ent->d_name));
      if (tid > 0 && tid != self) applyTo(tid, priorityClass, priorityOf(s, tid));
    }
    closedir(d);
  }
  return TRUE;
}

QELW32_API DWORD WINAPI GetPriorityClass(HANDLE process) {
  if (process != kCurrentProcess) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.cls;
}

QELW32_API BOOL WINAPI SetThreadPriority(HANDLE thread, int priority) {
  if (thread != kCurrentThread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (std::find(std::begin(kThreadPriorities), std::end(kThreadPriorities), priority) ==
      std::end(kThreadPriorities)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  pid_t self = currentTid();
  if (int e = applyTo(self, s.cls, priority)) {
    SetLastError(errnoToWin32(e));
    return FALSE;
  }
  if (priority == THREAD_PRIORITY_NORMAL)
    s.threadPriority.erase(self);
  else
    s.threadPriority[self] = priority;
  return TRUE;
}

QELW32_API int WINAPI GetThreadPriority(HANDLE thread) {
  if (thread != kCurrentThread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return priorityOf(s, currentTid());
}

}  // extern "C"
