// require.h - the checks that hold in every build.
//
// A fixed capacity, or a promise of the caller that would let the program go
// on with wrong bytes when broken, is checked with require(), not assert():
// the default build compiles assert() out. A broken requirement is a fault
// of the program, never of its input, so it has no failure number: the
// process says on standard error what broke and aborts, and the abort's own
// report shows where.
#ifndef VARNABY_RECORDS_REQUIRE_H_
#define VARNABY_RECORDS_REQUIRE_H_

namespace records {

[[noreturn]] void requirement_broken(const char* what);

inline void require(bool holds, const char* what) {
  if (!holds) [[unlikely]] {
    requirement_broken(what);
  }
}

}  // namespace records

#endif  // VARNABY_RECORDS_REQUIRE_H_
