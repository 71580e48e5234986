/*
 * Builds ONVIF request envelopes and reads answers back into pugixml trees. It also turns the
 * XML's texts, numbers, dates and durations into bounded C++ values and back. parseEnvelope runs
 * parseDocument first (size, then parse, then depth), then finds Header, Body and any Fault by
 * local name through child and path, so the prefixes a camera picks don't matter. A Reader carries
 * the Limits and the first failure reason: each text read trims and length-checks, and callers
 * check failed() after a batch of reads rather than after each one. Dates go from text through
 * readDateTime to utcTime, which does the calendar arithmetic and keeps the result inside the
 * system clock's range.
 */
#include "SoapXml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace onvif::xml {

// Declared on the Envelope element by envelope(), so header and body fragments may use any of
// these prefixes without declaring them.
const char* const kEnvelopeNamespaces =
    " xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
    " xmlns:tt=\"http://www.onvif.org/ver10/schema\""
    " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\""
    " xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\""
    " xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\""
    " xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\""
    " xmlns:tse=\"http://www.onvif.org/ver10/search/wsdl\""
    " xmlns:trp=\"http://www.onvif.org/ver10/replay/wsdl\""
    " xmlns:trc=\"http://www.onvif.org/ver10/recording/wsdl\""
    " xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\""
    " xmlns:wsa=\"http://www.w3.org/2005/08/addressing\"";

// Quotes and apostrophes are escaped as well as angle brackets and ampersands, so the result fits
// attribute values as well as element text; for example a<b&'c' becomes a&lt;b&amp;&apos;c&apos;.
std::string escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// Header and body are pasted in verbatim, so any text values in them must already be escaped; an
// empty header drops the s:Header element rather than emitting an empty one.
std::string envelope(const std::string& header, const std::string& body) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope";
    x += kEnvelopeNamespaces;
    x += ">";
    if (!header.empty()) x += "<s:Header>" + header + "</s:Header>";
    x += "<s:Body>" + body + "</s:Body></s:Envelope>";
    return x;
}

// Compares only the part after the first colon, so "ter:NotAuthorized" matches "NotAuthorized"; a
// subcode with no colon is compared whole.
bool FaultInfo::has(std::string_view local) const {
    return std::any_of(subcodes.begin(), subcodes.end(), [&](const std::string& s) {
        const auto colon = s.find(':');
        return std::string_view(s).substr(colon == std::string::npos ? 0 : colon + 1) == local;
    });
}

// Joins the code and subcodes with slashes and adds the reason after a colon: code s:Sender, one
// subcode ter:NotAuthorized and reason Denied give "s:Sender/ter:NotAuthorized: Denied".
std::string FaultInfo::describe() const {
    std::string s = code;
    for (const auto& c : subcodes) s += "/" + c;
    if (!reason.empty()) s += ": " + reason;
    return s;
}

// Cuts at the first colon, and a name with none comes back as it is. The view points into the
// node's own name storage, so it is valid only while the document lives.
std::string_view localName(pugi::xml_node node) {
    std::string_view n = node.name();
    const auto colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Skips text, comments and other non-element children and returns the first match in document
// order. On a null node, or when nothing matches, the result is a null node, which the other
// helpers accept and pass on.
pugi::xml_node child(pugi::xml_node node, std::string_view local) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && localName(c) == local) return c;
    return {};
}

// Stops at the first missing step and returns the null node, so path(f, {"Reason", "Text"}) is
// empty when either element is absent.
pugi::xml_node path(pugi::xml_node node, std::initializer_list<std::string_view> locals) {
    for (auto l : locals) {
        node = child(node, l);
        if (!node) break;
    }
    return node;
}

// Matches on the local part of the attribute name, so the attribute is found whatever prefix the
// sender used. The first match wins, and a miss yields a null attribute whose value is empty.
pugi::xml_attribute attribute(pugi::xml_node node, std::string_view local) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        std::string_view n = a.name();
        const auto colon = n.find(':');
        if ((colon == std::string_view::npos ? n : n.substr(colon + 1)) == local) return a;
    }
    return {};
}

