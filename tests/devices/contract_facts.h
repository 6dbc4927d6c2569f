/* contract_facts.h - layout facts of the device contract, each with the value both ends were
 * built for.  Compiled once as C and once as C++, so a block that the two languages lay out
 * differently shows as a row whose values disagree. */
#ifndef QEL_TEST_CONTRACT_FACTS_H
#define QEL_TEST_CONTRACT_FACTS_H

#include <stddef.h>

#include "dev_base.h"
#include "dev_card_registers.h"
#include "dev_card_requests.h"
#include "dev_names.h"
#include "dev_ntd_commands.h"
#include "dev_resources.h"
#include "dev_vxd_commands.h"

/* FACT(label, expression, expected) */
#define QEL_CONTRACT_FACTS(FACT)                                                       \
  FACT("NtdGetVerCtb size", sizeof(NtdGetVerCtb), 4) \
  FACT("VxdGetVerCtb size", sizeof(VxdGetVerCtb), 4) \
  FACT("ComdNtdTimerCtb size", sizeof(ComdNtdTimerCtb), 28) \
  FACT("ComdNtdTimerCtb.eventHandle", offsetof(ComdNtdTimerCtb, eventHandle), 24) \
  FACT("ComdNtdIntrptCtb size", sizeof(ComdNtdIntrptCtb), 24) \
  FACT("createPara.irqNo", offsetof(ComdNtdIntrptCtb, para.createPara.irqNo), 12) \
  FACT("createPara.eventHandle", offsetof(ComdNtdIntrptCtb, para.createPara.eventHandle), 16) \
  FACT("statusPara.count", offsetof(ComdNtdIntrptCtb, para.statusPara.count), 12) \
  FACT("maskPara.chkVal", offsetof(ComdNtdIntrptCtb, para.maskPara.chkVal), 16) \
  FACT("clearPara.outPort", offsetof(ComdNtdIntrptCtb, para.clearPara.outPort), 20) \
  FACT("countMaskPara.countMask", offsetof(ComdNtdIntrptCtb, para.countMaskPara.countMask), 4) \
  FACT("ComdNtdPortCtb size", sizeof(ComdNtdPortCtb), 28) \
  FACT("ComdNtdPortCtb.indat", offsetof(ComdNtdPortCtb, indat), 12) \
  FACT("ComdNtdPortCtb.orval", offsetof(ComdNtdPortCtb, orval), 24) \
  FACT("ComdNtdResourceCtb size", sizeof(ComdNtdResourceCtb), 28) \
  FACT("ComdNtdResourceCtb.cnt", offsetof(ComdNtdResourceCtb, cnt), 20) \
  FACT("ComdNtdPciAccsCtb size", sizeof(ComdNtdPciAccsCtb), 16) \
  FACT("ComdNtdMapAddrCtb.mappedAddr", offsetof(ComdNtdMapAddrCtb, mappedAddr), 16) \
  FACT("ComdNtdIntervalCtb size", sizeof(ComdNtdIntervalCtb), 8) \
  FACT("ComdNtdTimeCountCtb.freq", offsetof(ComdNtdTimeCountCtb, freq), 4) \
  FACT("ComdNtdDelayUSecCtb size", sizeof(ComdNtdDelayUSecCtb), 4) \
  FACT("ComdVxdTimerCtb.eventVxdHandle", offsetof(ComdVxdTimerCtb, eventVxdHandle), 28) \
  FACT("ComdVxdIntrptCtb.count", offsetof(ComdVxdIntrptCtb, count), 16) \
  FACT("ComdVxdIntrptCtb size", sizeof(ComdVxdIntrptCtb), 28) \
  FACT("ComdVxdIntrptCtb2.countMask", offsetof(ComdVxdIntrptCtb2, countMask), 20) \
  FACT("ComdVxdIntrptCtb2 size", sizeof(ComdVxdIntrptCtb2), 44) \
  FACT("ComdVxdResourceCtb.index", offsetof(ComdVxdResourceCtb, index), 24) \
  FACT("ComdVxdPortCtb size", sizeof(ComdVxdPortCtb), 12) \
  FACT("ComdVxdMemMapCtb.mappedAddr", offsetof(ComdVxdMemMapCtb, mappedAddr), 12) \
  FACT("ComdVxdIntervalCtb size", sizeof(ComdVxdIntervalCtb), 8) \
  FACT("ComdVxdTimeSliceCtb size", sizeof(ComdVxdTimeSliceCtb), 4) \
  FACT("ComdVxdTimeCountCtb size", sizeof(ComdVxdTimeCountCtb), 8) \
  FACT("CardDevCardCtb.port", offsetof(CardDevCardCtb, port), 8) \
  FACT("CardDevCardCtb size", sizeof(CardDevCardCtb), 12) \
  FACT("CardDevIntrptCtb.count", offsetof(CardDevIntrptCtb, count), 12) \
  FACT("CardDevIntrptCtb size", sizeof(CardDevIntrptCtb), 16) \
  FACT("CardDevReadAinCtb size", sizeof(CardDevReadAinCtb), 12) \
  FACT("CardDevReadAinOut.samples", offsetof(CardDevReadAinOut, samples), 12) \
  FACT("CardDevReadAinOut size", sizeof(CardDevReadAinOut), 2060) \
  FACT("CardDevControlCtb.settle", offsetof(CardDevControlCtb, settle), 12) \
  FACT("CardDevControlCtb size", sizeof(CardDevControlCtb), 16) \
  FACT("open card code", M_CARD_DEV_CODE_OPEN_CARD, 0xC7252194u) \
  FACT("write control code", M_CARD_DEV_CODE_WRITE_CONTROL, 0xC72521C0u) \
  FACT("NT port clear code", M_NTD_CODE_SET_PORT_CLEAR_INTRPT, 0xC7252074u) \
  FACT("95 port clear code", M_VXD_CODE_SET_PORT_CLEAR_INTRPT, 28u) \
  FACT("card device name length", sizeof M_CARD_DEV_DEVICE, 7) \
  FACT("95 driver name length", sizeof M_VXD_COMD_DEVICE, 11) \
  FACT("interrupt line mask", M_KQ_IRQ_LINE_MASK, 0x9C20u) \
  FACT("clock pacing bit", M_KQ_CTL_PACING, 0x2000u) \
  FACT("trigger port offset", M_KQ_REG_TRIGGER, 4u) \
  FACT("port range type", M_RES_PORT_RANGE, 0xF702) \
  FACT("interrupt line type", M_RES_IRQ_LINE, 0xF703)

