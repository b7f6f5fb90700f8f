// The plugin registry's Go side: a registration turns the plugin's Go callbacks into the
// registry's C++ callbacks, each calling back into the plugin's interpreter instance (which the
// callbacks keep alive for the rest of the process).
#include <stdexcept>

#include "cli/cli.h"
#include "cluster/bootstrap.h"
#include "config/config.h"
#include "copy.h"
#include "natives.h"
#include "plugin/plugin.h"

namespace drovo::pluginapi {
namespace {

using interp::GoValue;
using interp::Instance;

bool IsNilFunc(interp::NativeCall& c, size_t i) { return c.RtArg(i).IsNil(); }

plugin::CommandFn CommandCallback(std::shared_ptr<Instance> inst, GoValue fn) {
  return [inst, fn](const cli::Context& c, cluster::Bootstrap& b) -> Error {
    Result<WrappedCli> ctx = WrapCliContext(inst, c);
    if (!ctx.ok()) return ctx.error();
    Result<GoValue> boot = WrapBootstrap(inst, b);
    if (!boot.ok()) return boot.error();
    auto results = CallGlue(*inst, kPluginPath, "callCommand", {fn, ctx->value, *boot});
    ctx->borrow->Revoke();
    if (!results.ok()) return results.error();
    Result<bool> panicked = (*results)[1].Bool();
    if (panicked.ok() && *panicked) return Error::New(TextOf((*results)[0]));
    return Error();
  };
}

// The held value of a Go `any` as a dynamic value the tool can decode into (the pointer the
// plugin handed over), kept alive by the handle.
Result<rt::Any> Unwrapped(const GoValue& v) {
  Result<rt::Any> any = v.ToAny();
  if (!any.ok() || any->IsNil()) return any;
  rt::Value held = any->value();
  if (held.kind() != rt::Kind::kInterface) return any;
  rt::Value inner = held.Elem();
  if (!inner.valid()) return rt::Any();
  // The inner storage lives inside the Go value the handle keeps; share its ownership.
  auto keep = std::make_shared<GoValue>(v);
  return rt::Any(inner.type(), std::shared_ptr<void>(keep, inner.ptr()));
}

plugin::ConfigFn ConfigCallback(std::shared_ptr<Instance> inst, GoValue fn) {
  return [inst, fn]() -> Result<config::PluginConfig> {
    auto r = CallGlue(*inst, kPluginPath, "callConfig", {fn});
    if (!r.ok()) return r.error();
    const std::vector<GoValue>& out = *r;
    if (BoolOf(out[5], false)) return Error::New(TextOf(out[4]));
    config::PluginConfig pc;
    // The plain fields by name; the plugin's own object and hooks below.
    Error copied = out[0].View([&](rt::Value v) {
      pc.ID = std::string(v.FieldByName("ID").String());
      return CopyByName(rt::ValueOf(pc.Annotations), v.FieldByName("Annotations"));
    });
    if (copied) return copied;
    if (Error err = out[2].View(
            [&](rt::Value v) { return CopyByName(rt::ValueOf(pc.ContainerMounts), v); })) {
      return err;
    }
    Result<rt::Any> object = Unwrapped(out[1]);
    if (!object.ok()) return object.error();
    pc.Config = std::move(*object);
    if (BoolOf(out[3], false)) {
      GoValue whole = out[0];
      pc.BeforeSave = [inst, whole](config::DrovoConfig& d) -> Error {
        Result<GoValue> goconfig = inst->New(kConfigPath, "DrovoConfig");
        if (!goconfig.ok()) return goconfig.error();
        if (Error err =
                goconfig->View([&](rt::Value v) { return CopyByName(v.Elem(), rt::ValueOf(d)); })) {
          return err;
        }
        auto r = CallGlue(*inst, kPluginPath, "callBeforeSave", {whole, *goconfig});
        if (!r.ok()) return r.error();
        if (BoolOf((*r)[1], false)) return Error::New(TextOf((*r)[0]));
        return goconfig->View([&](rt::Value v) { return CopyByName(rt::ValueOf(d), v.Elem()); });
      };
    }
    return pc;
  };
}

plugin::StateFn StateCallback(std::shared_ptr<Instance> inst, GoValue fn) {
  return [inst, fn]() -> Result<rt::Any> {
    auto r = CallGlue(*inst, kPluginPath, "callState", {fn});
    if (!r.ok()) return r.error();
    if (BoolOf((*r)[2], false)) return Error::New(TextOf((*r)[1]));
    return Unwrapped((*r)[0]);
  };
}

// Arguments: the record's callbacks in field order.
template <typename Fn, typename Make>
Fn Callback(interp::NativeCall& c, size_t i, Make make) {
  if (IsNilFunc(c, i)) return Fn();
  return make(c.instance(), c.HandleArg(i));
}

void RegisterProvisioner(interp::NativeCall& c) {
  plugin::ProvisionerPlugin p;
  p.Provision = Callback<plugin::CommandFn>(c, 0, CommandCallback);
  p.Config = Callback<plugin::ConfigFn>(c, 1, ConfigCallback);
  p.State = Callback<plugin::StateFn>(c, 2, StateCallback);
  p.ShellExec = Callback<plugin::CommandFn>(c, 3, CommandCallback);
  plugin::RegisterProvisioner(std::move(p));
}

void RegisterBootstrap(interp::NativeCall& c) {
  plugin::BootstrapPlugin p;
  p.InitProvisioning = Callback<plugin::CommandFn>(c, 0, CommandCallback);
  p.Bootstrap = Callback<plugin::CommandFn>(c, 1, CommandCallback);
  p.Config = Callback<plugin::ConfigFn>(c, 2, ConfigCallback);
  p.State = Callback<plugin::StateFn>(c, 3, StateCallback);
  p.ShellExec = Callback<plugin::CommandFn>(c, 4, CommandCallback);
  c.SetBool(0, plugin::RegisterBootstrap(std::move(p)));
}

}  // namespace

Natives PluginNatives() {
  return {{"registerProvisioner", RegisterProvisioner}, {"registerBootstrap", RegisterBootstrap}};
}

}  // namespace drovo::pluginapi
