// Symbol visibility of what the vision and signal libraries export.
#pragma once

#define VP_EXPORT __attribute__((visibility("default")))
