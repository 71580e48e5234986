// devsim::Device: a simulated DVR/NVR that speaks the recorder's side of the command protocol on
// TCP (control, auxiliary and live connections) and answers the LAN search on UDP.
//
// Tests start it in-process:
//     devsim::Settings s;             // users, channels, flags, recordings, faults, ...
//     devsim::Device dev(s);
//     ASSERT_TRUE(dev.start()) << dev.error();
//     ... connect to 127.0.0.1:dev.port() ...
//     dev.wait_for_command(0x11, 1, 2s);  // every request received is recorded
//
// Several devices may run in one process, each on its own OS-chosen port. Video is a pre-encoded
// H.264 loop per picture size and channel label, shared process-wide, so many channels cost
// little CPU.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/devsim/Wire.h"

namespace devsim {

struct VideoLoop;

// Command codes of the protocol, as the recorder sees them.
namespace cmd {
constexpr uint8_t kLiveStream = 0x11;   // live start/stop (48/64 bytes) and zero channel (32 bytes)
constexpr uint8_t kPtz = 0x12;
constexpr uint8_t kTalk = 0x1d;         // talk start/stop, talk audio; device audio packets
constexpr uint8_t kSetDate = 0x24;
constexpr uint8_t kAlarmSubscribe = 0x68;
constexpr uint8_t kAlarm = 0x69;
constexpr uint8_t kRemoteKey = 0x99;
constexpr uint8_t kHeartbeat = 0xa1;
constexpr uint8_t kConfigQuery = 0xa3;
constexpr uint8_t kAttributeQuery = 0xa4;
constexpr uint8_t kRecordSearch = 0xa5;
constexpr uint8_t kUserLimit = 0xa6;
constexpr uint8_t kLoginAnswer = 0xb0;
constexpr uint8_t kHeartbeatAnswer = 0xb1;
constexpr uint8_t kConfigRecord = 0xb3;
constexpr uint8_t kAttributeAnswer = 0xb4;
constexpr uint8_t kUserLimitAnswer = 0xb5;
constexpr uint8_t kRecordList = 0xb6;
constexpr uint8_t kFileData = 0xbb;
constexpr uint8_t kLiveData = 0xbc;
constexpr uint8_t kTalkAnswer = 0xc0;    // answer to talk start; also the phone's audio on/off
constexpr uint8_t kConfigWrite = 0xc1;
constexpr uint8_t kPlayFile = 0xc2;
constexpr uint8_t kStopFile = 0xc9;
constexpr uint8_t kSeekFile = 0xca;
constexpr uint8_t kDownloadFile = 0xcb;
constexpr uint8_t kPauseFile = 0xcc;
constexpr uint8_t kLogin = 0xd2;
constexpr uint8_t kRegister = 0xf1;
constexpr uint8_t kJson = 0xf5;
} // namespace cmd

struct User {
    std::string name;
    std::string password;
    bool locked = false;            // refused with reason 4
    bool already_logged_in = false; // refused with reason 3
};

// A login answer forced regardless of the user checks.
enum class LoginAnswer {
    Accept,
    WrongPassword,        // result 1, reason 0
    NoSuchUser,           // result 1, reason 1
    AlreadyLoggedIn,      // result 1, reason 3
    AlreadyLoggedIn3,     // result 3
    Locked,               // result 1, reason 4
    ChallengeWithoutText, // result 1, reason 127, no payload (to the probe)
    ChallengeAgain,       // result 1, reason 127 with a new text, to the challenge login itself
    UnknownReason,        // result 1, reason 2 (the client is left waiting)
};

// One recorded file of a channel.
struct Recording {
    int channel = 1;
    CivilTime start;
    CivilTime end;
    uint8_t kind = 1; // DirInfo byte 0
};

// Files of a day: files_per_channel files of duration_s seconds on every channel, the first
// starting at first (its date and time), each next one gap_s seconds after the previous end.
std::vector<Recording> make_recordings(const CivilTime& first, int channels, int files_per_channel,
                                       int duration_s, int gap_s);
// A whole day as `devsim --recordings DAY` records it: a ten-minute file every half hour from
// 00:00 (48 files) on every channel.
std::vector<Recording> day_recordings(const CivilTime& day, int channels);
// One file of `seconds` from `start` on every channel (it may run into the next day), in place of
// the files of those channels that it overlaps (`devsim --recording`).
void add_recording(std::vector<Recording>& recordings, const CivilTime& start, int seconds, int channels);

// Raw: a connection to raw_port() (see Settings::raw_stream), not the protocol's.
enum class Role { Unknown, Control, Live, Aux, Raw };

// Fault modes for tests. Codes are the request command codes.
struct Faults {
    std::set<uint8_t> silent;           // received and recorded, never answered or acted upon
    std::set<uint8_t> drop;             // the device closes the connection on receiving them
    std::map<uint8_t, int> late_ms;     // answered (and acted upon) this many ms late
    bool garbage_in_streams = false;    // junk bytes between media frames
    bool crc_tags = false;              // media frames carry the 0x88 CRC-32 tag
    int download_stall_after = 0;       // a download sends this many frames, then nothing more
                                        // (the connection stays open); 0 = off
    int split_answers_ms = 0;           // answers go out in two writes this many ms apart, cut
                                        // inside the header's length field
    std::set<std::string> silent_json;  // JSON requests ("Name/OperateType") recorded, never answered
};

struct Settings {
    std::vector<User> users{{"admin", "123456"}};
    int channels = 4;                 // 1..64
    uint8_t device_type = 0;          // login answer byte 12
    bool single_connection = false;   // login answer byte 3 = 0x60; media on the control connection
    bool confirms_registrations = false; // login answer byte 9 = 8; 0xf1 answered
    bool challenge_login = false;     // the probe is answered with a challenge
    std::optional<LoginAnswer> force_login; // overrides the user checks
    std::string challenge_authority = "1"; // the authorityType in the challenge text
    bool one_login_per_user = false;  // a user with a session elsewhere is refused (reason 3)

