// The module loader: ordinals and names, DllMain, reference counts, names and search order.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "qelw32.h"
#include "private_dir.h"
#include "scoped_env.h"

namespace {
// Loads small test modules through the platform's loader calls and checks what can be seen from
// outside: handles, last errors, returned numbers and DllMain calls. A module's DllMain reports to
// qelt_record_dllmain, which appends a Call to the shared list, and the fixture empties that list
// before each test. Loads are counted, so the tests pair them with FreeLibrary to keep one test's
// modules from still being loaded in the next.
struct Call {
  std::string module;
  DWORD reason;
  bool operator==(const Call&) const = default;
};
// In the order the calls arrived. There is no lock, so modules must be loaded and freed on one
// thread at a time.
std::vector<Call> calls;
}  // namespace

// Called by the test modules' DllMain.
extern "C" void qelt_record_dllmain(const char* module, DWORD reason) {
  // The name is copied into a std::string, so the record stays valid after the module that passed
  // it is unmapped.
  calls.push_back({module, reason});
}

namespace {

using IntFn = int (*)();

std::string moduleDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string exe(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return exe.substr(0, exe.rfind('/')) + "/../lib/qel";
}

// Takes a name or an ordinal wrapped by MAKEINTRESOURCE and returns -1 when there is no such
// entry. The detour through void (*)() is the usual way to convert between function pointer types
// without a compiler warning.
int callInt(HMODULE m, LPCSTR what) {
  auto fn = reinterpret_cast<IntFn>(reinterpret_cast<void (*)()>(GetProcAddress(m, what)));
  return fn ? fn() : -1;
}

class Loader : public ::testing::Test {
 protected:
  void SetUp() override { calls.clear(); }
};

TEST_F(Loader, ResolvesByOrdinalAndByName) {
  HMODULE m = LoadLibraryA("QELT_BASIC.DLL");
  ASSERT_NE(m, nullptr) << GetLastError();
  EXPECT_EQ(callInt(m, MAKEINTRESOURCE(1)), 1001);
  EXPECT_EQ(callInt(m, MAKEINTRESOURCE(2)), 1002);
  EXPECT_EQ(callInt(m, "qelt_named"), 1002);
  // Ordinals 0 and 3 lie just outside the two that exist, so both ends of the table are checked.
  struct Missing {
    LPCSTR what;
  } const missing[] = {{MAKEINTRESOURCE(0)}, {MAKEINTRESOURCE(3)}, {"no_such_entry"},
                       {"printf"} /* a dependency's symbol, not the module's */};
  for (const auto& c : missing) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(m, c.what), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  }
  EXPECT_TRUE(FreeLibrary(m));
}

TEST_F(Loader, OrdinalTableOfACModule) {
  HMODULE m = LoadLibraryA("QELT_CMODULE.DLL");
  ASSERT_NE(m, nullptr) << GetLastError();
  EXPECT_EQ(callInt(m, MAKEINTRESOURCE(1)), 3003);
  EXPECT_EQ(callInt(m, MAKEINTRESOURCE(2)), 4004);
  EXPECT_EQ(GetProcAddress(m, "third"), nullptr);  // static: by ordinal only
  EXPECT_TRUE(FreeLibrary(m));
}

TEST_F(Loader, CountsReferencesAndCallsDllMainOncePerLife) {
  HMODULE a = LoadLibraryA("QELT_BASIC.DLL");
  HMODULE b = LoadLibraryA("qelt_basic.dll");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  // Two loads made two references. This call drops the first, so the module must stay usable until
  // b is freed as well.
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_EQ(GetModuleHandleA("QELT_BASIC.DLL"), a);  // still loaded
  EXPECT_EQ(callInt(a, MAKEINTRESOURCE(1)), 1001);
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_EQ(GetModuleHandleA("QELT_BASIC.DLL"), nullptr);
  EXPECT_EQ(calls, (std::vector<Call>{{"basic", DLL_PROCESS_ATTACH}, {"basic", DLL_PROCESS_DETACH}}));
  SetLastError(0);
  // The handle's value is stale by now, and the loader has to recognise that and not touch the
  // unmapped module.
  EXPECT_FALSE(FreeLibrary(a));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetProcAddress(a, MAKEINTRESOURCE(1)), nullptr);
}

