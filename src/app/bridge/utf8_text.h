#pragma once
// Texts cross between the core (UTF-8 std::string) and Qt (QString) in one way only.
#include <QString>
#include <string>

namespace utf8 {
inline QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string S(const QString& s) { return s.toUtf8().toStdString(); }
}  // namespace utf8
