// reason.h - the line on standard error that says why the driver or the card did not open.
#ifndef QEL_TOOLS_REASON_H
#define QEL_TOOLS_REASON_H

namespace qeltools {

// Forgets earlier reasons: called before the step whose failure is to be explained.
void clearReason();

// Prints "PROGRAM: reason" on standard error for a failed step: the platform's reason when it
// knows one, else what failed and its status.  Standard output is left as it is.
void printReason(const char* argv0, const char* step, int status);

// The same for a driver that did not open on card cardNo at port: when the platform knows no
// reason, the kernel host is asked who holds the card or whether a card answers there.
void printOpenReason(const char* argv0, int status, int cardNo, unsigned port);

}  // namespace qeltools

#endif
