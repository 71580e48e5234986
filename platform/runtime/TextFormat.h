// printf-style formatting for texts of our string table ("%d of %@", "%1$@ %2$i", "%02i").
// The arguments carry their own types, so a format whose conversions do not match its arguments
// (wrong type, too few) prints something sensible instead of reading the wrong memory:
// a missing argument leaves its conversion in the text as written.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rt {

class FormatArg {
public:
    FormatArg(int v) : m_value(int64_t(v)) {}
    FormatArg(long v) : m_value(int64_t(v)) {}
    FormatArg(long long v) : m_value(int64_t(v)) {}
    FormatArg(unsigned v) : m_value(uint64_t(v)) {}
    FormatArg(unsigned long v) : m_value(uint64_t(v)) {}
    FormatArg(unsigned long long v) : m_value(uint64_t(v)) {}
    FormatArg(double v) : m_value(v) {}
    FormatArg(const char* v) : m_value(std::string(v ? v : "(null)")) {}
    FormatArg(std::string v) : m_value(std::move(v)) {}
    FormatArg(std::string_view v) : m_value(std::string(v)) {}

    using Value = std::variant<int64_t, uint64_t, double, std::string>;
    const Value& value() const { return m_value; }

private:
    Value m_value;
};

std::string formatText(std::string_view format, const std::vector<FormatArg>& args);
inline std::string formatText(std::string_view format, std::initializer_list<FormatArg> args) {
    return formatText(format, std::vector<FormatArg>(args));
}

// Whether every conversion of the format is one formatText understands (for checking tables).
bool isValidFormat(std::string_view format);

} // namespace rt
