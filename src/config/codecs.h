// The YAML codecs of the plugin sections (YAMLConfig) and of `cluster.provisioners`.
#pragma once

namespace drovo::config::detail {

// Registers the decoders and encoders of YAMLConfig and Provisioners with the YAML codec, once per
// process. Called by every entry point that reads or writes a configuration; thread-safe.
void RegisterCodecs();

}  // namespace drovo::config::detail
