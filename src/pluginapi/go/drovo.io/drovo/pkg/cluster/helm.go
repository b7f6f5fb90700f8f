package cluster

import (
	"fmt"
	"io"
	"os"
	"text/template"
)

func HelmSet(format string, args ...any) HelmOption {
	return func() []string { return []string{"--set", fmt.Sprintf(format, args...)} }
}

func HelmSetFile(format string, args ...any) HelmOption {
	return func() []string { return []string{"--set-file", fmt.Sprintf(format, args...)} }
}

func HelmNamespace(namespace string, create bool) HelmOption {
	return func() []string {
		if create && namespace != "default" {
			return []string{"--namespace", namespace, "--create-namespace"}
		}
		return []string{"--namespace", namespace}
	}
}

func HelmWait() HelmOption { return func() []string { return []string{"--wait"} } }
func HelmTimeout(duration string) HelmOption {
	return func() []string { return []string{"--timeout", duration} }
}
func HelmAtomic() HelmOption { return func() []string { return []string{"--atomic"} } }
func HelmPostRenderer(path string) HelmOption {
	return func() []string { return []string{"--post-renderer", path} }
}
func HelmValues(file string) HelmOption { return func() []string { return []string{"--values", file} } }
func HelmReuseValues() HelmOption       { return func() []string { return []string{"--reuse-values"} } }

// HelmInstall installs release `name` of chart `app` at `version` from the local chart registry.
func (b *Bootstrap) HelmInstall(stdout, stderr io.Writer, app, version, name string, options ...HelmOption) error {
	return b.helmRelease("install", stdout, stderr, app, version, name, options)
}

// HelmUpgrade upgrades release `name` to chart `app` at `version`.
func (b *Bootstrap) HelmUpgrade(stdout, stderr io.Writer, app, version, name string, options ...HelmOption) error {
	return b.helmRelease("upgrade", stdout, stderr, app, version, name, options)
}

func (b *Bootstrap) helmRelease(sub string, stdout, stderr io.Writer, app, version, name string, options []HelmOption) error {
	var extra []string
	for _, o := range options {
		extra = append(extra, o()...)
	}
	return helm(b.h, stdout, stderr, sub, app, version, name, extra)
}

// HelmRollback rolls release `name` of namespace `ns` back to its previous revision.
func (b *Bootstrap) HelmRollback(stdout, stderr io.Writer, name, ns string) error {
	return helm(b.h, stdout, stderr, "rollback", "", "", name, []string{ns})
}

// HelmAppList lists the releases of every namespace.
func (b *Bootstrap) HelmAppList() ([]HelmApp, error) {
	var apps []HelmApp
	err := helmList(b.h, &apps)
	return apps, err
}

// parseTemplate takes tmpl as a template file's path first, else as the template text itself.
func parseTemplate(tmpl string) (*template.Template, error) {
	if t, err := template.ParseFiles(tmpl); err == nil {
		return t, nil
	}
	return template.New("template").Parse(tmpl)
}

// FromTemplateToFile renders the template with data into dest (created with mode 0600).
func FromTemplateToFile(tmpl, dest string, data any) error {
	t, err := parseTemplate(tmpl)
	if err != nil {
		return err
	}
	f, err := os.OpenFile(dest, os.O_CREATE|os.O_WRONLY|os.O_TRUNC, 0o600)
	if err != nil {
		return err
	}
	err = t.Execute(f, data)
	if cerr := f.Close(); err == nil {
		err = cerr
	}
	return err
}

// FromTemplateToWriter renders the template with data into w.
func FromTemplateToWriter(tmpl string, w io.Writer, data any) error {
	t, err := parseTemplate(tmpl)
	if err != nil {
		return err
	}
	return t.Execute(w, data)
}
