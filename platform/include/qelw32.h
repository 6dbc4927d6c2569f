/* qelw32.h - the Win32 services of the KQ-7420 kit, provided on Linux by libqelw32.so.
 *
 * Only what the kit calls is here, with the Win32 names and the semantics the kit relies on.
 * Handles are small integers (never 0, never -1) behind HANDLE, so a handle's value fits the
 * 32-bit fields of control blocks.  C11 and C++.
 */
#ifndef QELW32_H
#define QELW32_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WINAPI
#define QELW32_API __attribute__((visibility("default")))

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef int16_t SHORT;
typedef char CHAR;
typedef void* HANDLE;
typedef HANDLE HMODULE;
typedef HANDLE HINSTANCE;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef DWORD* LPDWORD;
typedef intptr_t (*FARPROC)(void);

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INFINITE 0xFFFFFFFFu

/* Error codes (GetLastError). */
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_GEN_FAILURE 31u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_BROKEN_PIPE 109u
#define ERROR_SEM_TIMEOUT 121u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_NAME 123u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_PROC_NOT_FOUND 127u
#define ERROR_BUSY 170u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_DLL_INIT_FAILED 1114u

/* Handles and errors. */
QELW32_API BOOL WINAPI CloseHandle(HANDLE h);
QELW32_API DWORD WINAPI GetLastError(void);
QELW32_API void WINAPI SetLastError(DWORD err);

/* Why the last failed open of a device or module on this thread failed, for a person: copies
 * the text (cut to fit, always terminated) and returns its full length, 0 when there is none.
 * The kit's status codes stay as they are; this only adds words.  A program clears the reason
 * before the call it wants explained. */
QELW32_API DWORD WINAPI QelGetFailureReason(LPSTR buffer, DWORD size);
QELW32_API void WINAPI QelClearFailureReason(void);
/* Why the running kernel host would not let this process open card cardNo at port, asked of
 * the host: "card N is held by process PID (NAME)", the ports held likewise, or "no KQ-7420
 * answers at port 0xP".  Copies and returns like QelGetFailureReason; 0 when the host sees
 * nothing in the way or no host answers (none is started, and the wait is bounded). */
QELW32_API DWORD WINAPI QelGetCardRefusal(DWORD cardNo, DWORD port, LPSTR buffer, DWORD size);

/* Modules.  "NAME.DLL" (any case) is the file "name.so"; see the loader for the search order. */
#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u
#define MAKEINTRESOURCE(n) ((LPCSTR)(uintptr_t)(WORD)(n))
#define IS_INTRESOURCE(p) (((uintptr_t)(p) >> 16) == 0)

typedef BOOL(WINAPI* DLLMAIN_PROC)(HINSTANCE hinst, DWORD reason, LPVOID reserved);

QELW32_API HMODULE WINAPI LoadLibraryA(LPCSTR name);
QELW32_API HMODULE WINAPI GetModuleHandleA(LPCSTR name);
QELW32_API FARPROC WINAPI GetProcAddress(HMODULE mod, LPCSTR nameOrOrdinal);
QELW32_API BOOL WINAPI FreeLibrary(HMODULE mod);

/* A module's entry points by ordinal: QEL_ORDINAL_TABLE(fn1, fn2, ...) at file scope in one
 * source of the module gives ordinal 1 to fn1, 2 to fn2 and so on. */
typedef struct QEL_ORDINALS {
  DWORD count;
  const FARPROC* entries;
} QEL_ORDINALS;
#define QEL_ORDINALS_SYMBOL "qel_ordinals"
#ifdef __cplusplus
#define QEL_ORDINAL_TABLE(...)                                                             \
  static const FARPROC qel_ordinal_entries_[] = {QEL_ORDINAL_CASTS_(__VA_ARGS__)};         \
  extern "C" QELW32_API const QEL_ORDINALS qel_ordinals = {                                \
      (DWORD)(sizeof qel_ordinal_entries_ / sizeof qel_ordinal_entries_[0]), qel_ordinal_entries_}
