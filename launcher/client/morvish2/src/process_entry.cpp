#include "process_entry.h"

int launcher_process_entry(int, char **) { return 0; }
