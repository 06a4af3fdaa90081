// The objects that HINTERNET handles name (session, connection, request) and
// their own handle table; each object holds its parent alive.
#ifndef KEST_PLATFORM_WININET_INTERNET_HANDLE_H_
#define KEST_PLATFORM_WININET_INTERNET_HANDLE_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/types.h"
#include "platform/wininet/connection_pool.h"
#include "platform/wininet/header_block.h"
#include "platform/wininet/transfer.h"
#include "platform/wininet/wininet.h"

namespace kest::wininet {

enum class HandleKind { kSession, kConnection, kRequest };

// The options a handle carries; a child starts with a copy of its parent's.
struct HandleOptions {
  Timeouts timeouts;
  DWORD max_connections_per_server = 2;
};

class InternetObject {
 public:
  InternetObject(HandleKind kind, const HandleOptions& options)
      : kind_(kind), options_(options) {}
  InternetObject(const InternetObject&) = delete;
  InternetObject& operator=(const InternetObject&) = delete;
  virtual ~InternetObject() = default;

  HandleKind kind() const { return kind_; }

  HandleOptions options() const {
    absl::MutexLock lock(&options_mu_);
    return options_;
  }
  void set_options(const HandleOptions& options) {
    absl::MutexLock lock(&options_mu_);
    options_ = options;
  }

  // Called when the handle is closed (the object may live on in its users).
  virtual void OnClose() {}

 private:
  const HandleKind kind_;
  mutable absl::Mutex options_mu_;
  HandleOptions options_ ABSL_GUARDED_BY(options_mu_);
};

class Session : public InternetObject {
 public:
  Session(std::string agent, bool use_environment_proxy,
          std::unique_ptr<ConnectionPool> pool)
      : InternetObject(HandleKind::kSession, HandleOptions()),
        agent(std::move(agent)),
        use_environment_proxy(use_environment_proxy),
        pool(std::move(pool)) {}

  // Requests still running on child handles finish; no connection stays
  // open for the closed session.
  void OnClose() override { pool->Close(); }

  const std::string agent;
  const bool use_environment_proxy;
  const std::unique_ptr<ConnectionPool> pool;
};

class Connection : public InternetObject {
 public:
  Connection(std::shared_ptr<Session> session, std::string host,
             INTERNET_PORT port)
      : InternetObject(HandleKind::kConnection, session->options()),
        session(std::move(session)),
        host(std::move(host)),
        port(port) {}

  const std::shared_ptr<Session> session;
  const std::string host;
  const INTERNET_PORT port;  // 0: the scheme's default
};

class Request : public InternetObject {
 public:
  // kComplete: the final response's head is in; its body is read through
  // `transfer`.
  enum class State { kOpen, kSending, kComplete };

  Request(std::shared_ptr<Connection> connection, std::string verb,
          std::string object_name, bool secure)
      : InternetObject(HandleKind::kRequest, connection->options()),
        connection(std::move(connection)),
        verb(std::move(verb)),
        object_name(std::move(object_name)),
        secure(secure) {}

  void OnClose() override { cancel.Cancel(); }

  const std::shared_ptr<Connection> connection;
  const std::string verb;
  const std::string object_name;
  const bool secure;
  CancelToken cancel;

  absl::Mutex mu;
  State state ABSL_GUARDED_BY(mu) = State::kOpen;
  bool decode_content ABSL_GUARDED_BY(mu) = false;
  std::vector<HeaderLine> headers ABSL_GUARDED_BY(mu);
  ResponseHead response ABSL_GUARDED_BY(mu);  // when kComplete
  // The exchange being read, when kComplete; it closes its connection if
  // the handle goes before the body is in.
  std::shared_ptr<Transfer> transfer ABSL_GUARDED_BY(mu);
};

// Adds `object` and returns its new handle (never null, never reused).
HINTERNET InsertHandle(std::shared_ptr<InternetObject> object);

// The object of an open handle; null with last error ERROR_INVALID_HANDLE.
std::shared_ptr<InternetObject> LookupHandle(HINTERNET handle);

// The object of an open handle of `kind`, as T; null with last error
// ERROR_INVALID_HANDLE or ERROR_INTERNET_INCORRECT_HANDLE_TYPE.
template <typename T>
std::shared_ptr<T> LookupHandleOf(HINTERNET handle, HandleKind kind) {
  std::shared_ptr<InternetObject> object = LookupHandle(handle);
  if (object == nullptr) return nullptr;
  if (object->kind() != kind) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(object);
}

// Removes an open handle and returns its object; null with last error
// ERROR_INVALID_HANDLE.
std::shared_ptr<InternetObject> RemoveHandle(HINTERNET handle);

}  // namespace kest::wininet

#endif  // KEST_PLATFORM_WININET_INTERNET_HANDLE_H_
