#pragma once

// The placement of an elementwise row loop: a function of its own that
// starts a 64-byte block, with its loop at a 32-byte one. Inside a larger
// function the compiler places a loop wherever the code before it ends, so
// that a change anywhere in the library moves it against the 64-byte blocks
// the processor fetches: the same loop took up to 1.3 times as long on 4K
// elements when it sat across one. Placed this way every row loop sits where
// its own code alone decides.
#define KXTL_ROW_LOOP [[gnu::noinline, gnu::aligned(64), gnu::optimize("align-loops=32")]]
