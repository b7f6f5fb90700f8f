// Package manifest reads the chart, image and build manifests for plugins.
package manifest

import "drovo.io/drovo/pkg/drovofs"

type Authentication struct {
	Username string `yaml:"username,omitempty"`
	Password string `yaml:"password,omitempty"`
	Insecure bool   `yaml:"insecure,omitempty"`
}

type SedPatch struct {
	Expr string `yaml:"expr,omitempty"`
	File string `yaml:"file,omitempty"`
}

type Chart struct {
	URL        string     `yaml:"url,omitempty"`
	App        string     `yaml:"app,omitempty"`
	Version    string     `yaml:"version,omitempty"`
	Archive    bool       `yaml:"archive,omitempty"`
	ArchiveDir string     `yaml:"archive-dir,omitempty"`
	KustomDir  string     `yaml:"kustom-dir,omitempty"`
	SedPatches []SedPatch `yaml:"sed-patches,omitempty"`
}

type ChartManifest struct {
	Charts         []Chart                   `yaml:"charts"`
	Authentication map[string]Authentication `yaml:"authentication,omitempty"`
}

type Image struct {
	Tag         string `yaml:"tag,omitempty"`
	Source      string `yaml:"source,omitempty"`
	Destination string `yaml:"destination"`
	Insecure    bool   `yaml:"insecure,omitempty"`
}

type Images map[string]Image

type ImageManifest struct {
	Images         map[string]Images         `yaml:"images"`
	Authentication map[string]Authentication `yaml:"authentication,omitempty"`
	Registries     []string                  `yaml:"registries,omitempty"`
}

type Upgrade struct {
	Plugin   string `yaml:"plugin"`
	Manifest string `yaml:"manifest"`
}

type BuildImage struct {
	Dockerfile   string            `yaml:"dockerfile"`
	Format       string            `yaml:"format"`
	PluginSource string            `yaml:"plugin-source"`
	Output       string            `yaml:"output"`
	Ephemeral    bool              `yaml:"ephemeral"`
	Dependencies []string          `yaml:"dependencies"`
	Contexts     map[string]string `yaml:"contexts"`
	Platform     string            `yaml:"platform"`
}

type BuildArgument struct {
	Name     string `yaml:"name"`
	Required bool   `yaml:"required"`
	Default  string `yaml:"default"`
}

type BuildSecret struct {
	Name    string `yaml:"name"`
	Content string `yaml:"content"`
}

type BuildRegistry struct {
	Port string `yaml:"port"`
}

// cache is the build manifest's cache record, reachable through BuildManifest.Cache.
type cache struct {
	Registries []string `yaml:"registries"`
}

type BuildManifest struct {
	Images        map[string]BuildImage  `yaml:"images"`
	Arguments     []BuildArgument        `yaml:"arguments"`
	Secrets       map[string]BuildSecret `yaml:"secrets"`
	LocalRegistry BuildRegistry          `yaml:"local-registry"`
	Cache         cache                  `yaml:"cache"`
}

// ParseChartManifest reads the manifest file.
func ParseChartManifest(file drovofs.File) (ChartManifest, error) {
	var m ChartManifest
	err := parse(file.Path(), 0, &m)
	return m, err
}

// ParseImageManifest reads the manifest file.
func ParseImageManifest(file drovofs.File) (ImageManifest, error) {
	var m ImageManifest
	err := parse(file.Path(), 1, &m)
	return m, err
}

// ParseBuildManifest reads the manifest file.
func ParseBuildManifest(file drovofs.File) (BuildManifest, error) {
	var m BuildManifest
	err := parse(file.Path(), 2, &m)
	return m, err
}

// parse reads the manifest of the kind with the tool's decoder into m.
func parse(path string, kind int, m any) error
