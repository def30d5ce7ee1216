#pragma once
// The files the build inlines into the programs, so that every page holds
// all it needs and the report is the same on every system: the page
// template, the page's script, and the charting library (uPlot, MIT licence)
// with its style sheet and licence text.
#include <string_view>

namespace talvo::report {

std::string_view page_template();
std::string_view page_script();
std::string_view chart_script();
std::string_view chart_style();
std::string_view chart_licence();

}  // namespace talvo::report
