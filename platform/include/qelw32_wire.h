/* qelw32_wire.h - the wire protocol between the platform layer and the kernel host.
 *
 * AF_UNIX SOCK_SEQPACKET on "kernel.sock" in the host directory; one connection per open device
 * handle.  Every message is one packet: a fixed header, then a payload of at most
 * QELW_MAX_DATA bytes.  Little-endian, fixed-width fields, no pointers: both ends check every
 * length against the packet actually received before using it.
 *
 *   client                                  host
 *   QelwOpen {OPEN, name, access, ...}  ->
 *                                       <-  QelwReply {error 0 | ERROR_FILE_NOT_FOUND, ...}
 *   QelwRequest {code, inLen, outLen} + in bytes [+ SCM_RIGHTS fds of handles[]]  ->
 *                                       <-  QelwReply {error, outLen} + out bytes
 *                                       or  QelwReply {error QELW_NEED_HANDLES, need[]}
 *
 * A request without input (inLen 0) whose caller gave an output buffer carries that buffer's
 * content (outInit = outLen): a driver that takes its block as the output buffer only reads its
 * inputs there, as a Windows 95 driver reads the caller's memory in place.
 *
 * "Needs handles": when a request block names event handles the host has no fd for, the host
 * answers QELW_NEED_HANDLES with their 32-bit values; the client repeats the same request with
 * handleCnt/handles[] set and one fd per handle attached (SCM_RIGHTS), in the same order.  The
 * platform never learns what a request means.
 *
 * A connection that starts with QelwOpen kind QELW_MSG_STATUS instead asks for the host's state
 * in text for a person ("qel-kernel status"): the host answers with QelwReply packets carrying
 * text, QELW_REPLY_MORE set on all but the last.  One that starts with QelwOpen kind
 * QELW_MSG_CONTROL followed by a command's words (each NUL-terminated, at most QELW_MAX_DATA
 * bytes in all, data files attached as fds) runs a control command (change the simulated cards,
 * stop the host, say why a card would not open); it is answered with one QelwReply whose error
 * says whether it was done and whose text is the answer or says why not.
 *
 * Fast path: a host that offers it sets QELW_REPLY_SHM in its reply to a successful open.  The
 * client may then send QelwShmAttach with two or three fds attached, a sealed memfd of exactly
 * sizeof(QelwShmSlot) bytes, an eventfd in counter mode (the host's doorbell) and optionally a
 * second eventfd (the client's reply bell), and the host answers with a QelwReply.  From then on
 * requests may go through the slot instead of the socket:
 *
 *   client: writes head.request and data, state = REQUEST, rings the doorbell when hostSleeps
 *   host:   copies the request out, checks it as a socket request, writes head.reply and data,
 *           state = REPLY; when clientSleeps, rings the reply bell (or, without one,
 *           futex-wakes state)
 *
 * A request the host answers later (a delay, a settle time) is marked state = DEFERRED at once:
 * the client stops spinning and sleeps until the reply, for at most QELW_MAX_DEFER_MS more than
 * its usual bound.  A client sleeping on its reply bell polls the socket with it, so a host that
 * dies is noticed at once.
 *
 * A reply with holdUs set completes the call no sooner than holdUs microseconds after the host
 * sent it: a short delay is waited out by the caller, never by the host.
 *
 * The socket stays for the open, handle passing (a QELW_NEED_HANDLES reply in the slot is
 * answered by repeating the request on the socket with the fds), and the end: the connection
 * closed is the channel gone.  The client may write the slot at any time; that can only spoil
 * its own requests, never the host.
 */
#ifndef QELW32_WIRE_H
#define QELW32_WIRE_H

#include <stddef.h>
#include <stdint.h>

#define QELW_MAGIC 0x574C4551u /* "QELW" */
#define QELW_VERSION 1u
#define QELW_MAX_NAME 64u      /* device name including its NUL */
#define QELW_MAX_DATA 16384u   /* input or output bytes of one request */
#define QELW_MAX_HANDLES 4u    /* handles resolved in one request */
#define QELW_SOCKET_NAME "kernel.sock"
#define QELW_LOCK_NAME "lock"
#define QELW_MAX_DEFER_MS 1000u /* longest time the host holds back the reply of a request */

enum QelwMsgKind {
  QELW_MSG_OPEN = 1,    /* QelwOpen: open the named device on this connection */
  QELW_MSG_REQUEST = 2, /* QelwRequest: one DeviceIoControl */
  QELW_MSG_STATUS = 3,  /* QelwOpen (name ignored): the host's state as text */
  QELW_MSG_SHM = 4,     /* QelwShmAttach + memfd and doorbell fds: use a shared slot */
  QELW_MSG_CONTROL = 5  /* QelwOpen (name ignored) + NUL-terminated words: a control command */
};

/* Reply error values are Win32 error codes (0 = success), plus this one. */
#define QELW_NEED_HANDLES 0xC7E10001u
#define QELW_REPLY_MORE 0x1u
#define QELW_REPLY_SHM 0x2u  /* open reply: the host serves a QelwShmSlot on this connection */

