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

// Finds a loaded module (the program or a shared object) by full path or by
// file name; fills its load address and the size of its loaded image.
bool find_loaded_module(const char *path, void **base, size_t *size);
// Registers a module for symbol lookups: a base of null is looked up; the
// module's folder joins the symbol search path. False when it is not loaded.
bool register_module_symbols(const char *path, void *base, size_t size);
// The symbol search path: ".;" and then one "folder;" per registered module.
const char *get_symbol_search_path();
