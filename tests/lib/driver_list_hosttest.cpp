// The driver listing against a private kernel host, with the cards registered by other
// processes, over the NT and the Windows 95 command channel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host_launcher.h"
#include "lib_test_util.h"
#include "qel.h"

extern char** environ;

namespace {

constexpr unsigned kCardType = M_KQ_CARD_TYPE;
constexpr unsigned kOtherType = 0x7421;

using Drivers = std::vector<std::pair<unsigned, int>>;

// A child process with pipes on its standard input and output.
struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input, our write end
  int out = -1;  // its standard output, our read end
};

Child spawn(const std::vector<std::string>& args, bool pipes) {
  Child c;
  int toChild[2] = {-1, -1};
  int fromChild[2] = {-1, -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (pipes) {
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return c;
    posix_spawn_file_actions_adddup2(&fa, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, fromChild[1], STDOUT_FILENO);
  }
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  if (pipes) {
    close(toChild[0]);
    close(fromChild[1]);
    c.in = toChild[1];
    c.out = fromChild[0];
  }
  return c;
}

// The first line the child writes.
std::string readLine(int fd) {
  std::string line;
  char ch;
  while (read(fd, &ch, 1) == 1 && ch != '\n') line += ch;
  return line;
}

int waitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DriverListHost : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.emplace(std::vector<std::string>{}, qeltest::HostSettings{.exportEnv = true});
    ASSERT_TRUE(host_->ready()) << host_->error();
  }

  void TearDown() override {
    for (Child& c : cards_) release(c);
    host_.reset();
  }

  // A process that registers one card and holds it.
  void registerCard(unsigned type, int cardNo) {
    Child c = spawn({qeltest::helperPath("lib_register_card"), std::to_string(type), std::to_string(cardNo)}, true);
    ASSERT_GT(c.pid, 0);
    cards_.push_back(c);
    ASSERT_EQ(readLine(c.out), "ready");
  }

  // Ends the process holding a registration; its registrations go with it.
  void release(Child& c) {
    if (c.pid <= 0) return;
    close(c.in);
    close(c.out);
    EXPECT_EQ(waitExit(c.pid), 0);
    c.pid = -1;
  }

  // Every listed driver from index 0 on, over the channel of the current family.
  Drivers listAll(bool win95) {
    Drivers all;
    NtdInfo ntd{};
    VxdInfo vxd{};
    if (win95) {
      setenv("QEL_WINDOWS_FAMILY", "95", 1);
      EXPECT_EQ(mInitVxdComd(&vxd), M_OK);
    } else {
      EXPECT_EQ(mInitNtdComd(&ntd), M_OK);
    }
    for (int i = 0;; ++i) {
      unsigned type = 0;
      int no = 0;
      int ret = 1;
      if (win95) {
        _mGetDriverList95(&vxd, i, &type, &no, &ret);
      } else {
        _mGetDriverListNT(&ntd, i, &type, &no, &ret);
      }
      if (ret != M_OK) {
        EXPECT_EQ(ret, M_ERR_FAIL);
        break;
      }
      all.emplace_back(type, no);
    }
    if (win95) {
      mEndVxd(&vxd);
      unsetenv("QEL_WINDOWS_FAMILY");
    } else {
      mEndNtd(&ntd);
    }
    return all;
  }

  // The card numbers of one type in the order the command driver lists them.
  Drivers rawCards(unsigned type) {
    Drivers cards;
    NtdInfo ntd{};
    EXPECT_EQ(mInitNtdComd(&ntd), M_OK);
    for (int i = 0;; ++i) {
      int id = 0;
      int data = 0;
      int size = 0;
      if (mNtdComdGetListResource(&ntd, static_cast<int>(type), i, &id, &data, &size) < 0) break;
      cards.emplace_back(type, data);
    }
    mEndNtd(&ntd);
    return cards;
  }

  qeltest::FamilyScope family_{nullptr};
  std::optional<qeltest::HostLauncher> host_;
  std::vector<Child> cards_;
};

TEST_F(DriverListHost, NothingRegisteredListsNothing) {
  EXPECT_TRUE(listAll(false).empty());
  EXPECT_TRUE(listAll(true).empty());
}

TEST_F(DriverListHost, CardsOfTwoProcessesAreListedInTheDriversOrder) {
  registerCard(kCardType, 1);
  registerCard(kCardType, 2);
  const Drivers expected = rawCards(kCardType);
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(listAll(false), expected);
  EXPECT_EQ(listAll(true), expected);
}

TEST_F(DriverListHost, NumberingRunsOnAcrossCardTypes) {
  registerCard(kCardType, 1);
  registerCard(kOtherType, 5);
  registerCard(kCardType, 2);
  Drivers expected = rawCards(kCardType);
  const Drivers other = rawCards(kOtherType);
  expected.insert(expected.end(), other.begin(), other.end());
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(listAll(false), expected);
  EXPECT_EQ(listAll(true), expected);
}

TEST_F(DriverListHost, ARegistrationEndsWithItsProcess) {
  registerCard(kCardType, 1);
  registerCard(kCardType, 2);
  release(cards_[0]);
  const Drivers left = {{kCardType, 2}};
  EXPECT_EQ(listAll(false), left);
  release(cards_[1]);
  EXPECT_TRUE(listAll(false).empty());
}

}  // namespace
