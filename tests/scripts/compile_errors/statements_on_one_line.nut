// Two statements on one line need a semicolon between them.
local a = 1 local b = 2
