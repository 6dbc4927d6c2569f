/** @file qelw32.h
 * @brief The Win32 services of the KQ-7420 kit, provided on Linux by libqelw32.so.
 *
 * Only what the kit calls is here, with the Win32 names and the semantics the kit relies on.
 * Handles are small integers (never 0, never -1) behind HANDLE, so a handle's value fits the
 * 32-bit fields of control blocks.  A call that fails returns FALSE, 0, NULL or
 * INVALID_HANDLE_VALUE as its Win32 namesake does and sets the thread's last error
 * (GetLastError).  C11 and C++.
 */
#ifndef QELW32_H
#define QELW32_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WINAPI /**< The calling convention of the Win32 names: the platform's own. */
#define QELW32_API __attribute__((visibility("default"))) /**< Exported from libqelw32.so. */

typedef int BOOL;            /**< TRUE or FALSE; a call's success. */
typedef uint8_t BYTE;        /**< 8 bits, unsigned. */
typedef uint16_t WORD;       /**< 16 bits, unsigned. */
typedef uint32_t DWORD;      /**< 32 bits, unsigned. */
typedef int32_t LONG;        /**< 32 bits, signed. */
typedef uint32_t UINT;       /**< 32 bits, unsigned. */
typedef int16_t SHORT;       /**< 16 bits, signed. */
typedef char CHAR;           /**< A character of a narrow string. */
typedef void* HANDLE;        /**< A handle: a small integer, never 0 or -1 when valid. */
typedef HANDLE HMODULE;      /**< A loaded module (LoadLibraryA). */
typedef HANDLE HINSTANCE;    /**< A module, as its entry point sees it. */
typedef void* LPVOID;        /**< Pointer to data. */
typedef const void* LPCVOID; /**< Pointer to data read only. */
typedef const char* LPCSTR;  /**< A terminated string read only. */
typedef char* LPSTR;         /**< A string buffer written by the call. */
typedef DWORD* LPDWORD;      /**< Pointer to a DWORD result. */
typedef intptr_t (*FARPROC)(void); /**< An entry point of a module; cast to its real type before the call. */

#ifndef TRUE
#define TRUE 1  /**< BOOL true. */
#endif
#ifndef FALSE
#define FALSE 0 /**< BOOL false. */
#endif

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1) /**< What CreateFileA returns when it fails. */
#define INFINITE 0xFFFFFFFFu /**< A wait without a time limit. */

/* Error codes (GetLastError). */
#define ERROR_SUCCESS 0u /**< No error. */
#define ERROR_FILE_NOT_FOUND 2u /**< No such device or file. */
#define ERROR_PATH_NOT_FOUND 3u /**< A directory of the path is missing. */
#define ERROR_TOO_MANY_OPEN_FILES 4u /**< No handle left. */
#define ERROR_ACCESS_DENIED 5u /**< Not allowed (a device held by another program, a refused host). */
#define ERROR_INVALID_HANDLE 6u /**< The handle is not open or not of the kind the call takes. */
#define ERROR_NOT_ENOUGH_MEMORY 8u /**< Out of memory. */
#define ERROR_GEN_FAILURE 31u /**< The device failed the request (the kernel host stopped or died). */
#define ERROR_NOT_SUPPORTED 50u /**< The call or request is not provided. */
#define ERROR_INVALID_PARAMETER 87u /**< An argument is out of range or NULL where it may not be. */
#define ERROR_BROKEN_PIPE 109u /**< The connection to the kernel host was lost. */
#define ERROR_SEM_TIMEOUT 121u /**< The time ran out. */
#define ERROR_INSUFFICIENT_BUFFER 122u /**< The output buffer is too small. */
#define ERROR_INVALID_NAME 123u /**< The name is malformed. */
#define ERROR_MOD_NOT_FOUND 126u /**< No module file of that name. */
#define ERROR_PROC_NOT_FOUND 127u /**< The module has no entry point of that name or ordinal. */
#define ERROR_BUSY 170u /**< The device is busy. */
#define ERROR_ALREADY_EXISTS 183u /**< A live object has that name. */
#define ERROR_FILENAME_EXCED_RANGE 206u /**< The name is too long. */
#define ERROR_DLL_INIT_FAILED 1114u /**< The module's entry point refused to attach. */

