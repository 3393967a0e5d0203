// Symbols of the DSP op framework that the vision and signal libraries,
// which both carry it, export.
#pragma once

#define DSP_OP_EXPORT __attribute__((visibility("default")))
