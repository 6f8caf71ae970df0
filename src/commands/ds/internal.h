// What the files of the `ds` group share.
#pragma once

namespace tessvar::commands::ds {

inline constexpr const char* kDatasetType = "DATA_SET";
inline constexpr const char* kDatasetLabel = "数据集";

}  // namespace tessvar::commands::ds
