// fuzz_entry.h - the functions libFuzzer calls in a fuzz target.
//
// libFuzzer declares them in no header of its own; a target includes this
// one, so its definitions are checked against the declarations.
#ifndef VARNABY_FUZZ_FUZZ_ENTRY_H_
#define VARNABY_FUZZ_FUZZ_ENTRY_H_

#include <cstddef>
#include <cstdint>

extern "C" {
// Once, before the first input. Optional.
int LLVMFuzzerInitialize(int* argc, char*** argv);
// Each input; returns 0.
int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
}

#endif  // VARNABY_FUZZ_FUZZ_ENTRY_H_
