// floating_point_mode.h - the processor's floating-point control register.
//
// The program computes in flush-to-zero mode with every exception masked,
// so that no arithmetic traps and a tiny value never turns into a
// subnormal one. Each processor sets that in its own register.
#ifndef VARNABY_FRAME_FLOATING_POINT_MODE_H_
#define VARNABY_FRAME_FLOATING_POINT_MODE_H_

#include <cstdint>

namespace frame {

// The whole control register, to be put back later.
using FloatingPointControl = uint64_t;

FloatingPointControl floating_point_control();
void restore_floating_point_control(FloatingPointControl saved);

// Results too small to be normal become zero, subnormal operands count as
// zero, and every floating-point exception is masked (untrapped).
void set_flush_to_zero_mode();

}  // namespace frame

#endif  // VARNABY_FRAME_FLOATING_POINT_MODE_H_
