// Charts into the environment's chart registry: one TLS registry per process on the registry
// directory, reached under the registry host name through the bootstrap object's proxy, and the
// import of a plugin's charts from the registry directory its image carries.
#pragma once

#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "cluster/bootstrap.h"

namespace drovo::deploy::detail {

struct StartedRegistry {
  std::string address;  // host:port
  std::function<Error()> shutdown;
};

// Serves `dir` with TLS for the registry host name, certificate signed by the environment's root
// CA (files in a new "certs-" temporary directory). Errors: "while creating registry listener:
// %s", "while creating temporary directory: %s", "while creating registry server: %s".
Result<StartedRegistry> NewChartRegistry(const Context& ctx, const std::string& dir);

// The cluster function importing the charts named by <chart_dir>/charts-ref.yaml from
// <chart_dir>/registry into the chart registry (started on first need).
cluster::RunFn ImportCharts(std::string chart_dir);

}  // namespace drovo::deploy::detail
