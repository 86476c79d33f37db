// The demonstration walk of ZOLDEMO, from the console start-up to its end:
// it always ends the program (Finish 0 after the last step, 1 after Escape
// or a file that will not open).
#pragma once

[[noreturn]] void RunDemo();
