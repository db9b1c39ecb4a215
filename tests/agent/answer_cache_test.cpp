// The last answer is given again only for the very same inputs, and the
// state count it is keyed on moves exactly when a reading's state does.
#include "agent/answer_cache.h"

#include <gtest/gtest.h>

#include "agent/reading_status.h"
#include "tests/support/example_snapshot.h"

namespace {

// Every call makes a new settings view, so the test works from one copy, `kept`; a fresh view with
// equal contents is the "settings view" change below, which must miss.
AnswerInputs ExampleInputs() {
  AnswerInputs inputs;
  inputs.settings = std::make_shared<const SettingsView>();
  inputs.has_view = true;
  inputs.readings = testing_support::ExampleSnapshot();
  return inputs;
}

TEST(AnswerCache, GivenAgainOnlyForTheSameInputs) {
  AnswerCache cache;
  EXPECT_EQ(cache.Find(ExampleInputs()), nullptr);
  const AnswerInputs kept = ExampleInputs();
  cache.Keep(kept, std::make_shared<const std::string>("body"));
  AnswerInputs same = kept;
  ASSERT_NE(cache.Find(same), nullptr);
  EXPECT_EQ(*cache.Find(same), "body");

  // Each change is applied alone to a fresh copy of `kept` and must make Find miss; the label is
  // printed with any failure.
  const std::pair<const char*, void (*)(AnswerInputs&)> changes[] = {
      {"a reading", [](AnswerInputs& in) { in.readings.temps[1] += 1; }},
      {"the settings view",
       [](AnswerInputs& in) { in.settings = std::make_shared<const SettingsView>(); }},
      {"the error", [](AnswerInputs& in) { in.error = L"gone"; }},
      {"a state", [](AnswerInputs& in) { ++in.state_changes; }},
      {"the tested flag", [](AnswerInputs& in) { in.tested = !in.tested; }},
      {"the port", [](AnswerInputs& in) { in.port = 8168; }},
      {"the extremes",
       [](AnswerInputs& in) {
         // ExampleInputs does not set the extremes; this replaces them with one temperature sample
         // of 45620.
         ReadingExtremes extremes;
         extremes[0].resize(1);
         extremes[0][0].Add(45620);
         in.extremes = std::make_shared<const ReadingExtremes>(extremes);
       }},
  };
  for (const auto& [what, change] : changes) {
    AnswerInputs changed = kept;
    change(changed);
    EXPECT_EQ(cache.Find(changed), nullptr) << what;
  }
}

TEST(StatusTracker, CountsEachStateChangeOnce) {
  StatusTracker tracker;
  LimitsSection yours = ParseLimits({"Temperature1=warning 50, critical 60"});
  SensorSnapshot s = testing_support::ExampleSnapshot();  // 45.62 °C
  std::vector<std::wstring> notes;
  // Sets temperature1 in hundredths and feeds the block's readings against a warning at 50 and a
  // critical limit at 60.
  const auto state_after = [&](std::int32_t hundredths) {
    s.temps[0] = hundredths;
    return tracker.Update(ReadingsOfBlock(s), yours, nullptr, notes);
  };
  // 45.62 is below the warning at 50, so nothing has changed yet.
  EXPECT_EQ(state_after(4562).state_changes, 0u);
  EXPECT_EQ(state_after(6100).state_changes, 1u);  // critical
  EXPECT_EQ(state_after(6100).state_changes, 1u);  // the same readings: the same state
  EXPECT_EQ(state_after(4000).state_changes, 2u);  // ok again, past the hysteresis
  EXPECT_EQ(tracker.StateChanges(), 2u);
}

}  // namespace
