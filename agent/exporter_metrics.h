#pragma once
// The exporter's own series in ?format=prometheus, as every exporter gives
// them (Prometheus' "Writing exporters"; the official client libraries'
// process collector): what it is, what the process costs, and how its look
// at the readings went. Made at every answer: they change with each.
// `ExporterMetrics=0` in [Settings] leaves them out.
#include <string>

struct ExporterFacts {
  double look_seconds = 0;    // how long this answer's look at the readings took
  bool data_present = false;  // whether the monitor's data was there
};

// Appends kelvane_build_info, the process_* series and the look's two.
void AppendExporterMetrics(std::string& body, const ExporterFacts& facts);
