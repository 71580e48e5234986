/*
 * Formats a printf-style text against typed arguments in one pass over the format. parseSpec reads
 * each conversion into a Spec. render converts the chosen argument to the type that conversion
 * names and gives snprintf, through printOne, a rebuilt format with a fixed length modifier.
 * Arguments are taken in order unless a conversion numbers one with n$. A conversion parseSpec
 * rejects, or one with no argument left, stays in the output as written. isValidFormat runs the
 * same parser, so a table check accepts the same conversions formatText interprets.
 */
#include "platform/runtime/TextFormat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace rt {

namespace {

struct Spec {
    int position = 0; // 1-based explicit argument number, 0 for the next one
    std::string flags;
    int width = -1;
    int precision = -1;
    // The length letters as written (at most two); render uses them only to pick a truncation
    // width, and build never passes them on to snprintf.
    std::string length;
    char conv = 0;
    size_t end = 0; // index just past the conversion
};

// A width or precision above this makes parseSpec reject the conversion, so it is printed
// literally instead of padded.
constexpr int kMaxWidth = 1024;

// Parses the conversion that starts at format[i] == '%'.
std::optional<Spec> parseSpec(std::string_view f, size_t i) {
    Spec s;
    size_t p = i + 1;
    // Clamps at 100000 so the long cannot overflow: "99999999999" reads as 100000, which then
    // exceeds kMaxWidth and is rejected; returns whether any digit was read.
    auto digits = [&](int& out) {
        size_t start = p;
        long v = 0;
        while (p < f.size() && f[p] >= '0' && f[p] <= '9') {
            v = v * 10 + (f[p] - '0');
            if (v > 100000) v = 100000;
            ++p;
        }
        out = int(v);
        return p > start;
    };
    // n$ position
    {
        // Digits followed by '$' are an argument number; otherwise p is rewound so the same digits
        // are read again as a width, e.g. "%12d" gives width 12.
        size_t save = p;
        int n = 0;
        if (digits(n) && p < f.size() && f[p] == '$' && n > 0) {
            s.position = n;
            ++p;
        } else {
            p = save;
        }
    }
    while (p < f.size() && std::string_view("-+ #0").find(f[p]) != std::string_view::npos)
        s.flags += f[p++];
    {
        int w = 0;
        if (digits(w)) s.width = w;
    }
    // A '.' with no digits gives precision 0, as printf does for "%.f".
    if (p < f.size() && f[p] == '.') {
        ++p;
        int pr = 0;
        digits(pr);
        s.precision = pr;
    }
    if (s.width > kMaxWidth || s.precision > kMaxWidth) return std::nullopt;
    while (p < f.size() && std::string_view("hlqLzjt").find(f[p]) != std::string_view::npos)
        s.length += f[p++];
    if (s.length.size() > 2) return std::nullopt;
    if (p >= f.size()) return std::nullopt;
    char c = f[p];
    // Anything else, including 'n', rejects the conversion; '@' prints like 's'.
    if (std::string_view("diouxXeEfFgGcs@p%").find(c) == std::string_view::npos) return std::nullopt;
    s.conv = c;
    s.end = p + 1;
    return s;
}

// Drops the n$ position because printOne passes exactly one argument, e.g. "%1$-5.2hd" becomes
// "%-5.2lld".
std::string build(const Spec& s, const char* lengthAndConv) {
    std::string out(1, '%');
    out += s.flags;
    if (s.width >= 0) out += std::to_string(s.width);
    if (s.precision >= 0) {
        out += '.';
        out += std::to_string(s.precision);
    }
    out += lengthAndConv;
    return out;
}

// Tries a 256-byte stack buffer first; when snprintf reports a longer length n, it formats again
// into n + 1 bytes and trims the terminator. A negative result gives "".
template <typename T> std::string printOne(const std::string& fmt, T v) {
    char small[256];
    int n = std::snprintf(small, sizeof small, fmt.c_str(), v);
    if (n < 0) return "";
    if (size_t(n) < sizeof small) return std::string(small, size_t(n));
    std::string big(size_t(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), fmt.c_str(), v);
    big.resize(size_t(n));
    return big;
}

// A uint64 above INT64_MAX wraps to negative. Doubles saturate at ±9.2e18, just inside int64's
// range, and NaN gives 0. Strings use their leading decimal number, or 0 if there is none.
int64_t asSigned(const FormatArg::Value& v) {
    if (auto* i = std::get_if<int64_t>(&v)) return *i;
    if (auto* u = std::get_if<uint64_t>(&v)) return int64_t(*u);
    if (auto* d = std::get_if<double>(&v)) {
        if (std::isnan(*d)) return 0;
        if (*d >= 9.2e18) return INT64_MAX;
        if (*d <= -9.2e18) return INT64_MIN;
        return int64_t(*d);
    }
    return std::strtoll(std::get<std::string>(v).c_str(), nullptr, 10);
}

double asDouble(const FormatArg::Value& v) {
    if (auto* i = std::get_if<int64_t>(&v)) return double(*i);
    if (auto* u = std::get_if<uint64_t>(&v)) return double(*u);
    if (auto* d = std::get_if<double>(&v)) return *d;
    return std::strtod(std::get<std::string>(v).c_str(), nullptr);
}

std::string asText(const FormatArg::Value& v) {
    if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    if (auto* u = std::get_if<uint64_t>(&v)) return std::to_string(*u);
    if (auto* d = std::get_if<double>(&v)) return printOne("%g", *d);
    return std::get<std::string>(v);
}

// Modifiers that keep all 64 bits; any other except "h" and "hh" (none, "L", "lz") truncates to 32
// bits.
bool isWide(const std::string& length) {
    return length == "l" || length == "ll" || length == "q" || length == "j" || length == "z" ||
           length == "t";
}

std::string render(const Spec& s, const FormatArg::Value& v) {
    switch (s.conv) {
    case 'd':
    case 'i': {
        // Narrowed to the declared width before printing as long long, so "%hhd" of 300 prints 44.
        int64_t x = asSigned(v);
        if (s.length == "hh")
            x = int8_t(x);
        else if (s.length == "h")
            x = int16_t(x);
        else if (!isWide(s.length))
            x = int32_t(x);
        return printOne(build(s, "lld"), (long long)x);
    }
    case 'o':
    case 'u':
    case 'x':
    case 'X':
    case 'p': {
        // A negative value reads as unsigned: -1 with "%x" truncates to 32 bits and prints
        // ffffffff. %p is never truncated.
        uint64_t x = uint64_t(asSigned(v));
        if (auto* u = std::get_if<uint64_t>(&v)) x = *u;
        if (s.length == "hh")
            x = uint8_t(x);
        else if (s.length == "h")
            x = uint16_t(x);
        else if (!isWide(s.length) && s.conv != 'p')
            x = uint32_t(x);
        char conv[4] = {'l', 'l', s.conv == 'p' ? 'x' : s.conv, 0};
        // The prefix goes before the padded digits, so "%8p" of 255 prints "0x      ff".
        std::string prefix = s.conv == 'p' ? "0x" : "";
        return prefix + printOne(build(s, conv), (unsigned long long)x);
    }
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G': {
        // Length letters are ignored here: "%Lf" is printed with "%f".
        char conv[2] = {s.conv, 0};
        return printOne(build(s, conv), asDouble(v));
    }
    case 'c': {
        // A string argument gives its first byte; an empty one gives character 0.
        int c = int(asSigned(v)) & 0xFF;
        if (std::holds_alternative<std::string>(v)) {
            const auto& t = std::get<std::string>(v);
            c = t.empty() ? 0 : (unsigned char)t[0];
        }
        return printOne(build(s, "c"), c);
    }
    default: { // 's', '@'
        // Numbers print in decimal, doubles through %g, so 2.5 with "%@" prints "2.5".
        std::string t = asText(v);
        return printOne(build(s, "s"), t.c_str());
    }
    }
}

} // namespace

std::string formatText(std::string_view f, const std::vector<FormatArg>& args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < f.size();) {
        if (f[i] != '%') {
            out += f[i++];
            continue;
        }
        auto spec = parseSpec(f, i);
        if (!spec) {
            out += f[i++];
            continue;
        }
        if (spec->conv == '%') {
            out += '%';
            i = spec->end;
            continue;
        }
        // Only unnumbered conversions advance next, so "%2$@ %@" uses argument 2 and then argument
        // 1; "%%" uses none.
        size_t index = spec->position > 0 ? size_t(spec->position - 1) : next++;
        if (index >= args.size()) {
            // With too few arguments the conversion is copied verbatim: "%d of %@" with one
            // argument 3 gives "3 of %@".
            out.append(f.substr(i, spec->end - i));
        } else {
            out += render(*spec, args[index].value());
        }
        i = spec->end;
    }
    return out;
}

bool isValidFormat(std::string_view f) {
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') continue;
        auto spec = parseSpec(f, i);
        if (!spec) return false;
        // Set to end - 1 because the loop's ++i then lands just past the conversion; argument
        // counts and types are not checked.
        i = spec->end - 1;
    }
    return true;
}

} // namespace rt
