// Helm options and listing records, and the template functions plugins use to write files.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/gofmt.h"
#include "cluster/logger.h"
#include "rt/native.h"

namespace drovo::cluster {

// One release of `helm list -o yaml`; other keys of the listing are ignored.
struct HelmApp {
  std::string Version;
  std::string Chart;
  std::string Name;
  std::string Namespace;
  std::string Revision;
  std::string Status;
};
DROVO_RT_RECORD(HelmApp)

// Extra helm arguments, produced when the command line is built.
using HelmOption = std::function<std::vector<std::string>()>;

// "--set" and the format applied to args (formatted when the command line is built).
HelmOption HelmSetValues(std::string format, std::vector<FmtValue> args);
template <typename... Args>
HelmOption HelmSet(std::string format, const Args&... args) {
  return HelmSetValues(std::move(format), {fmt_detail::Convert(args)...});
}
// "--set-file" and the format applied to args.
HelmOption HelmSetFileValues(std::string format, std::vector<FmtValue> args);
template <typename... Args>
HelmOption HelmSetFile(std::string format, const Args&... args) {
  return HelmSetFileValues(std::move(format), {fmt_detail::Convert(args)...});
}
// "--namespace" ns, and "--create-namespace" when create and ns is not "default".
HelmOption HelmNamespace(std::string ns, bool create);
HelmOption HelmWait();
// "--timeout" and the text unchanged.
HelmOption HelmTimeout(std::string duration);
HelmOption HelmAtomic();
HelmOption HelmPostRenderer(std::string path);
HelmOption HelmValues(std::string file);
HelmOption HelmReuseValues();

}  // namespace drovo::cluster
