#pragma once
// The program's texts are bytes; windows show them as Latin-1 and give typed
// text back the same way.
#include <QFont>
#include <QString>
#include <string>
#include <string_view>

namespace talvo::ui {

inline QString latin1(std::string_view s) {
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

inline std::string bytes(const QString& s) {
  QByteArray b = s.toLatin1();
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// A font description as the settings give it: "Family 11", "{Two words} 11"
// or a bare family. Missing families fall back to the toolkit's choice.
QFont font_from_text(std::string_view description, const QFont& fallback);

}  // namespace talvo::ui
