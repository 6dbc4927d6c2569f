// The module loader: LoadLibraryA, GetModuleHandleA, GetProcAddress, FreeLibrary on dlopen.
//
// The loader counts references itself and calls a module's DllMain with process attach on the
// first load and process detach on the last release.  The platform itself is the module
// "KERNEL32.DLL".  The table lock is recursive, so a DllMain may call back into the platform
// (open devices, load another module) on its own thread.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "failure_reason.h"
#include "family.h"
#include "module_name.h"
#include "module_trust.h"
#include "paths.h"
#include "qelw32.h"
#include "trace.h"

namespace qelw {
namespace {

constexpr char kDllMainSymbol[] = "DllMain";
constexpr char kOpenVxDHandleSymbol[] = "OpenVxDHandle";
constexpr char kPlatformModuleKey[] = "kernel32.so";
// HMODULE values are 4n + 2: never 0 or -1, and never a value of the handle table (multiples
// of four), so CloseHandle on a module handle fails instead of closing something else.
constexpr uintptr_t kModuleStep = 4;
constexpr uintptr_t kModuleTag = 2;

struct Module {
  uint32_t serial = 0;
  std::string key;       // moduleKey of the name it was loaded by
  std::string realPath;  // the file, for loads by path
  void* dl = nullptr;
  link_map* map = nullptr;
  int refs = 0;
  bool platform = false;
  DLLMAIN_PROC dllMain = nullptr;

