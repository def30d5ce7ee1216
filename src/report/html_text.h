#pragma once
// Texts taken from files, made safe for the report's pages: as HTML text
// (every markup character escaped), and data as JSON inside a script
// element (no "</script>" or "<!--" can end or bend it).
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvo::report {

// `text` (UTF-8) as HTML text or attribute value.
std::string html(std::string_view text);

// `data` as the text of a <script type="application/json"> element.
std::string script_json(const nlohmann::json& data);

// The page `template_text` with each "{{name}}" replaced by its value, in
// one pass (a value is never searched for further names).
std::string fill_template(std::string_view template_text,
                          const std::vector<std::pair<std::string_view, std::string_view>>& values);

}  // namespace talvo::report
