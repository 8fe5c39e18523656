#pragma once

// Runs the application's own message loop, as the program does, until something ends it (the last
// window closing) or, failing that, for at most `limitMs`; returns the loop's exit code (1 when the
// limit ended it).
int runApplicationLoop(int limitMs = 10000);
