#pragma once
// How a session's training went, from the events table of its SUM summary
// (beh/*_events.tsv): the mean reward percentage and the score of its
// periods, and each stream's thresholds over the session.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::report {

struct Training {
  std::optional<double>
      reward;                   // mean "overall reward" of the periods, else mean of their streams' "percent"
  std::optional<double> score;  // sum of the periods' "score"
  int periods = 0;
  // Per stream ("1", "2", ...): (second, threshold) in the order of the table.
  std::map<std::string, std::vector<std::pair<double, double>>> thresholds;
};

// From the text of the table.
Training training_of(std::string_view events_table);

}  // namespace talvo::report
