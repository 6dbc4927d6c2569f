/* The client API as a C11 program sees it: every call of the driver, card and unit framework and
 * of the four unit interfaces, called with a null handle (or, for the calls without a handle,
 * with arguments that find nothing). Returns the number of calls that answered wrongly. */
#include "c_api.h"

#include <string.h>

#include "qel.h"

/* Counts the calls whose answer differs from the expected code and hands the count to the caller,
   so 0 means that all agreed. The calls run in groups for units, cards, drivers and the unit
   interfaces, and share one set of output variables. No card or host is opened here, so what is
   tested is the answer to arguments that cannot work. A new client call gets its own line in the
   matching group. */
static int g_failures;

/* A mismatch is counted and the run goes on, so one wrong answer does not hide the others. */
static void expect(int got, int want) {
  if (got != want) ++g_failures;
}

/* Serves as a valid handler for mHintAttachHandler(), so the null unit is what that call has to
   refuse. */
static int handler(void) { return 0; }

int qelCApiRun(void) {
  void* p = NULL;
  UnitInfo* u = NULL;
  CardInfo* c = NULL;
  DriverInfo* d = NULL;
  /* The outputs have the exact types the prototypes ask for, so compiling this file as C already
     checks the declarations. */
  unsigned a = 0;
  unsigned b = 0;
  int i = 0;
  int j = 0;
  uint32_t m = 0;
  unsigned short s = 0;
  unsigned short buf[2] = {0, 0};
  const int N = M_ERR_NULL_HANDLE;
  char openName[M_DRIVER_OPEN_NAME_SIZE];
  char locateName[M_DRIVER_LOCATE_NAME_SIZE];
  int ret = 0;
  NtdInfo ntd;
  VxdInfo vxd;

  /* Resetting the count lets the function be called more than once in a process. */
  g_failures = 0;

  /* The output pointers passed along are valid, so the missing handle is the reason for the error. */
  expect(mUnitReset(NULL), N);
  expect(mUnitOpen(NULL, 0), N);
  expect(mUnitClose(NULL, 0), N);
  expect(mUnitControl(NULL, 0), N);
  expect(mUnitGetOwnerCard(NULL, &p), N);
  expect(mUnitGetUpperUnit(NULL, &u), N);
  expect(mUnitGetSubUnitCount(NULL, &i), N);
  expect(mUnitGetStatus(NULL, &a), N);
  expect(mUnitGetMode(NULL, &a), N);
  expect(mUnitGetIoRes(NULL, &a, &i), N);
  expect(mUnitGetMemRes(NULL, &m, &i), N);
  expect(mUnitGetIrqRes(NULL, &i), N);
  expect(mUnitGetDmaRes(NULL, &i), N);
  expect(mUnitGetSubUnit(NULL, M_UNIT_AIN, 1, &u), N);
  expect(mUnitGetSubUnitList(NULL, 0, &u), N);

  expect(mCardReset(NULL), N);
  expect(mCardOpen(NULL, 0), N);
  expect(mCardClose(NULL, 0), N);
  expect(mCardControl(NULL, 0), N);
  expect(_mCardGetOwnerDriver(NULL, &p), N);
  expect(mCardGetUnitCount(NULL, &i), N);
  expect(mCardGetStatus(NULL, &a), N);
  expect(mCardGetMode(NULL, &a), N);
  expect(mCardGetIoRes(NULL, 0, &a, &i), N);
  expect(mCardGetMemRes(NULL, 0, &m, &i), N);
  expect(mCardGetIrqRes(NULL, 0, &i), N);
  expect(mCardGetDmaRes(NULL, 0, &i), N);
  expect(mCardGetUnit(NULL, M_UNIT_AIN, 1, &u), N);
  expect(mCardGetUnitList(NULL, 0, &u), N);
  /* There is no handle to be null here: the type and number match no open card, so the answer is
     the locate error. */
  expect(mLocateCard(0x7424u, 1, &c), M_ERR_LOCATE);

  expect(mDriverOpen(NULL, 0x300u, 0u, 5, 0), N);
  expect(mDriverClose(NULL), N);
  expect(mDriverConfig(NULL, 0, 0), N);
  expect(mDriverGetConfig(NULL, 0, &i), N);
  expect(mDriverAttachDriver(NULL, NULL), N);
  expect(mDriverDetachDriver(NULL, NULL), N);
  expect(mDriverGetCard(NULL, &c), N);
  expect(mDriverGetStatus(NULL, &a), N);
  expect(mDriverGetMode(NULL, &a), N);
  expect(mLocateDriver(0x7424u, 1, &d), M_ERR_LOCATE);
  /* The card number is 0, and the call must report M_ERR_RANGE for it instead of failing later in
     the search for a driver. */
  expect(mOpenDriver(0x7424u, 0, 0x300u, 0u, 5, 0, &d), M_ERR_RANGE);
  expect(mCloseDriver(NULL), N);

  _mFormDriverOpenName(M_KQ_CARD_TYPE, openName);
  /* strcmp gives 0 for equal strings, so 0 is the wanted value here and not an error code. */
  expect(strcmp(openName, "KQ7420.DLL"), 0);
  _mFormDriverLocateName(0x0123u, locateName);
  /* The type is written in hexadecimal without its leading zero: 0x0123 gives KQ123. */
  expect(strcmp(locateName, "KQ123.DLL"), 0);
  _mLocateDriverNT(0x7424u, 1, &p, &ret);
  expect(ret, M_ERR_FAIL);
  /* These calls answer through ret, so it is cleared before the next one. Otherwise the M_ERR_FAIL
     left by the call before would pass for a new answer. */
  ret = 0;
  _mLocateDriver95(0x7424u, 1, &p, &ret);
  expect(ret, M_ERR_FAIL);
  /* A closed channel answers no request: nothing is listed. */
  memset(&ntd, 0, sizeof ntd);
  /* Zeroing gives the structures a defined content before their addresses are passed on. */
  memset(&vxd, 0, sizeof vxd);
  ret = 0;
  _mGetDriverListNT(&ntd, 0, &a, &i, &ret);
  expect(ret, M_ERR_FAIL);
  ret = 0;
  _mGetDriverList95(&vxd, 0, &a, &i, &ret);
  expect(ret, M_ERR_FAIL);

  expect(mAinEnable(NULL), N);
  expect(mAinDisable(NULL), N);
  expect(mAinReset(NULL), N);
  expect(_mAinGet(NULL, &s), N);
  /* The count of 2 matches the size of buf, so the arguments would be valid with a real handle. */
  expect(_mAinRead(NULL, 2, buf), N);
  expect(mAinSelectChannel(NULL, 0, 1), N);
  expect(mAinSetTimeOut(NULL, 1u), N);
  expect(mAinSetGain(NULL, 1), N);
  expect(mAinSetRange(NULL, 0, 1), N);
  expect(mAinSetBufferLimit(NULL, 1), N);
  expect(mAinTrigger(NULL), N);
  expect(mAinGetSelectChannel(NULL, &i, &j), N);
  expect(mAinGetCurChannel(NULL, &i), N);
  expect(mAinGetChannelCount(NULL, &i), N);
  expect(mAinGetTimeOut(NULL, &a), N);
  expect(mAinGetGain(NULL, &i), N);
  expect(mAinGetRange(NULL, &i, &j), N);
  expect(mAinGetBufferLimit(NULL, &i), N);

  expect(mAoutEnable(NULL), N);
  expect(mAoutDisable(NULL), N);
  expect(mAoutReset(NULL), N);
  expect(_mAoutPut(NULL, 0xFFFFu), N);
  expect(_mAoutWrite(NULL, 2, buf), N);
  expect(mAoutSetTimeOut(NULL, 1u), N);
  expect(mAoutSetGain(NULL, 1), N);
  expect(mAoutSetRange(NULL, 0, 1), N);
  expect(mAoutSetBufferLimit(NULL, 1), N);
  expect(mAoutTrigger(NULL), N);
  expect(mAoutGetTimeOut(NULL, &a), N);
  expect(mAoutGetGain(NULL, &i), N);
  expect(mAoutGetRange(NULL, &i, &j), N);
  expect(mAoutGetBufferLimit(NULL, &i), N);

  expect(mClockStart(NULL), N);
  expect(mClockStop(NULL), N);
  expect(mClockReset(NULL), N);
  expect(mClockGetCount(NULL, &a), N);
  expect(mClockSetRate(NULL, 1000u), N);
  expect(mClockSetRateFreq(NULL, 1000u), N);

  expect(mHintAttachHandler(NULL, handler, &i), N);
  expect(mHintDetachHandler(NULL), N);
  expect(mHintWaitTrigger(NULL, 0), N);
  expect(mHintGetStatus(NULL, &a, &b), N);
  /* The second pointer is null as well, and the expected answer is still the null-handle error. */
  expect(mHintSetPortMask(NULL, NULL, 0, 0u, 0u, 0u), N);
  expect(mHintResetPortMask(NULL), N);
  expect(mHintSetCountMask(NULL, 1u), N);
  expect(mHintResetCountMask(NULL), N);
  expect(mHintSetWorkData(NULL, 0, 1u), N);
  expect(mHintGetWorkData(NULL, 0, &a), N);

  (void)_mGetCardFromUnit;
  (void)_mGetDriverFromCard;
  (void)_mGetCardFromDriver;
  return g_failures;
}