/** Closes a handle of any kind; FALSE (ERROR_INVALID_HANDLE) when it is not open. */
QELW32_API BOOL WINAPI CloseHandle(HANDLE h);
/** The last error this thread's calls set (an ERROR_ code). */
QELW32_API DWORD WINAPI GetLastError(void);
/** Sets this thread's last error. */
QELW32_API void WINAPI SetLastError(DWORD err);

/** Why the last failed open of a device or module on this thread failed, for a person: copies
 * the text (cut to fit, always terminated) and returns its full length, 0 when there is none.
 * The kit's status codes stay as they are; this only adds words.  A program clears the reason
 * before the call it wants explained. */
QELW32_API DWORD WINAPI QelGetFailureReason(LPSTR buffer, DWORD size);
/** Forgets this thread's failure reason (see QelGetFailureReason). */
QELW32_API void WINAPI QelClearFailureReason(void);
/** Why the running kernel host would not let this process open card cardNo at port, asked of
 * the host: "card N is held by process PID (NAME)", the ports held likewise, or "no KQ-7420
 * answers at port 0xP".  Copies and returns like QelGetFailureReason; 0 when the host sees
 * nothing in the way or no host answers (none is started, and the wait is bounded). */
QELW32_API DWORD WINAPI QelGetCardRefusal(DWORD cardNo, DWORD port, LPSTR buffer, DWORD size);
/** Every card on the running kernel host's bus, a line each:
 * "port=0x300 irq=5 channels=16 card=1 pid=123 name=trimtool" (irq -1: no line; card 0, pid 0
 * and name - where no process holds it). Copies and returns like QelGetFailureReason; 0 when no
 * host answers (none is started). */
QELW32_API DWORD WINAPI QelGetCardList(LPSTR buffer, DWORD size);

/* Modules.  "NAME.DLL" (any case) is the file "name.so"; see the loader for the search order. */
#define DLL_PROCESS_DETACH 0u /**< Entry point reason: the module is being unloaded. */
#define DLL_PROCESS_ATTACH 1u /**< Entry point reason: the module was just loaded. */
#define DLL_THREAD_ATTACH 2u  /**< Entry point reason: a thread started (not sent by the kit). */
#define DLL_THREAD_DETACH 3u  /**< Entry point reason: a thread ended (not sent by the kit). */
/** An ordinal n as the name argument of GetProcAddress. */
#define MAKEINTRESOURCE(n) ((LPCSTR)(uintptr_t)(WORD)(n))
/** Non-zero when p is an ordinal made by MAKEINTRESOURCE, not a name. */
#define IS_INTRESOURCE(p) (((uintptr_t)(p) >> 16) == 0)

/** A module's entry point "DllMain": called with DLL_PROCESS_ATTACH after loading (FALSE
 * refuses the load) and DLL_PROCESS_DETACH before unloading. */
typedef BOOL(WINAPI* DLLMAIN_PROC)(HINSTANCE hinst, DWORD reason, LPVOID reserved);

/** Loads module NAME.DLL (the file name.so) once per process and counts the loads; NULL and
 * ERROR_MOD_NOT_FOUND or ERROR_DLL_INIT_FAILED when it cannot. */
QELW32_API HMODULE WINAPI LoadLibraryA(LPCSTR name);
/** The handle of a module already loaded, without counting a load; NULL when it is not. */
QELW32_API HMODULE WINAPI GetModuleHandleA(LPCSTR name);
/** A module's entry point by name or by ordinal (MAKEINTRESOURCE); NULL and
 * ERROR_PROC_NOT_FOUND when it has none. */
QELW32_API FARPROC WINAPI GetProcAddress(HMODULE mod, LPCSTR nameOrOrdinal);
/** Undoes one LoadLibraryA; the last one detaches and unloads the module. */
QELW32_API BOOL WINAPI FreeLibrary(HMODULE mod);

/** A module's entry points by ordinal: QEL_ORDINAL_TABLE(fn1, fn2, ...) at file scope in one
 * source of the module gives ordinal 1 to fn1, 2 to fn2 and so on. */
typedef struct QEL_ORDINALS {
  DWORD count;            /**< Entries in the table. */
  const FARPROC* entries; /**< entries[i] has ordinal i + 1. */
} QEL_ORDINALS;
#define QEL_ORDINALS_SYMBOL "qel_ordinals" /**< The table's symbol in a module. */
#ifdef __cplusplus
/** Defines the module's ordinal table from up to 8 entry points, in ordinal order. */
#define QEL_ORDINAL_TABLE(...)                                                             \
  static const FARPROC qel_ordinal_entries_[] = {QEL_ORDINAL_CASTS_(__VA_ARGS__)};         \
  extern "C" QELW32_API const QEL_ORDINALS qel_ordinals = {                                \
      (DWORD)(sizeof qel_ordinal_entries_ / sizeof qel_ordinal_entries_[0]), qel_ordinal_entries_}
