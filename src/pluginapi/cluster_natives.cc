// The bootstrap object's Go side: a *cluster.Bootstrap holds the tool's object, and the plugin's
// run, filter and exit functions are called back from the run engine's threads.
#include <algorithm>
#include <optional>
#include <span>
#include <stdexcept>

#include "cluster/bootstrap.h"
#include "cluster/helm.h"
#include "cluster/logger.h"
#include "cluster/state.h"
#include "config/config.h"
#include "copy.h"
#include "drovofs/handle.h"
#include "natives.h"
#include "sshclient/client.h"

namespace drovo::pluginapi {
namespace {

using interp::GoValue;
using interp::NativeCall;

// A bootstrap object as Go values hold it: borrowed from an action (which outlives every
// callback) or owned when plugin code made it with Init.
struct BootstrapRef {
  cluster::Bootstrap* b = nullptr;
  std::unique_ptr<cluster::Bootstrap> owned;
  GoContext context;  // the Go context plugin functions receive
};

struct StateRef {
  std::shared_ptr<cluster::State> state;
};

struct LoggerRef {
  cluster::Logger logger;
};

struct StreamRef {
  std::unique_ptr<cluster::WriteCloser> writer;
};

// The bootstrap object of argument i; null (and the call panics) when it holds none.
cluster::Bootstrap* BootstrapOf(NativeCall& c, size_t i) {
  std::shared_ptr<BootstrapRef> ref = c.HostArg<BootstrapRef>(i);
  if (!ref || !ref->b) {
    c.Panic("cluster: a Bootstrap not made by the tool");
    return nullptr;
  }
  return ref->b;
}

// A native calling fn(call, bootstrap object of argument 0); the call panics when it holds none.
template <typename Fn>
interp::HostNative OnBootstrap(Fn fn) {
  return [fn](NativeCall& c) {
    if (cluster::Bootstrap* b = BootstrapOf(c, 0)) fn(c, *b);
  };
}

// A native running `method(argument 1)` of the bootstrap object with the interpreter released
// (it may run the exit functions, which call back into plugin code); its error is the result.
interp::HostNative ErrorMethod(drovo::Error (cluster::Bootstrap::*method)(bool)) {
  return OnBootstrap([method](NativeCall& c, cluster::Bootstrap& b) {
    const bool run_exit = c.BoolArg(1);
    Error err;
    c.Unlocked([&] { err = (b.*method)(run_exit); });
    c.SetError(0, err);
  });
}

// A native calling fn(call, logger of argument 0); the call panics when it holds none (a Logger
// the plugin declared itself rather than made with NewLogger).
template <typename Fn>
interp::HostNative OnLogger(Fn fn) {
  return [fn](NativeCall& c) {
    std::shared_ptr<LoggerRef> ref = c.HostArg<LoggerRef>(0);
    if (!ref) return c.Panic("cluster: a Logger not made by NewLogger");
    fn(c, ref->logger);
  };
}

// The state of argument 0; null (and the call panics) when it holds none.
std::shared_ptr<StateRef> StateOf(NativeCall& c) {
  std::shared_ptr<StateRef> s = c.HostArg<StateRef>(0);
  if (!s) c.Panic("cluster: a State not made by the tool");
  return s;
}

// A native running fn(steps, step id of argument 1) under the state's lock, shared or exclusive;
// fn's answer is the result when the Go function has one. The lock is waited for with the
// interpreter released: its holder may need the interpreter to finish.
template <typename Fn>
interp::HostNative OnSteps(bool exclusive, Fn fn) {
  return [exclusive, fn](NativeCall& c) {
    std::shared_ptr<StateRef> s = StateOf(c);
    if (!s) return;
    std::string id = c.StringArg(1);
    bool answer = false;
    c.Unlocked([&] {
      cluster::State& state = *s->state;
      exclusive ? state.Lock() : state.RLock();
      answer = fn(state.Steps, id);
      exclusive ? state.Unlock() : state.RUnlock();
    });
    if (c.result_count() > 0) c.SetBool(0, answer);
  };
}

Result<GoValue> WrapLogger(interp::Instance& inst, const cluster::Logger& logger) {
  auto h = inst.HostPointer(std::make_shared<LoggerRef>(LoggerRef{logger}));
  auto r = CallGlue(inst, kClusterPath, "wrapLogger", {h});
  if (!r.ok()) return r.error();
  return (*r)[0];
}

Result<GoValue> WrapDir(interp::Instance& inst, const drovofs::Dir& dir) {
  auto r = CallGlue(inst, kDrovofsPath, "wrapDir",
                    {inst.HostPointer(std::make_shared<drovofs::Dir>(dir))});
  if (!r.ok()) return r.error();
  return (*r)[0];
}

Result<GoValue> WrapClient(interp::Instance& inst, sshclient::Client& client) {
  // The client lives as long as the bootstrap object; the Go value only borrows it.
  std::shared_ptr<sshclient::Client> borrowed(std::shared_ptr<void>(), &client);
  auto r = CallGlue(inst, kSshclientPath, "wrap",
                    {inst.HostPointer(borrowed), inst.String(client.Name())});
  if (!r.ok()) return r.error();
  return (*r)[0];
}

// Calls the plugin's task function through glue `name` with `args` followed by the task's
// directory and logger; a panic is thrown for the run engine, an error returned.
Error CallTask(interp::Instance& inst, const char* name, std::vector<GoValue> args,
               const drovofs::Dir& dir, const cluster::Logger& logger) {
  Result<GoValue> d = WrapDir(inst, dir);
  if (!d.ok()) return d.error();
  Result<GoValue> l = WrapLogger(inst, logger);
  if (!l.ok()) return l.error();
  args.push_back(*d);
  args.push_back(*l);
  auto r = CallGlue(inst, kClusterPath, name, args);
  if (!r.ok()) return r.error();
  return ErrorOrPanic(*r, 0);
}

// Every native that may run for long (a run over the nodes, a command) releases the interpreter
// so other goroutines and the node tasks' callbacks can run.
void Run(NativeCall& c) {
  GoValue self = c.HandleArg(0);
  cluster::Bootstrap* bp = BootstrapOf(c, 1);
  if (!bp) return;
  cluster::Bootstrap& b = *bp;
  std::string desc = c.StringArg(2);
  GoValue fn = c.HandleArg(3);
  std::shared_ptr<interp::Instance> inst = c.instance();
  c.Unlocked([&] {
    b.Run(desc,
          [&](const Context&, cluster::Bootstrap&, const drovofs::Dir& dir,
              const cluster::Logger& logger) -> Error {
            return CallTask(*inst, "callRun", {fn, self}, dir, logger);
          });
  });
}

std::string JoinRoles(const std::vector<std::string>& roles) {
  std::string out;
  for (size_t i = 0; i < roles.size(); ++i) {
    if (i > 0) out.push_back('\0');
    out += roles[i];
  }
  return out;
}

void RunOnNodes(NativeCall& c) {
  GoValue self = c.HandleArg(0);
  cluster::Bootstrap* bp = BootstrapOf(c, 1);
  if (!bp) return;
  cluster::Bootstrap& b = *bp;
  std::string desc = c.StringArg(2);
  GoValue fn = c.HandleArg(3);
  GoValue filter = c.HandleArg(4);
  std::shared_ptr<interp::Instance> inst = c.instance();
  c.Unlocked([&] {
    b.RunOnNodes(
        desc,
        [&](const Context&, cluster::Bootstrap&, sshclient::Client& client, const drovofs::Dir& dir,
            const cluster::Logger& logger) -> Error {
          Result<GoValue> cl = WrapClient(*inst, client);
          if (!cl.ok()) return cl.error();
          return CallTask(*inst, "callRunNode", {fn, self, *cl}, dir, logger);
        },
        [&](const std::string& node, const std::vector<std::string>& roles) -> bool {
          auto r = CallGlue(*inst, kClusterPath, "callFilter",
                            {filter, inst->String(node), inst->String(JoinRoles(roles))});
          if (!r.ok()) throw std::runtime_error(r.error().message());
          return BoolOf((*r)[0], false);
        });
  });
}

void RunOnExit(NativeCall& c, cluster::Bootstrap& b) {
  GoValue fn = c.HandleArg(1);
  std::shared_ptr<interp::Instance> inst = c.instance();
  b.RunOnExit([inst, fn](const Error& err) -> Error {
    auto r = CallGlue(*inst, kClusterPath, "callExit",
                      {fn, inst->String(err ? err.message() : ""), inst->Bool(bool(err))});
    if (!r.ok()) return r.error();
    try {
      return ErrorOrPanic(*r, 0);
    } catch (const std::runtime_error& panicked) {
      return Error::New(panicked.what());
    }
  });
}

// A Go io.Writer fed from the thread that copies a command's output: each chunk is written when
// it arrives, taking the interpreter for that write only.
class GoWriter : public cluster::Writer {
 public:
  GoWriter(std::shared_ptr<interp::Instance> inst, GoValue writer)
      : inst_(std::move(inst)), writer_(std::move(writer)) {}
  Error Write(std::string_view data) override {
    auto r = CallGlue(*inst_, kClusterPath, "writeChunk", {writer_, inst_->String(data)});
    if (!r.ok()) return r.error();
    if (BoolOf((*r)[1], true)) return Error::New(TextOf((*r)[0]));
    return Error();
  }

