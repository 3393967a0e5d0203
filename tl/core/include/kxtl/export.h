#pragma once

// Marks what the library exports to kernel hosts; everything else is hidden.
#define KXTL_EXPORT __attribute__((visibility("default")))
