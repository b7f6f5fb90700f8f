module example.org/boot

go 1.19
