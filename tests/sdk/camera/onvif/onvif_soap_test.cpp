// The ONVIF client's byte-level pieces: the WS-Security password digest (checked against Python's
// hashlib and base64), the UsernameToken it goes in, reading answers within their bounds (size,
// depth, text lengths, counts), faults, xs:dateTime and xs:duration, and WS-Discovery answers.
#include "sdk/camera/onvif/SoapXml.h"
#include "sdk/camera/onvif/WsDiscovery.h"
#include "sdk/camera/onvif/WsSecurity.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <thread>

using namespace onvif;
using namespace std::chrono_literals;

namespace {

// Sixteen fixed bytes, 0 through 15, so the digest and the Nonce element can be checked against
// fixed expected strings.
std::string nonce16() {
    std::string n;
    for (int i = 0; i < 16; ++i) n += char(i);
    return n;
}

}  // namespace

// The digest is computed over the raw nonce bytes, then the Created text exactly as written, then
// the password bytes, so the Created text must be the same string the UsernameToken carries.
TEST(WsSecurity, DigestIsBase64OfSha1OfNonceCreatedAndPassword) {
    // Expected values from Python: base64(sha1(bytes(range(16)) + created + password)).
    EXPECT_EQ(wsse::passwordDigest(nonce16(), "2024-05-01T10:00:00.000Z", "p\xc3\xa4ssword"), "2Gu82g0TdQZR59OmPneTE4mKeaX=");
    EXPECT_EQ(wsse::base64(nonce16()), "AAECAwQFBgcICQoLDA0ODw==");
    // Base64 padding: empty input gives empty output, one byte ends in two '=' and two bytes end
    // in one, covering each remainder of the length modulo three.
    EXPECT_EQ(wsse::base64(""), "");
    EXPECT_EQ(wsse::base64("f"), "Zg==");
    EXPECT_EQ(wsse::base64("fo"), "Zm8=");
}

TEST(WsSecurity, UsernameTokenCarriesTheDigestNotThePassword) {
    const auto created = xml::parseDateTime("2024-05-01T10:00:00Z").value();
    // The user name carries '<' and the password '&', so the header has to escape them to load as
    // XML at all; the password must not appear in plain text anywhere in it.
    const std::string header = wsse::usernameToken("ad<min", "s3cret&pw", created, nonce16());
    EXPECT_EQ(header.find("s3cret"), std::string::npos);
    pugi::xml_document doc;
    // The header is a fragment; wrapping it gives pugixml one root to load, and xml::path then
    // walks Security and UsernameToken from that root by local name.
    const std::string wrapped = "<h xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">" + header + "</h>";
    ASSERT_TRUE(doc.load_string(wrapped.c_str()));
    pugi::xml_node tok = xml::path(doc.document_element(), {"Security", "UsernameToken"});
    EXPECT_STREQ(xml::child(tok, "Username").child_value(), "ad<min");
    // Created was parsed without a fraction yet is written with milliseconds, and this is the same
    // text the digest below is computed over.
    EXPECT_STREQ(xml::child(tok, "Created").child_value(), "2024-05-01T10:00:00.000Z");
    EXPECT_STREQ(xml::child(tok, "Nonce").child_value(), "AAECAwQFBgcICQoLDA0ODw==");
    EXPECT_EQ(std::string(xml::child(tok, "Password").child_value()),
              wsse::passwordDigest(nonce16(), "2024-05-01T10:00:00.000Z", "s3cret&pw"));
    EXPECT_NE(std::string(xml::attribute(xml::child(tok, "Password"), "Type").value()).find("#PasswordDigest"),
              std::string::npos);
}

// A nonce is sixteen fresh bytes every time, whatever thread asks.
TEST(WsSecurity, NoncesAreSixteenFreshBytes) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        std::string n;
        // Each nonce comes from a new thread; eight distinct entries in the set show no two calls
        // gave the same bytes.
        std::thread([&n] { n = wsse::newNonce(); }).join();
        EXPECT_EQ(n.size(), 16u);
        seen.insert(n);
    }
    EXPECT_EQ(seen.size(), 8u);
}

TEST(SoapXml, ReadsAnswersWithAnyPrefix) {
    const std::string text =
        "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:x=\"urn:x\"><env:Body>"
        "<x:GetThingResponse><x:Name>  Front door </x:Name></x:GetThingResponse></env:Body></env:Envelope>";
    xml::Answer a;
    // parseEnvelope returns an error that tests false on success, and fills the Answer's body,
    // header and fault.
    ASSERT_FALSE(xml::parseEnvelope(text, Limits{}, a));
    EXPECT_FALSE(a.fault);
    Limits l;
    xml::Reader r(l);
    // Elements are found by local name whatever the prefix (env, x), and Reader::text trims
    // surrounding spaces, so "  Front door " reads as "Front door".
    EXPECT_EQ(r.text(xml::path(a.body, {"GetThingResponse", "Name"})), "Front door");
}