#else
/** Defines the module's ordinal table from up to 8 entry points, in ordinal order. */
#define QEL_ORDINAL_TABLE(...)                                                             \
  static const FARPROC qel_ordinal_entries_[] = {QEL_ORDINAL_CASTS_(__VA_ARGS__)};         \
  QELW32_API const QEL_ORDINALS qel_ordinals = {                                           \
      (DWORD)(sizeof qel_ordinal_entries_ / sizeof qel_ordinal_entries_[0]), qel_ordinal_entries_}
#endif
/// @cond internal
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
/// @endcond

/* Platform version.  NT family unless QEL_WINDOWS_FAMILY says "95" or "unknown". */
#define VER_PLATFORM_WIN32s 0u        /**< The 16-bit family's 32-bit layer. */
#define VER_PLATFORM_WIN32_WINDOWS 1u /**< The "95" family (QEL_WINDOWS_FAMILY=95). */
#define VER_PLATFORM_WIN32_NT 2u      /**< The NT family, the default. */
/** What GetVersionExA fills. */
typedef struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize; /**< Set by the caller to sizeof(OSVERSIONINFOA). */
  DWORD dwMajorVersion;      /**< Major version of the platform reported. */
  DWORD dwMinorVersion;      /**< Minor version of the platform reported. */
  DWORD dwBuildNumber;       /**< Build number of the platform reported. */
  DWORD dwPlatformId;        /**< A VER_PLATFORM_ value. */
  CHAR szCSDVersion[128];    /**< Service level text, terminated. */
} OSVERSIONINFOA;
typedef OSVERSIONINFOA* LPOSVERSIONINFOA; /**< Pointer to a OSVERSIONINFOA. */
/** Fills info with the platform version the kit reports; FALSE (ERROR_INSUFFICIENT_BUFFER) when
 * its size field is wrong, FALSE (ERROR_NOT_SUPPORTED) when the family is "unknown". */
QELW32_API BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info);

/* Scheduling priority. */
#define IDLE_PRIORITY_CLASS 0x40u /**< Process priority class: lowest. */
#define BELOW_NORMAL_PRIORITY_CLASS 0x4000u /**< Process priority class: below normal. */
#define NORMAL_PRIORITY_CLASS 0x20u /**< Process priority class: normal. */
#define ABOVE_NORMAL_PRIORITY_CLASS 0x8000u /**< Process priority class: above normal. */
#define HIGH_PRIORITY_CLASS 0x80u /**< Process priority class: high. */
#define REALTIME_PRIORITY_CLASS 0x100u /**< Process priority class: highest. */
#define THREAD_PRIORITY_IDLE (-15) /**< Thread priority: idle. */
#define THREAD_PRIORITY_LOWEST (-2) /**< Thread priority: lowest. */
#define THREAD_PRIORITY_BELOW_NORMAL (-1) /**< Thread priority: below normal. */
#define THREAD_PRIORITY_NORMAL 0 /**< Thread priority: normal. */
#define THREAD_PRIORITY_ABOVE_NORMAL 1 /**< Thread priority: above normal. */
#define THREAD_PRIORITY_HIGHEST 2 /**< Thread priority: highest. */
#define THREAD_PRIORITY_TIME_CRITICAL 15 /**< Thread priority: time critical. */
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF /**< What GetThreadPriority returns when it fails. */
/** A pseudo handle for this process, valid without closing. */
QELW32_API HANDLE WINAPI GetCurrentProcess(void);
/** A pseudo handle for the calling thread, valid without closing. */
QELW32_API HANDLE WINAPI GetCurrentThread(void);
/** Sets this process's priority class (a _PRIORITY_CLASS value). */
QELW32_API BOOL WINAPI SetPriorityClass(HANDLE process, DWORD priorityClass);
/** This process's priority class; 0 when it fails. */
QELW32_API DWORD WINAPI GetPriorityClass(HANDLE process);
/** Sets the calling thread's priority (a THREAD_PRIORITY_ value). */
QELW32_API BOOL WINAPI SetThreadPriority(HANDLE thread, int priority);
/** The calling thread's priority; THREAD_PRIORITY_ERROR_RETURN when it fails. */
QELW32_API int WINAPI GetThreadPriority(HANDLE thread);