// Looks for the declaring attribute on the node itself and then on each ancestor, so the nearest
// declaration wins; an unprefixed name looks up the default namespace. For
// dn:NetworkVideoTransmitter it searches for xmlns:dn.
std::string namespaceOf(pugi::xml_node node, std::string_view qname) {
    const auto colon = qname.find(':');
    const std::string attr = colon == std::string_view::npos ? "xmlns" : "xmlns:" + std::string(qname.substr(0, colon));
    for (pugi::xml_node n = node; n; n = n.parent()) {
        if (auto a = n.attribute(attr.c_str())) return a.value();
    }
    return "";
}

namespace {

// The deepest element nesting of a document, walked without recursion.
size_t depthOf(const pugi::xml_document& doc, size_t stopAbove) {
    // depth counts levels below the document's top-level nodes; deepest is the element level
    // reached, with a top-level element counting as 1.
    size_t depth = 0, deepest = 0;
    pugi::xml_node n = doc.first_child();
    while (n) {
        if (n.type() == pugi::node_element) deepest = std::max(deepest, depth + 1);
        // Stopping as soon as the bound is passed keeps the walk from visiting the rest of an
        // oversized tree, since the caller only needs to know it was exceeded.
        if (deepest > stopAbove) return deepest;
        if (n.first_child()) {
            n = n.first_child();
            ++depth;
            continue;
        }
        // Climbs until a node with a following sibling is found; reaching depth 0 with none means
        // the last top-level node is done.
        while (n && !n.next_sibling()) {
            n = n.parent();
            if (depth == 0) return deepest;
            --depth;
        }
        if (n) n = n.next_sibling();
    }
    return deepest;
}

}  // namespace

// The byte limit is checked before parsing, so an oversized answer is never loaded, while depth
// can only be checked on the built tree. An empty Error means success, with the tree in out ready.
Error parseDocument(std::string_view text, const Limits& limits, pugi::xml_document& out) {
    if (text.size() > limits.maxAnswerBytes)
        return {ErrorCode::TooLarge, "answer of " + std::to_string(text.size()) + " bytes, more than allowed"};
    // No DOCTYPE processing: entities other than the five predefined ones stay unexpanded.
    const auto res = out.load_buffer(text.data(), text.size(), pugi::parse_default & ~pugi::parse_doctype, pugi::encoding_utf8);
    if (!res) return {ErrorCode::NotOnvif, std::string("not XML: ") + res.description()};
    if (depthOf(out, limits.maxDepth) > limits.maxDepth) return {ErrorCode::BadAnswer, "answer nested too deeply"};
    if (!out.document_element()) return {ErrorCode::NotOnvif, "no document element"};
    return {};
}

// A SOAP Fault is not an error here: the call succeeds with out.fault filled, and the caller
// decides what it means. Only fault texts that break a bound turn into BadAnswer.
Error parseEnvelope(std::string_view text, const Limits& limits, Answer& out) {
    // Nothing of an answer read before into `out` stays.
    out.header = out.body = pugi::xml_node();
    out.fault.reset();
    if (auto e = parseDocument(text, limits, out.doc)) return e;
    pugi::xml_node env = out.doc.document_element();
    if (localName(env) != "Envelope") return {ErrorCode::NotOnvif, "the answer is not a SOAP envelope"};
    out.header = child(env, "Header");
    out.body = child(env, "Body");
    if (!out.body) return {ErrorCode::NotOnvif, "the SOAP envelope has no body"};
    if (pugi::xml_node f = child(out.body, "Fault")) {
        Reader r(limits);
        FaultInfo fi;
        pugi::xml_node code = child(f, "Code");
        fi.code = r.text(child(code, "Value"));
        pugi::xml_node sub = child(code, "Subcode");
        // Follows the nested Subcode chain outermost first, at most 8 levels, so a long chain
        // can't grow the list beyond 8 entries.
        for (int i = 0; sub && i < 8; ++i, sub = child(sub, "Subcode")) fi.subcodes.push_back(r.text(child(sub, "Value")));
        fi.reason = r.text(path(f, {"Reason", "Text"}));
        // SOAP 1.2 elements are read first; the faultcode and faultstring of 1.1 only fill in what
        // is still empty.
        if (fi.code.empty()) fi.code = r.text(child(f, "faultcode"));  // SOAP 1.1
        if (fi.reason.empty()) fi.reason = r.text(child(f, "faultstring"));
        // Any oversized fault text fails the whole answer rather than leaving a partly read fault.
        if (r.failed()) return {ErrorCode::BadAnswer, "fault: " + r.why()};
        out.fault = std::move(fi);
    }
    return {};
}

