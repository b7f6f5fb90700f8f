// Package localregistry serves OCI content (charts and images) from a directory, and copies and
// compares images between registries, for plugins. The registry server and the registry client
// are the tool's own; this package hands them the plugin's settings.
//
// What the tool supports of the Go types it takes:
//   - Registry.Serve takes a listener of the net package (TCP or Unix socket): the server accepts
//     on the same socket. From then on the listener belongs to the registry; Shutdown closes it.
//   - WithTransport takes an *http.Transport. Its Proxy function is asked for the proxy of the
//     registry's https URL when a copy or comparison starts (a nil Proxy means no proxy, as in
//     net/http), and TLSClientConfig.InsecureSkipVerify is honoured. Settings the tool's client
//     cannot take over (custom dialers, client certificates, RootCAs, ServerName, proxy CONNECT
//     headers) and any other RoundTripper make Copy and Identical fail with an error saying so:
//     a CA is trusted through SSL_CERT_FILE or SSL_CERT_DIR instead, as for the tool itself.
//     Timeouts, connection pooling and TLS versions are the tool's.
//   - WithContext binds the requests of a copy or comparison to the context: cancelling it
//     aborts them.
//   - WithPlatform takes a platform as text: "os/architecture" or "os/architecture/variant"
//     (e.g. "linux/arm64"); the empty text means none (whole indexes are copied).
package localregistry

import (
	"context"
	"errors"
	"fmt"
	"net"
	"net/http"
	"net/url"
	"strings"
	"sync"
	"syscall"
	"unsafe"
)

// Registry is an OCI distribution server over a directory.
type Registry struct {
	h    unsafe.Pointer
	stop chan struct{} // closed by Shutdown: ends the watch of the registry's context

	mu        sync.Mutex
	listeners []net.Listener
	closed    bool
}

// RegistryOption changes the registry's configuration; the change is made (and may fail) by
// NewRegistry, in the order the options are given.
type RegistryOption func(*registryConfig) error

type registryConfig struct {
	// Four entries per WithTLS: host name, CA certificate, CA key, directory.
	tls []string
}

// NewRegistry makes a registry serving the content under dir. ctx bounds Shutdown's wait for
// the requests in flight.
func NewRegistry(ctx context.Context, dir string, options ...RegistryOption) (*Registry, error) {
	var cfg registryConfig
	for _, o := range options {
		if err := o(&cfg); err != nil {
			return nil, err
		}
	}
	bound := newCancel()
	h, err := newRegistry(dir, cfg.tls, bound)
	if err != nil {
		return nil, err
	}
	r := &Registry{h: h, stop: make(chan struct{})}
	watch(ctx, bound, r.stop)
	return r, nil
}

// WithTLS serves TLS with a one-day certificate for hostname, signed by the CA whose PEM
// certificate and key are the files caCert and caKey; the certificate and its key are written
// to registry.crt and registry.key in dir.
func WithTLS(hostname, caCert, caKey, dir string) RegistryOption {
	return func(c *registryConfig) error {
		c.tls = append(c.tls, hostname, caCert, caKey, dir)
		return nil
	}
}

// Serve serves on l until Shutdown and then returns http.ErrServerClosed. It blocks: run it in
// a goroutine of its own.
func (r *Registry) Serve(l net.Listener) error {
	sc, ok := l.(syscall.Conn)
	if !ok {
		return fmt.Errorf("localregistry: cannot serve on a %T: only listeners of the net package can be served", l)
	}
	raw, err := sc.SyscallConn()
	if err != nil {
		return err
	}
	var socket unsafe.Pointer
	var adoptErr error
	if err := raw.Control(func(fd uintptr) { socket, adoptErr = adoptListener(int(fd)) }); err != nil {
		return err
	}
	if adoptErr != nil {
		return adoptErr
	}
	r.mu.Lock()
	if r.closed {
		r.mu.Unlock()
		return http.ErrServerClosed
	}
	r.listeners = append(r.listeners, l)
	r.mu.Unlock()
	if err := serve(r.h, socket); err != nil {
		if err.Error() == http.ErrServerClosed.Error() {
			return http.ErrServerClosed
		}
		return err
	}
	return nil
}

