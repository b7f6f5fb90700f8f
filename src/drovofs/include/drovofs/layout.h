// The layout of a deployment environment: every path the tool uses, named once.
//
// The handles are computed once per process, on the first call of `ProcessLayout` (which the
// program makes before anything else), from the working directory and the variables DROVODIR and
// HOME of that moment; they never change afterwards. Inside the container the environment's
// config directory is mounted as the home directory /drovo/current, and the same rules then point
// every handle into that mount.
#pragma once

#include "drovofs/handle.h"

namespace drovo::drovofs {

inline constexpr const char* DrovoDirEnv = "DROVODIR";
inline constexpr const char* ContainerHomeDir = "/drovo/current";
inline constexpr const char* ProvisionersBaseDir = "/drovo/provisioners";

struct Layout {
  Dir current_dir;  // the working directory at start
  Dir config_dir;   // $DROVODIR/config, or /drovo/current when HOME is that, else <cwd>/config
  Dir home_dir;     // $HOME
  Dir drovo_dir;    // <config>/.drovo
  Dir ssh_dir;      // <config>/.ssh
  Dir certs_dir;    // <config>/.certs
  File kube_config_file;        // <config>/.kube/config
  File container_config_file;   // <drovo>/.drovo.yaml
  File image_file;              // <drovo>/drovo.sif
  File state_file;              // <drovo>/drovo.state
  Dir nodes_dir;                // <drovo>/nodes
  Dir plugin_image_config_dir;  // <drovo>/plugin-image-config
  Dir root_ca_dir;              // <drovo>/root-ca
  Dir registry_dir;             // <drovo>/registry
  File root_ca_cert;            // <root-ca>/root-ca.crt
  File root_ca_key;             // <root-ca>/root-ca.key
  File drovo_config_file;       // <cwd>/drovo.yaml
};

// Computes a layout from the current working directory and environment. Tests use it directly;
// the program uses ProcessLayout.
Layout ComputeLayout();

// The process's layout, computed on the first call (thread-safe) and fixed from then on, except
// for the one replacement below.
const Layout& ProcessLayout();

// Points ImageFile at another image: environment initialisation loads the bootstrap plugin from
// the image given on its command line. Called from the command's task before any plugin loads;
// references obtained earlier see the new handle.
void ReplaceImageFile(File image);

inline const Dir& CurrentDir() { return ProcessLayout().current_dir; }
inline const Dir& ConfigDir() { return ProcessLayout().config_dir; }
inline const Dir& HomeDir() { return ProcessLayout().home_dir; }
inline const Dir& DrovoDir() { return ProcessLayout().drovo_dir; }
inline const Dir& SshDir() { return ProcessLayout().ssh_dir; }
inline const Dir& CertsDir() { return ProcessLayout().certs_dir; }
inline const File& KubeConfigFile() { return ProcessLayout().kube_config_file; }
inline const File& ContainerConfigFile() { return ProcessLayout().container_config_file; }
inline const File& ImageFile() { return ProcessLayout().image_file; }
inline const File& StateFile() { return ProcessLayout().state_file; }
inline const Dir& NodesDir() { return ProcessLayout().nodes_dir; }
inline const Dir& PluginImageConfigDir() { return ProcessLayout().plugin_image_config_dir; }
inline const Dir& RootCADir() { return ProcessLayout().root_ca_dir; }
inline const Dir& RegistryDir() { return ProcessLayout().registry_dir; }
inline const File& RootCACert() { return ProcessLayout().root_ca_cert; }
inline const File& RootCAKey() { return ProcessLayout().root_ca_key; }
inline const File& DrovoConfigFile() { return ProcessLayout().drovo_config_file; }

}  // namespace drovo::drovofs
