/*
 * Names every reading once per set of labels and sources. For each kind and position it cleans the
 * source's chip, chip name, input and label, then picks the shown name: the user's label first,
 * else chip name with label, else chip name with input. Each text's JSON, Prometheus and page
 * forms are made here, so answers only append them. BlockNames then keeps just the names of the
 * block's slots.
 */
#include "agent/sensor_names.h"

#include "agent/renderers.h"
#include "foundation/conversions.h"
#include "platform/text.h"

namespace {

std::wstring Wide(const std::string& utf8) {
  // The first call, with no buffer, sizes the string; the second fills it.
  std::wstring out(platform::Utf8OrAnsiToWide(utf8, nullptr, 0), L'\0');
  platform::Utf8OrAnsiToWide(utf8, out.data(), out.size());
  return out;
}

// The space is left out when either side is empty: ("", "temp1") gives "temp1", and ("nvme",
// "temp1") gives "nvme temp1".
std::wstring Joined(const std::wstring& a, const std::wstring& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + L" " + b;
}

NameText Text(std::wstring wide) {
  NameText text;
  text.wide = std::move(wide);
  // An empty text leaves json and label_value empty too, so empty() on the wide form stands for
  // all three.
  if (text.wide.empty()) return text;
  const std::string utf8 = WideToUtf8(text.wide);
  text.json = EscapeJson(utf8);
  text.label_value = EscapeLabelValue(utf8);
  return text;
}

}  // namespace

SensorNames NameSensors(const Readings& readings, const ReadingLabels& labels) {
  SensorNames names;
  for (int kind = 0; kind < kReadingKinds; ++kind) {
    const int count = readings.Count(KindAt(kind));
    names.kinds[static_cast<std::size_t>(kind)].resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      SensorName& n = names.kinds[static_cast<std::size_t>(kind)][static_cast<std::size_t>(i)];
      if (const SourceName* from = readings.SourceOf(KindAt(kind), i)) {
        n.chip = Text(CleanLabel(Wide(from->chip), kMaxSourceNamesBytes));
        n.chip_name = Text(CleanLabel(Wide(from->chip_name), kMaxSourceNamesBytes));
        n.input = Text(CleanLabel(Wide(from->input), kMaxSourceNamesBytes));
        n.label = Text(CleanLabel(Wide(from->label), kMaxSourceNamesBytes));
      }
      // The user's label wins even over a driver label; when there is no source, only the label
      // can name the reading.
      const std::wstring& user = labels.Of(kind, i);
      if (!user.empty()) {
        n.name = Text(user);
      } else if (!n.label.empty()) {
        n.name = Text(Joined(n.chip_name.wide, n.label.wide));
      } else if (!n.input.empty()) {
        n.name = Text(Joined(n.chip_name.wide, n.input.wide));
      }
      // The page's narrow text (a character its code page lacks becomes '?').
      if (!n.name.empty()) n.page = " (" + EscapeMarkup(WideToAnsi(n.name.wide)) + ")";
      names.any = names.any || !n.name.empty();
    }
  }
  return names;
}

SensorNames BlockNames(const SensorNames& names, const Readings& readings) {
  SensorNames block;
  for (int kind = 0; kind < kBlockKinds; ++kind) {
    const auto& list = names.kinds[static_cast<std::size_t>(kind)];
    for (int position : BlockPositions(readings, KindAt(kind))) {
      // Positions come from BlockPositions in order; the walk stops at the first one past the
      // names list, and the positions after it are skipped too. With positions {0, 2} and three
      // names, slot 0 gets names[0] and slot 1 gets names[2].
      if (static_cast<std::size_t>(position) >= list.size()) break;
      block.kinds[static_cast<std::size_t>(kind)].push_back(
          list[static_cast<std::size_t>(position)]);
      block.any = block.any || !list[static_cast<std::size_t>(position)].name.empty();
    }
  }
  return block;
}
