package x

const Name = "and from GOPATH"
