// Login (0xd2: the probe, then the plain or challenge login) and the registration of the
// auxiliary and live connections to a login (0xf1).
#include "tools/devsim/Device.h"

#include <algorithm>
#include <random>

#include <openssl/evp.h>

#include "tools/devsim/DeviceInternals.h"

namespace devsim {

using kry::get_le32;
using kry::put_le32;

namespace {

// Each of the n digits comes from the low four bits of one draw.
std::string hex_random(std::mt19937& rng, int n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) s += digits[rng() & 15];
    return s;
}

// Fails unless the digest call succeeds and yields exactly 16 bytes.
bool md5(const std::string& text, uint8_t out[16]) {
    unsigned int len = 0;
    return EVP_Digest(text.data(), text.size(), out, &len, EVP_md5(), nullptr) == 1 && len == 16;
}

} // namespace

// An empty payload is the probe; anything else is a login. force_login is copied under m_mu and,
// when set, overrides the user checks.
void Device::handle_login(const std::shared_ptr<Conn>& c, const Packet& p) {
    std::optional<LoginAnswer> forced;
    {
        std::lock_guard<std::mutex> l(m_mu);
        forced = m_settings.force_login;
    }
    // Result goes in byte 8 and reason in byte 9. When accept_fields is set or the result is 0,
    // the channel count goes in byte 10 and the login id at 16. An accepted answer then carries
    // reason 8 if confirms_registrations is set. Text is sent NUL-terminated.
    auto answer = [&](uint8_t result, uint8_t reason, const std::string& text = {}, bool accept_fields = false,
                      uint32_t login_id = 0) {
        Header h = make_header(cmd::kLoginAnswer);
        h[8] = result;
        h[9] = reason;
        if (accept_fields || result == 0) {
            if (m_settings.single_connection) h[3] = 0x60;
            if (result == 0 && m_settings.confirms_registrations) h[9] = 8;
            h[10] = uint8_t(int8_t(m_settings.channels));
            put_le32(h.data() + 16, login_id);
        }
        h[12] = m_settings.device_type;
        std::vector<uint8_t> payload(text.begin(), text.end());
        if (!text.empty()) payload.push_back(0);
        send_answer(c, packet_bytes(h, payload));
    };
    // Seeds mt19937 from m_rng and advances m_rng with the first draw, so the next challenge
    // differs. The 16 hex digits are kept on the connection for the digest check.
    auto challenge = [&] {
        {
            std::lock_guard<std::mutex> l(m_mu);
            std::mt19937 rng(m_rng);
            m_rng = rng();
            c->random = hex_random(rng, 16);
        }
        answer(1, 127, "random=" + c->random + "&&authorityType=" + m_settings.challenge_authority);
    };
    // Maps each refusal to a result and reason. Accept sends nothing.
    auto refuse = [&](LoginAnswer a) {
        switch (a) {
        case LoginAnswer::WrongPassword: answer(1, 0); break;
        case LoginAnswer::NoSuchUser: answer(1, 1); break;
        case LoginAnswer::AlreadyLoggedIn: answer(1, 3); break;
        case LoginAnswer::AlreadyLoggedIn3: answer(3, 0); break;
        case LoginAnswer::Locked: answer(1, 4); break;
        case LoginAnswer::ChallengeWithoutText: answer(1, 127); break;
        case LoginAnswer::ChallengeAgain: challenge(); break;
        case LoginAnswer::UnknownReason: answer(1, 2); break;
        case LoginAnswer::Accept: break;
        }
    };

    if (p.payload.empty()) { // the probe
        if (forced == LoginAnswer::ChallengeWithoutText) return answer(1, 127);
        if (m_settings.challenge_login) return challenge();
        // Without a challenge, the probe is accepted at once with login id 0.
        return answer(0, 0, {}, true, 0);
    }

    // The login itself: "user&&password", or "user&&" and the 16-byte digest.
    const bool digest_form = p.header[27] == 2;
    std::string user;
    std::string password;
    std::array<uint8_t, 16> digest{};
    const auto& pl = p.payload;
    if (digest_form) {
        // The digest form needs at least 18 bytes: the user, "&&" at size-18 and size-17, then 16
        // digest bytes. For example, "admin&&" plus 16 bytes is 23 bytes, and the user is "admin".
        if (pl.size() < 18 || pl[pl.size() - 18] != '&' || pl[pl.size() - 17] != '&') {
            protocol_error("malformed challenge login");
            return refuse(LoginAnswer::WrongPassword);
        }
        user.assign(pl.begin(), pl.end() - 18);
        std::copy(pl.end() - 16, pl.end(), digest.begin());
    } else {
        const std::string text(pl.begin(), pl.end());
        // Splits at the first "&&", so the password may itself contain "&&".
        const size_t amp = text.find("&&");
        if (amp == std::string::npos) {
            protocol_error("malformed plain login");
            return refuse(LoginAnswer::NoSuchUser);
        }
        user = text.substr(0, amp);
        password = text.substr(amp + 2);
    }
    // A forced answer other than Accept refuses whatever the credentials. A forced Accept skips
    // every user check.
    if (forced && *forced != LoginAnswer::Accept) {
        // A forced challenge without text answers the probe; the login itself then times out.
        if (*forced == LoginAnswer::ChallengeWithoutText) return answer(1, 127);
        return refuse(*forced);
    }
    if (!forced) {
        const User* u = nullptr;
        // With duplicate names the last matching user wins.
        for (auto& x : m_settings.users)
            if (x.name == user) u = &x;
        if (!u) return refuse(LoginAnswer::NoSuchUser);
        if (u->locked) return refuse(LoginAnswer::Locked);
        if (u->already_logged_in) return refuse(LoginAnswer::AlreadyLoggedIn);
        bool ok = false;
        if (digest_form) {
            uint8_t want[16];
            // The digest must equal MD5 of the user, then this connection's challenge, then the
            // password. It always fails when no challenge was issued on this connection.
            ok = !c->random.empty() && md5(user + c->random + u->password, want) &&
                 std::equal(digest.begin(), digest.end(), want);
        } else {
            // A device that asks for the challenge login refuses the plain one.
            ok = !m_settings.challenge_login && password == u->password;
        }
        if (!ok) return refuse(LoginAnswer::WrongPassword);
        // Refused only when another session of the same user has a different control connection.
        // The same connection passes, since its session is replaced below.
        if (m_settings.one_login_per_user) {
            bool busy = false;
            {
                std::lock_guard<std::mutex> l(m_mu);
                for (auto& s : m_sessions)
                    if (s->user == user && s->control.lock() != c) busy = true;
            }
            if (busy) return refuse(LoginAnswer::AlreadyLoggedIn);
        }
    }
    uint32_t login_id;
    std::vector<std::shared_ptr<Conn>> to_close;
    {
        std::lock_guard<std::mutex> l(m_mu);
        // A new login on the same connection replaces the previous one.
        detach_session(c, to_close);
        std::mt19937 rng(m_rng);
        // Draws until the id is non-zero and not used by any session.
        do {
            login_id = rng();
        } while (login_id == 0 || std::any_of(m_sessions.begin(), m_sessions.end(),
                                              [&](auto& s) { return s->login_id == login_id; }));
        m_rng = rng();
        auto s = std::make_shared<Session>();
        s->login_id = login_id;
        s->user = user;
        s->control = c;
        m_sessions.push_back(s);
        c->role = Role::Control;
        c->login_id = login_id;
    }
    // Connections gathered by detach_session are closed only after m_mu is released.
    for (auto& o : to_close) close_conn(o);
    answer(0, 0, {}, true, login_id);
}

