#ifndef RASK_TEST_HTTP_SERVER_H
#define RASK_TEST_HTTP_SERVER_H

#include <sys/types.h>

#include <string>

namespace testutil {

/* The tests' HTTP server (tests/helpers/http_server.py) on 127.0.0.1,
   serving the files below a folder; it stops when this object goes. */
class HttpServer {
  public:
    HttpServer() = default;
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    /* Starts it; requests are appended to log. With a certificate and its
       key (PEM files) it speaks https. False when it did not start. */
    bool start(const std::string &root, const std::string &log, const std::string &certificate = "",
               const std::string &key = "");
    /* "http://127.0.0.1:PORT", or https */
    const std::string &url() const { return url_; }

  private:
    pid_t pid_ = -1;
    int to_server_ = -1;
    std::string url_;
};

} // namespace testutil

#endif
