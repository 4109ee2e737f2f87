// case_name.h - the name generator of the parameterised end-to-end tests:
// a case is named by its own `name`, so that test output names it rather
// than numbering it.
#ifndef VARNABY_TESTS_E2E_CASE_NAME_H_
#define VARNABY_TESTS_E2E_CASE_NAME_H_

#include <gtest/gtest.h>

#include <string>

namespace e2e {

struct CaseName {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return std::string(info.param.name);
  }
};

}  // namespace e2e

#endif  // VARNABY_TESTS_E2E_CASE_NAME_H_