TEST(SoapXml, FaultCodesAndReason) {
    const std::string text =
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:ter=\"http://www.onvif.org/ver10/error\">"
        "<s:Body><s:Fault><s:Code><s:Value>s:Sender</s:Value><s:Subcode><s:Value>ter:NotAuthorized</s:Value></s:Subcode>"
        "</s:Code><s:Reason><s:Text xml:lang=\"en\">Sender not authorized</s:Text></s:Reason></s:Fault></s:Body></s:Envelope>";
    xml::Answer a;
    ASSERT_FALSE(xml::parseEnvelope(text, Limits{}, a));
    ASSERT_TRUE(a.fault);
    // has matches the subcode's local name, without its "ter:" prefix.
    EXPECT_TRUE(a.fault->has("NotAuthorized"));
    EXPECT_FALSE(a.fault->has("ActionNotSupported"));
    // describe joins the code value and the subcode value with '/', then adds ": " and the reason
    // text, keeping the prefixes as the camera wrote them.
    EXPECT_EQ(a.fault->describe(), "s:Sender/ter:NotAuthorized: Sender not authorized");
}

TEST(SoapXml, AnAnswerReadAgainIntoTheSameKeepsNothingOfTheLast) {
    const std::string fault =
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Header><h/></s:Header><s:Body><s:Fault>"
        "<s:Code><s:Value>s:Sender</s:Value></s:Code></s:Fault></s:Body></s:Envelope>";
    const std::string answer =
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body><x:Done xmlns:x=\"urn:x\"/></s:Body>"
        "</s:Envelope>";
    xml::Answer a;
    ASSERT_FALSE(xml::parseEnvelope(fault, Limits{}, a));
    ASSERT_TRUE(a.fault);
    // The second parse into the same Answer must reset fault, header and body: the first answer
    // had a Header and a SOAP Fault, the second has neither.
    ASSERT_FALSE(xml::parseEnvelope(answer, Limits{}, a));
    EXPECT_FALSE(a.fault);
    EXPECT_FALSE(a.header);
    EXPECT_TRUE(xml::child(a.body, "Done"));
}

// One refused answer: name becomes the test's suffix through the lambda in the instantiation, and
// code is the ErrorCode expected.
struct BadAnswerCase {
    const char* name;
    std::string text;
    ErrorCode code;
};

class SoapXmlRefuses : public ::testing::TestWithParam<BadAnswerCase> {};

TEST_P(SoapXmlRefuses, WithAClearError) {
    Limits l;
    // Tight bounds, so the cases below cross them with short texts.
    l.maxAnswerBytes = 4096;
    l.maxDepth = 12;
    xml::Answer a;
    const auto e = xml::parseEnvelope(GetParam().text, l, a);
    EXPECT_EQ(e.code, GetParam().code) << e.message;
}

// An envelope with depth empty elements nested inside Body; its element depth is depth plus two.
std::string nested(int depth) {
    std::string s = "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>";
    for (int i = 0; i < depth; ++i) s += "<a>";
    for (int i = 0; i < depth; ++i) s += "</a>";
    return s + "</s:Body></s:Envelope>";
}

