// Package config is the deployment configuration as plugins see it: the records of drovo.yaml
// and the record through which a plugin hands its own configuration section to the tool.
//
// The records mirror the tool's own; the tool copies its configuration into them when it hands
// a bootstrap object to a plugin, and reads PluginConfig back from the plugin's Config callback.
package config

import (
	"errors"
	"fmt"
	"io"

	"drovo.io/drovo/tagverify"
)

// PluginKind selects what a loader loads.
type PluginKind uint8

const (
	BootstrapPlugin   PluginKind = 0
	ProvisionerPlugin PluginKind = 1
)

const (
	// "true"/"false": whether nodes are reached over SSH.
	EnableSSHAnnotation = "drovo.io/enable-ssh"
	// Comma-separated list of the valid node roles.
	NodeRolesAnnotation = "drovo.io/roles"
	// Root of the nodes' local storage.
	RootLocalStorageAnnotation = "drovo.io/root-local-storage"
)

// ContainerMounts is a bind mount a plugin needs in the container; an empty Destination means
// the same as Source.
type ContainerMounts struct {
	Source      string
	Destination string
}

// PluginConfig is what a plugin hands over to the tool.
type PluginConfig struct {
	ID               string
	Annotations      map[string]string
	Config           any
	ContainerMounts  []ContainerMounts
	BeforeValidation func(*DrovoConfig) []tagverify.Option
	BeforeSave       func(*DrovoConfig) error
}

// PluginLoaderFn loads plugins: one configuration for the bootstrap kind, one per image for
// provisioners.
type PluginLoaderFn func(PluginKind, []string) ([]PluginConfig, error)

// YAMLConfig holds a plugin's configuration section.
type YAMLConfig struct {
	V any `assertNext:"-"`
}

// Get returns the held value.
func (y YAMLConfig) Get() any { return y.V }

type Provisioner struct {
	Image  string     `yaml:"image"`
	Config YAMLConfig `yaml:"config"`
}

type Provisioners struct {
	P []Provisioner `assertNext:"-"`
	// The plugin IDs in the order of P, as the tool loaded them.
	ids []string
}

// GetConfig returns the configuration holder of the entry of the provisioner plugin `id`, or
// nil.
func (p *Provisioners) GetConfig(id string) *YAMLConfig {
	for i, pid := range p.ids {
		if pid == id && i < len(p.P) {
			return &p.P[i].Config
		}
	}
	return nil
}

// Path returns the image of the entry of the provisioner plugin `id`, or "".
func (p *Provisioners) Path(id string) string {
	for i, pid := range p.ids {
		if pid == id && i < len(p.P) {
			return p.P[i].Image
		}
	}
	return ""
}

type SSHTarget struct {
	Host    string `yaml:"host"`
	Profile string `yaml:"profile"`
}

type SSHProfile struct {
	Bastion    string `yaml:"bastion,omitempty"`
	Key        string `yaml:"key,omitempty"`
	Passphrase string `yaml:"passphrase,omitempty"`
	User       string `yaml:"user"`
	Password   string `yaml:"password,omitempty"`
	Port       int    `yaml:"port"`
}

type SSHConfig struct {
	Bastions map[string]SSHTarget  `yaml:"bastions,omitempty"`
	Profiles map[string]SSHProfile `yaml:"profiles"`
}

type Node struct {
	Name             string    `yaml:"name"`
	AdvertiseAddress string    `yaml:"advertise-address,omitempty"`
	Roles            []string  `yaml:"roles"`
	SSH              SSHTarget `yaml:"ssh"`
}

type ClusterConfig struct {
	Bootstrap    YAMLConfig   `yaml:"bootstrap,omitempty"`
	Nodes        []Node       `yaml:"nodes"`
	Provisioners Provisioners `yaml:"provisioners"`
}

// DrovoConfig is the deployment configuration.
type DrovoConfig struct {
	SSH     SSHConfig     `yaml:"ssh,omitempty"`
	Cluster ClusterConfig `yaml:"cluster"`

	nodeRoles        []string
	rootLocalStorage string
	sshEnabled       bool
}

// IsSSHEnabled tells whether nodes are reached over SSH.
func (c *DrovoConfig) IsSSHEnabled() bool { return c.sshEnabled }

// GetNodeRoles returns the valid node roles the bootstrap plugin declared.
func (c *DrovoConfig) GetNodeRoles() []string { return c.nodeRoles }

// GetRootLocalStorage returns the root of the nodes' local storage, "/" by default.
func (c *DrovoConfig) GetRootLocalStorage() string {
	if c.rootLocalStorage == "" {
		return "/"
	}
	return c.rootLocalStorage
}

// GetNodeAdvertiseAddr returns the advertise address of the first node named `name`, else its
// SSH host.
func (c *DrovoConfig) GetNodeAdvertiseAddr(name string) (string, error) {
	for _, n := range c.Cluster.Nodes {
		if n.Name == name {
			if n.AdvertiseAddress != "" {
				return n.AdvertiseAddress, nil
			}
			return n.SSH.Host, nil
		}
	}
	return "", fmt.Errorf("no advertise address found for %s", name)
}

// GetNodeByName returns a copy of the first node named `name`.
func (c *DrovoConfig) GetNodeByName(name string) (Node, error) {
	for _, n := range c.Cluster.Nodes {
		if n.Name == name {
			return n, nil
		}
	}
	return Node{}, fmt.Errorf("no node named %s found", name)
}

// Parse decodes one configuration document. Without a loader the plugin sections are skipped.
// Loading plugins from plugin code is not supported: a loader gives an error.
func Parse(r io.Reader, strict bool, loader PluginLoaderFn) (DrovoConfig, error) {
	var c DrovoConfig
	if loader != nil {
		return c, errors.New("config.Parse: loading plugins from a plugin is not supported")
	}
	text, err := io.ReadAll(r)
	if err != nil {
		return c, err
	}
	err = parse(string(text), strict, &c)
	return c, err
}

// parse decodes with the tool's own decoder and copies the result into c.
func parse(text string, strict bool, c *DrovoConfig) error
