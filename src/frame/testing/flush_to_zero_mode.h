// flush_to_zero_mode.h - the flush-to-zero mode for the length of a scope.
#ifndef VARNABY_FRAME_TESTING_FLUSH_TO_ZERO_MODE_H_
#define VARNABY_FRAME_TESTING_FLUSH_TO_ZERO_MODE_H_

#include "frame/floating_point_mode.h"

namespace frame {

// Switches the flush-to-zero mode on for its lifetime, then restores the
// caller's mode, so no other test sees it.
class FlushToZeroMode {
 public:
  FlushToZeroMode() : saved_(floating_point_control()) {
    set_flush_to_zero_mode();
  }
  ~FlushToZeroMode() { restore_floating_point_control(saved_); }
  FlushToZeroMode(const FlushToZeroMode&) = delete;
  FlushToZeroMode& operator=(const FlushToZeroMode&) = delete;

 private:
  FloatingPointControl saved_;
};

}  // namespace frame

#endif  // VARNABY_FRAME_TESTING_FLUSH_TO_ZERO_MODE_H_
