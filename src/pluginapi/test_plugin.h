// The test plugins under testdata/<name>, evaluated as the package example.org/<name>.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "interp/host.h"
#include "interp/source_fs.h"
#include "pluginapi/pluginapi.h"

namespace drovo::pluginapi::testing {

// A new instance with the tool's packages in which the plugin `name` has been evaluated.
inline Result<std::shared_ptr<interp::Instance>> LoadTestPlugin(const std::string& name) {
  RegisterPackages();
  auto tree = std::make_shared<interp::MountFS>();
  tree->Mount("fakedir/src/main/vendor/example.org/" + name,
              std::make_shared<interp::DirFS>(DROVO_PLUGINAPI_TESTDATA "/" + name));
  interp::InstanceOptions options;
  options.fs = tree;
  options.gopath = "fakedir";
  auto inst = interp::Instance::New(std::move(options));
  if (!inst.ok()) return inst.error();
  if (Error err = (*inst)->Eval(Context::Background(), "example.org/" + name)) return err;
  return *inst;
}

}  // namespace drovo::pluginapi::testing
