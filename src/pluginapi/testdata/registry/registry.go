// A plugin that runs a registry of its own over TLS, copies an image into it and compares it.
package registry

import (
	"context"
	"crypto/tls"
	"crypto/x509"
	"errors"
	"fmt"
	"net"
	"net/http"
	"os"
	"path/filepath"
	"strings"
	"time"

	"drovo.io/drovo/pkg/localregistry"
	"drovo.io/drovo/pkg/mtls"
)

// Mirror serves dir with TLS for "localhost", copies src into it and returns what it saw, one
// line per check. A failed step ends the run with a last line "failed: <error>".
func Mirror(src, dir string) string {
	var seen strings.Builder
	note := func(format string, args ...any) { fmt.Fprintf(&seen, format+"\n", args...) }
	if err := mirror(src, dir, note); err != nil {
		note("failed: %v", err)
	}
	return seen.String()
}

func mirror(src, dir string, note func(string, ...any)) error {

	caCert, caKey, err := mtls.GenerateCA("test authority", time.Now().Add(time.Hour), mtls.ECDSAKey)
	if err != nil {
		return err
	}
	caFile, keyFile := filepath.Join(dir, "ca.crt"), filepath.Join(dir, "ca.key")
	if err := os.WriteFile(caFile, caCert, 0o600); err != nil {
		return err
	}
	if err := os.WriteFile(keyFile, caKey, 0o600); err != nil {
		return err
	}
	_, err = localregistry.NewRegistry(context.Background(), dir,
		localregistry.WithTLS("localhost", filepath.Join(dir, "missing.crt"), keyFile, dir))
	note("bad CA: %v", err)

	reg, err := localregistry.NewRegistry(context.Background(), filepath.Join(dir, "storage"),
		localregistry.WithTLS("localhost", caFile, keyFile, filepath.Join(dir, "certs")))
	if err != nil {
		return err
	}
	l, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		return err
	}
	served := make(chan error, 1)
	go func() { served <- reg.Serve(l) }()
	dst := fmt.Sprintf("localhost:%d/mirrored/app:1", l.Addr().(*net.TCPAddr).Port)

	trusting := []localregistry.Option{localregistry.WithTransport(&http.Transport{
		Proxy: http.ProxyFromEnvironment, TLSClientConfig: &tls.Config{InsecureSkipVerify: true}})}
	if err := localregistry.Copy(src, dst, nil, trusting); err != nil {
		return err
	}
	same, err := localregistry.Identical(src, dst, nil, trusting)
	note("identical: %v %v", same, err)
	_, err = localregistry.Identical(src, dst, nil, nil)
	note("unknown authority fails: %v", err != nil)

	pool := x509.NewCertPool()
	pool.AppendCertsFromPEM(caCert)
	err = localregistry.Copy(src, dst, nil, []localregistry.Option{localregistry.WithTransport(
		&http.Transport{TLSClientConfig: &tls.Config{RootCAs: pool}})})
	note("root CAs: %v", err)
	err = localregistry.Copy(src, dst, nil, []localregistry.Option{localregistry.WithTransport(roundTripper{})})
	note("other transport: %v", err)
	err = localregistry.Copy(src, dst, []localregistry.Option{localregistry.WithPlatform("amd64")}, trusting)
	note("bad platform: %v", err)

	ctx, cancel := context.WithCancel(context.Background())
	cancel()
	err = localregistry.Copy(src, dst, []localregistry.Option{localregistry.WithContext(ctx)}, trusting)
	note("cancelled: %v", err)

	ref, err := localregistry.ParseReference(dst)
	if err != nil {
		return err
	}
	note("reference: %s %s %s %s %s", ref.Registry(), ref.Repository(), ref.Identifier(), ref.Name(), ref)
	_, err = localregistry.ParseReference("Not A Reference")
	note("bad reference fails: %v", err != nil)

	if err := reg.Shutdown(); err != nil {
		return err
	}
	note("served: %v", <-served == http.ErrServerClosed)
	_, err = net.Dial("tcp", l.Addr().String())
	note("closed: %v", err != nil)
	return nil
}

type roundTripper struct{}

func (roundTripper) RoundTrip(*http.Request) (*http.Response, error) { return nil, errors.New("no") }
