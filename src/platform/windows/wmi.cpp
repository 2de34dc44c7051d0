/*
 * Runs WQL queries through COM and turns each returned instance into a row of name and value
 * pairs. wmi_connect builds a ComWmiConnection, whose constructor enters COM, connects to the
 * namespace and keeps the resulting services pointer. Each query then pulls instances one by one
 * from an enumerator, and read_row and to_value copy them into plain C++ values, so a row stays
 * valid after its COM object is gone. The connection remembers the thread that made it; query and
 * the destructor both check that before they touch COM.
 */
#include "platform/wmi.hpp"

#include "platform/windows/utf16.hpp"
#include "platform/windows/win_error.hpp"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

namespace zs::platform {

namespace {

[[noreturn]] void throw_hr(HRESULT hr, const std::string& call) { win::throw_hresult(call, hr); }

// Owns one reference of a COM interface.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  // A copy would hold the same pointer without an AddRef, and the two destructors would release
  // one reference twice.
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() { reset(); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  // Gives up the reference without releasing it.
  void abandon() { p_ = nullptr; }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  // For COM out parameters: the callee overwrites the pointer without releasing it, so a reference
  // still held is dropped first.
  T** put() {
    reset();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

class Bstr {
 public:
  // The length is passed explicitly, so a null character inside the text does not cut it short.
  explicit Bstr(const std::wstring& text) : b_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {
    if (!b_) throw_hr(E_OUTOFMEMORY, "SysAllocStringLen");
  }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(b_); }
  BSTR get() const { return b_; }

 private:
  BSTR b_;
};

std::string from_bstr(BSTR text) {
  // By COM convention a null BSTR means an empty string.
  if (!text) return {};
  return win::narrow(std::wstring_view(text, SysStringLen(text)));
}

// COM on the calling thread as a single-threaded apartment. A thread that is already in the
// multithreaded apartment stays there (COM objects work there too) and owes no uninitialise.
class Apartment {
 public:
  Apartment() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (hr == RPC_E_CHANGED_MODE) return;
    if (FAILED(hr)) throw_hr(hr, "CoInitializeEx");
    // S_FALSE, COM already initialised on this thread in the same mode, also gets here: it too
    // counts as an initialisation and needs its own CoUninitialize.
    owes_uninitialize_ = true;
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  ~Apartment() {
    if (owes_uninitialize_) CoUninitialize();
  }
  void abandon() { owes_uninitialize_ = false; }

 private:
  bool owes_uninitialize_ = false;
};

WmiValue to_value(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1: return std::int64_t{v.cVal};
    case VT_UI1: return std::int64_t{v.bVal};
    case VT_I2: return std::int64_t{v.iVal};
    case VT_UI2: return std::int64_t{v.uiVal};
    case VT_I4: return std::int64_t{v.lVal};
    case VT_UI4: return std::int64_t{v.ulVal};
    case VT_INT: return std::int64_t{v.intVal};
    case VT_UINT: return std::int64_t{v.uintVal};
    case VT_I8: return std::int64_t{v.llVal};
    case VT_UI8:
      // Values above 9223372036854775807 do not fit the signed type and become a double, which may
      // round: 18446744073709551615 turns into 18446744073709551616.0.
      if (v.ullVal > static_cast<ULONGLONG>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<double>(v.ullVal);
      }
      return static_cast<std::int64_t>(v.ullVal);
    case VT_R4: return double{v.fltVal};
    case VT_R8: return double{v.dblVal};
    // VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE.
    case VT_BOOL: return v.boolVal != VARIANT_FALSE;
    case VT_BSTR: return from_bstr(v.bstrVal);
    default: return std::monostate{};  // VT_EMPTY, VT_NULL, arrays, objects, dates
  }
}

// WMI needs the caller's identity on each call (impersonation level "impersonate").
HRESULT set_blanket(IUnknown* proxy) {
  return CoSetProxyBlanket(proxy, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                           RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
}

class ComWmiConnection final : public WmiConnection {
 public:
  explicit ComWmiConnection(std::string_view wmi_namespace) : owner_thread_(GetCurrentThreadId()) {
    std::string path(wmi_namespace);
    // Turns "root/wmi" into "root\wmi"; the error texts below show the path in this form.
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    // apartment_ is already constructed here, so COM is ready. The locator is needed only to
    // connect and is released when the constructor ends, while COM is still initialised.
    ComRef<IWbemLocator> locator;
    HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                  reinterpret_cast<void**>(locator.put()));
    if (FAILED(hr)) throw_hr(hr, "CoCreateInstance(WbemLocator)");
    const Bstr ns(win::widen(path));
    hr = locator->ConnectServer(ns.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services_.put());
    if (hr == static_cast<HRESULT>(WBEM_E_INVALID_NAMESPACE)) {
      throw WmiNamespaceNotFound(win::hresult_error(hr), "ConnectServer(" + path + ")");
    }
    if (FAILED(hr)) throw_hr(hr, "ConnectServer(" + path + ")");
    hr = set_blanket(services_.get());
    if (FAILED(hr)) throw_hr(hr, "CoSetProxyBlanket(" + path + ")");
  }

  ~ComWmiConnection() override {
    // Member destructors run after this body, so emptying the members here turns their Release and
    // CoUninitialize into no-ops.
    if (GetCurrentThreadId() != owner_thread_) {
      // Releasing from another apartment is not allowed; leave the objects and the owning
      // thread's COM alone.
      services_.abandon();
      apartment_.abandon();
    }
  }

  std::vector<WmiRow> query(std::string_view wql) override {
    if (GetCurrentThreadId() != owner_thread_) {
      throw_hr(RPC_E_WRONG_THREAD, "IWbemServices::ExecQuery (connection of another thread)");
    }
    const Bstr language(L"WQL");
    const Bstr text(win::widen(wql));
    ComRef<IEnumWbemClassObject> instances;
    // With WBEM_FLAG_RETURN_IMMEDIATELY the call returns before the results are ready, so a
    // failure of the query itself may only appear in Next below.
    HRESULT hr = services_->ExecQuery(language.get(), text.get(),
                                      WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                      instances.put());
    if (FAILED(hr)) throw_hr(hr, "ExecQuery(" + std::string(wql) + ")");
    set_blanket(instances.get());  // a refusal here leaves the inherited settings, which also work

    std::vector<WmiRow> rows;
    for (;;) {
      // A new holder on each pass releases the instance before the next one is fetched, also when
      // read_row throws.
      ComRef<IWbemClassObject> instance;
      ULONG returned = 0;
      hr = instances->Next(static_cast<LONG>(WBEM_INFINITE), 1, instance.put(), &returned);
      if (FAILED(hr)) throw_hr(hr, "IEnumWbemClassObject::Next(" + std::string(wql) + ")");
      // The end of the results is a success code, which FAILED lets through; the zero count ends
      // the loop.
      if (returned == 0) break;
      rows.push_back(read_row(instance.get()));
    }
    return rows;
  }

 private:
  static WmiRow read_row(IWbemClassObject* instance) {
    HRESULT hr = instance->BeginEnumeration(WBEM_FLAG_NONSYSTEM_ONLY);
    if (FAILED(hr)) throw_hr(hr, "IWbemClassObject::BeginEnumeration");
    WmiRow row;
    for (;;) {
      BSTR name = nullptr;
      VARIANT value;
      VariantInit(&value);
      hr = instance->Next(0, &name, &value, nullptr, nullptr);
      // Also a success code, so it needs its own test; no name or value was handed over, and
      // nothing is left to free.
      if (hr == WBEM_S_NO_MORE_DATA) break;
      if (FAILED(hr)) {
        instance->EndEnumeration();
        throw_hr(hr, "IWbemClassObject::Next");
      }
      // name and value are freed by hand, and copying them can throw, for example when memory runs
      // out; the handler frees both before passing the exception on.
      try {
        row.emplace_back(from_bstr(name), to_value(value));
      } catch (...) {
        SysFreeString(name);
        VariantClear(&value);
        instance->EndEnumeration();
        throw;
      }
      SysFreeString(name);
      VariantClear(&value);
    }
    instance->EndEnumeration();
    return row;
  }

  // Declared first so that COM is uninitialised after the objects are released.
  Apartment apartment_;
  DWORD owner_thread_;
  ComRef<IWbemServices> services_;
};

}  // namespace

// The name is not looked at; whether a namespace exists now shows only when wmi_connect tries it.
bool wmi_namespace_can_exist(std::string_view) noexcept { return true; }

// The constructor does all the connecting and throws on failure, so the returned pointer is never
// null.
std::unique_ptr<WmiConnection> wmi_connect(std::string_view wmi_namespace) {
  return std::make_unique<ComWmiConnection>(wmi_namespace);
}

}  // namespace zs::platform
