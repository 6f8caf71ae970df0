/*
 * Assembles the metric command group. One options record, reset first, is shared by the search,
 * query, by-dataset and batch-query subcommands, while each subcommand gets the same wrapped
 * provider; only batch-query also receives the input stream.
 */
#include "cmdcore/metric/metric.h"

#include "cmdcore/metric/batch/batch.h"
#include "cmdcore/metric/bydataset/bydataset.h"
#include "cmdcore/metric/query/query.h"
#include "cmdcore/metric/search/search.h"
#include "cmdcore/metric/shared/accelerate.h"
#include "cmdcore/metric/shared/catalogue.h"
#include "cmdcore/metric/shared/get.h"
#include "cmdcore/metric/shared/group.h"

namespace tessvar::cmdcore::metric {

std::unique_ptr<cli::Command> NewMetricCmd(Provider provider, std::istream& in) {
  auto group =
      cli::NewGroupCommand("metric", "指标相关操作", "指标相关操作，包括搜索指标、获取详情、查询数据和查看指标目录");
  // The options of this build of the group; the subcommands that take
  // options bind their flags to it and capture it.
  auto opts = std::make_shared<metricOptions>();
  // Runs before the subcommands that take the record are built, so they start from reset options.
  resetMetricOptions(*opts);
  // The provider is moved away here, so everything below has to use the wrapped one.
  Provider wrapped = metricProvider(std::move(provider));
  group->AddCommand(newMetricSearchCmd(wrapped, opts));
  group->AddCommand(newMetricGetCmd(wrapped));
  group->AddCommand(newMetricProjectCmd(wrapped));
  group->AddCommand(newMetricTreeCmd(wrapped));
  group->AddCommand(newMetricAccelerateCmd(wrapped));
  group->AddCommand(newMetricQueryCmd(wrapped, opts));
  group->AddCommand(newMetricByDatasetCmd(wrapped, opts));
  group->AddCommand(newMetricBatchQueryCmd(wrapped, opts, in));
  return group;
}

}  // namespace tessvar::cmdcore::metric
