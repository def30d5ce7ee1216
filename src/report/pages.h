#pragma once
// The report's pages, each one self-contained HTML file written from one
// template (page.html) with the charting library, the page's script and its
// data inlined: index.html (the study at a glance) and sub-X.html per
// subject; and recordings.tsv, a row per recording.
#include <string>

#include "report/report_model.h"

namespace talvo::report {

std::string index_page(const StudyReport& study);
std::string subject_page(const StudyReport& study, const SubjectReport& subject);
std::string recordings_table(const StudyReport& study);
std::string recordings_sidecar();

// The file name of a subject's page ("sub-X.html").
std::string subject_page_name(const SubjectReport& subject);

}  // namespace talvo::report
