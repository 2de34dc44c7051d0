// Service registration through avahi-daemon. libavahi-client talks to the daemon over the
// D-Bus system bus (DBUS_SYSTEM_BUS_ADDRESS is honoured). Its calls carry no timeout, and
// avahi_client_new makes blocking D-Bus calls in the calling thread: a frozen daemon holds it
// for the bus's 25 s reply timeout, a frozen bus for ever. So the connection is made on a
// detached worker thread that the caller waits for with a deadline; a worker that comes back
// after the caller gave up frees what it made instead of publishing. Once connected, an
// avahi_threaded_poll runs the client's callbacks on a thread of its own.
#include "platform/mdns.hpp"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zs::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto CONNECT_DEADLINE = 1500ms;   // daemon reached, entry group committed
constexpr auto ESTABLISH_DEADLINE = 3000ms;  // then probing (about 1 s) has ended
constexpr auto WITHDRAW_DEADLINE = 1500ms;

enum class GroupState { pending, established, failed };

// Shared by the caller, the connecting worker, the poll thread and the withdrawing thread.
struct Session {
  // The record in Avahi's terms.
  std::string label, type, host;
  AvahiAddress address{};
  std::uint16_t port = 0;
  std::vector<std::string> txt;

  std::mutex mutex;
  std::condition_variable changed;
  bool handed_over = false;  // the worker finished: poll running, client owned by the caller
  bool worker_failed = false;
  bool abandoned = false;  // the caller stopped waiting for the worker
  GroupState group_state = GroupState::pending;
  int error = 0;

  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;  // touched only in client callbacks and at teardown

  void set_group_state(GroupState state, int err) {
    std::lock_guard lock(mutex);
    if (group_state == GroupState::pending || state == GroupState::failed) group_state = state;
    if (err != 0) error = err;
    changed.notify_all();
  }
};

void on_group(AvahiEntryGroup* group, AvahiEntryGroupState state, void* data) {
  auto* s = static_cast<Session*>(data);
  if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
    s->set_group_state(GroupState::established, 0);
  } else if (state == AVAHI_ENTRY_GROUP_COLLISION || state == AVAHI_ENTRY_GROUP_FAILURE) {
    // Another host holds the name: give up rather than rename.
    s->set_group_state(GroupState::failed, avahi_client_errno(avahi_entry_group_get_client(group)));
  }
}

void add_record(AvahiClient* client, Session* s) {
  s->group = avahi_entry_group_new(client, on_group, s);
  if (s->group == nullptr) {
    s->set_group_state(GroupState::failed, avahi_client_errno(client));
    return;
  }
  AvahiStringList* txt = nullptr;  // each add goes in front; the wire gets them in add order
  for (const std::string& entry : s->txt) txt = avahi_string_list_add(txt, entry.c_str());
  int r = avahi_entry_group_add_service_strlst(s->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                               AvahiPublishFlags{}, s->label.c_str(),
                                               s->type.c_str(), nullptr, s->host.c_str(), s->port,
                                               txt);
  avahi_string_list_free(txt);
  // Avahi publishes no address for a host name other than its own. NO_REVERSE: the host
  // name's address is usually one the daemon already publishes a reverse entry for, and a
  // second one would be refused as a local collision.
  if (r >= 0) {
    r = avahi_entry_group_add_address(s->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                      AVAHI_PUBLISH_NO_REVERSE, s->host.c_str(), &s->address);
  }
  if (r >= 0) r = avahi_entry_group_commit(s->group);
  if (r < 0) s->set_group_state(GroupState::failed, r);
}

void on_client(AvahiClient* client, AvahiClientState state, void* data) {
  auto* s = static_cast<Session*>(data);
  if (state == AVAHI_CLIENT_S_RUNNING && s->group == nullptr) {
    add_record(client, s);
  } else if (state == AVAHI_CLIENT_FAILURE) {
    s->set_group_state(GroupState::failed, avahi_client_errno(client));
  }
}

