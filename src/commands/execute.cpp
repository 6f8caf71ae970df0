#include "commands/execute.h"

#include <cstdio>

namespace tessvar::commands {

// Placeholder until the command tree lands.
void Execute(int, char**) { std::puts("1.0.61"); }

}  // namespace tessvar::commands