  HMODULE handle() const { return reinterpret_cast<HMODULE>(serial * kModuleStep + kModuleTag); }
};

struct Loader {
  std::recursive_mutex lock;
  std::vector<std::unique_ptr<Module>> modules;
  uint32_t nextSerial = 1;  // serial 0 is the platform; serials are never reused
};

void platformAnchor() {}

link_map* mapOf(const void* addr) {
  Dl_info info;
  void* extra = nullptr;
  if (!dladdr1(addr, &info, &extra, RTLD_DL_LINKMAP)) return nullptr;
  return static_cast<link_map*>(extra);
}

// True when addr lies in the file that map describes (dlsym also finds dependencies' symbols).
bool belongsTo(const void* addr, link_map* map) { return addr && map && mapOf(addr) == map; }

Loader& loader() {
  static Loader* l = [] {
    auto* ld = new Loader;
    auto self = std::make_unique<Module>();
    self->serial = 0;
    self->key = kPlatformModuleKey;
    self->platform = true;
    self->map = mapOf(reinterpret_cast<const void*>(&platformAnchor));
    if (self->map) self->dl = dlopen(self->map->l_name, RTLD_NOW | RTLD_NOLOAD);
    ld->modules.push_back(std::move(self));
    return ld;
  }();
  return *l;
}

Module* findByHandle(Loader& ld, HMODULE h) {
  for (auto& m : ld.modules)
    if (m->handle() == h) return m.get();
  return nullptr;
}

Module* findByKey(Loader& ld, const std::string& key) {
  for (auto& m : ld.modules)
    if (m->key == key) return m.get();
  return nullptr;
}

Module* findByMap(Loader& ld, link_map* map) {
  for (auto& m : ld.modules)
    if (!m->platform && m->map == map) return m.get();
  return nullptr;
}

void removeModule(Loader& ld, Module* m) {
  std::erase_if(ld.modules, [m](const std::unique_ptr<Module>& p) { return p.get() == m; });
}

std::string realPathOf(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::string joined(const std::vector<std::string>& dirs) {
  std::string s;
  for (const auto& d : dirs) s += (s.empty() ? "" : ", ") + d;
  return s;
}

// dlopen of name: a path as given, else the search directories, then the system's search.
// A failure notes what was searched and why the file did not load.
void* openFile(const std::string& name) {
  constexpr int kFlags = RTLD_NOW | RTLD_LOCAL;
  if (isModulePath(name)) {
    void* dl = dlopen(name.c_str(), kFlags);
    QELW_TRACE(kTraceLoader, "%s: %s", name.c_str(), dl ? "loaded" : dlerror());
    if (!dl) noteFailure("the module " + name + " does not load");
    return dl;
  }
  std::string file = moduleFileName(name);
  std::vector<std::string> dirs = moduleSearchDirs();
  std::string broken;     // the first file found that would not load
  std::string untrusted;  // the first file found that may not run here, and why
  for (const auto& dir : dirs) {
    std::string candidate = dir + "/" + file;
    if (!isRegularFile(candidate)) {
      QELW_TRACE(kTraceLoader, "%s: not in %s", file.c_str(), dir.c_str());
      continue;
    }
    if (std::string why = untrustedModuleReason(dir, candidate); !why.empty()) {
      QELW_TRACE(kTraceLoader, "%s: skipped: %s", candidate.c_str(), why.c_str());
      if (untrusted.empty()) untrusted = candidate + " is not loaded: " + why;
      continue;
    }
    void* dl = dlopen(candidate.c_str(), kFlags);
    if (dl) {
      QELW_TRACE(kTraceLoader, "%s: loaded %s", name.c_str(), candidate.c_str());
      return dl;
    }
    const char* why = dlerror();
    QELW_TRACE(kTraceLoader, "%s: %s", candidate.c_str(), why ? why : "does not load");
    if (broken.empty()) broken = candidate;
  }
  void* dl = dlopen(file.c_str(), kFlags);
  QELW_TRACE(kTraceLoader, "%s: %s by the system's search", file.c_str(), dl ? "loaded" : "not found");
  if (dl) return dl;
  if (!broken.empty())
    noteFailure("the card module " + broken + " does not load (QEL_DEBUG=loader says why)");
  else if (!untrusted.empty())
    noteFailure("the card module " + untrusted);
  else
    noteFailure("the card module " + file + " is not in " + joined(dirs) +
                " or the system's library path (QEL_MODULE_PATH adds directories)");
  return nullptr;
}

template <class T>
T symbolIn(const Module& m, const char* name) {
  if (!m.dl) return nullptr;
  void* sym = dlsym(m.dl, name);
  return belongsTo(sym, m.map) ? reinterpret_cast<T>(sym) : nullptr;
}

FARPROC byOrdinal(const Module& m, WORD ordinal) {
  if (m.platform || ordinal == 0) return nullptr;
  auto* table = symbolIn<const QEL_ORDINALS*>(m, QEL_ORDINALS_SYMBOL);
  if (!table || ordinal > table->count || !table->entries) return nullptr;
  FARPROC fn = table->entries[ordinal - 1];
  return belongsTo(reinterpret_cast<const void*>(fn), m.map) ? fn : nullptr;
}

FARPROC byName(const Module& m, const char* name) {
  if (m.platform && std::strcmp(name, kOpenVxDHandleSymbol) == 0 &&
      windowsFamily() != Family::win95)
    return nullptr;
  return symbolIn<FARPROC>(m, name);
}

}  // namespace
}  // namespace qelw

using namespace qelw;

extern "C" {

QELW32_API HMODULE WINAPI LoadLibraryA(LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Loader& ld = loader();
  std::lock_guard<std::recursive_mutex> g(ld.lock);
  std::string key = moduleKey(name);
  std::string realPath;
  if (isModulePath(name)) {
    realPath = realPathOf(name);
    for (auto& m : ld.modules)
      if (!m->platform && !realPath.empty() && m->realPath == realPath) {
        ++m->refs;
        return m->handle();
      }
  } else if (Module* m = findByKey(ld, key)) {
    if (!m->platform) ++m->refs;
    return m->handle();
  }
  void* dl = openFile(name);
  if (!dl) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  link_map* map = nullptr;
  if (dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || !map) {
    dlclose(dl);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (Module* same = findByMap(ld, map)) {  // the same file under another name
    dlclose(dl);
    ++same->refs;
    return same->handle();
  }
  auto owned = std::make_unique<Module>();
  Module* m = owned.get();
  m->serial = ld.nextSerial++;
  m->key = key;
  m->realPath = realPath.empty() ? realPathOf(map->l_name) : realPath;
  m->dl = dl;
  m->map = map;
  m->refs = 1;
  m->dllMain = symbolIn<DLLMAIN_PROC>(*m, kDllMainSymbol);
  ld.modules.push_back(std::move(owned));
  HMODULE h = m->handle();
  uint64_t before = failureCount();
  if (m->dllMain && !m->dllMain(h, DLL_PROCESS_ATTACH, nullptr)) {
    if ((m = findByHandle(ld, h))) removeModule(ld, m);
    dlclose(dl);
    QELW_TRACE(kTraceLoader, "%s: its DllMain refused to attach", name);
    // The card module opens only NT-family channels; any reason its attach gave is secondary.
    if (windowsFamily() == Family::win95)
      noteFailure("the card module does not load on the Windows 95 family");
    else if (failureCount() == before)
      noteFailure(std::string("the module ") + name + " refused to start");
    SetLastError(ERROR_DLL_INIT_FAILED);
    return nullptr;
  }
  return h;
}

QELW32_API HMODULE WINAPI GetModuleHandleA(LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Loader& ld = loader();
  std::lock_guard<std::recursive_mutex> g(ld.lock);
  if (Module* m = findByKey(ld, moduleKey(name))) return m->handle();
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

QELW32_API FARPROC WINAPI GetProcAddress(HMODULE mod, LPCSTR nameOrOrdinal) {
  Loader& ld = loader();
  std::lock_guard<std::recursive_mutex> g(ld.lock);
  Module* m = findByHandle(ld, mod);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  FARPROC fn = IS_INTRESOURCE(nameOrOrdinal)
                   ? byOrdinal(*m, static_cast<WORD>(reinterpret_cast<uintptr_t>(nameOrOrdinal)))
                   : byName(*m, nameOrOrdinal);
  if (!fn) SetLastError(ERROR_PROC_NOT_FOUND);
  return fn;
}

QELW32_API BOOL WINAPI FreeLibrary(HMODULE mod) {
  Loader& ld = loader();
  std::lock_guard<std::recursive_mutex> g(ld.lock);
  Module* m = findByHandle(ld, mod);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (m->platform || --m->refs > 0) return TRUE;
  // Out of the table first, so a DllMain that loads or frees modules sees a consistent table.
  DLLMAIN_PROC dllMain = m->dllMain;
  void* dl = m->dl;
  removeModule(ld, m);
  if (dllMain) dllMain(mod, DLL_PROCESS_DETACH, nullptr);
  dlclose(dl);
  return TRUE;
}

}  // extern "C"