// Shutdown stops accepting, waits for the requests in flight (as long as the registry's context
// allows) and closes the listeners.
func (r *Registry) Shutdown() error {
	err := shutdown(r.h)
	r.mu.Lock()
	listeners := r.listeners
	r.listeners = nil
	if !r.closed {
		r.closed = true
		close(r.stop)
	}
	r.mu.Unlock()
	for _, l := range listeners {
		l.Close()
	}
	return err
}

// Options are the registry client's settings for one side of a copy or comparison.
type Options struct {
	// Reference options: Insecure adds the one there is.
	Name []nameOption
	// Request options, applied in order; slot 0 is always authentication, slot 1 the platform.
	Remote []requestOption
	// The platform indexes resolve to; nil copies whole indexes.
	Platform *platform

	err error // an option given bad input; the call fails with it
}

// Option changes Options.
type Option func(*Options)

type nameOption string

const insecureName nameOption = "insecure"

type platform struct {
	OS           string
	Architecture string
	Variant      string
}

func (p platform) String() string {
	s := p.OS + "/" + p.Architecture
	if p.Variant != "" {
		s += "/" + p.Variant
	}
	return s
}

// The kinds of request options.
const (
	keychainAuth = iota
	basicAuth
	platformRequest
	transportRequest
	contextRequest
)

type requestOption struct {
	Kind     int
	Username string
	Password string
	Platform platform

	transport http.RoundTripper
	ctx       context.Context

	// What the transport maps to, worked out when a call starts.
	Proxy              string
	Direct             bool
	InsecureSkipVerify bool
}

func defaultOptions() Options {
	amd64 := platform{OS: "linux", Architecture: "amd64"}
	return Options{
		Remote:   []requestOption{{Kind: keychainAuth}, {Kind: platformRequest, Platform: amd64}},
		Platform: &amd64,
	}
}

// withSlots gives Options the plugin made itself the two fixed request slots, with their defaults.
func withSlots(o *Options) {
	if len(o.Remote) < 2 {
		o.Remote = append(defaultOptions().Remote, o.Remote...)
	}
}

// Insecure lets the registry be reached over plain HTTP when HTTPS fails. It is an Option.
func Insecure(o *Options) { o.Name = append(o.Name, insecureName) }

// WithAuthBasic authenticates with HTTP basic credentials instead of the user's container-tool
// configuration.
func WithAuthBasic(username, password string) Option {
	return func(o *Options) {
		withSlots(o)
		o.Remote[0] = requestOption{Kind: basicAuth, Username: username, Password: password}
	}
}

// WithPlatform resolves indexes to the platform ("linux/arm64", "linux/arm/v7"); the empty text
// clears it, so that whole indexes are copied. Text of another form makes the call fail.
func WithPlatform(p string) Option {
	return func(o *Options) {
		if p == "" {
			o.Platform = nil
			return
		}
		parts := strings.Split(p, "/")
		if len(parts) < 2 || len(parts) > 3 || parts[0] == "" || parts[1] == "" {
			o.err = fmt.Errorf("localregistry: WithPlatform: %q is not os/architecture[/variant]", p)
			return
		}
		pl := platform{OS: parts[0], Architecture: parts[1]}
		if len(parts) == 3 {
			pl.Variant = parts[2]
		}
		withSlots(o)
		o.Remote[1] = requestOption{Kind: platformRequest, Platform: pl}
		o.Platform = &pl
	}
}

// WithTransport makes requests with the settings of rt (see the package comment for what is
// taken over).
func WithTransport(rt http.RoundTripper) Option {
	return func(o *Options) {
		o.Remote = append(o.Remote, requestOption{Kind: transportRequest, transport: rt})
	}
}

