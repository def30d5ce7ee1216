/*
 * Builds the report's HTML pages and the table of recordings with its sidecar, all as strings.
 * render_recording turns one recording's QC data into markup and chart texts stored in the
 * recording itself; subject_page later joins these with the training and threshold charts, so it
 * must run after them. index_page shows totals and a grid of sessions that links to anchors on the
 * subject pages. Text from the study passes through html() on its way into markup, chart data
 * through script_json, and page() puts both into the shared template.
 */
#include "report/pages.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <deque>
#include <map>
#include <set>

#include "report/html_text.h"
#include "report/qc_files.h"
#include "report/recording_qc.h"
#include "report/report_assets.h"

namespace talvo::report {

using nlohmann::json;

namespace {

// Takes a share from 0 to 1, so 0.25 is shown as 25 %. A value that is no number, such as null,
// becomes "n/a".
std::string percent_text(const json& v) {
  return v.is_number() ? number_cell(100 * v.get<double>(), 3) + " %" : std::string("n/a");
}

// The page's data: {"charts": [...]}, each chart's text as script_json
// gives it (escaping each part escapes the whole).
std::string charts_data(const std::vector<std::string_view>& charts) {
  // Room for the 13 characters of the wrapper, and for each chart its text and a comma, so the
  // string does not grow while it is filled.
  std::size_t size = 16;
  for (const auto& c : charts) size += c.size() + 1;
  std::string data;
  data.reserve(size);
  data += "{\"charts\":[";
  for (std::size_t i = 0; i < charts.size(); ++i) {
    if (i > 0) data += ',';
    data += charts[i];
  }
  data += "]}";
  return data;
}

// Only the title is escaped here: `body` must already be markup, and `data_text` must come from
// charts_data. As the template is filled in one pass, a "{{name}}" inside a dataset's text stays
// as it is.
std::string page(std::string_view title, const std::string& body, const std::string& data_text) {
  const std::string escaped_title = html(title);
  return fill_template(page_template(), {{"title", escaped_title},
                                         {"chart_style", chart_style()},
                                         {"body", body},
                                         {"data", data_text},
                                         {"chart_script", chart_script()},
                                         {"page_script", page_script()}});
}

// Escapes its text itself, so callers pass it plain; text escaped before would show its entities.
std::string mark(std::string_view text, bool warn = false) {
  return std::string("<span class=\"mark") + (warn ? " warn" : "") + "\">" + html(text) + "</span>";
}

// Both the index page's links and the subject page's headings take the id from here, so the two
// must not build it on their own.
std::string session_anchor(const SessionReport& s) { return "ses-" + s.label; }

// Session 01 with task rest, no acq and run 1 gives "ses-01-rest--1": an empty part keeps its
// hyphen. The chart ids of render_recording start with this, so it has to be unique on the
// subject's page.
std::string recording_anchor(const std::string& session_label, const RecordingReport& r) {
  std::string id = "ses-" + session_label + "-" + r.file.task + "-" + r.file.acq + "-" + r.file.run;
  for (char& c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '-';
  return id;
}

// The name a recording goes by within its session: its task and arm.
std::string short_name(const ScanFile& f) {
  std::string n = "task-" + f.task;
  if (!f.acq.empty()) n += " acq-" + f.acq;
  if (!f.run.empty()) n += " run-" + f.run;
  return n;
}

// Sums for the dataset, one subject or one task. Unreadable recordings count in `recordings` but
// add no seconds, since their length is not known.
struct Totals {
  std::size_t sessions = 0;
  double seconds = 0;
  std::size_t recordings = 0;
};

std::string hours_text(double seconds) { return number_cell(seconds / 3600, 3); }

}  // namespace

std::string subject_page_name(const SubjectReport& subject) { return "sub-" + subject.label + ".html"; }

// Goes over the study twice: first for the totals and the widest row, which the heading of the
// grid needs, then to write one row per subject.
std::string index_page(const StudyReport& study) {
  std::size_t max_sessions = 0;
  Totals all;
  std::map<std::string, Totals> by_task;
  std::string rows;
  for (const auto& subject : study.subjects) {
    max_sessions = std::max(max_sessions, subject.sessions.size());
    Totals own;
    for (const auto& s : subject.sessions) {
      ++all.sessions;
      ++own.sessions;
      // A set, so that a session with several recordings of one task counts once for that task,
      // while the hours of all of them are added.
      std::set<std::string> tasks;
      for (const auto& r : s.eeg) {
        tasks.insert(r.file.task);
        ++all.recordings;
        if (r.qc) {
          const double d = r.qc->at("RecordingDuration").get<double>();
          all.seconds += d;
          own.seconds += d;
          by_task[r.file.task].seconds += d;
        }
      }
      // Tasks known only from behaviour files get their sessions counted too; such a task is
      // listed with zero hours.
      for (const auto& b : s.beh) tasks.insert(b.file.task);
      for (const auto& t : tasks) ++by_task[t].sessions;
    }
  }
  std::string body = "<h1>" + html(study.name.empty() ? "Study report" : study.name) + "</h1>\n";
  body +=
      "<p class=\"note\">Quality and training report of the dataset, made by talvo-unseal report " +
      html(study.version) + ". Each cell is one session: its date, its length (the longest EEG recording), " +
      "what it holds and, marked, what is wrong. A cell links to the session on the subject's page.</p>\n";
  body +=
      "<h2 id=\"totals\">Totals</h2>\n<table><tr><th>Subjects</th><th>Sessions</th><th>EEG recordings</th>"
      "<th>Hours of EEG</th></tr>\n<tr><td class=\"num\">" +
      std::to_string(study.subjects.size()) + "</td><td class=\"num\">" + std::to_string(all.sessions) +
      "</td><td class=\"num\">" + std::to_string(all.recordings) + "</td><td class=\"num\">" +
      hours_text(all.seconds) + "</td></tr></table>\n";
  body += "<table><tr><th>Task</th><th>Sessions</th><th>Hours of EEG</th></tr>\n";
  for (const auto& [task, t] : by_task)
    body += "<tr><td>" + html(task) + "</td><td class=\"num\">" + std::to_string(t.sessions) +
            "</td><td class=\"num\">" + hours_text(t.seconds) + "</td></tr>\n";
  body += "</table>\n";
  body += "<p class=\"note\">Each subject's sessions come from one client's export archive.</p>\n";
  body +=
      "<h2 id=\"grid\">Sessions</h2>\n<table "
      "class=\"grid\"><tr><th>Subject</th><th>Sessions</th><th>Hours</th>";
  for (std::size_t n = 0; n < max_sessions; ++n) body += "<th>" + std::to_string(n + 1) + "</th>";
  body += "</tr>\n";
  for (const auto& subject : study.subjects) {
    const std::string page_name = subject_page_name(subject);
    double seconds = 0;
    for (const auto& s : subject.sessions)
      for (const auto& r : s.eeg)
        if (r.qc) seconds += r.qc->at("RecordingDuration").get<double>();
    body += "<tr><th><a href=\"" + html(page_name) + "\">sub-" + html(subject.label) +
            "</a></th><td class=\"num\">" + std::to_string(subject.sessions.size()) +
            "</td><td class=\"num\">" + hours_text(seconds) + "</td>";
    for (std::size_t n = 0; n < max_sessions; ++n) {
      // Rows are filled up to the width of the longest: with at most 4 sessions per subject, one
      // with 2 gets two empty cells.
      if (n >= subject.sessions.size()) {
        body += "<td class=\"empty\"></td>";
        continue;
      }
      // Columns go by position, not by label: column 2 holds a subject's second session whatever
      // it is called.
      const auto& s = subject.sessions[n];
      // The subject page asks facts_of for the same session, so date, length and problems agree
      // between the two pages.
      const auto f = facts_of(study, subject, s);
      body += std::string("<td") + (f.problems.empty() ? "" : " class=\"flagged\"") + " data-session=\"" +
              html("sub-" + subject.label + "/ses-" + s.label) + "\"><a href=\"" + html(page_name) + "#" +
              html(session_anchor(s)) + "\">ses-" + html(s.label) + "</a><br>" + html(f.date) + "<br>" +
              (f.length ? html(clock_text(*f.length)) : "n/a") + "<br>";
      for (const auto& a : f.eeg_arms) body += mark("EEG " + (a.empty() ? std::string("") : a));
      for (const auto& a : f.sum_arms) body += mark("SUM " + (a.empty() ? std::string("") : a));
      for (const auto& p : f.problems) body += "<br>" + mark(p, true);
      body += "</td>";
    }
    body += "</tr>\n";
  }
  body += "</table>\n";
  // The thresholds are printed from their constants, so the explanation follows when one of them
  // is changed.
  body +=
      "<p class=\"note\">Marks: EEG and SUM name the arms a session holds; <em>counterpart missing</em>: a "
      "session with fewer arms than the study; <em>short</em>: a recording shorter than half the median of "
      "the subject's recordings; <em>gaps</em>: a recording with breaks (EDF+D); a channel is named with the "
      "thresholds it passes (flat: more than " +
      number_cell(100 * kFlatShareFlag) + " % of its seconds under " + number_cell(kFlatMicrovolts) +
      " &micro;V peak to peak; clipped: more than " + number_cell(100 * kClippedShareFlag) +
      " % of its samples at the digital limits; line-50, line-60: power within &plusmn;1 Hz of the mains "
      "frequency above " +
      number_cell(kLineRatioFlag) + " of the power within 1&ndash;40 Hz).</p>\n";
  // This page has no charts, but the template still gets valid data: {"charts":[]}.
  return page(study.name.empty() ? "Study report" : study.name, body, charts_data({}));
}

namespace {

json series(std::string label, json y) { return json{{"label", std::move(label)}, {"y", std::move(y)}}; }

// Both edges of an envelope in one colour; the band between them is filled.
json envelope_series(std::string label, json y) {
  json s = series(std::move(label), std::move(y));
  s["color"] = "#1f5f99";
  return s;
}

// A session's number for the training charts: its label when it is one.
json session_number(const std::string& label, std::size_t position) {
  // The whole label must be a number: "03" gives 3, while "pre" in first place gives 1, its
  // position counted from one. An empty label also falls back to the position.
  long n = 0;
  auto [end, ec] = std::from_chars(label.data(), label.data() + label.size(), n);
  return ec == std::errc() && end == label.data() + label.size() ? json(n) : json(position + 1);
}

}  // namespace

// Fills r.section and r.charts from r.qc. Both are cleared first, so rendering again replaces the
// old result instead of adding to it. The label must be that of the session which holds the
// recording, as it goes into the ids of the section and its charts. The QC fields are read with
// at(), which throws when one is missing.
void render_recording(const std::string& session_label, RecordingReport& r) {
  std::string& body = r.section;
  body.clear();
  r.charts.clear();
  const auto add_chart = [&r](const json& chart) { r.charts.push_back(script_json(chart)); };
  const std::string anchor = recording_anchor(session_label, r);
  body += "<div class=\"recording\" id=\"" + html(anchor) + "\">\n<h3>" + html(short_name(r.file)) +
          " <span class=\"note\">" + html(r.file.filename) + "</span></h3>\n";
  // An unreadable recording still gets its section, with the reason marked, but no tables or
  // charts. The outer div has to be closed here because the normal end is not reached.
  if (!r.qc) {
    body += "<p>" + mark("cannot be read: " + r.error, true) + "</p>\n</div>\n";
    return;
  }
  const json& q = *r.qc;
  body +=
      "<table><tr><th>Type</th><th>Rate</th><th>Channels</th><th>Length</th><th>Data records</th>"
      "<th>Record length</th><th>Gaps</th><th>Annotations</th></tr>\n<tr><td>" +
      html(q.at("RecordingType").get<std::string>()) + "</td><td class=\"num\">" +
      number_cell(q.at("SamplingFrequency"), 10) + " Hz</td><td class=\"num\">" +
      std::to_string(q.at("Channels").size()) + "</td><td class=\"num\">" +
      html(clock_text(q.at("RecordingDuration").get<double>())) + "</td><td class=\"num\">" +
      std::to_string(q.at("DataRecords").get<std::int64_t>()) + "</td><td class=\"num\">" +
      number_cell(q.at("DataRecordDuration"), 10) + " s</td><td class=\"num\">" +
      std::to_string(q.at("Gaps").get<int>()) + "</td><td class=\"num\">" +
      std::to_string(q.at("Annotations").size()) + "</td></tr></table>\n";
  body +=
      "<table><tr><th>Channel</th><th>Unit</th><th>Rate</th><th>RMS</th><th>Flat seconds</th>"
      "<th>Clipped samples</th><th>Line 50 Hz</th><th>Line 60 Hz</th><th>Flags</th></tr>\n";
  for (const auto& c : q.at("Channels")) {
    // The joined flags serve twice: an empty string leaves the row unmarked and is shown as
    // "none".
    const std::string flags = joined(c.at("flags"), ", ");
    body += std::string("<tr") + (flags.empty() ? "" : " class=\"flagged\"") + "><td>" +
            html(c.at("name").get<std::string>()) + "</td><td>" + html(c.at("units").get<std::string>()) +
            "</td><td class=\"num\">" + number_cell(c.at("sampling_frequency"), 10) +
            "</td><td class=\"num\">" + number_cell(c.at("rms"), 4) + "</td><td class=\"num\">" +
            percent_text(c.at("flat_share")) + "</td><td class=\"num\">" +
            percent_text(c.at("clipped_share")) + "</td><td class=\"num\">" +
            number_cell(c.at("line_ratio_50"), 4) + "</td><td class=\"num\">" +
            number_cell(c.at("line_ratio_60"), 4) + "</td><td>" + html(flags.empty() ? "none" : flags) +
            "</td></tr>\n";
  }
  body += "</table>\n<div class=\"charts\">\n";
  json onsets = json::array();
  // Element 0 of an annotation is its onset and element 1 its text; only the onsets are needed, as
  // marks on each channel's chart.
  for (const auto& a : q.at("Annotations")) onsets.push_back(a.at(0));
  const double duration = q.at("RecordingDuration").get<double>();
  int k = 0;
  json spectra = json::array();
  json frequencies = json::array();
  std::size_t bins = 0;
  for (const auto& c : q.at("Channels")) {
    // The channel's number, not its name, makes the id unique: two channels may share a name, and
    // a name may hold characters unfit for an id.
    const std::string id = anchor + "-env-" + std::to_string(k++);
    const auto& low = c.at("envelope_low");
    const std::string name = c.at("name").get<std::string>(), unit = c.at("units").get<std::string>();
    body += "<div class=\"chart\" id=\"" + html(id) + "\"></div>\n";
    add_chart(json{
        {"id", id},
        {"title", name + " (min/max per point; annotations marked)"},
        {"x_label", "s"},
        {"y_label", unit},
        // Point i of n lies at duration * i / n: the page makes the axis.
        {"x_span", {0, duration}},
        {"series", json::array({envelope_series("min", low), envelope_series("max", c.at("envelope_high"))})},
        {"band", true},
        {"marks", onsets},
        {"height", 160}});
    // The spectra share one chart, so its axis must be as long as the longest of them.
    bins = std::max(bins, c.at("spectrum").size());
    spectra.push_back(series(name, c.at("spectrum")));
  }
  if (bins > 0) {
    // Windows of 2 s give bins 0.5 Hz apart: bin 0 lies at kSpectrumLow and bin 4 lies 2 Hz above
    // it.
    for (std::size_t i = 0; i < bins; ++i) frequencies.push_back(kSpectrumLow + 0.5 * static_cast<double>(i));
    // Shorter spectra are filled with nulls so that each has a value for every frequency. With 80
    // bins on the axis, a spectrum of 60 gets 20 nulls at its upper end.
    for (auto& sp : spectra)
      while (sp["y"].size() < bins) sp["y"].push_back(nullptr);
    const std::string id = anchor + "-psd";
    body += "<div class=\"chart\" id=\"" + html(id) + "\"></div>\n";
    add_chart(json{{"id", id},
                   {"title", "Power spectrum (Welch, 2 s Hann windows, half overlap)"},
                   {"x_label", "Hz"},
                   {"y_label", "unit\u00b2/Hz"},
                   {"x", frequencies},
                   {"series", spectra},
                   {"log", true},
                   {"legend", true},
                   {"height", 220}});
  }
  body += "</div>\n";
  if (!q.at("Annotations").empty()) {
    body += "<details><summary>Annotations (" + std::to_string(q.at("Annotations").size()) +
            ")</summary>\n<table><tr><th>Onset (s)</th><th>Text</th></tr>\n";
    for (const auto& a : q.at("Annotations"))
      body += "<tr><td class=\"num\">" + number_cell(a.at(0), 10) + "</td><td>" +
              html(a.at(1).get<std::string>()) + "</td></tr>\n";
    body += "</table></details>\n";
  }
  body += "</div>\n";
}

// Writes navigation, training, then one section per session. `charts` collects views in page
// order: some point into the recordings of `subject`, others into `made`, and charts_data copies
// them all before either can go away.
std::string subject_page(const StudyReport& study, const SubjectReport& subject) {
  // Each chart's data text: the recordings' own, and those made here.
  std::vector<std::string_view> charts;
  // A deque, because adding at its end leaves the existing strings where they are. In a vector,
  // growth would move them, and views of short strings would dangle.
  std::deque<std::string> made;
  const auto add_chart = [&](const json& chart) { charts.push_back(made.emplace_back(script_json(chart))); };
  std::string body =
      "<nav><a href=\"index.html\">Study at a glance</a></nav>\n<h1>sub-" + html(subject.label) + "</h1>\n";
  body += "<nav>Sessions:";
  for (const auto& s : subject.sessions)
    body += " <a href=\"#" + html(session_anchor(s)) + "\">" + html(s.label) + "</a>";
  body += " &middot; <a href=\"#training\">Training</a></nav>\n";

  // Training: per arm label, reward and score over the sessions.
  body += "<h2 id=\"training\">Training</h2>\n";
  // The sorted set of arms over all sessions also decides which training charts exist.
  std::set<std::string> beh_arms;
  for (const auto& s : subject.sessions)
    for (const auto& b : s.beh) beh_arms.insert(b.file.acq);
  if (beh_arms.empty()) {
    body += "<p class=\"note\">No SUM summaries.</p>\n";
  } else {
    body +=
        "<table><tr><th>Session</th><th>Arm</th><th>Task</th><th>Periods</th><th>Mean reward %</th>"
        "<th>Score</th></tr>\n";
    for (const auto& s : subject.sessions)
      for (const auto& b : s.beh) {
        // Absent when the summary gave no training data; the row is still written, with "n/a" in
        // its cells.
        const auto& t = b.training;
        body += "<tr><td><a href=\"#" + html(session_anchor(s)) + "\">" + html(s.label) + "</a></td><td>" +
                html(b.file.acq) + "</td><td>" + html(b.file.task) + "</td><td class=\"num\">" +
                (t ? std::to_string(t->periods) : "n/a") + "</td><td class=\"num\">" +
                (t && t->reward ? number_cell(*t->reward, 4) : "n/a") + "</td><td class=\"num\">" +
                (t && t->score ? number_cell(*t->score, 10) : "n/a") + "</td></tr>\n";
      }
    body += "</table>\n";
    // A row of charts per measure, one chart per arm label, all on one scale.
    struct Points {
      json x = json::array(), y = json::array();
    };
    // The word chooses the value to plot and also goes into the chart's id, title and series
    // label, so both measures share the code below.
    for (const std::string what : {"reward", "score"}) {
      std::map<std::string, Points> by_arm;
      double lo = 0, hi = 0;
      bool any = false;
      for (const std::string& arm : beh_arms) {
        // Makes the entry even when no session adds a point, so each arm has a chart in both rows.
        Points& p = by_arm[arm];
        // For each session only the first summary of this arm that has training data is plotted,
        // hence the break; the table above lists them all. A missing value becomes a null point,
        // which keeps x and y equally long.
        for (std::size_t n = 0; n < subject.sessions.size(); ++n)
          for (const auto& b : subject.sessions[n].beh)
            if (b.file.acq == arm && b.training) {
              const auto v = what == "reward" ? b.training->reward : b.training->score;
              p.x.push_back(session_number(subject.sessions[n].label, n));
              p.y.push_back(v ? json(rounded(*v, 6)) : json(nullptr));
              if (v) {
                // The first value sets both limits. Starting from the initial 0 would stretch the
                // scale down to zero for scores that lie far above it.
                lo = any ? std::min(lo, *v) : *v;
                hi = any ? std::max(hi, *v) : *v;
                any = true;
              }
              break;
            }
      }
      // A tenth of the range on each side: values from 40 to 60 are drawn on 38 to 62. When all
      // values are equal, 1 is used so that the range is not empty.
      const double pad = hi > lo ? (hi - lo) * 0.1 : 1;
      body += "<div class=\"charts\">\n";
      for (const auto& [arm, p] : by_arm) {
        // The count of charts so far makes the id unique, as each chart made is added to `charts`
        // before the next id is built.
        const std::string id = "training-" + what + "-" + std::to_string(charts.size());
        body += "<div class=\"chart\" id=\"" + html(id) + "\"></div>\n";
        json chart = {{"id", id},
                      {"title", (what == "reward" ? "Mean reward % " : "Score ") +
                                    (arm.empty() ? std::string() : "acq-" + arm)},
                      {"x_label", "session"},
                      {"y_label", what == "reward" ? "%" : "points"},
                      {"x", p.x},
                      {"series", json::array({series(what, p.y)})},
                      {"points", true},
                      {"whole_x", true},
                      {"width", 420},
                      {"height", 180}};
        // Without a single value lo and hi mean nothing, so no range is set.
        if (any) chart["y_range"] = {rounded(lo - pad, 6), rounded(hi + pad, 6)};
        add_chart(chart);
      }
      body += "</div>\n";
    }
  }

  for (const auto& s : subject.sessions) {
    const auto f = facts_of(study, subject, s);
    body += "<section class=\"session\">\n<h2 id=\"" + html(session_anchor(s)) + "\">Session " +
            html(s.label) + " <span class=\"note\">" + html(f.date) +
            (f.length ? ", " + html(clock_text(*f.length)) : std::string()) + "</span></h2>\n";
    if (!f.problems.empty()) {
      body += "<p>";
      for (const auto& p : f.problems) body += mark(p, true);
      body += "</p>\n";
    }
    body += "<table><tr><th>File</th><th>Start</th></tr>\n";
    for (const auto& file : s.files)
      body += "<tr><td>" + html(file.filename) + "</td><td>" + html(file.acq_time) + "</td></tr>\n";
    body += "</table>\n";
    for (const auto& r : s.eeg) {
      body += r.section;
      // The recording's own strings are not copied, so `subject` must stay unchanged until the
      // page is put together.
      charts.insert(charts.end(), r.charts.begin(), r.charts.end());  // views of them
    }
    if (!s.beh.empty()) {
      body += "<h3>Thresholds</h3>\n<div class=\"charts\">\n";
      for (const auto& b : s.beh) {
        if (!b.training || b.training->thresholds.empty()) continue;
        // One x of every stream's seconds; a stream without a value there has a gap.
        std::set<double> seconds;
        // Streams may be sampled at different times. With points at 0 and 10 in one stream and at
        // 5 in another, x becomes 0, 5, 10; the first stream then gets a null at 5, the second at
        // 0 and 10.
        for (const auto& [stream, points] : b.training->thresholds)
          for (const auto& p : points) seconds.insert(p.first);
        json x = json::array(), lines = json::array();
        for (double sec : seconds) x.push_back(sec);
        for (const auto& [stream, points] : b.training->thresholds) {
          std::map<double, double> last;
          // When a stream has several points at the same second, the later one wins, as one x can
          // hold only one y per line.
          for (const auto& p : points) last[p.first] = p.second;
          json y = json::array();
          // count() is asked first because last[sec] alone would insert a zero for a missing
          // second and draw it as a real value.
          for (double sec : seconds) y.push_back(last.count(sec) ? json(last[sec]) : json(nullptr));
          lines.push_back(series("stream " + stream, y));
        }
        const std::string id = "ses-" + s.label + "-thresh-" + std::to_string(charts.size());
        body += "<div class=\"chart\" id=\"" + html(id) + "\"></div>\n";
        add_chart(json{{"id", id},
                       {"title", "Thresholds " + short_name(b.file)},
                       {"x_label", "s"},
                       {"y_label", "threshold"},
                       {"x", x},
                       {"series", lines},
                       {"points", true},
                       {"legend", true},
                       {"width", 560},
                       {"height", 200}});
      }
      body += "</div>\n";
    }
    body += "</section>\n";
  }
  return page("sub-" + subject.label, body, charts_data(charts));
}

// One tab-separated row per recording, in the order of the study. The column names must match the
// keys of recordings_sidecar, and both kinds of row below must fill all columns.
std::string recordings_table(const StudyReport& study) {
  std::string t =
      "participant_id\tsession_id\tfilename\ttask\tacq\tacq_time\tduration\tsampling_frequency\tchannels\t"
      "data_records\tgaps\tflagged_channels\tflags\n";
  for (const auto& subject : study.subjects)
    for (const auto& s : subject.sessions)
      for (const auto& r : s.eeg) {
        t += "sub-" + subject.label + "\tses-" + s.label + '\t' + r.path + '\t' + r.file.task + '\t' +
             (r.file.acq.empty() ? "n/a" : r.file.acq) + '\t' + r.file.acq_time + '\t';
        if (!r.qc) {
          // Stands for the seven columns after acq_time: six without a value, and "unreadable" in
          // place of the flags.
          t += "n/a\tn/a\tn/a\tn/a\tn/a\tn/a\tunreadable\n";
          continue;
        }
        const json& q = *r.qc;
        std::size_t flagged = 0;
        // Flags are merged over the channels, sorted and without repeats: with one channel flat
        // and another both flat and clipped, the row says 2 flagged channels and "clipped,flat".
        std::set<std::string> flags;
        for (const auto& c : q.at("Channels")) {
          if (!c.at("flags").empty()) ++flagged;
          for (const auto& f : c.at("flags")) flags.insert(f.get<std::string>());
        }
        std::string all;
        for (const auto& f : flags) {
          if (!all.empty()) all += ',';
          all += f;
        }
        t += number_cell(q.at("RecordingDuration"), 10) + '\t' + number_cell(q.at("SamplingFrequency"), 10) +
             '\t' + std::to_string(q.at("Channels").size()) + '\t' +
             std::to_string(q.at("DataRecords").get<std::int64_t>()) + '\t' +
             std::to_string(q.at("Gaps").get<int>()) + '\t' + std::to_string(flagged) + '\t' +
             (all.empty() ? "n/a" : all) + '\n';
      }
  return t;
}

// Describes each column of recordings_table under the same name; a column added, renamed or
// dropped there has to be changed here as well.
std::string recordings_sidecar() {
  json s;
  s["participant_id"] = {{"Description", "The subject"}};
  s["session_id"] = {{"Description", "The session"}};
  s["filename"] = {{"Description", "The EDF+ file, relative to the dataset"}};
  s["task"] = {{"Description", "The task label of the file's name"}};
  s["acq"] = {{"Description", "The acq label of the file's name (its arm)"}};
  s["acq_time"] = {{"Description", "The file's start, as its scans.tsv gives it"}};
  s["duration"] = {{"Description", "Seconds of data records"}, {"Units", "s"}};
  s["sampling_frequency"] = {{"Description", "The highest channel rate"}, {"Units", "Hz"}};
  s["channels"] = {{"Description", "Data channels"}};
  s["data_records"] = {{"Description", "Data records of the file"}};
  s["gaps"] = {{"Description", "Data records whose onset does not follow the record before (EDF+D)"}};
  s["flagged_channels"] = {{"Description", "Channels that pass a threshold of the recording's QC table"}};
  s["flags"] = {{"Description",
                 "The thresholds passed by any channel, comma-separated; unreadable when the file "
                 "could not be read"}};
  return s.dump(2) + "\n";
}

}  // namespace talvo::report
