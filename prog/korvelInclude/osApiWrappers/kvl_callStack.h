// Call stacks of the running program: capture by frame pointers, format with
// symbols from the program's dynamic symbol table.
#pragma once

#include <stddef.h>

// Stores up to `capacity` return addresses of the calling thread, skipping
// `skip` frames; an end marker (all bits set) follows when there is room.
// Returns the number of addresses stored.
int capture_call_stack(void **stack, int capacity, int skip = 0);
// Walks the frame-pointer chain from a given instruction and frame pointer
// (another context's); stores no end marker.
int call_stack_from_frame(void **stack, int capacity, void *ip, void *frame_pointer);
// Formats a stack as text: a header line and one line per address with
// module, symbol and offset. "n/a" when there are no addresses. Returns the
// length written.
int format_call_stack(char *buf, int size, void *const *stack, int count);
// Prepares symbol lookups (safe to call more than once).
void init_call_stack_symbols();
