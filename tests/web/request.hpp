// Requests as the HTTP server hands them to the application.
#pragma once

#include "socketio/http_glue.hpp"
#include "web/http_server.hpp"

#include <map>
#include <string>

namespace zs::web::testing {

inline HttpRequest make_request(std::string method, std::string target, std::string body = {},
                                std::map<std::string, std::string> headers = {}) {
  HttpRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  const auto qm = r.target.find('?');
  // Split at the first '?' before decoding, so a %3F in the path does not start a query. Without a
  // '?' qm is npos and substr takes the whole target. "/api/ip?a=1" gives the path "/api/ip" and
  // the query "a=1", which stays undecoded.
  r.path = socketio::percent_decode(std::string_view(r.target).substr(0, qm), false);
  if (qm != std::string::npos) r.query = r.target.substr(qm + 1);
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

inline HttpRequest get(std::string target, std::map<std::string, std::string> headers = {}) {
  return make_request("GET", std::move(target), {}, std::move(headers));
}

}  // namespace zs::web::testing