/** A recursive lock: the thread that holds it may enter it again. */
typedef struct CRITICAL_SECTION {
  void* opaque[8]; /**< A recursive pthread mutex lives here. */
} CRITICAL_SECTION;
typedef CRITICAL_SECTION* LPCRITICAL_SECTION; /**< Pointer to a CRITICAL_SECTION. */
/** Makes the lock ready; once before any other use. */
QELW32_API void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs);
/** Ends the lock; it must not be held. */
QELW32_API void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs);
/** Takes the lock, waiting while another thread holds it. */
QELW32_API void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs);
/** Gives back one EnterCriticalSection. */
QELW32_API void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs);

/* Devices: "\\.\NAME" served by the kernel host (or a test device, see qelw32_test.h). */
#define GENERIC_READ 0x80000000u /**< Access: read. */
#define GENERIC_WRITE 0x40000000u /**< Access: write. */
#define FILE_SHARE_READ 0x1u /**< Sharing: others may read. */
#define FILE_SHARE_WRITE 0x2u /**< Sharing: others may write. */
#define CREATE_NEW 1u /**< Disposition: create, fail when it exists. */
#define CREATE_ALWAYS 2u /**< Disposition: create or truncate. */
#define OPEN_EXISTING 3u /**< Disposition: open what exists (the one devices take). */
#define OPEN_ALWAYS 4u /**< Disposition: open or create. */
#define TRUNCATE_EXISTING 5u /**< Disposition: open and truncate. */
#define FILE_ATTRIBUTE_NORMAL 0x80u /**< Flags: none special. */
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u /**< Flags: delete on the last close. */
#define FILE_FLAG_OVERLAPPED 0x40000000u /**< Flags: asynchronous requests (not provided). */
/** Accepted for the Win32 signatures; the kit passes NULL. */
typedef struct SECURITY_ATTRIBUTES {
  DWORD nLength;               /**< sizeof(SECURITY_ATTRIBUTES). */
  LPVOID lpSecurityDescriptor; /**< Not used. */
  BOOL bInheritHandle;         /**< Not used: handles are not inherited. */
} SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES; /**< Pointer to a SECURITY_ATTRIBUTES. */
/** Asynchronous requests are not provided: always NULL. */
typedef struct OVERLAPPED OVERLAPPED;
typedef OVERLAPPED* LPOVERLAPPED; /**< Pointer to an OVERLAPPED: always NULL. */
/** Opens device "\\.\NAME" (OPEN_EXISTING); INVALID_HANDLE_VALUE and the last error, with
 * a reason for QelGetFailureReason, when it cannot. */
QELW32_API HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share,
                                     LPSECURITY_ATTRIBUTES sa, DWORD disposition, DWORD flags,
                                     HANDLE templateFile);
/** Sends request code with inSize bytes at in to the device and gets up to outSize bytes back
 * at out, their count in *returned; FALSE and the last error when the device refuses or is
 * gone. */
QELW32_API BOOL WINAPI DeviceIoControl(HANDLE dev, DWORD code, LPVOID in, DWORD inSize,
                                       LPVOID out, DWORD outSize, LPDWORD returned,
                                       LPOVERLAPPED overlapped);

/* Events on eventfds, and waits.  The kit uses auto-reset events; manual-reset ones are
 * supported simply (a wait leaves them set).  A second creation of a live name gives no
 * handle and ERROR_ALREADY_EXISTS. */
#define WAIT_OBJECT_0 0x0u      /**< Wait result: the object was set. */
#define WAIT_ABANDONED 0x80u    /**< Wait result: not returned by the kit's objects. */
#define WAIT_TIMEOUT 0x102u     /**< Wait result: the time ran out. */
#define WAIT_FAILED 0xFFFFFFFFu /**< Wait result: the handle cannot be waited on. */
/** Makes an event, named (shared by name) or not (name NULL). */
QELW32_API HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manualReset,
                                      BOOL initialState, LPCSTR name);
/** Sets the event, waking a waiter. */
QELW32_API BOOL WINAPI SetEvent(HANDLE event);
/** Clears the event. */
QELW32_API BOOL WINAPI ResetEvent(HANDLE event);
/** Waits up to milliseconds (or INFINITE) for the event; a WAIT_ value. */
QELW32_API DWORD WINAPI WaitForSingleObject(HANDLE h, DWORD milliseconds);
/** Sleeps the calling thread for milliseconds. */
QELW32_API void WINAPI Sleep(DWORD milliseconds);
/** Milliseconds on a monotonic clock, wrapping at 2^32. */
QELW32_API DWORD WINAPI GetTickCount(void);

