/* A C11 program on the kit's client library: the master header compiles as C, the records have
 * the layouts C sees, and the library's calls work from C. */
#define _XOPEN_SOURCE 700 /* mkdtemp, setenv, nftw */
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "qel.h"

/* Shared by all the checks below; main turns any nonzero count into exit status 1. */
static int failures = 0;

/* A failed check is printed and counted but does not return, so the steps after it still run. The
   do/while (0) makes the macro a single statement that is usable after an unbraced if. */
#define CHECK(cond)                                              \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                \
    }                                                            \
  } while (0)

/* Sizes alone would miss two fields that traded places, so some rows also pin an offset. */
static void recordLayouts(void) {
  CHECK(sizeof(mObjInfo) == 12);
  CHECK(sizeof(NtdInfo) == 32 && offsetof(NtdInfo, hNtd) == 24);
  CHECK(sizeof(VxdInfo) == 32);
  CHECK(sizeof(EventInfo) == 64);
  CHECK(sizeof(LibInfo) == 48 && sizeof(DriverLibInfo) == 72);
  CHECK(sizeof(TmrCntrInfo) == 40 && offsetof(TmrCntrInfo, flagNT) == 32);
  CHECK(sizeof(ComdNtdIntrptCtb) == 24 && offsetof(ComdNtdIntrptCtb, para.clearPara.outPort) == 20);
  CHECK(sizeof(ComdVxdIntrptCtb2) == 44);
  CHECK(M_NTD_CODE_GET_TIME_COUNT == 0xC72520D4u);
}

/* Reading the error also clears it: the 5 moves into err and h.error becomes 0. */
static void lastError(void) {
  mObjInfo h = {M_MARK_LIB, M_OBJ_VERSION, 5};
  int err = 0;
  CHECK(_mObjGetLastError(&h, &err) == M_OK && err == 5 && h.error == 0);
  CHECK(_mObjGetLastError(NULL, &err) == M_ERR_NULL_HANDLE);
}

/* The order matters. A zero timeout only polls, so the wait must time out before the set and
   succeed after it. Ending the event spoils its mark, which is why a second end answers
   M_ERR_MARK. */
static void events(void) {
  EventInfo e;
  CHECK(mInitEvent("c-program", &e) == M_OK);
  CHECK(strcmp(e.eventName, "QEL$c-program") == 0);
  CHECK(mEventWait(&e, 0) == M_ERR_TIMEOUT);
  CHECK(mEventSet(&e) == M_OK);
  CHECK(mEventWait(&e, 0) == M_OK);
  CHECK(mEndEvent(&e) == M_OK);
  CHECK(mEndEvent(&e) == M_ERR_MARK);
}

/* The record is filled by hand, so only the arithmetic is tested. 1193 counts at 1193180 Hz are
   999.85 us, so 1000 shows rounding, not truncation. 4000000 counts would be about 3.35 s, which
   fits an unsigned, yet must be answered as an overflow. */
static void timerCounter(void) {
  TmrCntrInfo t;
  unsigned usec = 0;
  memset(&t, 0, sizeof t);
  t.mark = M_MARK_TMRCNTR;
  t.ver = M_OBJ_VERSION;
  t.freq = 1193180;
  CHECK(mTmrCntrCountToUSec(&t, 1193, &usec) == M_OK && usec == 1000);
  CHECK(mTmrCntrCountToUSec(&t, 4000000, &usec) == M_ERR_OVERFLOW);
}

static void channels(void) {
  NtdInfo n;
  char name[] = "QELCNOSUCH.DLL";
  LibInfo lib;
  CHECK(sWin32IsNT() == S_WIN32_FAMILY_NT);
  CHECK(mInitNtd("QELCNOSUCHDEVICE", &n) == M_ERR_OPEN);
  CHECK(CloseNtdControl(NULL) == S_NTD_FAIL);
  CHECK(mInitLib((signed char*)name, &lib) == M_ERR_MODULE_LOAD);
}

/* A nonzero return stops the nftw walk, so the first entry that cannot be removed ends the
   cleanup. */
static int removeEntry(const char* path, const struct stat* st, int flag, struct FTW* ftw) {
  (void)st;
  (void)flag;
  (void)ftw;
  return remove(path);
}

int main(void) {
  /* A private, empty host directory: the program never reaches or starts a kernel host. */
  char dir[] = "/tmp/qel-c-api-XXXXXX";
  /* Exit status: 0 when all checks pass, 1 when some fail, 2 when the directory could not be made. */
  int rc;
  if (mkdtemp(dir) == NULL) return 2;
  /* The environment is set before the first library call, so no check runs with the caller's
     settings. */
  setenv("QEL_KERNEL_DIR", dir, 1);
  setenv("QEL_KERNEL_AUTOSTART", "0", 1);
  unsetenv("QEL_WINDOWS_FAMILY");

  recordLayouts();
  lastError();
  events();
  timerCounter();
  channels();
  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  rc = failures ? 1 : 0;
  /* FTW_DEPTH visits contents before their directory, which remove needs because it refuses a
     directory that is not empty. FTW_PHYS keeps the walk from following links out of it. rc is
     already fixed, so a failed cleanup does not change the result. */
  nftw(dir, removeEntry, 8, FTW_DEPTH | FTW_PHYS);
  return rc;
}