#else
#define QEL_ORDINAL_TABLE(...)                                                             \
  static const FARPROC qel_ordinal_entries_[] = {QEL_ORDINAL_CASTS_(__VA_ARGS__)};         \
  QELW32_API const QEL_ORDINALS qel_ordinals = {                                           \
      (DWORD)(sizeof qel_ordinal_entries_ / sizeof qel_ordinal_entries_[0]), qel_ordinal_entries_}
#endif
#define QEL_ORDINAL_CAST_(f) ((FARPROC)(void (*)(void))(f))
#define QEL_ORDINAL_CASTS_1_(a) QEL_ORDINAL_CAST_(a)
#define QEL_ORDINAL_CASTS_2_(a, ...) QEL_ORDINAL_CAST_(a), QEL_ORDINAL_CASTS_1_(__VA_ARGS__)
#define QEL_ORDINAL_CASTS_3_(a, ...) QEL_ORDINAL_CAST_(a), QEL_ORDINAL_CASTS_2_(__VA_ARGS__)
#define QEL_ORDINAL_CASTS_4_(a, ...) QEL_ORDINAL_CAST_(a), QEL_ORDINAL_CASTS_3_(__VA_ARGS__)
#define QEL_ORDINAL_CASTS_5_(a, ...) QEL_ORDINAL_CAST_(a), QEL_ORDINAL_CASTS_4_(__VA_ARGS__)
#define QEL_ORDINAL_CASTS_6_(a, ...) QEL_ORDINAL_CAST_(a), QEL_ORDINAL_CASTS_5_(__VA_ARGS__)
#define QEL_ORDINAL_CASTS_7_(a, ...) QEL_ORDINAL_CAST_(a), QEL_ORDINAL_CASTS_6_(__VA_ARGS__)
#define QEL_ORDINAL_CASTS_8_(a, ...) QEL_ORDINAL_CAST_(a), QEL_ORDINAL_CASTS_7_(__VA_ARGS__)
#define QEL_ORDINAL_PICK_(_1, _2, _3, _4, _5, _6, _7, _8, n, ...) n
#define QEL_ORDINAL_CASTS_(...)                                                            \
  QEL_ORDINAL_PICK_(__VA_ARGS__, QEL_ORDINAL_CASTS_8_, QEL_ORDINAL_CASTS_7_,                \
                    QEL_ORDINAL_CASTS_6_, QEL_ORDINAL_CASTS_5_, QEL_ORDINAL_CASTS_4_,       \
                    QEL_ORDINAL_CASTS_3_, QEL_ORDINAL_CASTS_2_, QEL_ORDINAL_CASTS_1_)(__VA_ARGS__)

/* Platform version.  NT family unless QEL_WINDOWS_FAMILY says "95" or "unknown". */
#define VER_PLATFORM_WIN32s 0u
#define VER_PLATFORM_WIN32_WINDOWS 1u
#define VER_PLATFORM_WIN32_NT 2u
typedef struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
} OSVERSIONINFOA, *LPOSVERSIONINFOA;
QELW32_API BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info);

/* Scheduling priority. */
#define IDLE_PRIORITY_CLASS 0x40u
#define BELOW_NORMAL_PRIORITY_CLASS 0x4000u
#define NORMAL_PRIORITY_CLASS 0x20u
#define ABOVE_NORMAL_PRIORITY_CLASS 0x8000u
#define HIGH_PRIORITY_CLASS 0x80u
#define REALTIME_PRIORITY_CLASS 0x100u
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF
QELW32_API HANDLE WINAPI GetCurrentProcess(void);
QELW32_API HANDLE WINAPI GetCurrentThread(void);
QELW32_API BOOL WINAPI SetPriorityClass(HANDLE process, DWORD priorityClass);
QELW32_API DWORD WINAPI GetPriorityClass(HANDLE process);
QELW32_API BOOL WINAPI SetThreadPriority(HANDLE thread, int priority);
QELW32_API int WINAPI GetThreadPriority(HANDLE thread);

/* Recursive lock. */
typedef struct CRITICAL_SECTION {
  void* opaque[8]; /* a recursive pthread mutex lives here */
} CRITICAL_SECTION, *LPCRITICAL_SECTION;
QELW32_API void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs);
QELW32_API void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs);
QELW32_API void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs);
QELW32_API void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs);

