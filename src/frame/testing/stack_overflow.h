// stack_overflow.h - a recursion that only a stack overflow ends, for the
// tests of the fault reports on the walk and on the read-ahead thread.
#ifndef VARNABY_FRAME_TESTING_STACK_OVERFLOW_H_
#define VARNABY_FRAME_TESTING_STACK_OVERFLOW_H_

namespace frame {

// Volatile, so the compiler can neither end the recursion nor turn it into
// a loop.
inline volatile bool g_keep_recursing = true;

[[gnu::noinline]] inline int recurse(int depth) {
  volatile char frame[64];
  frame[0] = static_cast<char>(depth);
  if (g_keep_recursing) return recurse(depth + 1) + frame[0];
  return frame[0];
}

// Recurses until the stack overflows.
inline void overflow_the_stack() { recurse(0); }

}  // namespace frame

#endif  // VARNABY_FRAME_TESTING_STACK_OVERFLOW_H_
