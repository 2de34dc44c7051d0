// The HTTP application: request -> response functions for everything that is not Socket.IO.
#pragma once

#include "web/http_server.hpp"

namespace zs::web {

// Answers JSON 404 for every path until the API routes and the front-end exist.
HttpResponse not_found();
HttpApp make_http_app();

}  // namespace zs::web
