// The manifests for plugins: read by the tool's decoder, copied into the Go records.
#include "base/path.h"
#include "copy.h"
#include "drovofs/handle.h"
#include "manifest/manifest.h"
#include "natives.h"

namespace drovo::pluginapi {
namespace {

template <typename T>
Error CopyOut(const Result<T>& parsed, rt::Value target) {
  if (!parsed.ok()) return parsed.error();
  return CopyByName(target, rt::ValueOf(*parsed));
}

}  // namespace

Natives ManifestNatives() {
  return {{"parse", [](interp::NativeCall& c) {
             std::string path = c.StringArg(0);
             const int64_t kind = c.IntArg(1);
             rt::Value target = c.RtArg(2).Elem().Elem();  // any -> *T -> T
             drovofs::File file = drovofs::FromPath(path::Dir(path)).File(path::Base(path));
             // Manifests are small: read and copied with the interpreter held.
             if (kind == 0)
               return c.SetError(0, CopyOut(manifest::ParseChartManifest(file), target));
             if (kind == 1)
               return c.SetError(0, CopyOut(manifest::ParseImageManifest(file), target));
             c.SetError(0, CopyOut(manifest::ParseBuildManifest(file), target));
           }}};
}

}  // namespace drovo::pluginapi
