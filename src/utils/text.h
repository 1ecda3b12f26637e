#pragma once
// UTF-8 std::string inside the program, QString at the Qt edge: these are
// the only conversions between the two.
#include <QString>

#include <string>
#include <string_view>

namespace qm {

[[nodiscard]] inline QString qs(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
[[nodiscard]] inline std::string u8(const QString& text) { return text.toUtf8().toStdString(); }

[[nodiscard]] std::string trim(std::string_view text);
[[nodiscard]] std::string to_lower_ascii(std::string_view text);
[[nodiscard]] bool starts_with_ci(std::string_view text, std::string_view prefix);
[[nodiscard]] bool equals_ci(std::string_view a, std::string_view b);

}  // namespace qm
