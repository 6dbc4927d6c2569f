// control.h - control commands of a running host, on its status connection.
//
//   qel-kernel set [--dir D] PORT:CH=SIGNAL...     new signals, from the next conversion
//   qel-kernel fault [--dir D] PORT overflow | drop-interrupts N | unplug | replug | stall MS
// The client sends the words; the host checks and applies them all or none, and only for a
// peer of its own user.  Replay files are read by the client and travel as memfds of fine
// units, so the host never opens a path on a client's behalf and never waits on a disk.
#ifndef QELK_CONTROL_H
#define QELK_CONTROL_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "unique_fd.h"

namespace qelk {

class Kernel;
struct Client;
struct Options;

// Whether word names a control command (the first word after "qel-kernel").
bool isControlCommand(const std::string& word);
// The control commands' lines of the --help text.
std::string controlUsage();

// PORT:CH=SIGNAL split into its parts; false with a message.
bool splitSetting(const std::string& s, uint32_t& port, int& ch, std::string& signal, std::string& err);

// Host: runs one control request of client c; returns 0 or a Win32 error, with the reason
// in reply.  fds are the attached data files, consumed in order.
uint32_t runControl(Kernel& k, const Client& c, std::span<const std::string> words, std::vector<UniqueFd>& fds,
                    std::string& reply);

// Client: sends o's command to the host of o's directory; the exit status.
int sendControl(const Options& o);

}  // namespace qelk

#endif
