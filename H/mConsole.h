/** @file mConsole.h
 * @brief The console helper: a handle record for the program's own console and the screen
 * operations the calibration tool redraws its live display with. */
#ifndef QEL_MCONSOLE_H
#define QEL_MCONSOLE_H

#include "mObj.h"
#include "qelw32.h"

QEL_EXTERN_C_BEGIN

/** The program's own console: its standard handles, on which the screen operations work. */
typedef struct ConsoleInfo {
  uint32_t mark;  /**< M_MARK_CONSOLE */
  int32_t ver;    /**< M_OBJ_VERSION */
  int32_t error;  /**< last-error word; the helper never sets it */
  HANDLE hStdIn;  /**< the process's standard input; not owned */
  /** The process's standard output, where every screen operation works; not owned. */
  HANDLE hStdOut;
} ConsoleInfo, *ConsoleHandle;
/** @typedef ConsoleHandle
 * Pointer to a console record. */

QEL_STATIC_ASSERT(offsetof(ConsoleInfo, ver) == 4, "ConsoleInfo.ver");
QEL_STATIC_ASSERT(offsetof(ConsoleInfo, error) == 8, "ConsoleInfo.error");
QEL_STATIC_ASSERT(offsetof(ConsoleInfo, hStdIn) == 16, "ConsoleInfo.hStdIn");
QEL_STATIC_ASSERT(offsetof(ConsoleInfo, hStdOut) == 24, "ConsoleInfo.hStdOut");
QEL_STATIC_ASSERT(sizeof(ConsoleInfo) == 32, "ConsoleInfo size");

/** Zeroes the record and takes the standard handles: -17 when one is missing. */
int mInitConsole(ConsoleInfo* hConsole);
/** Zeroes a valid record: -10 when it holds no standard handle. */
int mEndConsole(ConsoleInfo* hConsole);
/** A record on the heap, initialised: -24 no memory, -21 init failed. */
int mCreateConsole(ConsoleInfo** hConsole_);
/** Ends and frees a record made by mCreateConsole: -22 when the end fails (nothing freed). */
int mDeleteConsole(ConsoleInfo* hConsole);

/** The screen operations fail with -1 when the console call fails (output not a terminal). */
int mConsoleGetScreenSize(ConsoleInfo* hC, int* xsize_, int* ysize_);
/** The cursor's column and row: 0 or -1. */
int mConsoleGetCursorPosition(ConsoleInfo* hC, int* xpos_, int* ypos_);
/** Moves the cursor to column xpos, row ypos: 0 or -1. */
int mConsoleSetCursorPosition(ConsoleInfo* hC, int xpos, int ypos);
/** 1 into *flg_ when the cursor is shown, else 0: 0 or -1. */
int mConsoleGetCursorVisibility(ConsoleInfo* hC, int* flg_);
/** Shows (flg non-zero) or hides the cursor: 0 or -1. */
int mConsoleSetCursorVisibility(ConsoleInfo* hC, int flg);
/** Blanks the whole buffer; colours and the cursor position stay as they were. */
int mConsoleClearScreen(ConsoleInfo* hC);

QEL_EXTERN_C_END

#endif
