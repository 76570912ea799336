x = 0x_ff + 1_000 + 1.5e3 + 'a' + "\u00e9\x41\n" + @"verb""atim"
// line
/* block
 over lines */
#pos:10:1 y
