// stack_walk.h - the live walk of the active calls for a traceback.
//
// The walk uses the unwinder that C++ exceptions use, reading the call
// frame information of each image; it allocates nothing, so it may run in a
// signal handler once prepare_stack_walk() has run. Only the image and, for
// a library, an exported routine name can be told: the program keeps no
// table of lines or source files.
#ifndef VARNABY_FRAME_STACK_WALK_H_
#define VARNABY_FRAME_STACK_WALK_H_

#include <cstdint>

#include "frame/traceback.h"

namespace frame {

// Where the shown frames begin; the calls inside the report machinery are
// left out.
struct WalkStart {
  // From a report: the canonical frame address (__builtin_dwarf_cfa()) of
  // the reporting function; it and everything it called are left out.
  static WalkStart below_frame(const void* reporter_cfa) {
    return {reinterpret_cast<uintptr_t>(reporter_cfa), false};
  }
  // From a signal handler: frames begin at the call the signal interrupted.
  static WalkStart at_signal() { return {0, true}; }

  uintptr_t reporter_cfa;
  bool from_signal;
};

// Adds the active calls to `writer`, innermost first, until the outermost
// call or until the writer is full. Returns false when the unwinder could
// not get to the end (no frame information for some call).
bool walk_active_calls(TracebackWriter& writer, WalkStart start);

// Gets the unwinder's one-time set-up done now, outside any signal handler.
void prepare_stack_walk();

}  // namespace frame

#endif  // VARNABY_FRAME_STACK_WALK_H_
