// A scratch directory for manifest files.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/fs.h"
#include "drovofs/handle.h"

namespace drovo::manifest::testing {

class ManifestFiles {
 public:
  ManifestFiles() {
    auto dir = fs::TempDir::Make("manifest-test-");
    EXPECT_TRUE(dir.ok()) << dir.error().message();
    dir_ = std::make_unique<fs::TempDir>(std::move(*dir));
  }
  // The file `name` with `content` written.
  drovofs::File Write(const std::string& name, const std::string& content) {
    drovofs::File file = drovofs::FromPath(dir_->path()).File(name);
    Error err = file.Create(content);
    EXPECT_FALSE(err) << err.message();
    return file;
  }
  drovofs::File Missing(const std::string& name) {
    return drovofs::FromPath(dir_->path()).File(name);
  }
  const std::string& path() const { return dir_->path(); }

 private:
  std::unique_ptr<fs::TempDir> dir_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~ScopedEnv() { ::unsetenv(name_.c_str()); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
};

}  // namespace drovo::manifest::testing