// Trims spaces, tabs, CR and LF at both ends and measures the trimmed length, so padding doesn't
// count against the bound, and all-blank input gives "" without failing. Over the bound the reader
// fails and "" is returned, so reads can go on until failed() is checked.
std::string Reader::bounded(std::string_view s, size_t bound, const char* what) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return "";
    const auto e = s.find_last_not_of(" \t\r\n");
    s = s.substr(b, e - b + 1);
    if (s.size() > bound) {
        fail(std::string(what) + " of " + std::to_string(s.size()) + " characters, more than allowed");
        return "";
    }
    return std::string(s);
}

// child_value gives the element's first text child, and "" for a null node, so absent elements
// read as empty.
std::string Reader::text(pugi::xml_node node) {
    return bounded(node.child_value(), m_limits.maxString, "a text");
}

// Addresses get their own bound, maxUri, apart from the one on ordinary texts.
std::string Reader::uri(pugi::xml_node node) {
    return bounded(node.child_value(), m_limits.maxUri, "an address");
}

std::string Reader::attr(pugi::xml_node node, std::string_view local) {
    return bounded(attribute(node, local).value(), m_limits.maxString, "an attribute");
}

// A leading '+' is stripped because std::from_chars doesn't accept one. The whole remaining text
// must be consumed, so "1.5x" gives nothing, and inf or nan parse but are rejected by isfinite;
// from_chars ignores the locale.
std::optional<double> Reader::number(std::string_view s) const {
    while (!s.empty() && (s.front() == ' ' || s.front() == '+')) s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    if (s.empty() || s.size() > 64) return std::nullopt;
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Only these four spellings, matched exactly: "True" or " true" give nothing.
std::optional<bool> Reader::boolean(std::string_view s) const {
    if (s == "true" || s == "1") return true;
    if (s == "false" || s == "0") return false;
    return std::nullopt;
}

// The counter is incremented before the test, so exactly bound items pass: with bound 2, the calls
// that reach 1 and 2 succeed and the third fails.
bool Reader::count(size_t& counter, size_t bound, const char* what) {
    if (++counter > bound) {
        fail(std::string("more ") + what + " than allowed (" + std::to_string(bound) + ")");
        return false;
    }
    return true;
}

namespace {

using Clock = std::chrono::system_clock;

// The clock's range in whole milliseconds (within it both ways).
constexpr int64_t kClockMinMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration::min()).count();
constexpr int64_t kClockMaxMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration::max()).count();

// Days from 1970-01-01 to the first day of a month of the proleptic Gregorian calendar.
int64_t daysToMonth(int64_t year, int64_t month) {
    // Moving January and February to the end of the previous year puts the leap day last, so each
    // 400-year era is 146097 days. Traced for 1970-01: year 1969, era 4, yoe 369, doy 306, giving
    // 584388 + 134685 + 92 - 3 + 306 - 719468 = 0.
    year -= month <= 2;
    // Floors the division for negative years; January of year 0 becomes year -1 here.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

}  // namespace

