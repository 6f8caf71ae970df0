// The CSV loader of the analysis commands.
#include "analysis_load.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessvar::fuzz::LoadFromMemory(data, size, "csv");
  return 0;
}
