package net

import "io"

// Copies between descriptors go through Read and Write: the zero-copy paths are not offered.
func sendFile(c *netFD, r io.Reader) (written int64, err error, handled bool) { return 0, nil, false }

func splice(c *netFD, r io.Reader) (written int64, err error, handled bool) { return 0, nil, false }
