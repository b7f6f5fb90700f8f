// Package mtls issues X.509 certificates for plugins: root and intermediate authorities, and
// server or client certificates signed by them. Results are PEM texts.
package mtls

import (
	"errors"
	"time"
)

// KeyAlg is the key algorithm of a certificate.
type KeyAlg uint8

const (
	RSAKey   KeyAlg = 0
	ECDSAKey KeyAlg = 1
)

// Certificate is an issuer: its DER certificates, leaf first, and its private key in PEM.
type Certificate struct {
	Certificate [][]byte
	PrivateKey  []byte
}

// X509KeyPair reads an issuer from a PEM certificate chain and its PEM private key.
func X509KeyPair(certPEM, keyPEM []byte) (*Certificate, error) {
	chain, err := keyPair(string(certPEM), string(keyPEM))
	if err != nil {
		return nil, err
	}
	c := &Certificate{PrivateKey: append([]byte(nil), keyPEM...)}
	for _, der := range chain {
		c.Certificate = append(c.Certificate, []byte(der))
	}
	return c, nil
}

// CertRequestConfig describes a certificate to issue. IP holds addresses in text form.
type CertRequestConfig struct {
	CN             string
	Validity       time.Time
	IP             []string
	DNS            []string
	CA             *Certificate
	IntermediateCA bool
	KeyAlg         KeyAlg
	ClientAuth     bool
}

// GenerateCA makes a self-signed root authority valid until `validity`.
func GenerateCA(cn string, validity time.Time, alg KeyAlg) ([]byte, []byte, error) {
	if validity.IsZero() {
		return nil, nil, errors.New("a validity period must be provided")
	}
	cert, key, err := generateCA(cn, validity.Unix(), int(alg))
	return []byte(cert), []byte(key), err
}

// GenerateKeyPair issues the certificate the request describes. The request is updated: its
// KeyAlg takes the issuer's algorithm and an empty DNS receives the CN.
func GenerateKeyPair(c *CertRequestConfig) ([]byte, []byte, error) {
	var validity int64
	if !c.Validity.IsZero() {
		validity = c.Validity.Unix()
	}
	var chain []string
	var caKey string
	if c.CA != nil {
		for _, der := range c.CA.Certificate {
			chain = append(chain, string(der))
		}
		caKey = string(c.CA.PrivateKey)
	}
	cert, key, alg, dns, err := generateKeyPair(c.CN, validity, c.IP, c.DNS, c.CA != nil, chain,
		caKey, c.IntermediateCA, int(c.KeyAlg), c.ClientAuth)
	c.KeyAlg, c.DNS = KeyAlg(alg), dns
	return []byte(cert), []byte(key), err
}

func keyPair(certPEM, keyPEM string) ([]string, error)
func generateCA(cn string, validity int64, alg int) (string, string, error)
func generateKeyPair(cn string, validity int64, ip, dns []string, hasCA bool, chain []string,
	caKey string, intermediate bool, alg int, clientAuth bool) (string, string, int, []string, error)
