// The two readers behind LoadFile.
#pragma once

#include "analysis/input.h"
#include "analysis/internal.h"

namespace tessvar::analysis {

support::Result<Table> LoadCSV(Input& in, const NullSet& nulls);
support::Result<Table> LoadJSON(Input& in, const NullSet& nulls);

}  // namespace tessvar::analysis