/* Devices: "\\.\NAME" served by the kernel host (or a test device, see qelw32_test.h). */
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
typedef struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
typedef struct OVERLAPPED OVERLAPPED, *LPOVERLAPPED;
QELW32_API HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share,
                                     LPSECURITY_ATTRIBUTES sa, DWORD disposition, DWORD flags,
                                     HANDLE templateFile);
QELW32_API BOOL WINAPI DeviceIoControl(HANDLE dev, DWORD code, LPVOID in, DWORD inSize,
                                       LPVOID out, DWORD outSize, LPDWORD returned,
                                       LPOVERLAPPED overlapped);

/* Events on eventfds, and waits.  The kit uses auto-reset events; manual-reset ones are
 * supported simply (a wait leaves them set).  A second creation of a live name gives no
 * handle and ERROR_ALREADY_EXISTS. */
#define WAIT_OBJECT_0 0x0u
#define WAIT_ABANDONED 0x80u
#define WAIT_TIMEOUT 0x102u
#define WAIT_FAILED 0xFFFFFFFFu
QELW32_API HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manualReset,
                                      BOOL initialState, LPCSTR name);
QELW32_API BOOL WINAPI SetEvent(HANDLE event);
QELW32_API BOOL WINAPI ResetEvent(HANDLE event);
QELW32_API DWORD WINAPI WaitForSingleObject(HANDLE h, DWORD milliseconds);
QELW32_API void WINAPI Sleep(DWORD milliseconds);
QELW32_API DWORD WINAPI GetTickCount(void);

/* Console. */
#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)
typedef struct COORD {
  SHORT X;
  SHORT Y;
} COORD;
typedef struct SMALL_RECT {
  SHORT Left;
  SHORT Top;
  SHORT Right;
  SHORT Bottom;
} SMALL_RECT;
typedef struct CONSOLE_SCREEN_BUFFER_INFO {
  COORD dwSize;
  COORD dwCursorPosition;
  WORD wAttributes;
  SMALL_RECT srWindow;
  COORD dwMaximumWindowSize;
} CONSOLE_SCREEN_BUFFER_INFO, *PCONSOLE_SCREEN_BUFFER_INFO;
typedef struct CONSOLE_CURSOR_INFO {
  DWORD dwSize;
  BOOL bVisible;
} CONSOLE_CURSOR_INFO, *PCONSOLE_CURSOR_INFO;
QELW32_API HANDLE WINAPI GetStdHandle(DWORD which);
QELW32_API BOOL WINAPI GetConsoleScreenBufferInfo(HANDLE out, PCONSOLE_SCREEN_BUFFER_INFO info);
QELW32_API BOOL WINAPI SetConsoleCursorPosition(HANDLE out, COORD pos);
QELW32_API BOOL WINAPI GetConsoleCursorInfo(HANDLE out, PCONSOLE_CURSOR_INFO info);
QELW32_API BOOL WINAPI SetConsoleCursorInfo(HANDLE out, const CONSOLE_CURSOR_INFO* info);
QELW32_API BOOL WINAPI FillConsoleOutputCharacterA(HANDLE out, CHAR c, DWORD length, COORD start,
                                                   LPDWORD written);
/* Non-blocking key test and unechoed key read; the terminal is raw only while they need it.
 * A key that sends a sequence (an arrow, a function key) is read whole: _getch gives 0xE0 or
 * 0, then the key's scan code on the next call, as a Windows console does; an unknown
 * sequence is one ESC. */
QELW32_API int _kbhit(void);
QELW32_API int _getch(void);
/* Waits up to milliseconds for a key (or the end of input): non-zero when one waits, 0 when
 * the time ran out or a signal (a stop and continue) ended the wait early. */
QELW32_API int WINAPI QelConsoleWaitKey(DWORD milliseconds);
/* TRUE once after the process was stopped (Ctrl-Z) and continued: the console put the
 * terminal back on the stop and set its key mode and cursor again on the continue, but the
 * screen may have been written meanwhile, so a program that draws in place draws again. */
QELW32_API BOOL WINAPI QelConsoleResumed(void);

#ifdef __cplusplus
}
#endif

#endif /* QELW32_H */
