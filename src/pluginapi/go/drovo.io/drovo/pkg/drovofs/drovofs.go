// Package drovofs offers plugins the directory and file handles of the deployment environment.
package drovofs

import (
	"io"
	"unsafe"
)

const (
	ContainerHomeDir    = "/drovo/current"
	DrovoDirEnv         = "DROVODIR"
	ProvisionersBaseDir = "/drovo/provisioners"
)

// Dir is a directory handle: a path and the error met while determining it, if any.
type Dir interface {
	Path() string
	String() string
	Exist() bool
	Create() error
	Subdir(name string) Dir
	File(name string) File
	Parent() Dir
	HasParent() bool
	Error() error
}

// File is a file handle.
type File interface {
	Path() string
	String() string
	Exist() bool
	Parent() Dir
	Read(w io.Writer) error
	Create(r io.Reader) error
	Append(r io.Reader) error
}

// The environment's handles, as the tool computed them at start.
var (
	CertsDir             Dir  = dirOf("certs")
	ConfigDir            Dir  = dirOf("config")
	ContainerConfigFile  File = fileOf("container-config")
	CurrentDir           Dir  = dirOf("current")
	HomeDir              Dir  = dirOf("home")
	DrovoConfigFile      File = fileOf("drovo-config")
	DrovoDir             Dir  = dirOf("drovo")
	ImageFile            File = fileOf("image")
	KubeConfigFile       File = fileOf("kube-config")
	NodesDir             Dir  = dirOf("nodes")
	PluginImageConfigDir Dir  = dirOf("plugin-image-config")
	RegistryDir          Dir  = dirOf("registry")
	RootCACert           File = fileOf("root-ca-cert")
	RootCADir            Dir  = dirOf("root-ca")
	RootCAKey            File = fileOf("root-ca-key")
	SshDir               Dir  = dirOf("ssh")
	StateFile            File = fileOf("state")
)

// FromPath returns a directory handle for path (made absolute against the working directory).
func FromPath(path string) Dir { return &dir{fromPath(path)} }

type dir struct{ h unsafe.Pointer }

func (d *dir) Path() string           { return dirPath(d.h) }
func (d *dir) String() string         { return dirPath(d.h) }
func (d *dir) Exist() bool            { return dirExist(d.h) }
func (d *dir) Create() error          { return dirCreate(d.h) }
func (d *dir) Subdir(name string) Dir { return &dir{dirSubdir(d.h, name)} }
func (d *dir) File(name string) File  { return &file{dirFile(d.h, name)} }
func (d *dir) HasParent() bool        { return dirHasParent(d.h) }
func (d *dir) Error() error           { return dirError(d.h) }
func (d *dir) Parent() Dir {
	if !dirHasParent(d.h) {
		return nil
	}
	return &dir{dirParent(d.h)}
}

type file struct{ h unsafe.Pointer }

func (f *file) Path() string   { return filePath(f.h) }
func (f *file) String() string { return filePath(f.h) }
func (f *file) Exist() bool    { return fileExist(f.h) }
func (f *file) Parent() Dir    { return &dir{fileParent(f.h)} }
func (f *file) Read(w io.Writer) error {
	data, err := fileRead(f.h)
	if err != nil {
		return err
	}
	_, err = io.WriteString(w, data)
	return err
}
func (f *file) Create(r io.Reader) error { return f.write(r, false) }
func (f *file) Append(r io.Reader) error { return f.write(r, true) }
func (f *file) write(r io.Reader, appendTo bool) error {
	data, err := io.ReadAll(r)
	if err != nil {
		return err
	}
	return fileWrite(f.h, string(data), appendTo)
}

func dirOf(name string) Dir   { return &dir{layoutDir(name)} }
func fileOf(name string) File { return &file{layoutFile(name)} }

func layoutDir(name string) unsafe.Pointer
func layoutFile(name string) unsafe.Pointer
func fromPath(path string) unsafe.Pointer
func dirPath(h unsafe.Pointer) string
func dirExist(h unsafe.Pointer) bool
func dirCreate(h unsafe.Pointer) error
func dirSubdir(h unsafe.Pointer, name string) unsafe.Pointer
func dirFile(h unsafe.Pointer, name string) unsafe.Pointer
func dirHasParent(h unsafe.Pointer) bool
func dirParent(h unsafe.Pointer) unsafe.Pointer
func dirError(h unsafe.Pointer) error
func filePath(h unsafe.Pointer) string
func fileExist(h unsafe.Pointer) bool
func fileParent(h unsafe.Pointer) unsafe.Pointer
func fileRead(h unsafe.Pointer) (string, error)
func fileWrite(h unsafe.Pointer, data string, appendTo bool) error

// wrapDir makes the plugin's view of a directory handle of the tool.
func wrapDir(h unsafe.Pointer) Dir { return &dir{h} }