// Frees everything; the entry group goes with the client, which withdraws the record.
void free_session(Session& s) {
  if (s.poll != nullptr) avahi_threaded_poll_stop(s.poll);
  if (s.client != nullptr) avahi_client_free(s.client);
  if (s.poll != nullptr) avahi_threaded_poll_free(s.poll);
  s.client = nullptr;
  s.group = nullptr;
  s.poll = nullptr;
}

void connect_worker(const std::shared_ptr<Session>& s) {
  AvahiThreadedPoll* poll = avahi_threaded_poll_new();
  int error = AVAHI_ERR_NO_MEMORY;
  // Flags 0 (no AVAHI_CLIENT_NO_FAIL): fail at once when no daemon is there. The record is
  // added from the callback as soon as the daemon runs, possibly inside this call.
  AvahiClient* client = poll == nullptr ? nullptr
                                        : avahi_client_new(avahi_threaded_poll_get(poll),
                                                           AvahiClientFlags{}, on_client, s.get(),
                                                           &error);
  std::unique_lock lock(s->mutex);
  s->poll = poll;
  s->client = client;
  if (client == nullptr || s->abandoned || avahi_threaded_poll_start(poll) < 0) {
    if (client == nullptr) s->error = error;
    s->worker_failed = true;
    lock.unlock();
    free_session(*s);
    lock.lock();
  } else {
    s->handed_over = true;
  }
  s->changed.notify_all();
}

std::runtime_error failure(const char* what, int error) {
  return std::runtime_error(std::string("mDNS registration failed: ") + what +
                            (error != 0 ? std::string(": ") + avahi_strerror(error) : ""));
}

class AvahiRegistration final : public MdnsRegistration {
 public:
  explicit AvahiRegistration(std::shared_ptr<Session> s) : s_(std::move(s)) {}
  ~AvahiRegistration() override {
    // Freeing makes blocking D-Bus calls too: bound the wait the same way.
    auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto finished = std::make_shared<bool>(false);
    std::thread([s = s_, done, finished] {
      free_session(*s);
      std::lock_guard lock(done->first);
      *finished = true;
      done->second.notify_all();
    }).detach();
    std::unique_lock lock(done->first);
    done->second.wait_for(lock, WITHDRAW_DEADLINE, [&] { return *finished; });
  }

 private:
  std::shared_ptr<Session> s_;
};

}  // namespace

std::unique_ptr<MdnsRegistration> register_mdns_service(const MdnsService& service) {
  auto s = std::make_shared<Session>();
  s->label = mdns_instance_label(service.instance_name, service.service_type);
  s->type = mdns_type_without_domain(service.service_type);
  s->host = std::string(mdns_without_dot(service.host_name));
  s->port = service.port;
  if (s->label.empty() || s->type.empty() || s->host.empty()) {
    throw failure("malformed service names", 0);
  }
  if (avahi_address_parse(service.ipv4_address.c_str(), AVAHI_PROTO_INET, &s->address) ==
      nullptr) {
    throw failure("not an IPv4 address", 0);
  }
  for (const auto& [key, value] : service.properties) s->txt.push_back(key + "=" + value);

  const auto start = Clock::now();
  std::thread([s] { connect_worker(s); }).detach();

  std::unique_lock lock(s->mutex);
  if (!s->changed.wait_until(lock, start + CONNECT_DEADLINE,
                             [&] { return s->handed_over || s->worker_failed; })) {
    s->abandoned = true;  // the worker frees what it made when it comes back
    throw failure("the responder did not answer", 0);
  }
  if (s->worker_failed) throw failure("no responder", s->error);
  // Probing takes about a second; past the deadline the record stays committed and the
  // daemon carries on with it.
  s->changed.wait_until(lock, start + ESTABLISH_DEADLINE,
                        [&] { return s->group_state != GroupState::pending; });
  if (s->group_state == GroupState::failed) {
    const int error = s->error;
    lock.unlock();
    free_session(*s);
    throw failure("the record was refused", error);
  }
  lock.unlock();
  return std::make_unique<AvahiRegistration>(std::move(s));
}

}  // namespace zs::platform
