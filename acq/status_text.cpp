// status_text.cpp - a short text for every status of the kit and of this layer.
#include <array>
#include <utility>

#include "kq7420.h"
#include "mObj.h"
#include "qelacq.h"

namespace {

// Bits 5, 10, 11, 12 and 15 make 0x9C20. The table spells these lines out as text, so a changed
// mask stops the build here until the text is changed with it.
static_assert(M_KQ_IRQ_LINE_MASK == 0x9C20u, "the lines QEL_ACQ_E_IRQ's text names");

// The size has to follow the rows: one row too many does not compile, while one too few would
// leave an entry with a null text at the end.
constexpr std::array<std::pair<int, const char*>, 37> kTexts{{
    {M_OK, "success"},
    {M_ERR_FAIL, "operation failed"},
    {M_ERR_KERNEL_VERSION, "kernel driver version not accepted"},
    {M_ERR_RANGE, "argument out of range"},
    {M_ERR_NULL_HANDLE, "null handle"},
    {M_ERR_MARK, "not a handle of this kind (stale or wrong record)"},
    {M_ERR_UNIT_TYPE, "wrong unit type"},
    {M_ERR_VERSION, "record version not accepted"},
    {M_ERR_STATE, "unit or card not in the state this needs"},
    {M_ERR_NO_RESOURCE, "resource missing"},
    {M_ERR_NOT_SUPPORTED, "not supported by this card"},
    {M_ERR_MODULE_NOT_LOADED, "card module not loaded"},
    {M_ERR_MODULE_LOAD, "card module could not be loaded"},
    {M_ERR_MODULE_CLOSE, "card module gone before the driver was closed"},
    {M_ERR_OPEN, "open failed"},
    {M_ERR_CLOSE, "close failed"},
    {M_ERR_ALREADY_OPEN, "driver already open"},
    {M_ERR_DRIVER_CLOSE, "driver not open"},
    {M_ERR_INIT, "initialisation failed"},
    {M_ERR_END, "release failed"},
    {M_ERR_LOCATE, "no such driver in this process"},
    {M_ERR_NO_MEMORY, "out of memory"},
    {M_ERR_OVERFLOW, "value too large"},
    {M_ERR_TIMEOUT, "time-out"},
    {M_ERR_DEVICE_IO, "card device request failed"},
    {QEL_ACQ_E_ARGUMENT, "invalid argument"},
    {QEL_ACQ_E_CHANNELS, "channel range outside the card's channels"},
    {QEL_ACQ_E_GAIN, "gain not 1, 2, 4 or 8"},
    {QEL_ACQ_E_RATE, "rate out of range (0.1 Hz to 100 kHz)"},
    {QEL_ACQ_E_RUNNING, "not allowed while acquiring"},
    {QEL_ACQ_E_STOPPED, "not acquiring"},
    {QEL_ACQ_E_BUSY, "card busy: held by another program"},
    {QEL_ACQ_E_NO_CARD, "no card answers at the port"},
    {QEL_ACQ_E_NO_DATA, "a triggered pass delivered no samples"},
    {QEL_ACQ_E_NO_MEMORY, "out of memory"},
    {QEL_ACQ_E_BACKEND, "no backend for the URI's scheme"},
    {QEL_ACQ_E_IRQ, "the card takes interrupt line 5, 10, 11, 12 or 15 only"},
}};

}  // namespace

// The table is searched before the sign is looked at, so a listed status gets its own text
// whatever its sign. Any other positive value is taken for a count, such as the number of frames
// localRead returns. The texts are string literals: they stay valid for the life of the program
// and the caller must not free them.
extern "C" const char* qelAcqStatusText(int status) {
  for (const auto& [code, text] : kTexts)
    if (code == status) return text;
  return status > 0 ? "success (a count)" : "unknown status";
}
