// test_device.h - in-process devices registered by tests, found by CreateFileA first.
#ifndef QELW_TEST_DEVICE_H
#define QELW_TEST_DEVICE_H

#include <memory>
#include <string_view>

#include "transport.h"

namespace qelw {

// A transport to the test device registered under name (case-insensitive), after its open hook
// accepted; null when no such device is registered (found = false) or the hook refused
// (found = true, the error set).
std::unique_ptr<Transport> openTestDevice(std::string_view name, DWORD access, DWORD share,
                                          DWORD disposition, DWORD flags, bool& found);

}  // namespace qelw

#endif
