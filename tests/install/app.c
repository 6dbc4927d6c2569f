/* An application built against the installed kit with pkg-config. */
#include <stdio.h>

#include "qel.h"

int main(void) {
  /* Each macro's spelling is kept beside its value because macro names do not exist at run time,
     so a new mark needs both halves of a row. */
  static const struct { const char* name; unsigned value; } marks[] = {
      {"M_MARK_EVENT", M_MARK_EVENT},     {"M_MARK_LIB", M_MARK_LIB},
      {"M_MARK_VXD", M_MARK_VXD},         {"M_MARK_NTD", M_MARK_NTD},
      {"M_MARK_PORT", M_MARK_PORT},       {"M_MARK_RESOURCE", M_MARK_RESOURCE},
      {"M_MARK_TMRCNTR", M_MARK_TMRCNTR}, {"M_MARK_CONSOLE", M_MARK_CONSOLE},
      {"M_MARK_UNIT", M_MARK_UNIT},       {"M_MARK_CARD", M_MARK_CARD},
      {"M_MARK_DRIVER", M_MARK_DRIVER},
  };
  static const int codes[] = {
      M_OK, M_ERR_FAIL, M_ERR_KERNEL_VERSION, M_ERR_RANGE, M_ERR_NULL_HANDLE, M_ERR_MARK,
      M_ERR_UNIT_TYPE, M_ERR_VERSION, M_ERR_STATE, M_ERR_NO_RESOURCE, M_ERR_NOT_SUPPORTED,
      M_ERR_MODULE_NOT_LOADED, M_ERR_MODULE_LOAD, M_ERR_MODULE_CLOSE, M_ERR_OPEN, M_ERR_CLOSE,
      M_ERR_ALREADY_OPEN, M_ERR_DRIVER_CLOSE, M_ERR_INIT, M_ERR_END, M_ERR_LOCATE,
      M_ERR_NO_MEMORY, M_ERR_OVERFLOW, M_ERR_TIMEOUT, M_ERR_DEVICE_IO,
  };
  for (size_t i = 0; i < sizeof marks / sizeof marks[0]; i++)
    printf("%s 0x%04X\n", marks[i].name, marks[i].value);
  printf("M_OBJ_VERSION 0x%X\n", M_OBJ_VERSION);
  printf("status");
  for (size_t i = 0; i < sizeof codes / sizeof codes[0]; i++) printf(" %d", codes[i]);
  printf("\n");

  /* The card module, found by the loader's search order: ../lib/qel beside this program. */
  DriverLibInfo lib;
  int rc = mInitLibDrvr((signed char*)"KQ7420.DLL", &lib);
  printf("mInitLibDrvr %d\n", rc);
  /* Only a failed load gives exit status 1; the results of the later calls are printed and leave
     the status at 0. */
  if (rc != M_OK) return 1;
  /* Starts at 0 so that a call which leaves it unwritten still prints a defined value. */
  int ver = 0;
  rc = mLibDrvrGetVersion(&lib, &ver);
  printf("mLibDrvrGetVersion %d 0x%X\n", rc, (unsigned)ver);
  /* Each comparison prints 1 for a filled pointer and 0 for NULL. This comes before mEndLibDrvr,
     while lib still describes the loaded module. */
  printf("entry points %d %d %d\n", lib.CreateDriver != NULL, lib.CloseDriver != NULL,
         lib.LocateDriver != NULL);
  printf("mEndLibDrvr %d\n", mEndLibDrvr(&lib));
  return 0;
}
