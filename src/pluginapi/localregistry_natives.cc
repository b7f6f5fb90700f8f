// The registry server and client for plugins: the Go package collects the plugin's settings and
// these natives hand them to the tool's modules. Serving and copying release the interpreter.
#include <fcntl.h>
#include <sys/socket.h>

#include "base/fd.h"
#include "localregistry/registry.h"
#include "natives.h"
#include "registryclient/registryclient.h"

namespace drovo::pluginapi {
namespace {

using interp::NativeCall;
namespace rc = registryclient;

// A native context that Go code cancels when its context.Context is done.
struct Bound {
  // Each Bound gets its own cancellable child of the background context; cancel is what the
  // "cancel" native calls.
  Bound() { std::tie(ctx, cancel) = WithCancel(Context::Background()); }
  Context ctx = Context::Background();
  std::function<void()> cancel;
};

// A listening socket handed over by Serve: the server owns it once it starts.
struct Socket {
  std::mutex mu;
  // Holds the duplicated listener until Serve moves it out; it is empty afterwards.
  UniqueFd fd;
};

// Panics for a value that is not the tool's Registry, and still returns the null pointer, which
// callers test.
std::shared_ptr<localregistry::Registry> RegistryArg(NativeCall& c, size_t i) {
  auto r = c.HostArg<localregistry::Registry>(i);
  if (!r) c.Panic("localregistry: a Registry not made by NewRegistry");
  return r;
}

// A missing or foreign Bound falls back to the background context, which nothing cancels.
Context BoundContext(NativeCall& c, size_t i) {
  std::shared_ptr<Bound> bound = c.HostArg<Bound>(i);
  return bound ? bound->ctx : Context::Background();
}

rc::Platform PlatformOf(const rt::Value& v) {
  return {.architecture = std::string(v.FieldByName("Architecture").String()),
          .os = std::string(v.FieldByName("OS").String()),
          .variant = std::string(v.FieldByName("Variant").String())};
}

// The client options of one side, as the Go Options hold them (defaults and the plugin's options
// already applied, transports worked out). Request options of an unknown kind are a bug of the
// Go side: the call panics.
Result<rc::Options> OptionsOf(const rt::Value& v, const Context& bound) {
  // Only the text "insecure" is recognised among name options; any other text is ignored.
  rc::Options out;
  rt::Value name = v.FieldByName("Name");
  for (size_t i = 0; i < name.Len(); ++i) {
    if (name.Index(i).String() == "insecure") out.Name.push_back(rc::ReferenceOption::kInsecure);
  }
  rt::Value remote = v.FieldByName("Remote");
  for (size_t i = 0; i < remote.Len(); ++i) {
    rt::Value r = remote.Index(i);
    rc::RequestOption o;
    // Kind is read as a number and mapped case by case; only the basic and transport kinds read
    // further fields from the record.
    switch (r.FieldByName("Kind").Int()) {
      case 0:
        o.kind = rc::RequestOption::Kind::kKeychain;
        break;
      case 1:
        o.kind = rc::RequestOption::Kind::kBasic;
        o.username = std::string(r.FieldByName("Username").String());
        o.password = std::string(r.FieldByName("Password").String());
        break;
      case 2:
        o.kind = rc::RequestOption::Kind::kPlatform;
        o.platform = PlatformOf(r.FieldByName("Platform"));
        break;
      case 3:
        o.kind = rc::RequestOption::Kind::kTransport;
        o.transport.proxy = std::string(r.FieldByName("Proxy").String());
        o.transport.direct = r.FieldByName("Direct").Bool();
        o.transport.insecure_skip_verify = r.FieldByName("InsecureSkipVerify").Bool();
        break;
      case 4:
        o.kind = rc::RequestOption::Kind::kContext;
        // The context kind takes the bound native context passed in, not a value from the Go
        // record.
        o.context = bound;
        break;
      default:
        // Returned as an error here; SidesOf turns it into a panic.
        return Error::New("localregistry: unknown request option");
    }
    out.Remote.push_back(std::move(o));
  }
  rt::Value platform = v.FieldByName("Platform");
  // A nil Platform pointer leaves out.Platform unset.
  if (!platform.IsNil()) out.Platform = PlatformOf(platform.Elem());
  return out;
}

// Reads both sides' options (arguments 2 and 3, bound to the contexts of 4 and 5).
bool SidesOf(NativeCall& c, std::vector<rc::Option>& src, std::vector<rc::Option>& dst) {
  // Arguments 2 and 3 are pointers; Elem reaches the Options records they point to.
  Result<rc::Options> s = OptionsOf(c.RtArg(2).Elem(), BoundContext(c, 4));
  Result<rc::Options> d = OptionsOf(c.RtArg(3).Elem(), BoundContext(c, 5));
  if (!s.ok() || !d.ok()) {
    // The source side's error is used when both sides failed.
    c.Panic((s.ok() ? d : s).error().message());
    return false;
  }
  // Each side becomes a single option that replaces the whole Options with the parsed copy
  // captured by the lambda.
  src = {[o = std::move(*s)](rc::Options& options) { options = o; }};
  dst = {[o = std::move(*d)](rc::Options& options) { options = o; }};
  return true;
}

void NewRegistry(NativeCall& c) {
  std::string dir = c.StringArg(0);
  std::vector<std::string> tls = c.StringsArg(1);
  Context ctx = BoundContext(c, 2);
  std::vector<localregistry::RegistryOption> options;
  // TLS settings arrive as a flat list in groups of four, and a trailing partial group is ignored;
  // e.g. 6 strings yield one WithTLS from the first four.
  for (size_t i = 0; i + 3 < tls.size(); i += 4) {
    options.push_back(localregistry::WithTLS(tls[i], tls[i + 1], tls[i + 2], tls[i + 3]));
  }
  Result<std::unique_ptr<localregistry::Registry>> r = Error();
  c.Unlocked([&] { r = localregistry::NewRegistry(ctx, dir, options); });
  if (!r.ok()) return c.SetError(1, r.error());
  // The unique Registry becomes shared, so Go values and running natives can hold it at the same
  // time.
  c.SetHost(0, std::shared_ptr<localregistry::Registry>(std::move(*r)));
}

// A descriptor of its own for the listener's socket: the Go listener keeps its own until
// Shutdown closes it.
void AdoptListener(NativeCall& c) {
  const int fd = static_cast<int>(c.IntArg(0));
  int listening = 0;
  socklen_t len = sizeof listening;
  // SO_ACCEPTCONN reports whether the descriptor is listening; a getsockopt failure, e.g. on a
  // descriptor that is not a socket, is reported the same as not listening.
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) {
    return c.SetError(1, Error::New("localregistry: the listener is not a listening socket"));
  }
  // F_DUPFD_CLOEXEC duplicates at the lowest free number with close-on-exec set, so closing the Go
  // listener's own descriptor leaves this one open.
  UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (own.get() < 0) {
    return c.SetError(
        1, Errorf("localregistry: taking the listener: %s", Error::FromErrno(errno).message()));
  }
  auto socket = std::make_shared<Socket>();
  socket->fd = std::move(own);
  c.SetHost(0, socket);
}

void Serve(NativeCall& c) {
  std::shared_ptr<localregistry::Registry> r = RegistryArg(c, 0);
  // A foreign or missing Socket does not panic; the call returns with no result set.
  std::shared_ptr<Socket> socket = c.HostArg<Socket>(1);
  if (!r || !socket) return;
  UniqueFd fd;
  {
    std::lock_guard lock(socket->mu);
    // The descriptor is taken under the lock, so a second Serve on the same Socket finds it empty.
    fd = std::move(socket->fd);
  }
  // An empty fd means an earlier Serve already took the listener.
  if (fd.get() < 0) return c.SetError(0, Error::New("localregistry: the listener is served"));
  Error err;
  // The server runs with the interpreter released.
  c.Unlocked([&] { err = r->Serve(std::move(fd)); });
  c.SetError(0, err);
}

void Shutdown(NativeCall& c) {
  std::shared_ptr<localregistry::Registry> r = RegistryArg(c, 0);
  if (!r) return;
  Error err;
  c.Unlocked([&] { err = r->Shutdown(); });
  c.SetError(0, err);
}

void ParseReference(NativeCall& c) {
  std::string text = c.StringArg(0);
  std::vector<rc::ReferenceOption> options;
  if (c.BoolArg(1)) options.push_back(rc::ReferenceOption::kInsecure);
  Result<rc::Reference> ref = Error();
  c.Unlocked([&] { ref = rc::ParseReference(text, options); });
  if (!ref.ok()) return c.SetError(0, ref.error());
  // Argument 2 points to the Go record that receives the parsed parts; it is filled only on
  // success.
  rt::Value out = c.RtArg(2).Elem();
  out.FieldByName("Original").SetString(ref->original);
  out.FieldByName("RegistryName").SetString(ref->registry);
  out.FieldByName("RepositoryName").SetString(ref->repository);
  out.FieldByName("TagName").SetString(ref->tag);
  out.FieldByName("DigestText").SetString(ref->digest);
  out.FieldByName("InsecureFallback").SetBool(ref->insecure);
}

void CopyImage(NativeCall& c) {
  std::string src = c.StringArg(0), dst = c.StringArg(1);
  std::vector<rc::Option> s, d;
  // SidesOf has already panicked when it returns false.
  if (!SidesOf(c, s, d)) return;
  Error err;
  c.Unlocked([&] { err = rc::Copy(src, dst, s, d); });
  c.SetError(0, err);
}

void Identical(NativeCall& c) {
  std::string src = c.StringArg(0), dst = c.StringArg(1);
  std::vector<rc::Option> s, d;
  if (!SidesOf(c, s, d)) return;
  Result<bool> same = false;
  c.Unlocked([&] { same = rc::Identical(src, dst, s, d); });
  if (!same.ok()) return c.SetError(1, same.error());
  c.SetBool(0, *same);
}

}  // namespace

Natives LocalregistryNatives() {
  Natives n;
  n["newRegistry"] = NewRegistry;
  n["adoptListener"] = AdoptListener;
  n["serve"] = Serve;
  n["shutdown"] = Shutdown;
  // A Bound made here is what the context arguments of the natives above expect; "cancel" later
  // cancels its context.
  n["newCancel"] = [](NativeCall& c) { c.SetHost(0, std::make_shared<Bound>()); };
  n["cancel"] = [](NativeCall& c) {
    // A missing or foreign Bound makes cancel do nothing.
    if (std::shared_ptr<Bound> bound = c.HostArg<Bound>(0)) bound->cancel();
  };
  n["parseReference"] = ParseReference;
  n["copyImage"] = CopyImage;
  n["identical"] = Identical;
  return n;
}

}  // namespace drovo::pluginapi
