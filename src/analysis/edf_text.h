#pragma once
// Texts of the suite (Latin-1 bytes) as an EDF+ file holds them: header
// fields in printable ASCII, annotation texts in UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace talvo::analysis {

// Latin-1 bytes as UTF-8. Control characters (tabs and line breaks among
// them, which would break an annotation list or a header field) become blanks.
std::string utf8_text(std::string_view latin1);

// The longest start of a UTF-8 text that has at most `limit` bytes and ends
// on a character boundary.
std::string utf8_prefix(std::string_view utf8, std::size_t limit);

// Latin-1 bytes as printable ASCII for a header field: control characters
// become blanks, letters lose their accents (é → e, ß → s, Æ → A), and any
// other character becomes a dot.
std::string ascii_text(std::string_view latin1);

}  // namespace talvo::analysis
