#include "serve.h"

#include "base/gofmt.h"
#include "ociregistry/http.h"

namespace drovo::manifest::detail {

Result<std::unique_ptr<ServedDirectory>> ServedDirectory::Start(const Context& ctx,
                                                                const std::string& dir) {
  auto registry = localregistry::NewRegistry(ctx, dir);
  if (!registry.ok()) return Errorf("while initializing local registry: %w", registry.error());
  // Port 0 lets the kernel pick a free port; LocalAddress then reads back the one it chose.
  Result<UniqueFd> listener = ociregistry::ListenTcp("127.0.0.1:0");
  if (!listener.ok()) return Errorf("while creating registry listener: %w", listener.error());
  Result<std::string> address = ociregistry::LocalAddress(listener->get());
  if (!address.ok()) return Errorf("while creating registry listener: %w", address.error());
  std::unique_ptr<ServedDirectory> served(new ServedDirectory());
  served->registry_ = std::move(*registry);
  served->address_ = std::move(*address);
  // The thread holds a raw pointer to the object; the destructor joins it before the object is
  // freed.
  served->server_ = std::thread([s = served.get(), fd = std::move(*listener)]() mutable {
    Error err = s->registry_->Serve(std::move(fd));
    // A Serve that returns without error still counts as a stop, so a waiting RunAgainstServer is
    // always woken.
    if (!err) err = Error::New("the registry server stopped");
    s->Put(err);
  });
  return served;
}

ServedDirectory::~ServedDirectory() {
  if (server_.joinable()) {
    registry_->Shutdown();
    server_.join();
  }
}

void ServedDirectory::Put(Error result) {
  std::lock_guard lock(mu_);
  if (!first_) first_ = std::move(result);
  cv_.notify_all();
}

Error ServedDirectory::RunAgainstServer(const Context& ctx,
                                        const std::function<Error(const Context&)>& work) {
  auto [work_ctx, cancel] = WithCancel(ctx);
  std::thread worker([&, work_ctx = work_ctx] { Put(work(work_ctx)); });
  Error result;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return first_.has_value(); });
    result = *first_;
  }
  // Cancelling lets the work end early when the server finished first; the join keeps the
  // by-reference captures in use only while this frame exists.
  cancel();
  worker.join();
  return result;
}

}  // namespace drovo::manifest::detail
