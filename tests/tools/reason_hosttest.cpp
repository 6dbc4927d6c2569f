// The reason line: when a tool cannot open the driver, standard error names the cause in one
// line and standard output stays exactly as it was.  One row per cause; each sets up a private
// host or a deliberately broken setting.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "host_launcher.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr qeltest::Millis kRunLimit = 30000ms;
constexpr uid_t kStranger = 54321;  // a user id nobody on the machine has

// The input is a pipe, so no answers are echoed and the two prompts run together on one line. The
// text is the same for all causes of a failed open, which is why the cause has to be read from
// standard error.
const std::string kBoardcheckOpenFailed =
    "KQ7420 Self Test (Card:1) Start\n\nEnter Port Addr (Hex) : Enter IRQ No (Dec) : \n"
    "Open Driver .. Fail\n\nKQ7420 Self Test Error !!!\n";
// trimtool asks for the port only, so its rows supply a single answer.
const std::string kTrimtoolOpenFailed =
    "KQ7420 Calibration (Card:1) Start\n\nEnter Port Addr (Hex) : Open Driver .. Fail\n\n"
    "KQ7420 Calibration Error !!!\n";

// A private scratch directory (mode 0700), removed with everything in it.
class Scratch {
 public:
  // If mkdtemp fails, path_ stays empty; the test asserts on that before it runs a setup.
  Scratch() {
    char tmpl[] = "/tmp/qel-reason-XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// What a row's setup hands to the test. program starts as boardcheck, so the trimtool rows must
// replace it; the row's own tool field only selects the expected standard output.
struct World {
  qeltest::Env env;
  std::string program = qeltest::programPath("boardcheck");
  std::string expected;  // the whole of standard error
  // A shared_ptr<void> made from a typed one still runs the right destructor, so host launchers
  // and terminal sessions can share this list.
  std::vector<std::shared_ptr<void>> keep;  // hosts and holders that must live for the run
};

struct ReasonCase {
  const char* name;
  const char* tool;   // boardcheck or trimtool
  std::string input;  // the answers
  // Builds the setting in scratch; empty `expected` skips the case (with the reason in env).
  std::function<bool(const std::string& scratch, World&)> setup;
};

// Replaces w.env as a whole, so a row must add its own variables after this call or lose them. The
// launcher is also stored in keep, which lets the rows ignore the returned pointer.
std::shared_ptr<qeltest::HostLauncher> startHost(World& w) {
  auto host = std::make_shared<qeltest::HostLauncher>();
  w.keep.push_back(host);
  w.env = host->env();
  return host;
}

const ReasonCase kCases[] = {
    {"NoHostAndAutostartOff", "boardcheck", "300\n5\n",
     [](const std::string& s, World& w) {
       // The row never creates this directory, and with autostart off the tool has to report the
       // absence of a host instead of starting one.
       w.env = {{"QEL_KERNEL_DIR", s + "/host"}, {"QEL_KERNEL_AUTOSTART", "0"}};
       w.expected = "boardcheck: no kernel host running in " + s + "/host and QEL_KERNEL_AUTOSTART=0\n";
       return true;
     }},
    {"SharedTmpRefused", "boardcheck", "300\n5\n",
     [](const std::string&, World& w) {
       w.env = {{"QEL_KERNEL_DIR", "/tmp"}, {"QEL_KERNEL_AUTOSTART", "0"}};
       w.expected = "boardcheck: QEL_KERNEL_DIR=/tmp refused: not a private directory of this user\n";
       return true;
     }},
    {"DirectoryOpenToOthers", "boardcheck", "300\n5\n",
     [](const std::string& s, World& w) {
       std::string d = s + "/open";
       // The mode given to mkdir is reduced by the umask, so chmod sets 0755 exactly. Under a
       // umask of 077 the directory would otherwise stay private and the row would test nothing.
       if (mkdir(d.c_str(), 0700) != 0 || chmod(d.c_str(), 0755) != 0) return false;
       w.env = {{"QEL_KERNEL_DIR", d}, {"QEL_KERNEL_AUTOSTART", "0"}};
       w.expected = "boardcheck: QEL_KERNEL_DIR=" + d + " refused: not a private directory of this user\n";
       return true;
     }},
    {"DirectoryIsASymlink", "boardcheck", "300\n5\n",
     [](const std::string& s, World& w) {
       std::string real = s + "/real", link = s + "/link";
       // The target is private and belongs to this user, which leaves the link itself as the only
       // ground for the refusal.
       if (mkdir(real.c_str(), 0700) != 0 || symlink(real.c_str(), link.c_str()) != 0) return false;
       w.env = {{"QEL_KERNEL_DIR", link}, {"QEL_KERNEL_AUTOSTART", "0"}};
       w.expected = "boardcheck: QEL_KERNEL_DIR=" + link + " refused: not a private directory of this user\n";
       return true;
     }},
    {"DefaultDirectoryOfAnotherUser", "boardcheck", "300\n5\n",
     [](const std::string& s, World& w) {
       // Another user made the default directory first (here under XDG_RUNTIME_DIR, so the
       // test leaves the machine's own /tmp/qel-UID alone).
       std::string runtime = s + "/runtime", d = runtime + "/qel";
       if (mkdir(runtime.c_str(), 0700) != 0 || mkdir(d.c_str(), 0700) != 0) return false;
       if (chown(d.c_str(), kStranger, kStranger) != 0) return false;  // needs root
       // This row sets no QEL_KERNEL_DIR, so the directory comes from XDG_RUNTIME_DIR and the
       // expected message names the path without the variable.
       w.env = {{"XDG_RUNTIME_DIR", runtime}, {"QEL_KERNEL_AUTOSTART", "0"}};
       w.expected = "boardcheck: " + d + " refused: not a private directory of this user\n";
       return true;
     }},
    {"MisspeltTransport", "boardcheck", "300\n5\n",
     [](const std::string&, World& w) {
       startHost(w);
       // A host is already running here, so the misspelt value is the only thing that can stop the
       // open.
       w.env["QEL_TRANSPORT"] = "xyz";
       w.expected = "boardcheck: QEL_TRANSPORT=xyz: use shm or socket\n";
       return true;
     }},
    {"Windows95Family", "boardcheck", "300\n5\n",
     [](const std::string&, World& w) {
       startHost(w);
       w.env["QEL_WINDOWS_FAMILY"] = "95";
       w.expected = "boardcheck: the card module does not load on the Windows 95 family\n";
       return true;
     }},
    {"MissingCardModule", "boardcheck", "300\n5\n",
     [](const std::string& s, World& w) {
       // The tool and the platform library copied where no card module lies near them.
       fs::create_directories(s + "/bin");
       // These filesystem calls throw on failure, so a missing source file ends the test with the
       // exception's message and not with a confusing comparison.
       fs::create_directories(s + "/lib");
       fs::copy_file(qeltest::programPath("boardcheck"), s + "/bin/boardcheck");
       fs::copy_file(std::string(QEL_TEST_LIB_DIR) + "/libqelw32.so", s + "/lib/libqelw32.so");
       startHost(w);
       w.program = s + "/bin/boardcheck";
       // There is no newline at the end, which makes the test compare this as a prefix: the
       // directories that follow are not spelled out.
       w.expected = "boardcheck: the card module kq7420.so is not in ";  // then the directories
       return true;
     }},
    {"NoCardAtThePort", "boardcheck", "310\n5\n",
     [](const std::string&, World& w) {
       // The host is up; what differs from the other boardcheck rows is the port answer, 310 in
       // place of 300.
       startHost(w);
       w.expected = "boardcheck: no KQ-7420 answers at port 0x310\n";
       return true;
     }},
    {"CardHeldByAnotherProcess", "boardcheck", "300\n5\n",
     [](const std::string&, World& w) {
       startHost(w);
       // trimtool holds card 1 while it waits at its menu.
       auto holder = std::make_shared<qeltest::PtySession>(
           std::vector<std::string>{qeltest::programPath("trimtool"), "1"}, w.env, 80, 24);
       w.keep.push_back(holder);
       // A carriage return is what the Enter key sends; the terminal's line mode turns it into a
       // newline.
       holder->type("300\r");
       // The menu appears only after trimtool has opened the driver. Without this wait boardcheck
       // could reach the card first and succeed.
       if (!holder->waitFor("Select Operation", kRunLimit)) return false;
       w.expected = "boardcheck: card 1 is held by process " + std::to_string(holder->pid()) + " (trimtool)\n";
       return true;
     }},
    {"TrimtoolNoCardAtThePort", "trimtool", "318\n",
     [](const std::string&, World& w) {
       startHost(w);
       w.program = qeltest::programPath("trimtool");
       w.expected = "trimtool: no KQ-7420 answers at port 0x318\n";
       return true;
     }},
    {"TrimtoolNoHost", "trimtool", "300\n",
     [](const std::string& s, World& w) {
       w.program = qeltest::programPath("trimtool");
       w.env = {{"QEL_KERNEL_DIR", s + "/host"}, {"QEL_KERNEL_AUTOSTART", "0"}};
       w.expected = "trimtool: no kernel host running in " + s + "/host and QEL_KERNEL_AUTOSTART=0\n";
       return true;
     }},
};

// Without this, GoogleTest would describe a failing parameter by the raw bytes of the struct. It
// is found through the namespace of ReasonCase and must stay in it.
void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

class Reason : public testing::TestWithParam<ReasonCase> {};

TEST_P(Reason, OneLineOnStandardErrorAndOutputUnchanged) {
  const ReasonCase& c = GetParam();
  // Declared before World so that it is destroyed after it: the hosts and holders are gone before
  // the directory is removed.
  Scratch scratch;
  ASSERT_FALSE(scratch.path().empty());
  World w;
  if (!c.setup(scratch.path(), w)) {
    // Only the chown row may skip, and only without root. A false from another row, or from this
    // one as root, is a real failure.
    if (std::string(c.name) == "DefaultDirectoryOfAnotherUser" && geteuid() != 0)
      GTEST_SKIP() << "giving a directory to another user needs root";
    FAIL() << "setup failed";
  }
  qeltest::Outcome o = qeltest::runPiped({w.program, "1"}, c.input, w.env, kRunLimit);
  ASSERT_TRUE(o.exited) << o.out << o.err;
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, std::string(c.tool) == "boardcheck" ? kBoardcheckOpenFailed : kTrimtoolOpenFailed);
  // The last character of expected chooses the check: with a newline it is the whole text, without
  // one it is only the beginning of the line.
  if (w.expected.back() == '\n') {
    EXPECT_EQ(o.err, w.expected);
  } else {
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(o.err.rfind(w.expected, 0), 0u) << o.err;
    // The first newline must also be the last character. On empty output both sides would be npos
    // and agree, so it is the prefix check above that catches that case.
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Reason, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ReasonCase>& i) { return std::string(i.param.name); });

}  // namespace
