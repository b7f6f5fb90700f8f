module example.org/demo/provisioner

go 1.19
