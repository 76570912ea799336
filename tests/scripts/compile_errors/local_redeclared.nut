// A name is declared once per scope.
local a = 1
local a = 2