std::optional<Clock::time_point> utcTime(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                                         double second, int64_t offsetMinutes) {
    // Hour 24 is accepted and rolls into the next day through the arithmetic below; the negated
    // test on second also rejects NaN. Offsets reach 14:59 either way.
    if (year < 0 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 24 ||
        minute < 0 || minute > 59 || !(second >= 0 && second < 61) || offsetMinutes < -(14 * 60 + 59) || offsetMinutes > 14 * 60 + 59)
        return std::nullopt;
    // Within these ranges the count stays far inside 64 bits.
    const int64_t minutes = ((daysToMonth(year, month) + day - 1) * 24 + hour) * 60 + minute - offsetMinutes;
    // The fractional second is rounded to the nearest millisecond, so 59.9996 becomes 60000 ms and
    // carries into the next minute.
    const int64_t ms = minutes * 60000 + int64_t(std::llround(second * 1000));
    // Checked in milliseconds before the conversion, which would overflow the clock's duration
    // outside this range.
    if (ms < kClockMinMs || ms > kClockMaxMs) return std::nullopt;
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(ms)));
}

// by is range-checked first so its conversion to the clock's unit can't overflow; the sum then
// uses an overflow-checked add instead of plain addition.
std::optional<Clock::time_point> shifted(Clock::time_point t, std::chrono::milliseconds by) {
    if (by.count() < kClockMinMs || by.count() > kClockMaxMs) return std::nullopt;
    Clock::rep sum = 0;
    if (__builtin_add_overflow(t.time_since_epoch().count(), std::chrono::duration_cast<Clock::duration>(by).count(), &sum))
        return std::nullopt;
    return Clock::time_point(Clock::duration(sum));
}

DateTimeRead readDateTime(std::string_view s) {
    int Y, M, D, h, m;
    double sec;
    // Holds at most 15 characters plus the terminator, matching %15s; zeroing it makes an absent
    // suffix read as empty.
    char tail[16] = {0};
    // Only the first 64 characters are parsed; the copy gives sscanf the terminated string it
    // needs.
    const std::string str(s.substr(0, 64));
    // n is 6 when nothing follows the seconds and 7 when a zone suffix does.
    const int n = std::sscanf(str.c_str(), "%4d-%2d-%2dT%2d:%2d:%lf%15s", &Y, &M, &D, &h, &m, &sec, tail);
    if (n < 6 || Y < 0 || M < 1 || M > 12 || D < 1 || D > 31 || h < 0 || h > 24 || m < 0 || m > 59 || !(sec >= 0 && sec < 61))
        return {};
    long offsetMin = 0;
    std::string_view t(tail);
    // No suffix and Z both mean UTC; otherwise only the exact form +hh:mm or -hh:mm is taken, e.g.
    // -05:30 gives -330 minutes.
    if (t == "Z" || t.empty()) {
    } else if ((t[0] == '+' || t[0] == '-') && t.size() == 6 && t[3] == ':') {
        const int oh = (t[1] - '0') * 10 + (t[2] - '0'), om = (t[4] - '0') * 10 + (t[5] - '0');
        if (oh < 0 || oh > 14 || om < 0 || om > 59) return {};
        offsetMin = (oh * 60 + om) * (t[0] == '-' ? -1 : 1);
    } else {
        return {};
    }
    // Every field is in its range here: no moment means one the clock can't hold.
    auto time = utcTime(Y, M, D, h, m, sec, offsetMin);
    // beyondClock is set only here, when every field passed yet utcTime still refused the moment.
    return {time, !time};
}

std::optional<Clock::time_point> parseDateTime(std::string_view s) {
    return readDateTime(s).time;
}

// Malformed text just gives nothing, but an in-range moment the clock can't hold also fails the
// reader, quoting at most 40 characters of the text.
std::optional<Clock::time_point> Reader::dateTime(std::string_view text) {
    auto r = readDateTime(text);
    if (r.beyondClock) fail("a time this clock can't hold (" + std::string(text.substr(0, 40)) + ")");
    return r.time;
}

