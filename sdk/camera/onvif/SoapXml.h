// Reading and writing the SOAP envelopes of ONVIF with pugixml: an answer is parsed only within the
// size and depth bounds, elements are found by local name (cameras choose their own prefixes),
// and every text read is held to a length bound.
#pragma once

#include "OnvifTypes.h"

#include <pugixml.hpp>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace onvif::xml {

// The namespaces the client's requests use, declared once on each envelope.
extern const char* const kEnvelopeNamespaces;

// `s` with the five XML special characters escaped.
std::string escape(std::string_view s);

// A request envelope: the header's content (may be empty) and the body's.
std::string envelope(const std::string& header, const std::string& body);

struct FaultInfo {
    std::string code;                   // e.g. "s:Sender"
    std::vector<std::string> subcodes;  // e.g. "ter:NotAuthorized", outermost first
    std::string reason;
    bool has(std::string_view local) const;  // a subcode with that local name
    std::string describe() const;
};

// A parsed answer: its Header and Body (empty nodes when absent).
struct Answer {
    pugi::xml_document doc;
    pugi::xml_node header, body;
    std::optional<FaultInfo> fault;
};

// Parses `text` as a SOAP envelope within `limits` (size, depth). NotOnvif when it isn't XML or
// not an Envelope with a Body; BadAnswer when it breaks a bound.
Error parseEnvelope(std::string_view text, const Limits& limits, Answer& out);
// Parses any XML document within the limits (WS-Discovery datagrams); the root element, or an error.
Error parseDocument(std::string_view text, const Limits& limits, pugi::xml_document& out);

// The element's name without its prefix.
std::string_view localName(pugi::xml_node node);
// The first child element with that local name.
pugi::xml_node child(pugi::xml_node node, std::string_view local);
// Down a path of local names.
pugi::xml_node path(pugi::xml_node node, std::initializer_list<std::string_view> locals);
// The attribute with that local name.
pugi::xml_attribute attribute(pugi::xml_node node, std::string_view local);
// The namespace URI a prefix of `qname` ("p:Name") stands for at `node`, "" when undeclared.
std::string namespaceOf(pugi::xml_node node, std::string_view qname);

// Reads texts under the length bounds; the first text that breaks one is remembered and makes
// failed() true (the operation then answers BadAnswer).
class Reader {
public:
    explicit Reader(const Limits& limits) : m_limits(limits) {}
    // The trimmed text of an element (or "" when the node is empty).
    std::string text(pugi::xml_node node);
    std::string uri(pugi::xml_node node);
    std::string attr(pugi::xml_node node, std::string_view local);
    std::string childText(pugi::xml_node node, std::string_view local) { return text(child(node, local)); }
    // Numbers and booleans of an element's text or an attribute; nothing when absent or malformed.
    std::optional<double> number(std::string_view text) const;
    std::optional<bool> boolean(std::string_view text) const;
    // Counts one more item of a kind against its bound; false (and failed) past it.
    bool count(size_t& counter, size_t bound, const char* what);
    // An xs:dateTime text (parseDateTime); nothing when absent or malformed, and nothing with the
    // reader failed when it names a moment the clock can't hold.
    std::optional<std::chrono::system_clock::time_point> dateTime(std::string_view text);

    bool failed() const { return !m_why.empty(); }
    const std::string& why() const { return m_why; }
    void fail(const std::string& why) {
        if (m_why.empty()) m_why = why;
    }

private:
    std::string bounded(std::string_view s, size_t bound, const char* what);
    const Limits& m_limits;
    std::string m_why;
};

// The moment of a calendar date and time of day (the second may have a fraction; 60 is a leap
// second) at `offsetMinutes` east of UTC. Nothing when a field is outside its range or the moment
// is one the system clock can't hold (it counts nanoseconds: from 1677 to 2262).
std::optional<std::chrono::system_clock::time_point> utcTime(int64_t year, int64_t month, int64_t day, int64_t hour,
                                                             int64_t minute, double second, int64_t offsetMinutes = 0);
// `t` moved by `by`; nothing when the clock can't hold the result.
std::optional<std::chrono::system_clock::time_point> shifted(std::chrono::system_clock::time_point t,
                                                             std::chrono::milliseconds by);

// How an xs:dateTime text reads: its moment, or nothing (malformed, or with `beyondClock` a
// well-formed moment the clock can't hold).
struct DateTimeRead {
    std::optional<std::chrono::system_clock::time_point> time;
    bool beyondClock = false;
};
DateTimeRead readDateTime(std::string_view s);
// xs:dateTime to a time point (UTC; "Z", an offset or none, taken as UTC); nothing when malformed
// or beyond the clock.
std::optional<std::chrono::system_clock::time_point> parseDateTime(std::string_view s);
// A time point as xs:dateTime in UTC, whole seconds ("2024-05-01T10:00:00Z").
std::string formatDateTime(std::chrono::system_clock::time_point t);
// The same with milliseconds ("2024-05-01T10:00:00.123Z").
std::string formatDateTimeMs(std::chrono::system_clock::time_point t);
// xs:duration to milliseconds (days and times; years and months as 365 and 30 days).
std::optional<std::chrono::milliseconds> parseDuration(std::string_view s);
// Milliseconds as xs:duration ("PT1.5S", "PT60S").
std::string formatDuration(std::chrono::milliseconds d);
// A number for a request, without locale ("0.5", "-1").
std::string formatNumber(double v);

}  // namespace onvif::xml
