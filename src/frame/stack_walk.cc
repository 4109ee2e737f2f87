#include "frame/stack_walk.h"

#include <dlfcn.h>
#include <unwind.h>

namespace frame {
namespace {

// Where the program's own image is loaded; set when the walk is prepared.
const void* g_program_base = nullptr;

struct Walk {
  TracebackWriter* writer;
  WalkStart start;
  bool showing = false;  // past the report machinery's own frames
  bool writer_full = false;
};

// dladdr, not backtrace_symbols(): it allocates nothing. It does take the
// dynamic loader's lock, a recursive one; the program has one thread and
// loads no library after start, so a signal handler can neither wait on that
// lock nor find the loader's lists half changed.
TracebackFrame describe_call(uintptr_t pc, bool pc_is_exact) {
  TracebackFrame frame;
  frame.address = pc;
  // A return address may already lie past the end of the calling routine
  // (after a call that never returns): look up the byte before it.
  const uintptr_t probe = pc_is_exact ? pc : pc - 1;
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(probe), &info) == 0) return frame;
  if (info.dli_fname != nullptr) frame.image = info.dli_fname;
  // The program keeps no table of its own routines: a name found for its
  // image belongs to code linked in beside ours (a sanitizer's wrappers),
  // not to the routine that ran, so its frames stay Unknown.
  if (info.dli_sname != nullptr && info.dli_fbase != g_program_base) {
    frame.routine = info.dli_sname;
  }
  return frame;
}

bool is_shown(const Walk& walk, _Unwind_Context* context, bool pc_is_exact) {
  if (walk.start.from_signal) {
    // Only the call the signal interrupted has an exact pc (the instruction
    // itself, not a return address); the handler's frames come before it.
    return pc_is_exact;
  }
  // The unwinder gives each frame its stack pointer at the call it made,
  // which is the frame address of the routine it called. Stacks grow down:
  // the reporter's caller gives exactly the reporter's frame address, the
  // reporter and its helpers lower ones.
  return _Unwind_GetCFA(context) >= walk.start.reporter_cfa;
}

_Unwind_Reason_Code on_frame(_Unwind_Context* context, void* argument) {
  Walk& walk = *static_cast<Walk*>(argument);
  int before_instruction = 0;
  const uintptr_t pc = _Unwind_GetIPInfo(context, &before_instruction);
  const bool pc_is_exact = before_instruction != 0;
  if (!walk.showing) {
    walk.showing = is_shown(walk, context, pc_is_exact);
    if (!walk.showing) return _URC_NO_REASON;
  }
  // The outermost frame ends the chain with a return address of 0.
  if (pc == 0) return _URC_NO_REASON;
  if (walk.writer->add(describe_call(pc, pc_is_exact))) return _URC_NO_REASON;
  walk.writer_full = true;
  return _URC_NORMAL_STOP;
}

// Makes every call a walk makes, on one frame, and stops.
_Unwind_Reason_Code look_at_one_frame(_Unwind_Context* context, void*) {
  int before_instruction = 0;
  const uintptr_t pc = _Unwind_GetIPInfo(context, &before_instruction);
  (void)_Unwind_GetCFA(context);
  (void)describe_call(pc, before_instruction != 0);
  return _URC_NORMAL_STOP;
}

}  // namespace

bool walk_active_calls(TracebackWriter& writer, WalkStart start) {
  Walk walk{&writer, start};
  const _Unwind_Reason_Code code = _Unwind_Backtrace(on_frame, &walk);
  // Stopping the walk ourselves also comes back as an error code.
  return code == _URC_END_OF_STACK || walk.writer_full;
}

void prepare_stack_walk() {
  // The first walk in a process sets up the unwinder's tables, and the first
  // call of each library function binds it: get both done here rather than
  // in a signal handler.
  _Unwind_Backtrace(look_at_one_frame, nullptr);
  Dl_info info;
  if (dladdr(reinterpret_cast<const void*>(&prepare_stack_walk), &info) != 0) {
    g_program_base = info.dli_fbase;
  }
}

}  // namespace frame