 private:
  std::shared_ptr<interp::Instance> inst_;
  GoValue writer_;
};

// A command's standard input read from a Go io.Reader as the command consumes it.
drovofs::Reader GoReader(std::shared_ptr<interp::Instance> inst, GoValue reader) {
  return [inst = std::move(inst),
          reader = std::move(reader)](std::span<char> buffer) -> Result<size_t> {
    auto r = CallGlue(*inst, kClusterPath, "readChunk",
                      {reader, inst->Int(static_cast<int64_t>(buffer.size()))});
    if (!r.ok()) return r.error();
    if (BoolOf((*r)[3], true)) return Error::New(TextOf((*r)[2]));
    if (BoolOf((*r)[1], false)) return size_t{0};
    std::string data = TextOf((*r)[0]);
    const size_t n = std::min(data.size(), buffer.size());
    std::copy_n(data.data(), n, buffer.data());
    return n;
  };
}

void ExecCommand(NativeCall& c, cluster::Bootstrap& b) {
  std::shared_ptr<interp::Instance> inst = c.instance();
  drovofs::Reader in = c.RtArg(1).IsNil() ? drovofs::Reader() : GoReader(inst, c.HandleArg(1));
  std::optional<GoWriter> out, err_out;
  if (!c.RtArg(2).IsNil()) out.emplace(inst, c.HandleArg(2));
  if (!c.RtArg(3).IsNil()) err_out.emplace(inst, c.HandleArg(3));
  std::string command = c.StringArg(4);
  std::vector<std::string> args = c.StringsArg(5);
  const bool kubectl = c.BoolArg(6);
  cluster::Writer* o = out ? &*out : nullptr;
  cluster::Writer* e = err_out ? &*err_out : nullptr;
  Error err;
  c.Unlocked([&] {
    err = kubectl ? b.RunKubectl(in, o, e, args) : b.RunCommand(in, o, e, command, args);
  });
  c.SetError(0, err);
}

// helm's output reaches the plugin's writers as it arrives, as a command's does.
void Helm(NativeCall& c, cluster::Bootstrap& b) {
  std::shared_ptr<interp::Instance> inst = c.instance();
  std::optional<GoWriter> out, err_out;
  if (!c.RtArg(1).IsNil()) out.emplace(inst, c.HandleArg(1));
  if (!c.RtArg(2).IsNil()) err_out.emplace(inst, c.HandleArg(2));
  cluster::Writer* o = out ? &*out : nullptr;
  cluster::Writer* e = err_out ? &*err_out : nullptr;
  std::string sub = c.StringArg(3), app = c.StringArg(4), version = c.StringArg(5),
              name = c.StringArg(6);
  std::vector<std::string> extra = c.StringsArg(7);
  Error err;
  c.Unlocked([&] {
    if (sub == "rollback") {
      err = b.HelmRollback(o, e, name, extra.empty() ? "" : extra[0]);
      return;
    }
    std::vector<cluster::HelmOption> options;
    if (!extra.empty()) options.push_back([extra] { return extra; });
    err = sub == "install" ? b.HelmInstall(o, e, app, version, name, options)
                           : b.HelmUpgrade(o, e, app, version, name, options);
  });
  c.SetError(0, err);
}

void HelmList(NativeCall& c, cluster::Bootstrap& b) {
  Result<std::vector<cluster::HelmApp>> apps = std::vector<cluster::HelmApp>();
  c.Unlocked([&] { apps = b.HelmAppList(); });
  if (!apps.ok()) {
    c.SetError(0, apps.error());
    return;
  }
  c.SetError(0, CopyByName(c.RtArg(1).Elem(), rt::ValueOf(*apps)));
}

// cluster.Init from plugin code: the configuration is copied in, the states refer to the
// plugin's own records (kept alive with the bootstrap object).
void InitBootstrap(NativeCall& c) {
  config::DrovoConfig cfg;
  if (Error err = CopyByName(rt::ValueOf(cfg), c.RtArg(0).Elem())) {
    return c.SetError(1, Errorf("cluster.Init: %w", err));
  }
  cluster::PluginState states;
  Error failed;
  auto keep = std::make_shared<GoValue>(c.HandleArg(1));
  Result<rt::Any> all = keep->ToAny();
  if (!all.ok()) return c.SetError(1, all.error());
  if (!all->IsNil()) {
    all->value().MapRange([&](const rt::Value& id, const rt::Value& held) {
      rt::Value record = held.kind() == rt::Kind::kInterface ? held.Elem() : held;
      if (!record.valid()) {
        states[std::string(id.String())] = rt::Any();
        return true;
      }
      states[std::string(id.String())] =
          rt::Any(record.type(), std::shared_ptr<void>(keep, record.ptr()));
      return true;
    });
  }
  auto ref = std::make_shared<BootstrapRef>();
  Result<std::unique_ptr<cluster::Bootstrap>> b = Error();
  c.Unlocked([&] { b = cluster::Init(Context::Background(), cfg, std::move(states)); });
  if (!b.ok()) return c.SetError(1, b.error());
  ref->owned = std::move(*b);
  ref->b = ref->owned.get();
  c.SetHost(0, ref);
}

Natives Make() {
  Natives n;
  n["stateOf"] = OnBootstrap([](NativeCall& c, cluster::Bootstrap& b) {
    c.SetHost(0, std::make_shared<StateRef>(StateRef{b.State}));
  });
  n["loadConfig"] = OnBootstrap([](NativeCall& c, cluster::Bootstrap& b) {
    if (Error err = CopyByName(c.RtArg(1).Elem(), rt::ValueOf(b.Config))) {
      c.Panic("cluster: copying the configuration: " + err.message());
    }
  });
  n["stateLock"] = [](NativeCall& c) {
    std::shared_ptr<StateRef> s = StateOf(c);
    if (!s) return;
    const int64_t op = c.IntArg(1);
    bool got = true;
    // Waiting for the lock must not hold the interpreter: its holder may need it to finish.
    c.Unlocked([&] {
      switch (op) {
        case 0:
          s->state->Lock();
          break;
        case 1:
          s->state->Unlock();
          break;
        case 2:
          s->state->RLock();
          break;
        case 3:
          s->state->RUnlock();
          break;
        case 4:
          got = s->state->TryLock();
          break;
        default:
          got = s->state->TryRLock();
          break;
      }
    });
    c.SetBool(0, got);
  };
  n["stepDone"] = OnSteps(false, [](const auto& steps, const std::string& id) {
    auto it = steps.find(id);
    return it != steps.end() && it->second;
  });
  n["stepRecord"] = OnSteps(true, [](auto& steps, const std::string& id) {
    steps[id] = true;
    return true;
  });
  n["stepReset"] = OnSteps(true, [](auto& steps, const std::string& id) {
    auto it = steps.find(id);
    if (it != steps.end()) it->second = false;
    return true;
  });
  n["newLogger"] = [](NativeCall& c) {
    c.SetHost(
        0, std::make_shared<LoggerRef>(LoggerRef{
               c.BoolArg(1) ? cluster::NewDiscardLogger() : cluster::NewLogger(c.StringArg(0))}));
  };
  n["loggerChild"] = OnLogger([](NativeCall& c, const cluster::Logger& l) {
    c.SetHost(0, std::make_shared<LoggerRef>(LoggerRef{l.New(c.StringArg(1))}));
  });
  n["logLine"] = OnLogger([](NativeCall& c, const cluster::Logger& l) {
    std::string msg = c.StringArg(2);
    switch (c.IntArg(1)) {
      case 0:
        l.Info(msg);
        break;
      case 1:
        l.Debug(msg);
        break;
      case 2:
        l.Warn(msg);
        break;
      default:
        l.Error(msg);
        break;
    }
  });
  n["loggerStream"] = OnLogger([](NativeCall& c, const cluster::Logger& l) {
    c.SetHost(0, std::make_shared<StreamRef>(StreamRef{c.BoolArg(1) ? l.Stderr() : l.Stdout()}));
  });
  n["streamWrite"] = [](NativeCall& c) {
    std::shared_ptr<StreamRef> s = c.HostArg<StreamRef>(0);
    std::string data = c.StringArg(1);
    Error err;
    c.Unlocked([&] { err = s->writer->Write(data); });
    c.SetError(0, err);
  };
  n["streamClose"] = [](NativeCall& c) {
    std::shared_ptr<StreamRef> s = c.HostArg<StreamRef>(0);
    Error err;
    c.Unlocked([&] { err = s->writer->Close(); });
    c.SetError(0, err);
  };
  n["run"] = Run;
  n["runOnNodes"] = RunOnNodes;
  n["runOnExit"] = OnBootstrap(RunOnExit);
  n["saveState"] = ErrorMethod(&cluster::Bootstrap::SaveState);
  n["accumulated"] = ErrorMethod(&cluster::Bootstrap::Error);
  n["appendError"] = OnBootstrap(
      [](NativeCall& c, cluster::Bootstrap& b) { b.AppendError(Error::New(c.StringArg(1))); });
  n["getClient"] = OnBootstrap([](NativeCall& c, cluster::Bootstrap& b) {
    Result<sshclient::Client*> client = b.GetClient(c.StringArg(1));
    if (!client.ok()) {
      c.SetError(1, client.error());
      return;
    }
    std::shared_ptr<interp::Instance> inst = c.instance();
    Result<GoValue> wrapped = Error();
    c.Unlocked([&] { wrapped = WrapClient(*inst, **client); });
    if (!wrapped.ok()) {
      c.SetError(1, wrapped.error());
      return;
    }
    c.SetHandle(0, *wrapped);
  });
  n["homeDir"] = OnBootstrap([](NativeCall& c, cluster::Bootstrap& b) {
    std::shared_ptr<interp::Instance> inst = c.instance();
    Result<GoValue> dir = Error();
    c.Unlocked([&] { dir = WrapDir(*inst, b.HomeDir()); });
    if (!dir.ok()) {
      c.Panic(dir.error().message());
      return;
    }
    c.SetHandle(0, *dir);
  });
  n["setKubeConfig"] =
      OnBootstrap([](NativeCall& c, cluster::Bootstrap& b) { b.SetKubeConfig(c.StringArg(1)); });
  n["getKubeConfig"] =
      OnBootstrap([](NativeCall& c, cluster::Bootstrap& b) { c.SetString(0, b.GetKubeConfig()); });
  n["proxyHijack"] = OnBootstrap([](NativeCall& c, cluster::Bootstrap& b) {
    b.HTTPSProxyHijack(c.StringArg(1), c.StringArg(2));
  });
  n["execCommand"] = OnBootstrap(ExecCommand);
  n["copySecret"] = OnBootstrap([](NativeCall& c, cluster::Bootstrap& b) {
    std::string src = c.StringArg(1), src_ns = c.StringArg(2), dst = c.StringArg(3),
                dst_ns = c.StringArg(4);
    Error err;
    c.Unlocked([&] { err = b.CopySecret(src, src_ns, dst, dst_ns); });
    c.SetError(0, err);
  });
  n["helm"] = OnBootstrap(Helm);
  n["helmList"] = OnBootstrap(HelmList);
  n["setOption"] = OnBootstrap([](NativeCall& c, cluster::Bootstrap& b) {
    cluster::BootstrapOption option =
        c.IntArg(1) == 0 ? cluster::WithLog() : cluster::WithHTTPSProxy();
    c.SetError(0, option(b));
  });
  n["initBootstrap"] = InitBootstrap;
  return n;
}

}  // namespace

Result<GoValue> WrapBootstrap(const std::shared_ptr<interp::Instance>& inst,
                              cluster::Bootstrap& b) {
  auto ref = std::make_shared<BootstrapRef>();
  ref->b = &b;
  Result<GoContext> ctx = NewGoContext(inst, b.ctx());
  if (!ctx.ok()) return ctx.error();
  ref->context = std::move(*ctx);
  GoValue goctx = ref->context.value;
  auto r = CallGlue(*inst, kClusterPath, "wrap", {inst->HostPointer(ref), goctx});
  if (!r.ok()) return r.error();
  return (*r)[0];
}

Natives ClusterNatives() { return Make(); }

}  // namespace drovo::pluginapi
