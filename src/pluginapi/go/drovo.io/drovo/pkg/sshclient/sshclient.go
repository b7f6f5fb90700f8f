// Package sshclient offers plugins the SSH clients of the cluster's nodes.
package sshclient

import (
	"errors"
	"time"
	"unsafe"

	"drovo.io/drovo/pkg/config"
)

// AuthSockEnv names the variable holding the SSH agent's socket.
const AuthSockEnv = "SSH_AUTH_SOCK"

// Config is how an SSH endpoint is reached.
type Config struct {
	Addr          string
	User          string
	PrivateKey    string
	KeyPassphrase string
	Password      string
}

// Option configures New.
type Option func(*options)

type options struct {
	bastions   []Config
	timeout    time.Duration
	hostKey    func(addr, publicKey string) error
	forwarders []string // name, local address, remote address
}

// WithBastion appends a hop to the client's bastions, outermost first.
func WithBastion(c Config) Option { return func(o *options) { o.bastions = append(o.bastions, c) } }

// WithTimeout sets the connect time-out (default 30 seconds).
func WithTimeout(d time.Duration) Option { return func(o *options) { o.timeout = d } }

// WithHostKeyCallback replaces the default host-key check. The callback gets the endpoint's
// host:port and its key in authorized-keys form; an error refuses the connection.
func WithHostKeyCallback(cb func(addr, publicKey string) error) Option {
	return func(o *options) { o.hostKey = cb }
}

// WithLocalForwarder registers a forwarder started when the chain connects.
func WithLocalForwarder(name, local, remote string) Option {
	return func(o *options) { o.forwarders = append(o.forwarders, name, local, remote) }
}

// New makes a client for the node `name`; it connects on first use.
func New(name string, c Config, opts ...Option) (*Client, error) {
	var o options
	for _, opt := range opts {
		opt(&o)
	}
	h, err := newClient(name, &c, o.bastions, int64(o.timeout), o.hostKey, o.forwarders)
	if err != nil {
		return nil, err
	}
	return &Client{Name: name, h: h}, nil
}

// GetNodeSSHConfig resolves the node's endpoint and its bastions (nearest to the node first).
func GetNodeSSHConfig(c config.DrovoConfig, name string) (Config, []Config, error) {
	var node Config
	var bastions []Config
	err := nodeSSHConfig(&c, name, &node, &bastions)
	return node, bastions, err
}

// Client is the SSH client of one node; connections are made on first use.
type Client struct {
	Name string

	h unsafe.Pointer
}

// Session is one command session on a node.
type Session struct{ h, client unsafe.Pointer }

// NewSession connects the client's chain if needed and opens a command session on the node.
func (c *Client) NewSession() (*Session, error) {
	h, err := newSession(c.h)
	if err != nil {
		return nil, err
	}
	return &Session{h, c.h}, nil
}

// GetConfig returns a copy of the node's endpoint.
func (c *Client) GetConfig() Config {
	var cfg Config
	clientConfig(c.h, &cfg)
	return cfg
}

// Close closes the client's connections.
func (c *Client) Close() error { return clientClose(c.h) }

// Run runs cmd on the node and waits for it; a non-zero exit status is an error.
func (s *Session) Run(cmd string) error {
	_, err := sessionRun(s.h, cmd, false)
	return err
}

// Output runs cmd and returns its standard output.
func (s *Session) Output(cmd string) ([]byte, error) {
	out, err := sessionRun(s.h, cmd, false)
	return []byte(out), err
}

// CombinedOutput runs cmd and returns its standard output and error together.
func (s *Session) CombinedOutput(cmd string) ([]byte, error) {
	out, err := sessionRun(s.h, cmd, true)
	return []byte(out), err
}

// Close ends the session.
func (s *Session) Close() error { return sessionClose(s.h) }

// CopyTo copies localPath to remotePath on the node with scp over the session.
func CopyTo(session *Session, localPath, remotePath string, recursive bool) error {
	if session == nil {
		return errors.New("sshclient.CopyTo: nil session")
	}
	return copyFiles(session.client, session.h, localPath, remotePath, recursive, true)
}

// CopyFrom copies remotePath on the node to localPath with scp over the session.
func CopyFrom(session *Session, remotePath, localPath string, recursive bool) error {
	if session == nil {
		return errors.New("sshclient.CopyFrom: nil session")
	}
	return copyFiles(session.client, session.h, remotePath, localPath, recursive, false)
}

// IsAgentRunning tells whether the SSH agent named by SSH_AUTH_SOCK accepts connections.
func IsAgentRunning() bool

func newClient(name string, c *Config, bastions []Config, timeout int64,
	hostKey func(addr, publicKey string) error, forwarders []string) (unsafe.Pointer, error)
func nodeSSHConfig(c *config.DrovoConfig, name string, node *Config, bastions *[]Config) error
func callHostKey(cb func(addr, publicKey string) error, addr, key string) (string, bool) {
	if err := cb(addr, key); err != nil {
		return err.Error(), true
	}
	return "", false
}
func newSession(h unsafe.Pointer) (unsafe.Pointer, error)
func clientConfig(h unsafe.Pointer, cfg *Config)
func clientClose(h unsafe.Pointer) error
func sessionRun(h unsafe.Pointer, cmd string, combined bool) (string, error)
func sessionClose(h unsafe.Pointer) error
func copyFiles(client, session unsafe.Pointer, from, to string, recursive, toNode bool) error

// wrap makes the plugin's view of a node client of the tool.
func wrap(h unsafe.Pointer, name string) *Client { return &Client{Name: name, h: h} }
