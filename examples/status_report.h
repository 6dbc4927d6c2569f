/* status_report.h: how the examples say why a call failed - the kit's own reason for a person
 * when it has one (no kernel host, who holds the card, a line the card cannot take), else the
 * status by its name in mObj.h. Header-only, so each example stays one file to build. */
#ifndef QEL_EXAMPLE_STATUS_REPORT_H
#define QEL_EXAMPLE_STATUS_REPORT_H

#include <stdio.h>

#include "kq7420.h"
#include "qel.h"

/* The name of a status of the kit, as mObj.h defines it. */
static inline const char* status_name(int st) {
  switch (st) {
    case M_OK: return "M_OK";
    case M_ERR_FAIL: return "M_ERR_FAIL";
    case M_ERR_KERNEL_VERSION: return "M_ERR_KERNEL_VERSION";
    case M_ERR_RANGE: return "M_ERR_RANGE";
    case M_ERR_NULL_HANDLE: return "M_ERR_NULL_HANDLE";
    case M_ERR_MARK: return "M_ERR_MARK";
    case M_ERR_UNIT_TYPE: return "M_ERR_UNIT_TYPE";
    case M_ERR_VERSION: return "M_ERR_VERSION";
    case M_ERR_STATE: return "M_ERR_STATE";
    case M_ERR_NO_RESOURCE: return "M_ERR_NO_RESOURCE";
    case M_ERR_NOT_SUPPORTED: return "M_ERR_NOT_SUPPORTED";
    case M_ERR_MODULE_NOT_LOADED: return "M_ERR_MODULE_NOT_LOADED";
    case M_ERR_MODULE_LOAD: return "M_ERR_MODULE_LOAD";
    case M_ERR_MODULE_CLOSE: return "M_ERR_MODULE_CLOSE";
    case M_ERR_OPEN: return "M_ERR_OPEN";
    case M_ERR_CLOSE: return "M_ERR_CLOSE";
    case M_ERR_ALREADY_OPEN: return "M_ERR_ALREADY_OPEN";
    case M_ERR_DRIVER_CLOSE: return "M_ERR_DRIVER_CLOSE";
    case M_ERR_INIT: return "M_ERR_INIT";
    case M_ERR_END: return "M_ERR_END";
    case M_ERR_LOCATE: return "M_ERR_LOCATE";
    case M_ERR_NO_MEMORY: return "M_ERR_NO_MEMORY";
    case M_ERR_OVERFLOW: return "M_ERR_OVERFLOW";
    case M_ERR_TIMEOUT: return "M_ERR_TIMEOUT";
    case M_ERR_DEVICE_IO: return "M_ERR_DEVICE_IO";
    default: return "a status the kit does not define";
  }
}

/* Why a step failed: the platform's reason when it has one, else the status. Call
 * QelClearFailureReason() before the step. */
static inline void report_failure(const char* program, const char* step, int st) {
  char why[512];
  if (QelGetFailureReason(why, sizeof why) > 0)
    fprintf(stderr, "%s: %s: %s\n", program, step, why);
  else
    fprintf(stderr, "%s: %s failed: %s (%d)\n", program, step, status_name(st), st);
}

/* Why mOpenDriver failed for card card_no at port with interrupt line irq (M_KQ_IRQ_NONE: none), as the
 * kit's tools say it: the platform's reason (no kernel host, its directory, the card module),
 * the line when the card cannot be set to it, the host's (who holds the card, no card at the
 * port), else the status. Call QelClearFailureReason() before mOpenDriver. */
static inline void report_open_failure(const char* program, int st, int card_no, unsigned port, int irq) {
  char why[512];
  if (QelGetFailureReason(why, sizeof why) > 0)
    fprintf(stderr, "%s: %s\n", program, why);
  else if (st == M_ERR_OPEN && irq != M_KQ_IRQ_NONE && irq != 0 && !M_KQ_IRQ_LINE_VALID(irq))
    fprintf(stderr, "%s: interrupt line %d refused for card %d at port 0x%x: the card takes line 5, 10, 11, 12 or 15\n",
            program, irq, card_no, port);
  else if (QelGetCardRefusal((DWORD)card_no, (DWORD)port, why, sizeof why) > 0)
    fprintf(stderr, "%s: %s\n", program, why);
  else
    fprintf(stderr, "%s: opening card %d at port 0x%x failed: %s (%d)\n", program, card_no, port,
            status_name(st), st);
}

#endif