/* One row as the C side computed it. */
typedef struct QelContractFact {
  /* The row's name, a string literal from QEL_CONTRACT_FACTS, so it lives as long as the program
     and nobody frees it. Both languages expand the same list, so row i here and row i of the C++
     table must carry the same label; the test compares the text at each index before the numbers,
     and also uses it to name the row in a failure. A row added to the list reaches both tables at
     once. */
  const char* label;
  /* What the C compiler made of the row's expression. Sizes, offsets, request codes and masks have
     different types, so each is cast to unsigned long long to share one field. The C table is a
     static array, so an expression must be a compile-time constant. A sizeof on a device name
     counts its closing zero: the 7 for the card device name means six characters. */
  unsigned long long value;
  /* The number written by hand in the list, the same for C and C++. The test holds each language's
     value against it separately, so a failure tells which compiler disagrees, and both drifting
     the same way is still caught. Changing a block on purpose means changing this number too, and
     whatever was built for the old layout no longer matches. Example: the interrupt line mask
     0x9C20 has bits 5, 10, 11, 12 and 15 set, the same five lines contract_test.cpp accepts. */
  unsigned long long expected;
} QelContractFact;

#ifdef __cplusplus
extern "C" {
#endif
/* The facts as the C compiler sees them, and their number. */
const QelContractFact* qelContractFactsC(size_t* count_);
/* M_KQ_IRQ_LINE_VALID(line) evaluated in C. */
int qelContractIrqValidC(int line);
#ifdef __cplusplus
}
#endif

#endif