    // Video: main and sub stream sizes (multiples of 8), rate, key-frame interval, loop length.
    int main_width = 640, main_height = 480;
    int sub_width = 320, sub_height = 240;
    int fps = 25;
    int gop = 25;
    int loop_frames = 50;
    bool audio = true;                // one 320-byte A-law frame with every live video frame
    bool label_channels = true;       // each channel's picture shows its number (one loop each)
    size_t max_piece = 8192;          // media payload is cut into packets of 64..max_piece bytes;
                                      // a tick's last piece may wait for the next tick, except
                                      // for a live stream's first frame, which goes out whole
                                      // (at most 8192 on a single-connection device, whose media
                                      // shares the control connection's 10,240-byte packets)
    bool wide_size_tag = false;       // video frames carry 0x81 then 0x82 (16-bit size / 8)
                                      // instead of 0x80 then 0x81

    // Latency measurements. stamp_pictures: live pictures are encoded as they go out, each
    // showing the moment it was made (the clock of Stamp.h along its bottom, over the loop's
    // pattern), instead of coming from the pre-encoded loop, and each goes out whole at its tick
    // (in packets of random sizes, none held back for the next tick). raw_stream: another TCP port
    // (raw_port()) where every connection gets a stream of such stamped pictures of its own (the
    // main size, channel 1's label) as raw H.264, each access unit at the live streams' tick
    // followed by an access unit delimiter, for readers that don't speak the protocol (FFmpeg's,
    // reading tcp://). bunch_frames: a link that bunches frames: after a
    // stream's first frame, its frames (live and raw) are held back and sent this many at a time
    // (0 or 1: each at its tick).
    bool stamp_pictures = false;
    bool raw_stream = false;
    int bunch_frames = 0;

    // Recordings.
    std::vector<Recording> recordings;
    int page_size = 16;               // files per record-list answer
    uint32_t file_bytes_per_second = 64000; // file length unit = bytes at this rate
    double playback_speed = 16;       // file seconds sent per wall second at most: a file goes out
                                      // ahead of its pace, as fast as that, and the player holds
                                      // it back with pauses (0xcc) while it has enough queued
    int download_max_frames = 0;      // 0 = every frame of the file; else spread over the span

    // Talk and alarms.
    bool refuse_talk = false;
    bool alarms_only_subscribed = false; // push_alarm() skips sessions not subscribed to the type

    // Configuration.
    std::string version_text = "V4.0.2 build 150307";
    uint8_t audio_in_caps = 1;
    uint8_t alarm_in_caps = 4;
    CivilTime build_date{2015, 3, 7};
    bool push_ability = true;
    bool zero_ability = true;
    bool push_enabled = false;

    // Network.
    std::string bind_address = "127.0.0.1";
    uint16_t port = 0;                // 0 = the OS chooses
    bool lan_search = true;
    std::string lan_bind_address = "127.0.0.1";
    uint16_t lan_port = 0;            // the recorder's real port is 6060; 0 = the OS chooses

