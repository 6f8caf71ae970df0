// The effective schedule of an ETL flow from its detail.
#include <gtest/gtest.h>

#include "etlsched/status.h"

namespace tessvar::etlsched {

// GoogleTest finds this printer by argument-dependent lookup, so it must stay in the namespace of
// Status, outside the unnamed one. Without it a failed comparison would show raw bytes instead of
// the fields.
void PrintTo(const Status& s, std::ostream* os) {
  *os << "{" << s.EffectiveState << " | " << s.EffectiveMode << " | " << s.TriggerType << " | " << s.Cron << " | "
      << s.UpstreamSummary << " | [";
  // Each item ends in ";", so two items print as [d1 (销售);d2;] and an empty list as [].
  for (const auto& item : s.UpstreamItems) *os << item << ";";
  *os << "] | " << s.Note << "}";
}

namespace {

using support::Json;

// A status by its fields in declaration order.
Status S(std::string state, std::string mode, std::string trigger, std::string cron, std::string summary,
         std::vector<std::string> items, std::string note) {
  // Five of the six arguments before the note are plain strings, so two swapped arguments still
  // compile and show up just as a failing case.
  Status s;
  s.EffectiveState = std::move(state);
  s.EffectiveMode = std::move(mode);
  s.TriggerType = std::move(trigger);
  s.Cron = std::move(cron);
  s.UpstreamSummary = std::move(summary);
  s.UpstreamItems = std::move(items);
  s.Note = std::move(note);
  return s;
}

// Expected when enableSchedule is false, even if no trigger type or cron is present.
const char* kClosedNote = "config.enableSchedule=false 时不会自动触发；底层 triggerType/cron 可能只是残留配置。";
// Expected when the flag is absent but a trigger type or a list of inputs still gives something to
// report.
const char* kUnknownNote = "响应中缺少 config.enableSchedule，无法仅凭 triggerType/cron 判断是否会自动触发。";

TEST(ScheduleStatusTest, StatusOfEachDetail) {
  struct Case {
    const char* name;
    const char* detail;
    // An empty optional means that no status is built at all, which differs from a Status whose
    // fields are all empty.
    std::optional<Status> want;
  };
  // Wrong JSON types count as absent: the text "true" does not make an input listen, and a
  // cronType of 7 leaves just the cron value. A listening input without a dsId is left out of the
  // items, and an empty name adds no parentheses.
  const Case cases[] = {
      {"enabled cron",
       R"({"triggerType":"CRON","config":{"enableSchedule":true},"cron":{"cronType":"DAY","value":"08:30"}})",
       S("已启用", "定时触发", "CRON", "DAY 08:30", "", {}, "")},
      {"closed flag alone", R"({"config":{"enableSchedule":false}})", S("已关闭", "", "", "", "", {}, kClosedNote)},
      {"trigger without config", R"({"triggerType":"CRON"})", S("未知", "", "CRON", "", "", {}, kUnknownNote)},
      {"nothing known", R"({"name":"flow","config":{"enableSchedule":"yes"},"cron":{},"inputs":[]})", std::nullopt},
      {"no input listens",
       R"({"inputs":[{"dsId":"a","cascadeUpdateEnabled":false},{"dsId":"b"},{"dsId":"c","cascadeUpdateEnabled":"true"}]})",
       S("未知", "", "", "", "全部关闭", {}, kUnknownNote)},
      {"listening inputs",
       R"({"triggerType":"AFTER_REFRESH","config":{"enableSchedule":true},"inputs":[
           {"cascadeUpdateEnabled":true,"name":"无编号"},{"dsId":"d1","name":"销售","cascadeUpdateEnabled":true},
           {"dsId":"d2","cascadeUpdateEnabled":true,"name":""}, 5]})",
       S("已启用", "任一上游更新后触发", "AFTER_REFRESH", "", "部分开启", {"d1 (销售)", "d2"}, "")},
      {"other trigger enabled", R"({"triggerType":"MANUAL","config":{"enableSchedule":true}})",
       S("已启用", "MANUAL", "MANUAL", "", "", {}, "")},
      {"all refreshed, cron value only",
       R"({"triggerType":"AFTER_ALL_REFRESH","config":{"enableSchedule":true},"cron":{"value":"0 0 * * *","cronType":7}})",
       S("已启用", "全部上游更新后触发", "AFTER_ALL_REFRESH", "0 0 * * *", "", {}, "")},
      {"enabled, no trigger type", R"({"config":{"enableSchedule":true}})", S("已启用", "", "", "", "", {}, "")},
      {"not an object", R"(["CRON"])", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Build(Json::parse(c.detail)), c.want) << c.name;
  }
}

// Type and value are joined by one space, which is left out when either is missing.
TEST(ScheduleStatusTest, CronText) {
  EXPECT_EQ(formatCron(Json::parse(R"({"cronType":"WEEK","value":"MON 08:00"})")), "WEEK MON 08:00");
  EXPECT_EQ(formatCron(Json::parse(R"({"cronType":"HOUR"})")), "HOUR");
  EXPECT_EQ(formatCron(Json::parse(R"({"cronType":"","value":""})")), "");
  EXPECT_EQ(formatCron(Json::parse(R"("DAY 08:00")")), "");
}

}  // namespace
}  // namespace tessvar::etlsched