TEST_F(Loader, FailedAttachFailsTheLoadAndLeavesNothing) {
  qeltest::ScopedEnv fail("QELT_FAIL_ATTACH", "1");
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("QELT_BASIC.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED);
  EXPECT_EQ(GetModuleHandleA("QELT_BASIC.DLL"), nullptr);
  // No detach follows an attach that failed.
  EXPECT_EQ(calls, (std::vector<Call>{{"basic", DLL_PROCESS_ATTACH}}));
  std::string file = moduleDir() + "/qelt_basic.so";
  // RTLD_NOLOAD returns a handle only for a file that is already mapped, so null proves that the
  // failed load released it.
  EXPECT_EQ(dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the file stayed mapped";
}

TEST_F(Loader, DllMainMayCallThePlatform) {
  HMODULE outer = LoadLibraryA("QELT_NESTED.DLL");
  ASSERT_NE(outer, nullptr) << GetLastError();
  EXPECT_NE(GetModuleHandleA("QELT_BASIC.DLL"), nullptr);
  EXPECT_TRUE(FreeLibrary(outer));
  EXPECT_EQ(GetModuleHandleA("QELT_BASIC.DLL"), nullptr);
  EXPECT_EQ(GetModuleHandleA("QELT_NESTED.DLL"), nullptr);
  // The nested module reports before it loads or frees the basic one, so its entry comes first
  // both times. The loader is entered again from inside DllMain, so a non-recursive lock held
  // across that call would deadlock here.
  EXPECT_EQ(calls, (std::vector<Call>{{"nested", DLL_PROCESS_ATTACH},
                                      {"basic", DLL_PROCESS_ATTACH},
                                      {"nested", DLL_PROCESS_DETACH},
                                      {"basic", DLL_PROCESS_DETACH}}));
}

TEST_F(Loader, SearchOrderAndNames) {
  struct Case {
    std::string name;
    int where;  // qelt_where(): 1 beside the executable, 2 in ../lib/qel; 0: not found
  } const cases[] = {
      {"QELT_WHERE.DLL", 1},                        // the executable's directory first
      {"qelt_where.so", 1},                         // a name without .DLL, as given
      {"QELT_LIBONLY.DLL", 2},                      // then ../lib/qel
      {"QeLt_LiBoNlY.dLl", 2},                      // .DLL in any case
      {moduleDir() + "/qelt_where.so", 2},          // a path: no search
      {moduleDir() + "/QELT_WHERE.DLL", 0},         // a path is taken as given
      {"QELT_LIBONLY", 0},                          // no .DLL: the file name as given
      {"NO_SUCH_MODULE.DLL", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    HMODULE m = LoadLibraryA(c.name.c_str());
    if (c.where == 0) {
      EXPECT_EQ(m, nullptr);
      EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
      continue;
    }
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(callInt(m, "qelt_where"), c.where);
    // Several rows lead to the same file or module name. Freeing it here makes the next row search
    // again instead of meeting a module that is still loaded.
    EXPECT_TRUE(FreeLibrary(m));
  }
}

TEST_F(Loader, SystemSearchComesLast) {
  HMODULE m = LoadLibraryA("libm.so.6");
  ASSERT_NE(m, nullptr);
  EXPECT_NE(GetProcAddress(m, "cos"), nullptr);
  EXPECT_TRUE(FreeLibrary(m));
}

TEST_F(Loader, GetModuleHandleComparesCaseInsensitively) {
  HMODULE m = LoadLibraryA("QELT_LIBONLY.DLL");
  ASSERT_NE(m, nullptr);
  // All four spellings reduce to the same key, qelt_libonly.so.
  for (const char* name : {"QELT_LIBONLY.DLL", "qelt_libonly.dll", "Qelt_LibOnly.Dll", "qelt_libonly.so"})
    EXPECT_EQ(GetModuleHandleA(name), m) << name;
  EXPECT_EQ(GetModuleHandleA("QELT_LIBONLY2.DLL"), nullptr);
  // Windows returns the program's own module for a null name; here the answer is null.
  EXPECT_EQ(GetModuleHandleA(nullptr), nullptr);
  EXPECT_TRUE(FreeLibrary(m));
}

TEST_F(Loader, ThePlatformIsKernel32) {
  HMODULE k = GetModuleHandleA("KERNEL32.DLL");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(GetModuleHandleA("kernel32.dll"), k);
  EXPECT_EQ(LoadLibraryA("KERNEL32.DLL"), k);
  EXPECT_TRUE(FreeLibrary(k));
  EXPECT_EQ(GetModuleHandleA("KERNEL32.DLL"), k);  // never unloaded
  // Looking the function up at run time must give the same address as linking to it.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(k, "CreateFileA")),
            reinterpret_cast<void*>(&CreateFileA));
  EXPECT_EQ(GetProcAddress(k, "malloc"), nullptr);       // not the platform's own
  EXPECT_EQ(GetProcAddress(k, MAKEINTRESOURCE(1)), nullptr);
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(k));  // a module handle is no object handle
}

TEST_F(Loader, OpenVxDHandleOnlyOnThe95Family) {
  struct Case {
    std::optional<std::string> family;
    bool found;
  } const cases[] = {{std::nullopt, false}, {"95", true}, {"unknown", false}, {"nt", false}};
  HMODULE k = GetModuleHandleA("KERNEL32.DLL");
  for (const auto& c : cases) {
    // The module handle stays the same while the variable changes, so the lookup must follow the
    // setting in force at each call and not one remembered from earlier.
    qeltest::ScopedEnv fam("QEL_WINDOWS_FAMILY", c.family);
    EXPECT_EQ(GetProcAddress(k, "OpenVxDHandle") != nullptr, c.found) << c.family.value_or("unset");
  }
}

// A module on the search path that others could have put there or changed is not run.
TEST_F(Loader, ModuleSearchSkipsFilesOthersCanChange) {
  struct Case {
    const char* what;
    mode_t dirMode;
    bool loads;
  } cases[] = {{"a directory of ours", 0755, true},
               {"a directory anyone can write to", 0777, false},
               {"a sticky one", 01777, false}};
  for (const Case& c : cases) {
    qeltest::PrivateDir scratch;
    const std::string dir = scratch.path() + "/mods";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    {
      std::ifstream from(moduleDir() + "/qelt_basic.so", std::ios::binary);
      std::ofstream to(dir + "/qelt_planted.so", std::ios::binary);
      to << from.rdbuf();
    }
    ASSERT_EQ(chmod(dir.c_str(), c.dirMode), 0);
    qeltest::ScopedEnv path("QEL_MODULE_PATH", dir);
    QelClearFailureReason();
    HMODULE m = LoadLibraryA("QELT_PLANTED.DLL");
    EXPECT_EQ(m != nullptr, c.loads) << c.what;
    if (m) {
      EXPECT_TRUE(FreeLibrary(m));
      continue;
    }
    char why[512] = {};
    ASSERT_GT(QelGetFailureReason(why, sizeof why), 0u) << c.what;
    EXPECT_NE(std::string(why).find("writable by others"), std::string::npos) << why;
  }
}

TEST_F(Loader, BadArguments) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LoadLibraryA(""), nullptr);
  EXPECT_EQ(GetProcAddress(nullptr, "x"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FreeLibrary(nullptr));
}

}  // namespace
