// The JSON loader of the analysis commands (arrays of objects, JSON Lines,
// nested arrays kept as lists).
#include "analysis_load.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessvar::fuzz::LoadFromMemory(data, size, "json");
  return 0;
}
