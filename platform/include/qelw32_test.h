/* qelw32_test.h - test hooks of the platform layer.
 *
 * An in-process device registered under a name is found by CreateFileA("\\.\NAME") before the
 * kernel host is asked, so a test sees every byte a channel sends and answers as it likes.
 */
#ifndef QELW32_TEST_H
#define QELW32_TEST_H

#include "qelw32.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Answers one DeviceIoControl: in/inSize is the caller's input, out/outSize its output buffer.
 * Return TRUE with *returned set for success, FALSE (and optionally SetLastError) for failure. */
typedef BOOL (*QelTestDeviceHandler)(void* ctx, DWORD code, const void* in, DWORD inSize,
                                     void* out, DWORD outSize, DWORD* returned);

/* Optional open hook: called by CreateFileA with its arguments; FALSE refuses the open. */
typedef BOOL (*QelTestDeviceOpen)(void* ctx, DWORD access, DWORD share, DWORD disposition,
                                  DWORD flags);

/* Names compare case-insensitively; a name registered twice fails with ERROR_ALREADY_EXISTS.
 * A handler that fails without SetLastError gives ERROR_GEN_FAILURE, a refusing open hook
 * ERROR_ACCESS_DENIED. */
QELW32_API BOOL QelRegisterTestDevice(LPCSTR name, QelTestDeviceHandler handler,
                                      QelTestDeviceOpen onOpen, void* ctx);
/* Waits for a request in progress; afterwards the device's open handles fail with
 * ERROR_FILE_NOT_FOUND, so ctx may be freed once this returns. */
QELW32_API BOOL QelUnregisterTestDevice(LPCSTR name);

#ifdef __cplusplus
}
#endif

#endif
