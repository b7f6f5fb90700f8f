module example.org/demo/bootstrap

go 1.19

require example.org/demo/textutil v0.1.0
