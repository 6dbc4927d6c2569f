// into_cases.h - the tools' conversions of a text into a target, run over a table of cases: the
// text, whether the conversion takes it, and the target afterwards (preset before each case, so
// a text not taken must leave it alone).
#ifndef QEL_TESTS_TOOLS_INTO_CASES_H
#define QEL_TESTS_TOOLS_INTO_CASES_H

#include <gtest/gtest.h>

#include <cstddef>

namespace qeltools::test {

template <class T>
struct IntoCase {
  const char* text;
  bool taken;
  T value;
};

template <class T, std::size_t N, class Into>
void expectInto(Into into, T preset, const IntoCase<T> (&cases)[N]) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    T v = preset;
    EXPECT_EQ(into(c.text, v), c.taken);
    EXPECT_EQ(v, c.value);
  }
}

}  // namespace qeltools::test

#endif
