// Scheduler workflows on a fake server: the paged list, definitions by id,
// and the schedule, event-trigger, alert, permission and instance reads.
//
// The workflows (each listed and readable by id):
//   wf-sales   销售日报: a shell task, a SUB_PROCESS data-flow task and a
//              DB data-flow task with preTasks, dataset and sub-process
//              references in their params, and two embedded data flows, one
//              of them with an action of every type the digest names;
//              domId "dom-sales"
//   wf-plain   库存盘点: one shell task, no data flows, no domId
//   wf-broken  listed, but its definition read answers 500
// Any other id answers 404.
#pragma once

#include "fakebi/ops.h"
#include "fakebi/server.h"

namespace tessvar::fakebi {

// The domain id of wf-sales.
inline constexpr const char* kWorkflowSalesDomID = "dom-sales";

// Installs on `server`:
//   GET  /api/directory/MASTER_FLOW/authorized-tree
//        the three workflows in two folders
//   POST /api/offline-dev/process/list-paging
//        the three workflows (only those whose name holds "searchVal" when
//        the body has one) under "response" as a page object with "total",
//        "currentPage" (the body's "pageNo"), "totalPage" and "totalList";
//        under "request" what it was asked ("method", "target", "body")
//   GET  /api/offline-dev/process/{id}/select-by-id
//        the definition under "response"
//   GET  /api/offline-dev/process/{id}/schedule/info
//   GET  /api/offline-dev/event/trigger/config
//   GET  /api/offline-dev/alert/fetch/{id}/details
//   POST /api/resource-authenticate/batch-get-resource-permission
//   GET  /api/offline-dev/process/instance/{id}/select-by-id
//        each a small fixed setting plus "method", "target", "query" and
//        "body" of the request, under "response"
// Ids are read from the path as sent, so an id with an escaped "/" is one id.
void AddWorkflowFixtures(Server& server, const Authorizer& authorize = {});

}  // namespace tessvar::fakebi