// WithContext binds the requests to ctx: cancelling it aborts them.
func WithContext(ctx context.Context) Option {
	return func(o *Options) {
		o.Remote = append(o.Remote, requestOption{Kind: contextRequest, ctx: ctx})
	}
}

// ParseReference parses [registry/]repository[:tag] or [registry/]repository@digest after the
// host's containers registries configuration has been applied (default registry, rewriting by
// location, insecure entries). The options are an Options' Name.
func ParseReference(s string, options ...nameOption) (*reference, error) {
	r := &reference{}
	if err := parseReference(s, hasInsecure(options), r); err != nil {
		return nil, err
	}
	return r, nil
}

// reference is a parsed image reference.
type reference struct {
	Original         string
	RegistryName     string
	RepositoryName   string
	TagName          string
	DigestText       string
	InsecureFallback bool
}

// String returns the text as given.
func (r *reference) String() string { return r.Original }

// Name returns the fully qualified name: registry/repository:tag or registry/repository@digest.
func (r *reference) Name() string {
	if r.DigestText != "" {
		return r.Context() + "@" + r.DigestText
	}
	return r.Context() + ":" + r.TagName
}

// Context returns registry/repository.
func (r *reference) Context() string { return r.RegistryName + "/" + r.RepositoryName }

// Identifier returns the tag or the digest.
func (r *reference) Identifier() string {
	if r.DigestText != "" {
		return r.DigestText
	}
	return r.TagName
}

// Registry returns the registry host ("index.docker.io" for Docker Hub).
func (r *reference) Registry() string { return r.RegistryName }

// Repository returns the repository ("library/alpine" for Docker Hub's official images).
func (r *reference) Repository() string { return r.RepositoryName }

// Tag returns the tag, empty for a digest reference.
func (r *reference) Tag() string { return r.TagName }

// Digest returns the digest ("sha256:<hex>"), empty for a tag reference.
func (r *reference) Digest() string { return r.DigestText }

// Insecure tells whether plain HTTP is allowed after HTTPS fails.
func (r *reference) Insecure() bool { return r.InsecureFallback }

func hasInsecure(options []nameOption) bool {
	for _, o := range options {
		if o == insecureName {
			return true
		}
	}
	return false
}

// Copy copies the image src names to dst (with the source platform cleared, the whole index).
func Copy(src, dst string, srcOptions, dstOptions []Option) error {
	s, d, err := prepare(src, dst, srcOptions, dstOptions)
	if err != nil {
		return err
	}
	defer s.release()
	defer d.release()
	return copyImage(src, dst, &s.options, &d.options, s.bound, d.bound)
}

// Identical tells whether src and dst name manifests of the same media type and digest.
func Identical(src, dst string, srcOptions, dstOptions []Option) (bool, error) {
	s, d, err := prepare(src, dst, srcOptions, dstOptions)
	if err != nil {
		return false, err
	}
	defer s.release()
	defer d.release()
	return identical(src, dst, &s.options, &d.options, s.bound, d.bound)
}

// side is one side of a call: its options with the transports worked out, and the native
// context its requests are bound to (nil when none).
type side struct {
	options Options
	bound   unsafe.Pointer
	stop    chan struct{}
}

func (s *side) release() {
	if s.stop != nil {
		close(s.stop)
	}
}

func prepare(src, dst string, srcOptions, dstOptions []Option) (*side, *side, error) {
	s, err := makeSide(src, srcOptions)
	if err != nil {
		return nil, nil, err
	}
	d, err := makeSide(dst, dstOptions)
	if err != nil {
		s.release()
		return nil, nil, err
	}
	return s, d, nil
}