// Header bytes 8..11 hold the login id, byte 12 the kind and byte 13 the channel. Kind 1 registers
// a live connection for a channel from 1 to channels, and kind 2 the aux connection. An unknown
// login, kind or channel counts a protocol error and closes the connection.
void Device::handle_register(const std::shared_ptr<Conn>& c, const Packet& p) {
    const uint32_t login_id = get_le32(p.header.data() + 8);
    const uint8_t kind = p.header[12];
    const int channel = p.header[13];
    bool ok = false;
    bool waitingStream = false;
    {
        std::lock_guard<std::mutex> l(m_mu);
        std::shared_ptr<Session> s;
        for (auto& x : m_sessions)
            if (x->login_id == login_id) s = x;
        if (s && kind == 1 && channel >= 1 && channel <= m_settings.channels) {
            // Replaces any earlier live connection for the channel.
            s->live_conns[channel] = c;
            c->role = Role::Live;
            c->channel = channel;
            c->login_id = login_id;
            ok = true;
            // The live start may have come first on the control connection (a client need not
            // wait for the registration's answer): its first frame goes out now.
            auto it = s->live.find(channel);
            waitingStream = it != s->live.end() && it->second.on && it->second.fresh;
        } else if (s && kind == 2) {
            s->aux = c;
            c->role = Role::Aux;
            c->login_id = login_id;
            ok = true;
        }
    }
    if (!ok) {
        protocol_error("registration refused");
        close_conn(c);
        return;
    }
    // An answer echoing bytes 8..13 is sent only when confirms_registrations is set; otherwise
    // registration is silent.
    if (m_settings.confirms_registrations) {
        Header h = make_header(cmd::kRegister);
        std::copy(p.header.begin() + 8, p.header.begin() + 14, h.begin() + 8);
        send_answer(c, packet_bytes(h));
    }
    if (waitingStream && m_settings.first_frame_at_once) tick_now();
}

} // namespace devsim