/* Console. */
#define STD_INPUT_HANDLE ((DWORD)-10)  /**< GetStdHandle: standard input. */
#define STD_OUTPUT_HANDLE ((DWORD)-11) /**< GetStdHandle: standard output. */
#define STD_ERROR_HANDLE ((DWORD)-12)  /**< GetStdHandle: standard error. */
/** A character cell, 0-based from the top left. */
typedef struct COORD {
  SHORT X; /**< Column. */
  SHORT Y; /**< Row. */
} COORD;
/** A rectangle of cells, edges included. */
typedef struct SMALL_RECT {
  SHORT Left;   /**< First column. */
  SHORT Top;    /**< First row. */
  SHORT Right;  /**< Last column. */
  SHORT Bottom; /**< Last row. */
} SMALL_RECT;
/** The terminal's size and cursor, as GetConsoleScreenBufferInfo fills it. */
typedef struct CONSOLE_SCREEN_BUFFER_INFO {
  COORD dwSize;              /**< Columns and rows of the terminal. */
  COORD dwCursorPosition;    /**< Where the cursor stands. */
  WORD wAttributes;          /**< Text attributes (0: the terminal's own). */
  SMALL_RECT srWindow;       /**< The visible cells: the whole terminal. */
  COORD dwMaximumWindowSize; /**< As dwSize. */
} CONSOLE_SCREEN_BUFFER_INFO;
typedef CONSOLE_SCREEN_BUFFER_INFO* PCONSOLE_SCREEN_BUFFER_INFO; /**< Pointer to a CONSOLE_SCREEN_BUFFER_INFO. */
/** The cursor's look. */
typedef struct CONSOLE_CURSOR_INFO {
  DWORD dwSize;  /**< Percent of the cell the cursor fills. */
  BOOL bVisible; /**< TRUE while the cursor shows. */
} CONSOLE_CURSOR_INFO;
typedef CONSOLE_CURSOR_INFO* PCONSOLE_CURSOR_INFO; /**< Pointer to a CONSOLE_CURSOR_INFO. */
/** The handle of standard input, output or error (a STD_ value). */
QELW32_API HANDLE WINAPI GetStdHandle(DWORD which);
/** Fills info with the terminal's size and cursor; FALSE when out is not a terminal. */
QELW32_API BOOL WINAPI GetConsoleScreenBufferInfo(HANDLE out, PCONSOLE_SCREEN_BUFFER_INFO info);
/** Moves the cursor to pos. */
QELW32_API BOOL WINAPI SetConsoleCursorPosition(HANDLE out, COORD pos);
/** Fills info with the cursor's look. */
QELW32_API BOOL WINAPI GetConsoleCursorInfo(HANDLE out, PCONSOLE_CURSOR_INFO info);
/** Shows or hides the cursor. */
QELW32_API BOOL WINAPI SetConsoleCursorInfo(HANDLE out, const CONSOLE_CURSOR_INFO* info);
/** Writes c length times from start on, their count in *written. */
QELW32_API BOOL WINAPI FillConsoleOutputCharacterA(HANDLE out, CHAR c, DWORD length, COORD start,
                                                   LPDWORD written);
/** Non-zero when a key waits to be read; the terminal is raw only while it needs to be. */
QELW32_API int _kbhit(void);
/** Reads a key without echo.  A key that sends a sequence (an arrow, a function key) is read
 * whole: _getch gives 0xE0 or 0, then the key's scan code on the next call, as a Windows
 * console does; an unknown sequence is one ESC. */
QELW32_API int _getch(void);
/** Waits up to milliseconds for a key (or the end of input): non-zero when one waits, 0 when
 * the time ran out or a signal (a stop and continue) ended the wait early. */
QELW32_API int WINAPI QelConsoleWaitKey(DWORD milliseconds);
/** TRUE once after the process was stopped (Ctrl-Z) and continued: the console put the
 * terminal back on the stop and set its key mode and cursor again on the continue, but the
 * screen may have been written meanwhile, so a program that draws in place draws again. */
QELW32_API BOOL WINAPI QelConsoleResumed(void);

#ifdef __cplusplus
}
#endif

#endif /* QELW32_H */