// Sub-second parts are floored away first, so the printed second is never one ahead; gmtime_r
// converts in UTC whatever the local zone.
std::string formatDateTime(std::chrono::system_clock::time_point t) {
    const time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[80]; // room for any int in each field, so nothing is cut
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Formats the whole seconds, drops their trailing Z and appends the three-digit millisecond part
// with a new Z; ms - secs stays within 0 to 999 because both are floored.
std::string formatDateTimeMs(std::chrono::system_clock::time_point t) {
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(t);
    const auto secs = std::chrono::floor<std::chrono::seconds>(ms);
    std::string s = formatDateTime(secs);
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%03dZ", int((ms - secs).count()));
    s.pop_back();
    return s + buf;
}

// Each number and unit pair is scaled to seconds and summed: P1DT1H30M gives 86400 + 3600 + 1800 =
// 91800 s, returned as 91800000 ms. M means 30-day months before T and minutes after it; a leading
// minus negates the result.
std::optional<std::chrono::milliseconds> parseDuration(std::string_view s) {
    bool neg = false;
    if (!s.empty() && s.front() == '-') {
        neg = true;
        s.remove_prefix(1);
    }
    // Needs P and at least one more character; "P" alone, a missing P and texts over 64 characters
    // are refused.
    if (s.size() < 2 || s.size() > 64 || s.front() != 'P') return std::nullopt;
    s.remove_prefix(1);
    bool inTime = false, any = false;
    double total = 0;
    while (!s.empty()) {
        if (s.front() == 'T') {
            if (inTime) return std::nullopt;
            inTime = true;
            s.remove_prefix(1);
            // A T with nothing after it, as in PT, is malformed.
            if (s.empty()) return std::nullopt;
            continue;
        }
        double v = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        // A number must be followed by a unit letter, and a negative number inside is refused, so
        // only the leading minus can make the result negative.
        if (ec != std::errc() || p == s.data() + s.size() || !std::isfinite(v) || v < 0) return std::nullopt;
        const char unit = *p;
        s.remove_prefix(size_t(p - s.data()) + 1);
        double k = 0;
        if (!inTime) {
            if (unit == 'Y') k = 365 * 86400.0;
            else if (unit == 'M') k = 30 * 86400.0;
            else if (unit == 'D') k = 86400.0;
            else return std::nullopt;
        } else {
            if (unit == 'H') k = 3600.0;
            else if (unit == 'M') k = 60.0;
            else if (unit == 'S') k = 1.0;
            else return std::nullopt;
        }
        total += v * k;
        any = true;
    }
    // At least one component must be present, and the total is capped at 1e10 seconds, so the
    // millisecond count stays well inside int64.
    if (!any || !(total <= 1e10)) return std::nullopt;
    const auto ms = std::chrono::milliseconds(int64_t(std::llround(total * 1000)));
    return neg ? -ms : ms;
}

// Negative durations are clamped to zero. Whole seconds print without a fraction; otherwise three
// digits follow the point, so 60000 ms gives PT60S and 1500 ms gives PT1.500S.
std::string formatDuration(std::chrono::milliseconds d) {
    const int64_t ms = d.count() < 0 ? 0 : d.count();
    if (ms % 1000 == 0) return "PT" + std::to_string(ms / 1000) + "S";
    char buf[48];
    std::snprintf(buf, sizeof buf, "PT%lld.%03lldS", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000));
    return buf;
}

// Fixed notation with four decimals, then trailing zeros and a bare point are removed: 0.5 becomes
// 0.5000 and then 0.5, and -0.00001 becomes -0.0000, then -0, then 0. Non-finite values are
// written as 0.
std::string formatNumber(double v) {
    if (!std::isfinite(v)) v = 0;
    char buf[32];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
    if (ec != std::errc()) return "0";
    std::string s(buf, p);
    while (s.size() > 1 && s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    if (s == "-0") s = "0";
    return s;
}

}  // namespace onvif::xml
