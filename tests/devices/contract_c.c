/* The device contract compiled as C11: every header, and the facts as C lays them out. */
#include "contract_facts.h"

#define QEL_FACT_ROW(label, expr, expected) \
  {label, (unsigned long long)(expr), (unsigned long long)(expected)},

static const QelContractFact facts[] = {QEL_CONTRACT_FACTS(QEL_FACT_ROW)};

/* The list and the mask name the same lines. */
static const int irqLines[] = {M_KQ_IRQ_LINES};
QEL_DEV_STATIC_ASSERT(sizeof irqLines / sizeof irqLines[0] == 5, "five interrupt lines");

const QelContractFact* qelContractFactsC(size_t* count_) {
  *count_ = sizeof facts / sizeof facts[0];
  return facts;
}

int qelContractIrqValidC(int line) {
  int listed = 0;
  for (size_t i = 0; i < sizeof irqLines / sizeof irqLines[0]; i++) listed |= irqLines[i] == line;
  /* Disagreement between list and mask answers 2, which no caller expects. */
  return (M_KQ_IRQ_LINE_VALID(line) ? 1 : 0) == listed ? listed : 2;
}
