// background_process.h - a program a test runs beside itself (a broker, a node): started with
// its output in a log file, stopped by its own pid (SIGTERM, then SIGKILL) at the latest when
// the object goes, and killed by the system if the test's process ends first.
#ifndef QEL_TEST_BACKGROUND_PROCESS_H
#define QEL_TEST_BACKGROUND_PROCESS_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace qeltest {

class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                    const std::string& logPath);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  pid_t pid() const { return pid_; }
  // True while it runs; once it ended, its status is kept.
  bool running();
  // Waits up to timeoutMs for it to end by itself: exit status, 128 + signal, or -1.
  int wait(int timeoutMs);
  // SIGTERM, then SIGKILL after timeoutMs: the status of its end as wait() gives it.
  int stop(int timeoutMs = 5000);
  // Sends sig to it (SIGKILL, SIGSTOP, SIGCONT) while it runs.
  void signal(int sig);
  std::string log() const;
  // Waits up to timeoutMs until the log holds text; false when it ended or time ran out.
  bool waitForLog(const std::string& text, int timeoutMs);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string logPath_;
};

}  // namespace qeltest

#endif