    // Time limits and bounds.
    int idle_timeout_ms = 0;          // control and unbound connections closed after this much
                                      // silence; 0 = never
    int max_connections = 256;
    uint32_t max_request_payload = 1 << 20; // larger requests close the connection
    size_t send_queue_limit = 4 << 20;      // media is held back while this much is queued
    int tick_ms = 0;                  // media tick; 0 = 1000 / fps
    bool first_frame_at_once = false; // a live start sends its first (key) frame at once instead
                                      // of on the next tick (or, when the channel's connection
                                      // registers after the start, at its registration)
    size_t max_recorded = 100000;     // the record keeps at most this many requests (oldest go)

    Faults faults;
};

// One request as received.
struct Command {
    int connection = 0; // running number of the connection on this device, from 1
    Role role = Role::Unknown;
    uint8_t code = 0;
    Header header{};
    std::vector<uint8_t> payload;
};

// One talk frame received (0x1d with a payload), checked.
struct TalkFrame {
    std::vector<uint8_t> bytes;
    bool well_formed = false; // magic, type 0xf0, lengths, trailer, header checksum, audio tag
    bool crc_ok = false;      // tag 0x88 of type 2 matches the payload's CRC-32
    bool during_talk = false; // a talk was open when it arrived
};

class Device {
public:
    explicit Device(Settings settings = {});
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    bool start();   // binds and starts the threads; false with error() on failure
    void stop();    // closes every connection and joins every thread
    std::string error() const;
    uint16_t port() const { return m_port; }
    uint16_t lan_port() const { return m_lan_port; }
    uint16_t raw_port() const { return m_raw_port; } // 0 without Settings::raw_stream

    // The record of requests. A request is recorded as it arrives, before it is answered;
    // wait_for_command returns once the device has acted on (or, by a fault, dropped) the
    // count-th request of that code, so the device's state already shows it.
    std::vector<Command> commands() const;
    std::vector<Command> commands(uint8_t code) const;
    size_t count(uint8_t code) const;
    bool wait_for_command(uint8_t code, size_t count, std::chrono::milliseconds timeout) const;
    void clear_commands();
    std::vector<TalkFrame> talk_frames() const;
    size_t protocol_errors() const; // bad registrations, oversize requests, malformed logins
    std::string last_protocol_error() const;

    // State.
    size_t sessions() const;                  // logged-in control connections
    size_t connections() const;               // open TCP connections
    std::map<int, int> live_streams() const;  // channel -> 0 main / 1 sub, over all sessions
    bool zero_channel_on() const;
    std::optional<std::pair<int, int>> zero_channel_params() const; // the mosaic parameters
    bool playing_file() const;                // a playback is running (not finished)
    bool downloading() const;
    bool talk_open() const;
    std::set<int> alarm_subscriptions() const;
    std::optional<CivilTime> clock_set() const; // the last 0x24 date
    bool push_enabled() const;
    // Per channel: motion, video loss, video masking, local alarm cloud-storage switches.
    std::vector<std::array<int, 4>> cloud_storage() const;
    // The binary configuration record set of that type and sub type as stored now (made on first use).
    std::vector<uint8_t> config_records(uint8_t type, uint8_t sub);

    // Control.
    int push_alarm(int type, uint32_t channel_mask); // 0x69 to every session; answers how many
                                                     // (see alarms_only_subscribed)
    // An alarm with any flag byte (header byte 8; 1 is a valid alarm) and payload, for malformed ones.
    int push_alarm_bytes(int type, const std::vector<uint8_t>& payload, uint8_t flag = 1);
    int push_raw(Role role, const std::vector<uint8_t>& bytes); // arbitrary bytes to every such connection
    int send_garbage(Role role, size_t n);
    int send_oversize(Role role, uint32_t declared_payload, size_t actual_payload);
    int drop_connections(Role role);
    void set_stall(bool stalled); // streams stop flowing while the connections stay open
    void set_faults(const Faults& faults);
    void set_recordings(const std::vector<Recording>& recordings);
    void set_force_login(std::optional<LoginAnswer> answer);

private:
    struct Conn;
    struct Flow;
    struct Session;
    struct FileJob;

