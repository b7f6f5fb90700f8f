// The registry directory served without TLS on a loopback port while a command runs, and the
// command's work raced against the server: whichever ends first decides the result.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "localregistry/registry.h"

namespace drovo::manifest::detail {

class ServedDirectory {
 public:
  // Errors: "while initializing local registry: %s", "while creating registry listener: %s".
  static Result<std::unique_ptr<ServedDirectory>> Start(const Context& ctx, const std::string& dir);
  ~ServedDirectory();  // shuts the server down and joins it
  ServedDirectory(const ServedDirectory&) = delete;
  ServedDirectory& operator=(const ServedDirectory&) = delete;

  // "127.0.0.1:<port>"
  const std::string& address() const { return address_; }

  // Runs `work` in a task of its own under a child of `ctx` and returns the first result of the
  // work or of the server (a server that stops early is an error). The work is cancelled and
  // joined before this returns.
  Error RunAgainstServer(const Context& ctx, const std::function<Error(const Context&)>& work);

 private:
  ServedDirectory() = default;
  void Put(Error result);

  std::unique_ptr<localregistry::Registry> registry_;
  std::string address_;
  std::thread server_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Error> first_;
};

}  // namespace drovo::manifest::detail
