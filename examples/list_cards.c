/* list_cards: lists the cards that programs have opened anywhere in the system.
 *
 * A card module registers every card it opens with the kernel command driver, so the list
 * covers all processes, not only this one. The command driver is reached over the channel of
 * the platform family: the NT command set, or the Windows 95 one. */
#include <stdio.h>

#include "kq7420.h"
#include "qel.h"
#include "status_report.h" /* why a call failed, in words */

int main(void) {
  NtdInfo ntd;
  VxdInfo vxd;
  int nt = sWin32IsNT() == S_WIN32_FAMILY_NT;
  int listed = 0;
  int st;
  QelClearFailureReason();
  st = nt ? mInitNtdComd(&ntd) : mInitVxdComd(&vxd);
  if (st != M_OK) {
    report_failure("list_cards", "opening the command driver", st);
    return 1;
  }
  /* Entries are numbered from 0 over all card types; the first index without one ends it. */
  for (int index = 0;; ++index) {
    unsigned type = 0;
    int number = 0;
    int ret = M_ERR_FAIL;
    if (nt) _mGetDriverListNT(&ntd, index, &type, &number, &ret);
    else _mGetDriverList95(&vxd, index, &type, &number, &ret);
    if (ret != M_OK) break;
    printf("card type 0x%04x number %d%s\n", type, number,
           type == M_KQ_CARD_TYPE ? " (KQ-7420)" : "");
    ++listed;
  }
  printf("%d card%s in use\n", listed, listed == 1 ? "" : "s");
  if (nt) mEndNtd(&ntd);
  else mEndVxd(&vxd);
  return 0;
}