// too_deep is 22 levels against 12; too_large is the small nested(2) envelope padded with 5000
// spaces, past 4096 bytes; truncated cuts nested(3) at 90 characters, inside its last closing
// </a>, before Body and Envelope close.
INSTANTIATE_TEST_SUITE_P(
    Answers, SoapXmlRefuses,
    ::testing::Values(BadAnswerCase{"html", "<html><body>Welcome</body></html>", ErrorCode::NotOnvif},
                      BadAnswerCase{"not_xml", "HTTP says hello", ErrorCode::NotOnvif},
                      BadAnswerCase{"empty", "", ErrorCode::NotOnvif},
                      BadAnswerCase{"no_body", "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"/>",
                                    ErrorCode::NotOnvif},
                      BadAnswerCase{"too_deep", nested(20), ErrorCode::BadAnswer},
                      BadAnswerCase{"too_large", nested(2) + std::string(5000, ' '), ErrorCode::TooLarge},
                      BadAnswerCase{"truncated", nested(3).substr(0, 90), ErrorCode::NotOnvif}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SoapXml, DeepButWithinTheBoundIsRead) {
    Limits l;
    l.maxDepth = 12;
    xml::Answer a;
    EXPECT_FALSE(xml::parseEnvelope(nested(9), l, a));  // Envelope, Body and nine levels: 11
}

TEST(SoapXml, EntitiesOfADoctypeAreNotExpanded) {
    const std::string text =
        "<!DOCTYPE s:Envelope [<!ENTITY big \"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\">]>"
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body><x>&big;&big;</x></s:Body></s:Envelope>";
    xml::Answer a;
    ASSERT_FALSE(xml::parseEnvelope(text, Limits{}, a));
    // The entity is declared, yet its text must not show up in x, so entity references add nothing
    // to the text that is read.
    EXPECT_EQ(std::string(xml::child(a.body, "x").child_value()).find("AAAA"), std::string::npos);
}

TEST(SoapXml, ReaderHoldsTextsAndCountsToTheirBounds) {
    Limits l;
    l.maxString = 8;
    l.maxUri = 16;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<r><short>12345678</short><long>123456789</long><u>rtsp://a/12345678</u></r>"));
    xml::Reader r(l);
    // Bounds are inclusive: eight characters pass maxString 8, and the nine of "long" do not.
    EXPECT_EQ(r.childText(doc.child("r"), "short"), "12345678");
    EXPECT_FALSE(r.failed());
    // A text over its bound reads as empty and marks the reader failed; the fresh readers r2 and
    // r3 start unfailed for the next checks.
    EXPECT_EQ(r.uri(doc.child("r").child("u")), "");
    EXPECT_TRUE(r.failed());  // 17 characters
    xml::Reader r2(l);
    EXPECT_EQ(r2.childText(doc.child("r"), "long"), "");
    EXPECT_TRUE(r2.failed());
    xml::Reader r3(l);
    size_t n = 0;
    // count raises n by one while it stays within 2; the third call would make 3, so it returns
    // false and fails the reader.
    EXPECT_TRUE(r3.count(n, 2, "things"));
    EXPECT_TRUE(r3.count(n, 2, "things"));
    EXPECT_FALSE(r3.count(n, 2, "things"));
    EXPECT_TRUE(r3.failed());
}

TEST(SoapXml, DateTimes) {
    using namespace std::chrono;
    const auto t = xml::parseDateTime("2024-05-01T10:00:00Z");
    ASSERT_TRUE(t);
    // 1714557600 seconds since 1970 is 2024-05-01T10:00:00Z.
    EXPECT_EQ(duration_cast<seconds>(t->time_since_epoch()).count(), 1714557600);
    // An offset is subtracted to reach UTC (12:00+02:00 is 10:00Z), and a time without a zone is
    // read as UTC.
    EXPECT_EQ(xml::parseDateTime("2024-05-01T12:00:00+02:00"), t);
    EXPECT_EQ(xml::parseDateTime("2024-05-01T10:00:00"), t);
    EXPECT_EQ(*xml::parseDateTime("2024-05-01T10:00:00.250Z") - *t, 250ms);
    // formatDateTime leaves out the fraction, while formatDateTimeMs always writes three digits,
    // so 7 ms is ".007".
    EXPECT_EQ(xml::formatDateTime(*t), "2024-05-01T10:00:00Z");
    EXPECT_EQ(xml::formatDateTimeMs(*t + 7ms), "2024-05-01T10:00:00.007Z");
    // Refused: empty text, month 13, words, a one-digit offset and a date without a time.
    for (const char* bad : {"", "2024-13-01T10:00:00Z", "yesterday", "2024-05-01T10:00:00+2", "2024-05-01"})
        EXPECT_FALSE(xml::parseDateTime(bad)) << bad;
}

// The system clock counts nanoseconds in 64 bits: from 1677-09-21T00:12:43.145Z to
// 2262-04-11T23:47:16.854Z. A camera's time outside that (any year to 9999 reads as a date) is
// refused, never converted; within it, to the millisecond at both ends, it is read.
TEST(SoapXml, DateTimesTheClockCantHoldAreRefused) {
    using namespace std::chrono;
    // One case: the text and, when it must be read, its milliseconds since 1970; nullopt means it
    // is refused.
    struct Case {
        const char* text;
        std::optional<int64_t> ms;  // since 1970, when read
    };
    // The ends are int64 nanoseconds cut to milliseconds, ±9223372036854; offsets are applied
    // before the range check, so 23:00-01:00 on the 11th lies past the top and 01:00+00:30 on the
    // 21st lies within the bottom.
    const Case cases[] = {
        {"2262-04-11T23:47:16.854Z", 9223372036854},
        {"2262-04-11T23:47:16.855Z", std::nullopt},
        {"2262-04-11T23:47:17Z", std::nullopt},
        {"2262-04-11T23:00:00-01:00", std::nullopt},  // 2262-04-12T00:00Z
        {"2263-01-01T00:00:00Z", std::nullopt},
        {"9999-12-31T23:59:59Z", std::nullopt},
        {"1677-09-21T00:12:43.146Z", -9223372036854},
        {"1677-09-21T00:12:43.145Z", std::nullopt},
        {"1677-09-21T00:30:00+00:30", std::nullopt},  // 00:00Z
        {"1677-09-21T01:00:00+00:30", -9223371000000},  // 00:30Z
        {"1000-06-15T12:00:00Z", std::nullopt},
        {"0000-01-01T00:00:00Z", std::nullopt},
        {"1970-01-01T00:00:00Z", 0},
        {"2024-02-30T00:00:00Z", 1709251200000},  // read as 1 March, as the calendar rolls over
    };
    for (const auto& c : cases) {
        const auto t = xml::parseDateTime(c.text);
        // ASSERT stops at the first case whose readability differs, before *c.ms is dereferenced.
        ASSERT_EQ(t.has_value(), c.ms.has_value()) << c.text;
        if (t) {
            EXPECT_EQ(duration_cast<milliseconds>(t->time_since_epoch()).count(), *c.ms) << c.text;
        }
        // Refused for the clock, not for its form: a reader of an answer fails on it.
        Limits l;
        xml::Reader r(l);
        // Reader::dateTime fails the reader only for a well-formed time outside the clock's range;
        // the malformed text at the end returns nothing without failing it.
        EXPECT_EQ(r.dateTime(c.text).has_value(), c.ms.has_value()) << c.text;
        EXPECT_EQ(r.failed(), !c.ms.has_value()) << c.text;
    }
    Limits l;
    xml::Reader r(l);
    EXPECT_FALSE(r.dateTime("yesterday"));
    EXPECT_FALSE(r.failed()) << "a malformed time is no bound broken";
}

TEST(SoapXml, MomentsMovedPastTheClockAreNothing) {
    using namespace std::chrono;
    const auto top = time_point_cast<system_clock::duration>(system_clock::time_point::max());
    const auto bottom = system_clock::time_point::min();
    const auto now = system_clock::now();
    // shifted returns an optional time point: the sum when it fits the clock, nothing when it
    // would pass either end.
    EXPECT_EQ(xml::shifted(now, 1500ms), now + 1500ms);
    EXPECT_EQ(xml::shifted(top, -1ms), top - 1ms);
    EXPECT_FALSE(xml::shifted(top, 1ms));
    EXPECT_FALSE(xml::shifted(bottom, -1ms));
    // Three hundred years from now lies beyond 2262.
    EXPECT_FALSE(xml::shifted(now, hours(24 * 365 * 300)));
    // The extreme millisecond counts overflow when turned into the clock's nanoseconds, so they
    // are refused as well.
    EXPECT_FALSE(xml::shifted(now, milliseconds::max()));
    EXPECT_FALSE(xml::shifted(now, milliseconds::min()));
}

TEST(SoapXml, Durations) {
    EXPECT_EQ(xml::parseDuration("PT60S"), 60000ms);
    EXPECT_EQ(xml::parseDuration("PT1M30S"), 90000ms);
    EXPECT_EQ(xml::parseDuration("PT0.5S"), 500ms);
    // P1DT1H is 86400000 plus 3600000 ms.
    EXPECT_EQ(xml::parseDuration("P1DT1H"), 90000000ms);
    EXPECT_EQ(xml::parseDuration("-PT5S"), -5000ms);
    // Refused: missing parts, no P, an unknown designator X, hours before T, a sign after P, NaN
    // and infinity in any spelling, and a day count too large for a double (1e400).
    for (const char* bad : {"", "P", "PT", "60", "PT5X", "P1H", "PT-5S", "PTnanS", "PTNaNS", "P1DTnanS", "PTinfS",
                            "PTinfinityS", "P1e400D"}) {
        EXPECT_FALSE(xml::parseDuration(bad)) << bad;
    }
    EXPECT_EQ(xml::formatDuration(60000ms), "PT60S");
    // A fractional second is written with three digits.
    EXPECT_EQ(xml::formatDuration(1500ms), "PT1.500S");
    EXPECT_EQ(xml::formatNumber(0.5), "0.5");
    EXPECT_EQ(xml::formatNumber(-1), "-1");
    // A small negative value rounds to "0", with no minus sign.
    EXPECT_EQ(xml::formatNumber(-0.00001), "0");
}

namespace {

// Builds a ProbeMatches envelope whose RelatesTo header names the probe it answers.
std::string probeMatches(const std::string& relatesTo, const std::string& matches) {
    return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">"
           "<s:Header><a:RelatesTo>" +
           relatesTo + "</a:RelatesTo></s:Header><s:Body><d:ProbeMatches>" + matches + "</d:ProbeMatches></s:Body></s:Envelope>";
}

// One ProbeMatch: endpoint urn:uuid:<uuid>, the video-transmitter type, a name scope with an
// encoded space, a hardware scope and the given XAddrs list.
std::string match(const std::string& uuid, const std::string& xaddrs) {
    return "<d:ProbeMatch><a:EndpointReference><a:Address>urn:uuid:" + uuid +
           "</a:Address></a:EndpointReference><d:Types>dn:NetworkVideoTransmitter</d:Types>"
           "<d:Scopes>onvif://www.onvif.org/name/Front%20door onvif://www.onvif.org/hardware/TC-1</d:Scopes>"
           "<d:XAddrs>" + xaddrs + "</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch>";
}

}  // namespace

TEST(WsDiscovery, ProbeAsksForVideoTransmitters) {
    pugi::xml_document doc;
    // probeMessage takes the message ID that answers must later relate to.
    ASSERT_TRUE(doc.load_string(discovery::probeMessage("urn:uuid:1").c_str()));
    pugi::xml_node env = doc.document_element();
    EXPECT_STREQ(xml::path(env, {"Header", "MessageID"}).child_value(), "urn:uuid:1");
    EXPECT_STREQ(xml::path(env, {"Header", "Action"}).child_value(), "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe");
    pugi::xml_node types = xml::path(env, {"Body", "Probe", "Types"});
    EXPECT_STREQ(types.child_value(), "dn:NetworkVideoTransmitter");
    // namespaceOf resolves the "dn" prefix of a QName text against the declarations in scope at
    // that node.
    EXPECT_EQ(xml::namespaceOf(types, "dn:NetworkVideoTransmitter"), "http://www.onvif.org/ver10/network/wsdl");
}

TEST(WsDiscovery, ReadsTheMatchesOfItsOwnProbeOnly) {
    Limits l;
    const auto ok = discovery::readProbeMatches(
        probeMatches("urn:uuid:1", match("a", "http://10.0.0.5/onvif/device_service http://[fe80::1]/onvif/device_service") +
                                       match("b", "ftp://nowhere")),
        "urn:uuid:1", l);
    ASSERT_TRUE(ok.ok()) << ok.error.message;
    // Match "b" offers only an ftp address and is dropped; "a" keeps both of its HTTP addresses,
    // the IPv6 one included.
    ASSERT_EQ(ok.value.size(), 1u);  // "b" has no HTTP address
    const auto& d = ok.value[0];
    EXPECT_EQ(d.endpoint, "urn:uuid:a");
    ASSERT_EQ(d.xaddrs.size(), 2u);
    EXPECT_EQ(d.xaddrs[0], "http://10.0.0.5/onvif/device_service");
    // The name scope's "%20" reads as a space.
    EXPECT_EQ(d.name, "Front door");
    EXPECT_EQ(d.hardware, "TC-1");
    ASSERT_EQ(d.types.size(), 1u);
    // Types are given as {namespace}local, with the prefix resolved.
    EXPECT_EQ(d.types[0], "{http://www.onvif.org/ver10/network/wsdl}NetworkVideoTransmitter");

    // An answer relating to another message ID is refused as not ONVIF.
    EXPECT_EQ(discovery::readProbeMatches(probeMatches("urn:uuid:2", match("a", "http://x/")), "urn:uuid:1", l).error.code,
              ErrorCode::NotOnvif);
    std::string many;
    for (int i = 0; i < 5; ++i) many += match(std::to_string(i), "http://x/");
    l.maxDiscoveryAnswers = 4;
    // Five matches against a bound of four fail the whole answer rather than keeping the first
    // four.
    EXPECT_EQ(discovery::readProbeMatches(probeMatches("urn:uuid:1", many), "urn:uuid:1", l).error.code, ErrorCode::BadAnswer);
}
