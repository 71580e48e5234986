// A small HTTP/1.1 server for the simulated cloud service: one request per connection, answered
// with "Connection: close". Requests are bounded (header block 64 KB, body 1 MB); a request over
// the bounds or malformed is answered 400 and dropped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace cloudsim {

struct HttpRequest {
    std::string method;
    std::string target; // as sent: path and any query, still percent-encoded
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

struct HttpResponse {
    enum class Action {
        Answer,  // send status and body
        Hang,    // keep the connection open and never answer (until the server stops)
        Close,   // close the connection without an answer
    };
    Action action = Action::Answer;
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
};

class HttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    explicit HttpServer(Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on address:port (port 0: the OS chooses); false when it cannot.
    bool start(const std::string& address = "127.0.0.1", uint16_t port = 0);
    // Closes the listener, wakes hanging connections and joins every thread.
    void stop();
    uint16_t port() const { return m_port; }

private:
    void acceptLoop();
    void serve(int fd);
    void reapFinished();

    Handler m_handler;
    int m_listenFd = -1;
    int m_wakePipe[2] = {-1, -1};
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;

    struct Connection {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    std::mutex m_mutex;
    std::condition_variable m_stopCv;
    std::list<Connection> m_connections;
};

// Percent-decoding of a path segment ("%41" -> "A"; a malformed escape stays as it is).
std::string percentDecode(const std::string& s);

} // namespace cloudsim
