#include "web/routes.hpp"

namespace zs::web {

HttpResponse not_found() {
  HttpResponse r;
  r.status = 404;
  r.headers["Content-Type"] = "application/json";
  r.body = R"({"detail":"Not Found"})";
  return r;
}

HttpApp make_http_app() {
  return [](const HttpRequest&) { return not_found(); };
}

}  // namespace zs::web