typedef struct QelwOpen {
  uint32_t magic;       /* QELW_MAGIC */
  uint16_t version;     /* QELW_VERSION */
  uint16_t kind;        /* QELW_MSG_OPEN or QELW_MSG_STATUS */
  uint32_t access;      /* CreateFileA arguments, as given */
  uint32_t share;
  uint32_t disposition;
  uint32_t flags;
  char name[QELW_MAX_NAME]; /* device name without "\\.\", NUL-terminated */
} QelwOpen;

typedef struct QelwRequest {
  uint32_t magic;       /* QELW_MAGIC */
  uint16_t version;     /* QELW_VERSION */
  uint16_t kind;        /* QELW_MSG_REQUEST */
  uint32_t code;        /* control code */
  uint32_t inLen;       /* input bytes following this header, <= QELW_MAX_DATA */
  uint32_t outLen;      /* size of the caller's output buffer, <= QELW_MAX_DATA */
  uint32_t outInit;     /* 0, or outLen: the output buffer's content follows the input */
  uint32_t handleCnt;   /* handles[] entries with an fd attached, <= QELW_MAX_HANDLES */
  uint32_t handles[QELW_MAX_HANDLES];
} QelwRequest;

typedef struct QelwReply {
  uint32_t magic;       /* QELW_MAGIC */
  uint32_t error;       /* 0, a Win32 error code, or QELW_NEED_HANDLES */
  uint32_t flags;       /* QELW_REPLY_MORE */
  uint32_t outLen;      /* output bytes following this header, <= the request's outLen */
  uint32_t needCnt;     /* with QELW_NEED_HANDLES: entries of need[] */
  uint32_t need[QELW_MAX_HANDLES];
  uint32_t holdUs;      /* the call completes no sooner than this many microseconds later */
} QelwReply;

#define QELW_MAX_PACKET (sizeof(QelwRequest) + 2 * QELW_MAX_DATA)

typedef struct QelwShmAttach {
  uint32_t magic;       /* QELW_MAGIC */
  uint16_t version;     /* QELW_VERSION */
  uint16_t kind;        /* QELW_MSG_SHM */
  uint32_t size;        /* sizeof(QelwShmSlot), the memfd's sealed size */
} QelwShmAttach;

/* Values of QelwShmSlot.state. */
#define QELW_SHM_IDLE 0u
#define QELW_SHM_REQUEST 1u   /* written by the client after the request */
#define QELW_SHM_REPLY 2u     /* written by the host after the reply */
#define QELW_SHM_DEFERRED 3u  /* written by the host: the reply comes later, sleep for it */

/* One device channel's shared slot.  The three words and the start of head share one cache
 * line, so a small request or reply moves in one or two lines.  Words are accessed atomically. */
typedef struct QelwShmSlot {
  uint32_t state;         /* QELW_SHM_*; the client futex-waits on it */
  uint32_t hostSleeps;    /* non-zero: the host sleeps, ring the doorbell after a request */
  uint32_t clientSleeps;  /* non-zero: the client sleeps on state, futex-wake it */
  union {
    QelwRequest request;  /* then data: inLen input bytes, outInit output bytes */
    QelwReply reply;      /* then data: outLen output bytes */
  } head;
  uint8_t data[2 * QELW_MAX_DATA];
} QelwShmSlot;

#ifdef __cplusplus
static_assert(sizeof(QelwOpen) == 88, "QelwOpen layout");
static_assert(sizeof(QelwRequest) == 44, "QelwRequest layout");
static_assert(sizeof(QelwReply) == 40, "QelwReply layout");
static_assert(sizeof(QelwShmAttach) == 12, "QelwShmAttach layout");
static_assert(offsetof(QelwShmSlot, hostSleeps) == 4 && offsetof(QelwShmSlot, clientSleeps) == 8 &&
                  offsetof(QelwShmSlot, head) == 12 && offsetof(QelwShmSlot, data) == 56 &&
                  sizeof(QelwShmSlot) == 56 + 2 * QELW_MAX_DATA,
              "QelwShmSlot layout");
#else
_Static_assert(sizeof(QelwOpen) == 88, "QelwOpen layout");
_Static_assert(sizeof(QelwRequest) == 44, "QelwRequest layout");
_Static_assert(sizeof(QelwReply) == 40, "QelwReply layout");
_Static_assert(sizeof(QelwShmAttach) == 12, "QelwShmAttach layout");
_Static_assert(offsetof(QelwShmSlot, hostSleeps) == 4 && offsetof(QelwShmSlot, clientSleeps) == 8 &&
                   offsetof(QelwShmSlot, head) == 12 && offsetof(QelwShmSlot, data) == 56 &&
                   sizeof(QelwShmSlot) == 56 + 2 * QELW_MAX_DATA,
               "QelwShmSlot layout");
#endif

#endif
