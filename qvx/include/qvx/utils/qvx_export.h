// Symbol visibility of the platform core's exported classes and functions.
#pragma once

#define QVX_EXPORT __attribute__((visibility("default")))
