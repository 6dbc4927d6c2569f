/** @file mEvent.h
 * @brief Event records: a platform event the kernel side signals and user code waits on. */
#ifndef QEL_MEVENT_H
#define QEL_MEVENT_H

#include "mObj.h"
#include "qelw32.h"

QEL_EXTERN_C_BEGIN

/** Prefix of every named event's system name. */
#define M_EVENT_PREFIX "QEL$"
#define M_EVENT_NAME_SIZE 24   /**< "QEL$" + at most 19 characters + NUL */
/** Characters of a given name that are kept after the prefix. */
#define M_EVENT_NAME_MAX 19

/** An event the kernel side signals and a program waits on, optionally named. */
typedef struct EventInfo {
  uint32_t mark;                    /**< M_MARK_EVENT */
  int32_t ver;                      /**< M_OBJ_VERSION */
  int32_t error;                    /**< last-error word */
  const char* name;                 /**< name given to mInitEvent, or null; not copied */
  char eventName[M_EVENT_NAME_SIZE]; /**< system name, all zero for an unnamed event */
  HANDLE hEvent;                    /**< the event; null only when its creation failed */
  uint32_t hVxdEvent;               /**< kernel-side handle on the 95 family, else 0 */
} EventInfo, *EventHandle;
/** @typedef EventHandle
 * Pointer to an event record. */

QEL_STATIC_ASSERT(offsetof(EventInfo, name) == 16, "EventInfo.name");
QEL_STATIC_ASSERT(offsetof(EventInfo, eventName) == 24, "EventInfo.eventName");
QEL_STATIC_ASSERT(offsetof(EventInfo, hEvent) == 48, "EventInfo.hEvent");
QEL_STATIC_ASSERT(offsetof(EventInfo, hVxdEvent) == 56, "EventInfo.hVxdEvent");
QEL_STATIC_ASSERT(sizeof(EventInfo) == 64, "EventInfo size");

/** Zeroes the record, stores its header, creates the event (named "QEL$" + up to 19 characters
 * of name, or unnamed for null): 0 or -17. */
int mInitEvent(const char* name, EventInfo* hEvent);
/** Handle check (-4, -6, -8), then closes the event and zeroes the record: -10 when it holds no
 * event. */
int mEndEvent(EventInfo* hEvent);
/** mInitEvent on a record from the heap: 0, -24 or -21. */
int mCreateEvent(const char* name, EventInfo** hEvent_);
/** Handle check, mEndEvent (-22 when it fails), then frees the record. */
int mDeleteEvent(EventInfo* hEvent);
/** Handle check (-4, -6, -8), then resets the event to not signalled: 0 or -1. */
int mEventReset(EventInfo* hEvent);
/** Handle check (-4, -6, -8), then signals the event: 0 or -1. */
int mEventSet(EventInfo* hEvent);
/** Waits up to timeOut milliseconds (INFINITE: no limit): 0 signalled, -26 time-out, -1 else. */
int mEventWait(EventInfo* hEvent, int timeOut);
/** Handle check (-4, -6, -8), then the platform handle of the event into *h_. */
int mEventGetWinHandle(EventInfo* hEvent, void** h_);
/** Kernel-side handle of hEvt for a Windows 95 driver ("OpenVxDHandle" of "KERNEL32.DLL"),
 * or 0 when the platform offers none. */
uint32_t _mGetVxdHandle(HANDLE hEvt);

QEL_EXTERN_C_END

#endif
