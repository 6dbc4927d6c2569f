// The device contract compiled as C++ beside its C compilation: both languages lay every block
// out alike and as the devices expect, and the interrupt-line rule reads the same in both.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <span>

#include "contract_facts.h"

namespace {

struct Fact {
  const char* label;
  unsigned long long value;
  unsigned long long expected;
};

#define QEL_FACT_ROW_CXX(label, expr, expected) \
  Fact{label, static_cast<unsigned long long>(expr), static_cast<unsigned long long>(expected)},
constexpr std::array kFactsCxx = {QEL_CONTRACT_FACTS(QEL_FACT_ROW_CXX)};

TEST(DeviceContract, EveryFactHoldsInCAndInCxx) {
  size_t n = 0;
  const QelContractFact* rows = qelContractFactsC(&n);
  const std::span c(rows, n);
  ASSERT_EQ(c.size(), kFactsCxx.size());
  for (size_t i = 0; i < c.size(); ++i) {
    SCOPED_TRACE(kFactsCxx[i].label);
    EXPECT_STREQ(c[i].label, kFactsCxx[i].label);
    EXPECT_EQ(c[i].value, c[i].expected) << "as C lays it out";
    EXPECT_EQ(kFactsCxx[i].value, kFactsCxx[i].expected) << "as C++ lays it out";
  }
}

TEST(DeviceContract, InterruptLinesAreTheCardsJumperSettings) {
  constexpr std::array kValid = {5, 10, 11, 12, 15};
  for (int line = -2; line <= 33; ++line) {
    SCOPED_TRACE(line);
    const bool valid = std::find(kValid.begin(), kValid.end(), line) != kValid.end();
    EXPECT_EQ(M_KQ_IRQ_LINE_VALID(line), valid);
    EXPECT_EQ(qelContractIrqValidC(line), valid ? 1 : 0);
  }
  EXPECT_FALSE(M_KQ_IRQ_LINE_VALID(M_KQ_IRQ_NONE));
}

}  // namespace
