// The environment's handles as plugins see them: a Go handle holds a copy of the tool's handle.
#include "drovofs/handle.h"
#include "drovofs/layout.h"
#include "natives.h"

namespace drovo::pluginapi {
namespace {

using interp::NativeCall;

// Recovers the tool's Dir behind argument 0, and panics the Go call for a value of any other
// origin. The null pointer is still returned after Panic, so callers must test the result.
std::shared_ptr<drovofs::Dir> DirArg(NativeCall& c) {
  auto d = c.HostArg<drovofs::Dir>(0);
  if (!d) c.Panic("drovofs: a Dir not made by the tool");
  return d;
}

// Same as DirArg, for the tool's File handles.
std::shared_ptr<drovofs::File> FileArg(NativeCall& c) {
  auto f = c.HostArg<drovofs::File>(0);
  if (!f) c.Panic("drovofs: a File not made by the tool");
  return f;
}

}  // namespace

Natives DrovofsNatives() {
  Natives n;
  n["layoutDir"] = [](NativeCall& c) {
    // Maps the names Go code passes to the tool's fixed layout accessors; the map is built once,
    // on the first call.
    static const std::map<std::string, const drovofs::Dir& (*)()> dirs = {
        {"certs", drovofs::CertsDir},
        {"config", drovofs::ConfigDir},
        {"current", drovofs::CurrentDir},
        {"home", drovofs::HomeDir},
        {"drovo", drovofs::DrovoDir},
        {"nodes", drovofs::NodesDir},
        {"plugin-image-config", drovofs::PluginImageConfigDir},
        {"registry", drovofs::RegistryDir},
        {"root-ca", drovofs::RootCADir},
        {"ssh", drovofs::SshDir},
    };
    auto it = dirs.find(c.StringArg(0));
    // An unknown name panics rather than returning an error.
    if (it == dirs.end()) return c.Panic("drovofs: unknown directory " + c.StringArg(0));
    // The Go value holds, through a shared pointer, its own copy of the Dir that the accessor
    // refers to.
    c.SetHost(0, std::make_shared<drovofs::Dir>(it->second()));
  };
  n["layoutFile"] = [](NativeCall& c) {
    static const std::map<std::string, const drovofs::File& (*)()> files = {
        {"container-config", drovofs::ContainerConfigFile},
        {"drovo-config", drovofs::DrovoConfigFile},
        {"image", drovofs::ImageFile},
        {"kube-config", drovofs::KubeConfigFile},
        {"root-ca-cert", drovofs::RootCACert},
        {"root-ca-key", drovofs::RootCAKey},
        {"state", drovofs::StateFile},
    };
    auto it = files.find(c.StringArg(0));
    if (it == files.end()) return c.Panic("drovofs: unknown file " + c.StringArg(0));
    c.SetHost(0, std::make_shared<drovofs::File>(it->second()));
  };
  n["fromPath"] = [](NativeCall& c) {
    // No name check is made: any path becomes a Dir.
    c.SetHost(0, std::make_shared<drovofs::Dir>(drovofs::FromPath(c.StringArg(0))));
  };
  n["dirPath"] = [](NativeCall& c) {
    // Each handle native from here on starts with DirArg or FileArg, and does nothing more when
    // that call panicked.
    if (auto d = DirArg(c)) c.SetString(0, d->Path());
  };
  n["dirExist"] = [](NativeCall& c) {
    if (auto d = DirArg(c)) c.SetBool(0, d->Exist());
  };
  n["dirCreate"] = [](NativeCall& c) {
    if (auto d = DirArg(c)) c.SetError(0, d->Create());
  };
  n["dirSubdir"] = [](NativeCall& c) {
    if (auto d = DirArg(c)) c.SetHost(0, std::make_shared<drovofs::Dir>(d->Subdir(c.StringArg(1))));
  };
  n["dirFile"] = [](NativeCall& c) {
    if (auto d = DirArg(c)) c.SetHost(0, std::make_shared<drovofs::File>(d->File(c.StringArg(1))));
  };
  n["dirHasParent"] = [](NativeCall& c) {
    if (auto d = DirArg(c)) c.SetBool(0, d->HasParent());
  };
  n["dirParent"] = [](NativeCall& c) {
    if (auto d = DirArg(c)) c.SetHost(0, std::make_shared<drovofs::Dir>(d->Parent()));
  };
  n["dirError"] = [](NativeCall& c) {
    if (auto d = DirArg(c)) c.SetError(0, d->ChainError());
  };
  n["filePath"] = [](NativeCall& c) {
    if (auto f = FileArg(c)) c.SetString(0, f->Path());
  };
  n["fileExist"] = [](NativeCall& c) {
    if (auto f = FileArg(c)) c.SetBool(0, f->Exist());
  };
  n["fileParent"] = [](NativeCall& c) {
    if (auto f = FileArg(c)) c.SetHost(0, std::make_shared<drovofs::Dir>(f->Parent()));
  };
  n["fileRead"] = [](NativeCall& c) {
    auto f = FileArg(c);
    if (!f) return;
    Result<std::string> text = Error();
    // The read runs with the interpreter released. text starts as an error placeholder, which the
    // read replaces.
    c.Unlocked([&] { text = f->ReadAll(); });
    // On failure only result 1 is set; result 0 keeps its zero value.
    if (!text.ok()) return c.SetError(1, text.error());
    c.SetString(0, *text);
  };
  n["fileWrite"] = [](NativeCall& c) {
    auto f = FileArg(c);
    if (!f) return;
    // Arguments are read before the interpreter is released; inside Unlocked only these copies and
    // f are used.
    std::string data = c.StringArg(1);
    const bool append = c.BoolArg(2);
    Error err;
    // Argument 2 chooses between appending and Create with the data.
    c.Unlocked([&] { err = append ? f->Append(data) : f->Create(data); });
    c.SetError(0, err);
  };
  return n;
}

}  // namespace drovo::pluginapi
