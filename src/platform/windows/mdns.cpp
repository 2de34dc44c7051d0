// Service registration through the DNS client's mDNS responder (DnsServiceRegister, Windows 10
// and later). The functions are looked up in dnsapi.dll at run time, so the program still
// starts where they are missing; registration then fails. Both registering and withdrawing
// are asynchronous: each waits, with a deadline, for its completion callback.
#include "platform/mdns.hpp"

#include "platform/windows/utf16.hpp"

#include <windows.h>
#include <windns.h>
#include <ws2tcpip.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace zs::platform {
namespace {

using namespace std::chrono_literals;

constexpr DWORD REQUEST_PENDING = 9506;  // DNS_REQUEST_PENDING
constexpr auto REGISTER_DEADLINE = 3000ms;
constexpr auto WITHDRAW_DEADLINE = 1500ms;

using ConstructInstanceFn = PDNS_SERVICE_INSTANCE(WINAPI*)(PCWSTR, PCWSTR, PIP4_ADDRESS,
                                                           PIP6_ADDRESS, WORD, WORD, WORD, DWORD,
                                                           PCWSTR*, PCWSTR*);
using FreeInstanceFn = VOID(WINAPI*)(PDNS_SERVICE_INSTANCE);
using RegisterFn = DWORD(WINAPI*)(PDNS_SERVICE_REGISTER_REQUEST, PDNS_SERVICE_CANCEL);

struct DnsApi {
  ConstructInstanceFn construct_instance = nullptr;
  FreeInstanceFn free_instance = nullptr;
  RegisterFn register_service = nullptr;
  RegisterFn deregister_service = nullptr;
};

template <typename Fn>
Fn lookup(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Loaded once and kept for the life of the process.
const DnsApi* dns_api() {
  static const DnsApi api = [] {
    DnsApi a;
    HMODULE module = LoadLibraryW(L"dnsapi.dll");
    if (module == nullptr) return a;
    a.construct_instance = lookup<ConstructInstanceFn>(module, "DnsServiceConstructInstance");
    a.free_instance = lookup<FreeInstanceFn>(module, "DnsServiceFreeInstance");
    a.register_service = lookup<RegisterFn>(module, "DnsServiceRegister");
    a.deregister_service = lookup<RegisterFn>(module, "DnsServiceDeRegister");
    return a;
  }();
  const bool complete = api.construct_instance && api.free_instance && api.register_service &&
                        api.deregister_service;
  return complete ? &api : nullptr;
}

// One completion. The callback may come after the waiter gave up, so it holds its own share.
struct Completion {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  DWORD status = 0;
};

struct CallbackContext {
  std::shared_ptr<Completion> completion;
  FreeInstanceFn free_instance;
};

VOID WINAPI on_complete(DWORD status, PVOID context, PDNS_SERVICE_INSTANCE instance) {
  auto* c = static_cast<CallbackContext*>(context);
  if (instance != nullptr) c->free_instance(instance);
  {
    std::lock_guard lock(c->completion->mutex);
    c->completion->done = true;
    c->completion->status = status;
    c->completion->changed.notify_all();
  }
  delete c;
}

enum class Outcome { done, failed, timed_out };

// Runs `call` on `request` and waits for its callback.
Outcome call_and_wait(const DnsApi& api, RegisterFn call, DNS_SERVICE_REGISTER_REQUEST& request,
                   std::chrono::milliseconds deadline) {
  auto completion = std::make_shared<Completion>();
  auto* context = new CallbackContext{completion, api.free_instance};
  request.pRegisterCompletionCallback = on_complete;
  request.pQueryContext = context;
  const DWORD r = call(&request, nullptr);
  if (r != REQUEST_PENDING) {  // no callback follows
    delete context;
    return r == ERROR_SUCCESS ? Outcome::done : Outcome::failed;
  }
  std::unique_lock lock(completion->mutex);
  if (!completion->changed.wait_for(lock, deadline, [&] { return completion->done; })) {
    return Outcome::timed_out;
  }
  return completion->status == ERROR_SUCCESS ? Outcome::done : Outcome::failed;
}

class DnsSdRegistration final : public MdnsRegistration {
 public:
  DnsSdRegistration(const DnsApi& api, PDNS_SERVICE_INSTANCE instance)
      : api_(api), instance_(instance) {
    request_.Version = DNS_QUERY_REQUEST_VERSION1;
    request_.InterfaceIndex = 0;  // every interface
    request_.pServiceInstance = instance_;
    request_.hCredentials = nullptr;
    request_.unicastEnabled = FALSE;
  }
  DnsSdRegistration(const DnsSdRegistration&) = delete;
  DnsSdRegistration& operator=(const DnsSdRegistration&) = delete;

  Outcome start() {
    const Outcome outcome = call_and_wait(api_, api_.register_service, request_, REGISTER_DEADLINE);
    registered_ = outcome == Outcome::done;
    return outcome;
  }

  ~DnsSdRegistration() override {
    if (registered_ &&
        call_and_wait(api_, api_.deregister_service, request_, WITHDRAW_DEADLINE) ==
            Outcome::timed_out) {
      return;  // the withdrawal may still use the instance: leave it
    }
    api_.free_instance(instance_);
  }

 private:
  bool registered_ = false;
  const DnsApi& api_;
  PDNS_SERVICE_INSTANCE instance_;
  DNS_SERVICE_REGISTER_REQUEST request_{};
};

}  // namespace

std::unique_ptr<MdnsRegistration> register_mdns_service(const MdnsService& service) {
  const DnsApi* api = dns_api();
  if (api == nullptr) throw std::runtime_error("mDNS registration failed: DnsServiceRegister missing");

  IN_ADDR address{};
  if (InetPtonA(AF_INET, service.ipv4_address.c_str(), &address) != 1) {
    throw std::runtime_error("mDNS registration failed: not an IPv4 address");
  }
  IP4_ADDRESS ip4 = address.S_un.S_addr;  // network byte order, as the API wants it

  const std::wstring instance_name(win::widen(mdns_without_dot(service.instance_name)));
  const std::wstring host(win::widen(mdns_without_dot(service.host_name)));
  std::vector<std::wstring> keys, values;
  for (const auto& [key, value] : service.properties) {
    keys.push_back(win::widen(key));
    values.push_back(win::widen(value));
  }
  std::vector<PCWSTR> key_ptrs, value_ptrs;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    key_ptrs.push_back(keys[i].c_str());
    value_ptrs.push_back(values[i].c_str());
  }
  PDNS_SERVICE_INSTANCE instance = api->construct_instance(
      instance_name.c_str(), host.c_str(), &ip4, nullptr, service.port, 0, 0,
      static_cast<DWORD>(key_ptrs.size()), key_ptrs.data(), value_ptrs.data());
  if (instance == nullptr) throw std::runtime_error("mDNS registration failed: bad record");

  auto registration = std::make_unique<DnsSdRegistration>(*api, instance);
  switch (registration->start()) {
    case Outcome::done:
      return registration;
    case Outcome::failed:
      throw std::runtime_error("mDNS registration failed");
    case Outcome::timed_out:
      // The request may still complete and use the instance: leave both in place.
      (void)registration.release();
      throw std::runtime_error("mDNS registration failed: no answer from the responder");
  }
  throw std::runtime_error("mDNS registration failed");
}

}  // namespace zs::platform
