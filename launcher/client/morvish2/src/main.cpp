#include "process_entry.h"

int main(int argc, char **argv) { return launcher_process_entry(argc, argv); }
