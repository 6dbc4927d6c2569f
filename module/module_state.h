/* module_state.h - the card module's own declarations: the module-wide state, the port-access and
 * resource objects and the routines the module's sources share.  Never installed. */
#ifndef KQ7420_MODULE_STATE_H
#define KQ7420_MODULE_STATE_H

#include <stddef.h>
#include <stdint.h>

#include "dev_card_registers.h"
#include "dev_names.h"
#include "dev_resources.h"
#include "mNtd.h"
#include "qelw32.h"

// The client's header declares functions named like the module's entry points, so the module's
// entry file sees the driver record only by name.
struct DriverInfo;

namespace kq {

struct CardInstance;

inline constexpr int kUnitCount = 5;
inline constexpr int kAinRingSize = 2048;
inline constexpr int kAoutRingSize = 1024;
inline constexpr int kAoutUnits = 2;

// Index of each unit in the card's unit table.
inline constexpr int kUnitAin = 0;
inline constexpr int kUnitAout1 = 1;
inline constexpr int kUnitAout2 = 2;
inline constexpr int kUnitClock = 3;
inline constexpr int kUnitHint = 4;

// Port-access and resource objects: a handle record owning one command-driver channel.
struct PortAccessInfo {
  uint32_t mark;  // M_MARK_PORT
  int32_t ver;    // M_OBJ_VERSION
  int32_t error;
  NtdInfo* hNtd;  // own channel to the command driver
};
struct ResourceAccessInfo {
  uint32_t mark;  // M_MARK_RESOURCE
  int32_t ver;
  int32_t error;
  NtdInfo* hNtd;
};
static_assert(offsetof(PortAccessInfo, hNtd) == 16 && sizeof(PortAccessInfo) == 24);
static_assert(offsetof(ResourceAccessInfo, hNtd) == 16 && sizeof(ResourceAccessInfo) == 24);

// Module-wide state, one copy per process.
extern PortAccessInfo portAccess;
extern ResourceAccessInfo resAccess;
extern NtdInfo cardDevice;
extern NtdInfo comdChannel;
extern CardInstance* instanceTable[M_KQ_CARD_NO_MAX];
extern CRITICAL_SECTION moduleLock;

// Holds moduleLock for a scope; the lock is recursive.
class ModuleLock {
 public:
  ModuleLock() { EnterCriticalSection(&moduleLock); }
  ~ModuleLock() { LeaveCriticalSection(&moduleLock); }
  ModuleLock(const ModuleLock&) = delete;
  ModuleLock& operator=(const ModuleLock&) = delete;
};

// Port access object.
int mInitPortAccess(PortAccessInfo* obj);
int mEndPortAccess(PortAccessInfo* obj);
int mPortAccessInWord(PortAccessInfo* obj, uint32_t port, int size, uint32_t* data_);
int mPortAccessOutWord(PortAccessInfo* obj, uint32_t port, int size, uint32_t data);
// Reads one register: its value, or -1 (all bits set when used as a word) on failure.
int _mCardInWord(uint32_t port);
// Writes one register; the result is not examined by any caller.
void _mCardOutWord(uint32_t port, uint32_t value);

// Resource object.
int mInitResourceAccess(ResourceAccessInfo* obj);
int mEndResourceAccess(ResourceAccessInfo* obj);
int mResourceAccessRegister(ResourceAccessInfo* obj, int type, int data, int size, int share,
                            int* id_);
int mResourceAccessDelete(ResourceAccessInfo* obj, int id);

// Version words of the kernel devices: major 2 for both (the minor rules are each one's).
inline constexpr uint32_t kVersionMajorMask = 0xFF00;
inline constexpr uint32_t kVersionMajor2 = 0x0200;
inline constexpr uint32_t kVersionMinorMask = 0x00FF;

// Opens "KQ7420" into dev and accepts its version (2.00..2.7F).
int mInitCardDevice(NtdInfo* dev);
// 10 us busy wait in the command driver after a scan change and during a reset.
void _mCardSettle();
// 0 when a card answers at base port P, else -1.
int _mCardProbe(uint32_t port);

// Instances (instance.cpp), under moduleLock.
// Builds, registers and announces card cardNo and fills its slot: 0, or -1 with nothing left.
int _mCreateInstance(int cardNo, uint32_t port, int irqNo);
// Tears down the instance in cardNo's slot and frees it; the caller empties the slot.
void _mCloseInstance(int cardNo);
// The driver record of an instance, and the card number a driver record names.
DriverInfo* _mInstanceDriver(CardInstance* inst);
int _mDriverCardNo(const DriverInfo* dH);

}  // namespace kq

#endif
