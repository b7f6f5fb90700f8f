// Package tagverify validates records against the assertion rules their fields carry in struct
// tags (assert, assertError, assertErrorf), with the tool's own engine.
package tagverify

import "unsafe"

// TagVerify is one validation run over one record tree.
type TagVerify struct {
	h unsafe.Pointer

	vars        map[string]any
	nameTags    []string
	assertTag   string
	errorTag    string
	errorfTag   string
	cache, setC bool
}

// Option configures New.
type Option func(*TagVerify)

// WithFuncOrVar adds a variable the rules can use. Values only: Go functions cannot be called
// from the rules.
func WithFuncOrVar(name string, value any) Option {
	return func(t *TagVerify) {
		if t.vars == nil {
			t.vars = map[string]any{}
		}
		t.vars[name] = value
	}
}

// WithNameTags sets the tags whose first element names a field in messages.
func WithNameTags(tags ...string) Option { return func(t *TagVerify) { t.nameTags = tags } }

// WithAssertTag sets the rule tag (default "assert").
func WithAssertTag(key string) Option { return func(t *TagVerify) { t.assertTag = key } }

// WithAssertErrorTag sets the fixed error tag (default "assertError").
func WithAssertErrorTag(key string) Option { return func(t *TagVerify) { t.errorTag = key } }

// WithAssertErrorfTag sets the formatted error tag (default "assertErrorf").
func WithAssertErrorfTag(key string) Option { return func(t *TagVerify) { t.errorfTag = key } }

// WithCache turns the process-wide cache of compiled rules on or off.
func WithCache(on bool) Option { return func(t *TagVerify) { t.cache, t.setC = on, true } }

// New prepares a validation of v, a record or a pointer to one, which must stay unchanged until
// Assert has run.
func New(v any, options ...Option) (*TagVerify, error) {
	t := &TagVerify{}
	for _, o := range options {
		o(t)
	}
	h, err := newVerify(v, t.vars, t.nameTags, t.assertTag, t.errorTag, t.errorfTag, t.setC, t.cache)
	if err != nil {
		return nil, err
	}
	t.h = h
	return t, nil
}

// Assert runs every rule and returns the accumulated failures, or the first broken rule.
func (t *TagVerify) Assert() error { return assert(t.h) }

func newVerify(v any, vars map[string]any, nameTags []string, assertTag, errorTag, errorfTag string, setCache, cache bool) (unsafe.Pointer, error)
func assert(h unsafe.Pointer) error
