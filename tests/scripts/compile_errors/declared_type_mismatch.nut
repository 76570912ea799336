// A value whose type is known must fit the declared type.
local s: string = 5
