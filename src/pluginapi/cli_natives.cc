// The command context's Go side: flag values and arguments read from the tool's context while
// the callback that received it runs.
#include "cli/cli.h"
#include "natives.h"

namespace drovo::pluginapi {
namespace {

using Cli = Borrowed<const cli::Context>;

// Runs fn on the borrowed context of argument 0, or panics once the callback is over.
template <typename Fn>
void OnContext(interp::NativeCall& c, Fn&& fn) {
  // A null borrow, where argument 0 holds no such host value, panics the same way as one whose
  // context is no longer lent.
  std::shared_ptr<Cli> borrow = c.HostArg<Cli>(0);
  if (!borrow || !borrow->With(fn)) {
    c.Panic("cli: the command context was used after its callback returned");
  }
}

}  // namespace

// Lends c to Go code: the borrow, a Go context for c.context(), and both names go to the glue
// "wrap" function. The borrow and context come back with the Go value so that the caller keeps
// them.
Result<WrappedCli> WrapCliContext(const std::shared_ptr<interp::Instance>& inst,
                                  const cli::Context& c) {
  // The borrow points at c without owning it, so c must stay alive while the borrow can still be
  // used.
  auto borrow = std::make_shared<Cli>(&c);
  Result<GoContext> ctx = NewGoContext(inst, c.context());
  if (!ctx.ok()) return ctx.error();
  auto wrapped = CallGlue(
      *inst, kCliPath, "wrap",
      {inst->HostPointer(borrow), inst->String(c.name()), inst->String(c.full_name()), ctx->value});
  if (!wrapped.ok()) return wrapped.error();
  return WrappedCli{(*wrapped)[0], borrow, std::move(*ctx)};
}

Natives CliNatives() {
  return {
      {"flagString",
       [](interp::NativeCall& c) {
         // Argument 1 is the flag name and argument 0 the context; each native writes its answer
         // to result 0.
         std::string name = c.StringArg(1);
         OnContext(c, [&](const cli::Context& x) { c.SetString(0, x.String(name)); });
       }},
      {"flagBool",
       [](interp::NativeCall& c) {
         std::string name = c.StringArg(1);
         OnContext(c, [&](const cli::Context& x) { c.SetBool(0, x.Bool(name)); });
       }},
      {"flagInt",
       [](interp::NativeCall& c) {
         std::string name = c.StringArg(1);
         OnContext(c, [&](const cli::Context& x) { c.SetInt(0, x.Int(name)); });
       }},
      {"flagStrings",
       [](interp::NativeCall& c) {
         std::string name = c.StringArg(1);
         OnContext(c, [&](const cli::Context& x) { c.SetStrings(0, x.StringSlice(name)); });
       }},
      {"flagIsSet",
       [](interp::NativeCall& c) {
         std::string name = c.StringArg(1);
         OnContext(c, [&](const cli::Context& x) { c.SetBool(0, x.IsSet(name)); });
       }},
      {"flagNames",
       [](interp::NativeCall& c) {
         // flagNames and args take no name argument.
         OnContext(c, [&](const cli::Context& x) { c.SetStrings(0, x.FlagNames()); });
       }},
      {"args",
       [](interp::NativeCall& c) {
         OnContext(c, [&](const cli::Context& x) { c.SetStrings(0, x.Args()); });
       }},
  };
}

}  // namespace drovo::pluginapi
