// case_name.h - the name generator of the parameterised tests whose cases
// carry their own `name`, so that test output names a case rather than
// numbering it: the unit tests of every layer and the end-to-end tests.
#ifndef VARNABY_FRAME_TESTING_CASE_NAME_H_
#define VARNABY_FRAME_TESTING_CASE_NAME_H_

#include <gtest/gtest.h>

#include <string>

namespace frame {

struct CaseName {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return std::string(info.param.name);
  }
};

}  // namespace frame

#endif  // VARNABY_FRAME_TESTING_CASE_NAME_H_