    // Lifecycle, connections and dispatch (Device.cpp).
    void accept_loop();
    void reader_loop(std::shared_ptr<Conn> c);
    void writer_loop(std::shared_ptr<Conn> c);
    void handle(const std::shared_ptr<Conn>& c, const Packet& p);
    void dispatch(const std::shared_ptr<Conn>& c, const Packet& p);
    void handle_control(const std::shared_ptr<Conn>& c, const Packet& p);
    void send_answer(const std::shared_ptr<Conn>& c, std::vector<uint8_t> bytes);
    void handle_lan();
    void close_conn(const std::shared_ptr<Conn>& c);
    void end_session_of(const std::shared_ptr<Conn>& c);
    // Takes the session controlled by c out of m_sessions (m_mu held); its other connections go
    // to to_close.
    void detach_session(const std::shared_ptr<Conn>& c, std::vector<std::shared_ptr<Conn>>& to_close);
    std::shared_ptr<Session> session_of(const std::shared_ptr<Conn>& c); // m_mu held
    // Command families.
    void handle_login(const std::shared_ptr<Conn>& c, const Packet& p);    // DeviceLogin.cpp
    void handle_register(const std::shared_ptr<Conn>& c, const Packet& p); // DeviceLogin.cpp
    void handle_live(const std::shared_ptr<Conn>& c, const Packet& p);     // DeviceLive.cpp
    std::shared_ptr<const VideoLoop> loop_for(int channel, int stream);    // DeviceLive.cpp
    void handle_search(const std::shared_ptr<Conn>& c, const Packet& p);   // DeviceRecords.cpp
    void handle_file(const std::shared_ptr<Conn>& c, const Packet& p);     // DeviceRecords.cpp
    void handle_talk(const std::shared_ptr<Conn>& c, const Packet& p);     // DeviceTalkAlarms.cpp
    void handle_alarm_subscribe(const std::shared_ptr<Conn>& c, const Packet& p); // DeviceTalkAlarms.cpp
    void handle_config(const std::shared_ptr<Conn>& c, const Packet& p);   // DeviceConfig.cpp
    void handle_json(const std::shared_ptr<Conn>& c, const Packet& p);     // DeviceConfig.cpp
    std::vector<uint8_t> config_set(uint8_t type, uint8_t sub);            // DeviceConfig.cpp, m_mu held
    // Media (DevicePump.cpp).
    void pump_loop();
    // One extra media tick now (a live start's first frame); the clock keeps its beat.
    void tick_now();
    void media_tick(int64_t tick);
    // The record of requests and what tests see (DeviceProbes.cpp).
    void record(const std::shared_ptr<Conn>& c, const Packet& p);
    void protocol_error(const std::string& what);
    std::vector<std::shared_ptr<Conn>> open_conns(Role role) const;
    Faults current_faults() const;

    Settings m_settings;
    Faults m_faults;                  // guarded by m_mu
    mutable std::mutex m_mu;          // connections, sessions, configuration, settings changes
    std::vector<std::shared_ptr<Conn>> m_conns;
    std::vector<std::shared_ptr<Session>> m_sessions;
    int m_next_conn = 1;
    uint32_t m_rng = 0x2545F491u;
    std::map<std::string, std::vector<uint8_t>> m_configs; // "type/sub" -> record set
    std::optional<CivilTime> m_clock;
    int64_t m_clock_offset = 0;
    bool m_push_enabled = false;
    std::vector<std::array<int, 4>> m_cloud; // per channel: MD, VL, VM, LA

    mutable std::mutex m_rec_mu;
    mutable std::condition_variable m_rec_cv;
    std::vector<Command> m_commands;
    std::map<uint8_t, size_t> m_handled; // requests acted upon, by code
    std::vector<TalkFrame> m_talk;
    size_t m_protocol_errors = 0;
    std::string m_last_protocol_error;

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stall{false};
    std::atomic<int> m_split_ms{0};
    std::string m_error;
    int m_listen_fd = -1;
    int m_udp_fd = -1;
    int m_raw_fd = -1;
    uint16_t m_raw_port = 0;
    std::map<int, std::shared_ptr<Flow>> m_raw_flows; // Role::Raw connections' streams by id, under m_mu
    int m_wake[2] = {-1, -1};
    uint16_t m_port = 0;
    uint16_t m_lan_port = 0;
    std::thread m_acceptor;
    std::thread m_pump;
    std::mutex m_pump_mu;
    std::condition_variable m_pump_cv;
    bool m_tick_now = false; // under m_pump_mu: a live start wants a tick at once
};

} // namespace devsim
