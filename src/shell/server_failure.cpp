#include "shell/server_failure.hpp"

#include "shell/catalogue.hpp"
#include "web/http_server.hpp"

#include <stdexcept>
#include <system_error>

namespace zs {

ServerFailure describe_server_failure(std::exception_ptr failure, std::string_view host,
                                      std::string_view port_text, bool port_was_read) {
  ServerFailure out;
  out.host = std::string(host);
  out.port = std::string(port_text);
  try {
    if (failure) std::rethrow_exception(failure);
    out.reason = "unknown error";
  } catch (const web::ListenError& e) {
    out.host = e.host;
    out.port = std::to_string(e.port);
    out.reason = e.code().message();
    using Step = web::ListenError::Step;
    if (e.step == Step::address) {
      out.kind = ServerFailureKind::bad_host;
    } else if (e.code() == std::errc::address_in_use) {
      out.kind = ServerFailureKind::port_in_use;
    } else if (e.code() == std::errc::permission_denied || e.code() == std::errc::operation_not_permitted) {
      out.kind = ServerFailureKind::port_denied;
    } else if (e.code() == std::errc::address_not_available) {
      out.kind = ServerFailureKind::host_unavailable;
    } else {
      out.reason = e.what();
    }
  } catch (const std::exception& e) {
    out.reason = e.what();
    if (!port_was_read) out.kind = ServerFailureKind::bad_port;
  } catch (...) {
    out.reason = "unknown error";
  }
  return out;
}

ServerFailure describe_stopped_server(std::exception_ptr failure, std::string_view host, std::string_view port_text,
                                      bool restarting, int failures) {
  ServerFailure out;
  out.kind = restarting ? ServerFailureKind::stopped_restarting : ServerFailureKind::stopped_for_good;
  out.host = std::string(host);
  out.port = std::string(port_text);
  out.failures = failures;
  out.reason = "unknown error";
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    out.reason = e.what();
  } catch (...) {
  }
  return out;
}

std::string server_failure_text(const ServerFailure& failure, std::string_view lang) {
  std::string_view key = "server_failed";
  switch (failure.kind) {
    case ServerFailureKind::bad_port: key = "server_bad_port"; break;
    case ServerFailureKind::bad_host: key = "server_bad_host"; break;
    case ServerFailureKind::host_unavailable: key = "server_host_unavailable"; break;
    case ServerFailureKind::port_in_use: key = "server_port_in_use"; break;
    case ServerFailureKind::port_denied: key = "server_port_denied"; break;
    case ServerFailureKind::stopped_restarting: key = "server_stopped_restarting"; break;
    case ServerFailureKind::stopped_for_good: key = "server_stopped_for_good"; break;
    case ServerFailureKind::other: break;
  }
  const std::string count = std::to_string(failure.failures);
  return fill_text(t(key, lang), {{"port", failure.port},
                                  {"value", failure.port},
                                  {"host", failure.host},
                                  {"reason", failure.reason},
                                  {"count", count}});
}

Json server_failure_texts(const ServerFailure& failure) {
  Json texts = Json::object();
  texts["en"] = server_failure_text(failure, "en");
  texts["pt"] = server_failure_text(failure, "pt");
  return texts;
}

void ServerFailureRecord::set(ServerFailure failure) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(failure);
}

void ServerFailureRecord::clear() {
  std::lock_guard lock(mutex_);
  failure_.reset();
}

std::optional<ServerFailure> ServerFailureRecord::get() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

}  // namespace zs