func makeSide(ref string, options []Option) (*side, error) {
	s := &side{options: defaultOptions()}
	for _, o := range options {
		o(&s.options)
	}
	if s.options.err != nil {
		return nil, s.options.err
	}
	for i := range s.options.Remote {
		r := &s.options.Remote[i]
		switch r.Kind {
		case transportRequest:
			if err := mapTransport(ref, s.options.Name, r); err != nil {
				return nil, err
			}
		case contextRequest:
			if r.ctx == nil {
				return nil, errors.New("localregistry: WithContext: nil context")
			}
			if s.bound == nil {
				s.bound, s.stop = newCancel(), make(chan struct{})
			}
			watch(r.ctx, s.bound, s.stop)
		}
	}
	return s, nil
}

// mapTransport works out what the tool's client takes over from r's transport.
func mapTransport(ref string, name []nameOption, r *requestOption) error {
	switch t := r.transport.(type) {
	case nil:
		return nil // the default transport
	case *http.Transport:
		if t.DialContext != nil || t.Dial != nil || t.DialTLSContext != nil || t.DialTLS != nil {
			return errors.New("localregistry: WithTransport: custom dialers are not supported")
		}
		if len(t.ProxyConnectHeader) > 0 || t.GetProxyConnectHeader != nil {
			return errors.New("localregistry: WithTransport: proxy CONNECT headers are not supported")
		}
		if c := t.TLSClientConfig; c != nil {
			switch {
			case c.RootCAs != nil:
				return errors.New("localregistry: WithTransport: TLSClientConfig.RootCAs is not supported; trust the CA through SSL_CERT_FILE or SSL_CERT_DIR")
			case len(c.Certificates) > 0 || c.GetClientCertificate != nil:
				return errors.New("localregistry: WithTransport: client certificates are not supported")
			case c.ServerName != "":
				return errors.New("localregistry: WithTransport: TLSClientConfig.ServerName is not supported")
			case c.VerifyPeerCertificate != nil || c.VerifyConnection != nil:
				return errors.New("localregistry: WithTransport: custom certificate verification is not supported")
			}
			r.InsecureSkipVerify = c.InsecureSkipVerify
		}
		if t.Proxy == nil {
			r.Direct = true
			return nil
		}
		parsed, err := ParseReference(ref, name...)
		if err != nil {
			return nil // the call itself reports the bad reference
		}
		proxy, err := t.Proxy(&http.Request{Method: http.MethodGet, URL: &url.URL{Scheme: "https", Host: parsed.Registry(), Path: "/v2/"}})
		if err != nil {
			return fmt.Errorf("localregistry: WithTransport: the proxy of %s: %w", parsed.Registry(), err)
		}
		if proxy == nil {
			r.Direct = true
		} else {
			r.Proxy = proxy.String()
		}
		return nil
	default:
		return fmt.Errorf("localregistry: WithTransport: a %T cannot be used: the tool's client makes the requests and takes over only the settings of an *http.Transport", t)
	}
}

// watch cancels the native context bound when ctx is done, until stop is closed.
func watch(ctx context.Context, bound unsafe.Pointer, stop chan struct{}) {
	if ctx == nil || ctx.Done() == nil {
		return
	}
	if ctx.Err() != nil {
		cancel(bound)
		return
	}
	go func() {
		select {
		case <-ctx.Done():
			cancel(bound)
		case <-stop:
		}
	}()
}

// The natives over the tool's registry server and client.
func newRegistry(dir string, tls []string, bound unsafe.Pointer) (unsafe.Pointer, error)
func adoptListener(fd int) (unsafe.Pointer, error)
func serve(h unsafe.Pointer, socket unsafe.Pointer) error
func shutdown(h unsafe.Pointer) error
func newCancel() unsafe.Pointer
func cancel(bound unsafe.Pointer)
func parseReference(s string, insecure bool, r *reference) error
func copyImage(src, dst string, s, d *Options, sbound, dbound unsafe.Pointer) error
func identical(src, dst string, s, d *Options, sbound, dbound unsafe.Pointer) (bool, error)
