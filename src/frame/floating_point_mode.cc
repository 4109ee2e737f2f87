#include "frame/floating_point_mode.h"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace frame {

#if defined(__x86_64__)

// MXCSR: the six exception mask bits, flush-to-zero, denormals-are-zero.
constexpr unsigned kAllExceptionsMasked = 0x1F80;
constexpr unsigned kFlushToZero = 0x8000;
constexpr unsigned kDenormalsAreZero = 0x0040;

FloatingPointControl floating_point_control() { return _mm_getcsr(); }

void restore_floating_point_control(FloatingPointControl saved) {
  _mm_setcsr(static_cast<unsigned>(saved));
}

void set_flush_to_zero_mode() {
  _mm_setcsr(_mm_getcsr() | kAllExceptionsMasked | kFlushToZero |
             kDenormalsAreZero);
}

#elif defined(__aarch64__)

// FPCR: FZ flushes subnormal operands and results of single and double
// precision alike (there is no separate denormals-are-zero bit). The trap
// enables of invalid operation, division by zero, overflow, underflow,
// inexact (bits 8 to 12) and input denormal (bit 15) are cleared.
constexpr uint64_t kFlushToZero = uint64_t{1} << 24;
constexpr uint64_t kExceptionTrapEnables = uint64_t{0x1F} << 8 | uint64_t{1}
                                                                     << 15;

FloatingPointControl floating_point_control() {
  uint64_t fpcr;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  return fpcr;
}

void restore_floating_point_control(FloatingPointControl saved) {
  __asm__ volatile("msr fpcr, %0" : : "r"(saved));
}

void set_flush_to_zero_mode() {
  restore_floating_point_control((floating_point_control() | kFlushToZero) &
                                 ~kExceptionTrapEnables);
}

#else
#error "set the floating-point mode of this processor here"
#endif

}  // namespace frame
