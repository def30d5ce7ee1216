#include "report/html_text.h"

namespace talvo::report {

std::string html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string script_json(const nlohmann::json& data) {
  // Replaced invalid UTF-8 rather than an exception: the texts were made
  // UTF-8 before, so this only guards.
  const std::string text = data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  // '<', '>' and '&' occur only inside JSON strings, where \u escapes mean
  // the same.
  for (char c : text) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string fill_template(std::string_view t,
                          const std::vector<std::pair<std::string_view, std::string_view>>& values) {
  std::string out;
  std::size_t size = t.size();
  for (const auto& v : values) size += v.second.size();
  out.reserve(size);  // a page of megabytes is not copied as it grows
  std::size_t pos = 0;
  while (pos < t.size()) {
    const std::size_t open = t.find("{{", pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = t.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    const std::string_view name = t.substr(open + 2, close - open - 2);
    out.append(t.substr(pos, open - pos));
    bool found = false;
    for (const auto& [key, value] : values)
      if (key == name) {
        out.append(value);
        found = true;
        break;
      }
    if (!found) out.append(t.substr(open, close + 2 - open));
    pos = close + 2;
  }
  out.append(t.substr(pos));
  return out;
}

}  // namespace talvo::report
