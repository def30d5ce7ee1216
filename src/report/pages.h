#pragma once
// The report's pages, each one self-contained HTML file written from one
// template (page.html) with the charting library, the page's script and its
// data inlined: index.html (the study at a glance) and sub-X.html per
// subject; and recordings.tsv, a row per recording.
#include <string>

#include "report/report_model.h"

namespace talvo::report {

std::string index_page(const StudyReport& study);
// Its recordings' sections first (render_recording).
std::string subject_page(const StudyReport& study, const SubjectReport& subject);
// A recording's part of its subject's page, from its figures (r.qc): its
// section and its charts' data.
void render_recording(const std::string& session_label, RecordingReport& r);
std::string recordings_table(const StudyReport& study);
std::string recordings_sidecar();

// The file name of a subject's page ("sub-X.html").
std::string subject_page_name(const SubjectReport& subject);

}  // namespace talvo::report
